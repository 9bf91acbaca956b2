#pragma once

// The names that the client, the launcher service and the elevation helper must agree on. Every module takes
// them from here and never spells them out again.

#include <QString>
#include <QStringList>

namespace Constants {

// Product identity
extern const QString productGuid;
extern const QString clientName;
extern const QString buildSuffix;
extern const QString applicationName;
extern const QString productDisplayName;
extern const QString clientExecutableName;
extern const QString clientExecutableFileName;
extern const QString legacyProductName;

// Launcher service identity
extern const QString clientServiceExecutableName;
extern const QString clientServiceNameBase;
extern const QString clientServiceName;
extern const QString clientServiceDisplayName;
extern const QString clientServiceJsonRpcServerNameBase;
extern const QString clientServiceJsonRpcServerName;
extern const QString clientServiceMutexName;

// Named kernel objects and the client's local server
extern const QString appMutexNamePattern;
extern const QString setupMutexNamePattern;
extern const QString helperMessageMutexName;
extern const QString clientJsonRpcServerNamePattern;

// Registry locations
extern const QString companyRegistryPathCurrentUser;
extern const QString companyRegistryPathLocalMachine;
extern const QStringList legacyProductNames;
extern const QString legacyClientRegistryPath;
extern const QString legacyClientGamesRegistryPath;
extern const QString windowsCurrentVersionRegistryPathCurrentUser;
extern const QString uninstallRegistryPathLocalMachine;
extern const QString uninstallRegistryPathCurrentUser;
extern const QString clientUninstallRegistryPath;
extern const QString clientRegistrySubPath;
extern const QString appCompatFlagsLayersPath;

// Other constants
extern const QStringList eventServerUrls;
extern const QString googleClientIdKey;
extern const QString programDataVariable;

}
