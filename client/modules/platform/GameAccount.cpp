/*
 * Registers GameAccount with Qt's meta-type system during static initialisation, so queued signals
 * can carry it.
 */
#include "client/modules/platform/GameAccount.h"

namespace {
const int registered = qRegisterMetaType<GameAccount>("GameAccount");
}
