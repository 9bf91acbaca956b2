#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A failure while the running-game module handled the end of a game instance; the cause is nested.
class RunningGameModule : public Exception
{
    ZK_EXCEPTION(Exceptions::RunningGameModule, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::RunningGameModule)
