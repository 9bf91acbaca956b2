#include "client/modules/games/runningGame/IRunningGameModule.h"

#include "moc_IRunningGameModule.cpp"
