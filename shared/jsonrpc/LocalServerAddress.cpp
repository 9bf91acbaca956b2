#include "jsonrpc/LocalServerAddress.h"

#include "constants/Constants.h"
#include "platform/StatePaths.h"

namespace LocalServerAddress {

QString userServer(const QString& name)
{
    return StatePaths::userRuntimeDir() + QLatin1Char('/') + name;
}

QString clientServer()
{
    return userServer(Constants::clientJsonRpcServerNamePattern);
}

}
