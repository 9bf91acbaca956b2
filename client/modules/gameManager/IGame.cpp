#include "client/modules/gameManager/IGame.h"
