/*
 * Fixes the type to PLAYTIME_START, which the base constructor also stores as the "qwevent"
 * attribute.
 */
#pragma once

#include "client/modules/online/monitoring/events/PlaytimeTrackingEvent.h"

namespace MonitoringEvents {

// A game session began.
class PlaytimeStart : public PlaytimeTrackingEvent
{
public:
    PlaytimeStart()
        : PlaytimeTrackingEvent(QStringLiteral("PLAYTIME_START"))
    {
    }
};

}
