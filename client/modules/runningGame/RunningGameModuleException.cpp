/*
 * Defines the exception type of the running-game module through the shared macro.
 */
#include "client/modules/runningGame/RunningGameModuleException.h"

ZK_DEFINE_EXCEPTION(Exceptions::RunningGameModule, Exception, RunningGameModule)
