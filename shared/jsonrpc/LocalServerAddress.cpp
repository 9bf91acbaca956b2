/*
 * Socket paths are put together here by plain joining: a runtime folder, a slash, then the server
 * name.
 */
#include "shared/jsonrpc/LocalServerAddress.h"

#include "shared/constants/Constants.h"
#include "shared/platform/StatePaths.h"

namespace LocalServerAddress {

QString userServer(const QString& name)
{
    // An empty name yields just the folder with a trailing slash.
    return StatePaths::userRuntimeDir() + QLatin1Char('/') + name;
}

QString clientServer()
{
    return userServer(Constants::clientJsonRpcServerNamePattern);
}

QString serviceServer()
{
    return StatePaths::systemRuntimeDir() + QLatin1Char('/') + Constants::clientServiceJsonRpcServerName;
}

}
