#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A failure inside the locale module; the original failure is the nested exception.
class LocaleModule : public Exception
{
    ZK_EXCEPTION(Exceptions::LocaleModule, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::LocaleModule)
