#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A failure inside the programs' own code, or of a library call, that no more specific class describes.
class InternalError : public Exception
{
    ZK_EXCEPTION(Exceptions::InternalError, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::InternalError)
