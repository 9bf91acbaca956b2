/*
 * Fixes the type to PLAYTIME_UPDATE, which the base constructor also stores as the "qwevent"
 * attribute.
 */
#pragma once

#include "client/modules/online/monitoring/events/PlaytimeTrackingEvent.h"

namespace MonitoringEvents {

// A game session goes on.
class PlaytimeUpdate : public PlaytimeTrackingEvent
{
public:
    PlaytimeUpdate()
        : PlaytimeTrackingEvent(QStringLiteral("PLAYTIME_UPDATE"))
    {
    }
};

}
