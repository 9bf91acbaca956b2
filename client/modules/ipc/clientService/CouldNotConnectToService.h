#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// The launcher service runs, but its JSON-RPC server refuses or drops the client on every try.
class CouldNotConnectToService : public Exception
{
    ZK_EXCEPTION(Exceptions::CouldNotConnectToService, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::CouldNotConnectToService)
