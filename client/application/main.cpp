#include "ApplicationConfig.h"
#include "ProductConfig.h"
#include "client/application/ClientApplication.h"
#include "client/application/QtRuntimeCheck.h"
#include "lumet/browser/BrowserApplication.h"
#include "shared/commandLine/QtRootArguments.h"
#include "shared/constants/Constants.h"
#include "shared/platform/RegistryStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>

namespace {

const QString requiredQtVersion = QStringLiteral("5.3.0");
// Decides, with the application name, the per-user data folder and the settings files of the whole client.
const QString organizationName = QStringLiteral("Zerkanhq");

}

int main(int argc, char* argv[])
{
    // Before anything of Qt's reads the command line.
    QtRootArguments::dropForAnotherUser(argc, argv);
    QtRuntimeCheck::require(argc, argv, requiredQtVersion);

    QCoreApplication::setOrganizationName(organizationName);
    QCoreApplication::setOrganizationDomain(QStringLiteral(ZK_PUBLISHER_DOMAIN));
    QCoreApplication::setApplicationName(Constants::applicationName);
    QCoreApplication::setApplicationVersion(QStringLiteral(ZK_CLIENT_VERSION));
    QGuiApplication::setApplicationDisplayName(Constants::productDisplayName);
    // Settings are INI files on both scopes, the machine-wide ones below the redirectable system root, before
    // any settings object exists.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    RegistryStore::applySettingsPaths();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // The engine takes its scheme and switches only before the application object exists.
    lumet::BrowserApplication::prepareProcess(argc, argv);

    ClientApplication application(argc, argv);
    return application.run();
}
