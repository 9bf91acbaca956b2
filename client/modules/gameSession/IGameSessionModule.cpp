#include "gameSession/IGameSessionModule.h"
