#include "client/modules/games/gameManager/GameStartParameters.h"

namespace {
const int registered = qRegisterMetaType<GameStartParameters>("GameStartParameters");
}
