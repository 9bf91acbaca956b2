#include "client/modules/runningGame/IRunningGameModule.h"
