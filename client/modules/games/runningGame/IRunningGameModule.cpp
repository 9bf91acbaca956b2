#include "client/modules/games/runningGame/IRunningGameModule.h"
