/*
 * Holds the setting's key as a string needing no heap allocation.
 */
#include "utils/GameStateSetting.h"

namespace GameStateSetting {

const QString key = QStringLiteral("GameState");

}
