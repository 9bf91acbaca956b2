/*
 * Expands the macro that defines Exceptions::RunningGameModule as derived from Exception.
 */
#include "client/modules/games/runningGame/RunningGameModuleException.h"

ZK_DEFINE_EXCEPTION(Exceptions::RunningGameModule, Exception, RunningGameModule)
