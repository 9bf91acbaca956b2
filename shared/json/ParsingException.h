#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// Input that could not be parsed (JSON documents, texts of a fixed form).
class Parsing : public Exception
{
    ZK_EXCEPTION(Exceptions::Parsing, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Parsing)
