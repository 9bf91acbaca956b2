#include "client/modules/games/gameManager/IGame.h"
