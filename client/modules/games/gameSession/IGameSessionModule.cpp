#include "client/modules/games/gameSession/IGameSessionModule.h"
