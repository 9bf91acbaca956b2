/*
 * Compares dotted version texts as single integers and stops the process when the loaded Qt is too
 * old.
 */
#include "client/application/QtRuntimeCheck.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

namespace QtRuntimeCheck {

int versionValue(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    // "5.3.0" gives 5 * 65536 + 3 * 256 + 0 = 328448. A missing or non-numeric part counts as 0,
    // so "5.3" is equal to it; parts must stay below 256 or they spill into the next higher one.
    return (parts.value(0).toInt() << 16) + (parts.value(1).toInt() << 8) + parts.value(2).toInt();
}

bool isSatisfied(const QString& runtimeVersion, const QString& requiredVersion)
{
    return versionValue(runtimeVersion) >= versionValue(requiredVersion);
}

void require(int& argc, char** argv, const QString& requiredVersion)
{
    // qVersion() reports the library loaded at run time, not the one compiled against.
    const QString runtimeVersion = QString::fromLatin1(qVersion());
    if (isSatisfied(runtimeVersion, requiredVersion))
        return;
    // A message box needs a QApplication, and main() calls this before it creates one.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    const QString text = QApplication::tr("Executable '%1' requires Qt %2, found Qt %3.")
                             .arg(QCoreApplication::applicationName(), requiredVersion, runtimeVersion);
    QMessageBox::critical(nullptr, QApplication::tr("Incompatible Qt Library Error"), text, QMessageBox::Abort);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    qFatal("%s", qPrintable(text));
}

}
