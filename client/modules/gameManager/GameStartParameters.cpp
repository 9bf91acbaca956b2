/*
 * Registers GameStartParameters under its name during static initialisation, for queued
 * connections.
 */
#include "client/modules/gameManager/GameStartParameters.h"

namespace {
const int registered = qRegisterMetaType<GameStartParameters>("GameStartParameters");
}
