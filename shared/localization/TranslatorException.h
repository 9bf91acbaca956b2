#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A translation catalogue could not be set up; the cause is the nested exception.
class Translator : public Exception
{
    ZK_EXCEPTION(Exceptions::Translator, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Translator)
