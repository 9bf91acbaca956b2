#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// An operation that the service refuses for what the caller is, not for what it asked.
class UnsupportedOperationError : public Exception
{
    ZK_EXCEPTION(Exceptions::UnsupportedOperationError, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::UnsupportedOperationError)
