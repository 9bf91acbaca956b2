#include "client/modules/gameSession/IGameSessionModule.h"
