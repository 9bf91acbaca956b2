/*
 * Registers GameUpdatePolicy under its name during static initialisation, for queued connections.
 */
#include "client/modules/gameManager/GameUpdatePolicy.h"

namespace {
const int registered = qRegisterMetaType<GameUpdatePolicy>("GameUpdatePolicy");
}
