#include "client/modules/games/gameManager/GameUpdatePolicy.h"

namespace {
const int registered = qRegisterMetaType<GameUpdatePolicy>("GameUpdatePolicy");
}
