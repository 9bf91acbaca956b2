#include "client/modules/games/gameSession/IGameSessionModule.h"

#include "moc_IGameSessionModule.cpp"
