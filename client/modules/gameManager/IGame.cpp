#include "gameManager/IGame.h"
