#include "client/modules/gameInstallation/IGameInstallationModule.h"
