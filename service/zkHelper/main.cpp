#include "service/zkHelper/ElevationHelper.h"
#include "shared/commandLine/QtRootArguments.h"
#include "shared/constants/Constants.h"
#include "shared/localization/Locale.h"
#include "shared/logging/Logging.h"
#include "shared/platform/SystemMutex.h"
#include "shared/splashScreen/SplashHostLink.h"
#include "shared/taskDialog/TaskDialogHelper.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

#include <log4cxx/logger.h>

namespace {

const QString translationsFolder = QStringLiteral("translations");
const QString translationPrefix = QStringLiteral("client_");
const char noAdminPrivilegesId[] = "Client.NoAdminPrivileges";

// Only an X display of this machine whose socket is there: Qt ends the process when it cannot reach the display
// it is given, and a dialog on a display of Qt's own (offscreen) would be shown to nobody and never closed.
bool displayAvailable()
{
    static const QRegularExpression localDisplay(QStringLiteral("^:([0-9]{1,5})(\\.[0-9]{1,5})?$"));
    const QRegularExpressionMatch match = localDisplay.match(qEnvironmentVariable("DISPLAY"));
    return match.hasMatch() && QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + match.captured(1));
}

void installTranslations(QCoreApplication& application)
{
    auto* translator = new QTranslator(&application);
    const QString name = translationPrefix + Locale::fromQLocale(QLocale()).format(QStringLiteral("ll_CC"));
    if (translator->load(name, QCoreApplication::applicationDirPath() + QDir::separator() + translationsFolder))
        QCoreApplication::installTranslator(translator);
}

// Tells the user, while the helper message mutex keeps the user's clients from starting behind the dialog.
void reportFailure(int& argc, char** argv, const QString& details)
{
    // The splash window of the program that started us would otherwise stay in front of the error.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    SplashScreen::parseHostWindowFromArguments(arguments);
    SplashScreen::closeHostWindow(0);
    SystemMutex message(Constants::helperMessageMutexName, SystemMutex::Create);
    if (displayAvailable()) {
        QApplication application(argc, argv);
        installTranslations(application);
        TaskDialogHelper::showErrorMessage(Constants::productDisplayName, qtTrId(noAdminPrivilegesId), details);
    }
    message.release();
    message.close();
}

}

int main(int argc, char* argv[])
{
    // Root's instance shows its dialogs with Qt: never with a plug-in the user named.
    QtRootArguments::dropForAnotherUser(argc, argv);
    // The helper keeps no log: what it has to say goes to standard error and the user. The code it shares with
    // the service logs, into nothing.
    Logging::ensureInitialized();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    int exitCode = ElevationHelper::Success;
    QString failure;
    {
        const QCoreApplication application(argc, argv);
        ElevationHelper helper;
        helper.setArguments(QCoreApplication::arguments().mid(1));
        exitCode = helper.run();
        failure = helper.failure();
    }
    if (exitCode != ElevationHelper::Success && !failure.isEmpty())
        reportFailure(argc, argv, failure);
    return exitCode;
}
