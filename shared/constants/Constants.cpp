#include "constants/Constants.h"

#include "ProductConfig.h"

// Definition order is build order: each composed constant is built from constants defined above it. Program
// file names are the Linux ones (no ".exe").
namespace Constants {

const QString clientExecutableFileName = QStringLiteral("zkclient");
const QString buildSuffix = QStringLiteral(ZK_BUILD_SUFFIX);
const QString clientName = QStringLiteral("ZerkanClient");
const QString legacyProductName = QStringLiteral("RUXClientQX2");
const QString productGuid = QStringLiteral(ZK_PRODUCT_GUID);

const QString applicationName = clientName + buildSuffix;

const QString clientServiceExecutableName = QStringLiteral("zkservice");
const QString clientServiceNameBase = QStringLiteral("ZerkanClientService");
const QString clientServiceDisplayName = QStringLiteral("Zerkan Client Service");
const QString clientServiceJsonRpcServerNameBase = QStringLiteral("ZerkanClientServiceJSONRPC");
const QString clientServiceName = clientServiceNameBase + buildSuffix;
const QString clientServiceJsonRpcServerName = clientServiceJsonRpcServerNameBase + buildSuffix;
const QStringList eventServerUrls = {QStringLiteral(ZK_EVENT_SERVER_URL_1), QStringLiteral(ZK_EVENT_SERVER_URL_2)};
const QString appCompatFlagsLayersPath =
    QStringLiteral("\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers\\");

const QString productDisplayName = QStringLiteral("Zerkan Client");
const QString clientExecutableName = QStringLiteral("zkclient");

const QString setupMutexNamePattern = QStringLiteral("Global\\%1Setup").arg(applicationName);
const QString appMutexNamePattern = QStringLiteral("Global\\%1").arg(applicationName);
const QString helperMessageMutexName = QStringLiteral("Global\\ZerkanHelperMessageMutex");
const QString clientJsonRpcServerNamePattern = QStringLiteral("ZerkanClientJSONRPC%1").arg(buildSuffix);

const QString clientServiceMutexName = QStringLiteral("Global\\") + clientServiceName + QStringLiteral("_MUTEX");

const QString companyRegistryPathCurrentUser = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\");
const QString companyRegistryPathLocalMachine = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\");
const QStringList legacyProductNames = {companyRegistryPathLocalMachine + QStringLiteral("ZerkanLogin"),
                                        companyRegistryPathLocalMachine + QStringLiteral("RUXClientQX2"),
                                        companyRegistryPathLocalMachine + QStringLiteral("RUXClient")};
const QString legacyClientRegistryPath = companyRegistryPathLocalMachine + QStringLiteral("RUXClient");
const QString legacyClientGamesRegistryPath =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\RUXClientQX2\\Games\\");
const QString windowsCurrentVersionRegistryPathCurrentUser =
    QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\");
const QString uninstallRegistryPathLocalMachine =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString uninstallRegistryPathCurrentUser =
    QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString clientUninstallRegistryPath =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{") + productGuid + QStringLiteral("}_is1");
const QString clientRegistrySubPath = QStringLiteral("Zerkanhq\\Client\\");

const QString googleClientIdKey = QStringLiteral("GoogleClientId");
const QString programDataVariable = QStringLiteral("programdata");

}
