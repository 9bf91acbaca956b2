#include "client/modules/games/gameInstallation/IGameInstallationModule.h"

#include "moc_IGameInstallationModule.cpp"
