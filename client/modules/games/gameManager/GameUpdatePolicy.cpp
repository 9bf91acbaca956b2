/*
 * Registers the policy type by name during static initialization, so queued signal connections can
 * carry it.
 */
#include "client/modules/games/gameManager/GameUpdatePolicy.h"

namespace {
const int updatePolicyRegistered = qRegisterMetaType<GameUpdatePolicy>("GameUpdatePolicy");
}
