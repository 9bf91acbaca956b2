#pragma once

#include "client/modules/online/monitoring/events/Monitoring.h"

namespace MonitoringEvents {

// A game was started; the game management adds the game and the session.
class GameStarted : public Monitoring
{
public:
    GameStarted()
        : Monitoring(QStringLiteral("game_started"))
    {
    }
};

}
