#pragma once

// The names that the client, the launcher service and the elevation helper must agree on. Every module takes
// them from here and never spells them out again.
//
// They are inline variables of this header, defined in build order (each composed constant from constants
// defined above it), so that any static object of any program that reads one of them sees it built already.
// Program file names are the Linux ones (no ".exe").

#include <QString>
#include <QStringList>

namespace Constants {

// The values that the build configuration decides (cmake/ZkProduct.cmake).
namespace Configured {
QString productGuid();
QString buildSuffix();
QStringList eventServerUrls();
QString supportUrl();
QString elevationActionId();
QString helperActionId();
}

// Product identity and fixed texts
inline const QString clientExecutableFileName = QStringLiteral("zkclient");
inline const QString buildSuffix = Configured::buildSuffix();
inline const QString clientName = QStringLiteral("ZerkanClient");
// The organisation name of every program: with the application name it decides the settings files.
inline const QString organizationName = QStringLiteral("Zerkanhq");
inline const QString legacyProductName = QStringLiteral("RUXClientQX2");
inline const QString productGuid = Configured::productGuid();

inline const QString applicationName = clientName + buildSuffix;

// Launcher service identity
inline const QString clientServiceExecutableName = QStringLiteral("zkservice");
inline const QString clientServiceNameBase = QStringLiteral("ZerkanClientService");
inline const QString clientServiceDisplayName = QStringLiteral("Zerkan Client Service");
inline const QString clientServiceJsonRpcServerNameBase = QStringLiteral("ZerkanClientServiceJSONRPC");
inline const QString clientServiceName = clientServiceNameBase + buildSuffix;
inline const QString clientServiceJsonRpcServerName = clientServiceJsonRpcServerNameBase + buildSuffix;
// The polkit action whose consent the service needs to start a program with administrator rights for a user
// who is not root; the service's installation lays down its definition ("<id>.policy").
inline const QString clientServiceElevationActionId = Configured::elevationActionId();
// The polkit action pkexec asks consent for when the elevation helper starts itself as root; the service's
// installation lays down its definition beside the service's own, naming the helper in the service's folder.
inline const QString elevationHelperActionId = Configured::helperActionId();
inline const QString elevationHelperExecutableName = QStringLiteral("zkHelper");
inline const QStringList eventServerUrls = Configured::eventServerUrls();
inline const QString appCompatFlagsLayersPath
    = QStringLiteral("\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\\");

inline const QString productDisplayName = QStringLiteral("Zerkan Client");
// The publisher's support site, as the list of installed programs links it.
inline const QString supportUrl = Configured::supportUrl();
inline const QString clientExecutableName = QStringLiteral("zkclient");

// Named kernel objects and the client's local server
inline const QString setupMutexNamePattern = QStringLiteral("Global\\%1Setup").arg(applicationName);
inline const QString appMutexNamePattern = QStringLiteral("Global\\%1").arg(applicationName);
inline const QString helperMessageMutexName = QStringLiteral("Global\\ZerkanHelperMessageMutex");
inline const QString clientJsonRpcServerNamePattern = QStringLiteral("ZerkanClientJSONRPC%1").arg(buildSuffix);

inline const QString clientServiceMutexName = QStringLiteral("Global\\") + clientServiceName + QStringLiteral("_MUTEX");
// A binary registry value on its way to the launcher service: a JSON object with its bytes in base64 under this
// one key (JSON has no bytes, and a text would lose them).
inline const QString registryBinaryContentKey = QStringLiteral("base64");

// Registry locations
inline const QString companyRegistryPathCurrentUser = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\");
inline const QString companyRegistryPathLocalMachine = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\");
inline const QStringList legacyProductNames = { companyRegistryPathLocalMachine + QStringLiteral("ZerkanLogin"),
    companyRegistryPathLocalMachine + QStringLiteral("RUXClientQX2"),
    companyRegistryPathLocalMachine + QStringLiteral("RUXClient") };
inline const QString legacyClientRegistryPath = companyRegistryPathLocalMachine + QStringLiteral("RUXClient");
// The key of the client's own settings below its application key, and the installation id in it: every client of
// the machine salts its stored data with the machine's id, which the launcher service makes.
inline const QString mainAppRegistryKeyName = QStringLiteral("MainApp");
inline const QString installationIdValueName = QStringLiteral("InstallationId");
inline const QString legacyClientGamesRegistryPath
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\RUXClientQX2\\Games\\");
inline const QString windowsCurrentVersionRegistryPathCurrentUser
    = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\");
inline const QString uninstallRegistryPathLocalMachine
    = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
inline const QString uninstallRegistryPathCurrentUser
    = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
inline const QString clientUninstallRegistryPath
    = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{") + productGuid
    + QStringLiteral("}_is1");
inline const QString clientRegistrySubPath = QStringLiteral("Zerkanhq\\Client\\");

// Other constants
inline const QString googleClientIdKey = QStringLiteral("GoogleClientId");
inline const QString programDataVariable = QStringLiteral("programdata");

}
