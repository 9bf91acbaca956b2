/*
 * Registers the start parameters during static initialization, so that queued signals can carry
 * them.
 */
#include "client/modules/games/gameManager/GameStartParameters.h"

namespace {
const int parametersRegistered = qRegisterMetaType<GameStartParameters>("GameStartParameters");
}
