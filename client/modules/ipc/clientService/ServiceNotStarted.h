#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// The launcher service cannot be brought to run with a valid signature, or does not come up in time.
class ServiceNotStarted : public Exception
{
    ZK_EXCEPTION(Exceptions::ServiceNotStarted, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::ServiceNotStarted)
