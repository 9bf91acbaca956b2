#include "client/modules/games/gameManager/IGame.h"

#include "moc_IGame.cpp"
