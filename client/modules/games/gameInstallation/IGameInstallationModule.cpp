#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
