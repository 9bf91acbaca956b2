#pragma once

#include "client/modules/online/monitoring/events/Monitoring.h"

namespace MonitoringEvents {

// A game could not be started; the game management adds the reason.
class GameFailed : public Monitoring
{
public:
    GameFailed()
        : Monitoring(QStringLiteral("game_failed"))
    {
    }
};

}
