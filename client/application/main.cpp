#include "constants/Constants.h"
#include "logging/Logging.h"
#include "platform/SystemMutex.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zerkanhq"));
    QCoreApplication::setApplicationName(Constants::applicationName);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(Constants::productDisplayName);

    SystemMutex instanceMutex(Constants::appMutexNamePattern, SystemMutex::Create);
    const bool mainInstance = instanceMutex.error() == SystemMutex::NoError;
    Logging::setup(mainInstance, false);

    if (QCoreApplication::arguments().contains(QStringLiteral("--version"))) {
        std::printf("%s %s\n", qPrintable(Constants::productDisplayName), ZK_VERSION);
        return 0;
    }
    std::printf("%s started (%s instance)\n", qPrintable(Constants::productDisplayName),
                mainInstance ? "main" : "secondary");
    return 0;
}
