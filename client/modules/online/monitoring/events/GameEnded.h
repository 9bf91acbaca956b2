#pragma once

#include "client/modules/online/monitoring/events/Monitoring.h"

namespace MonitoringEvents {

// A started game ended; the game management adds the game and how it ended.
class GameEnded : public Monitoring
{
public:
    GameEnded()
        : Monitoring(QStringLiteral("game_ended"))
    {
    }
};

}
