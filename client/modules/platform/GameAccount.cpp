#include "platform/GameAccount.h"

namespace {
const int registered = qRegisterMetaType<GameAccount>("GameAccount");
}
