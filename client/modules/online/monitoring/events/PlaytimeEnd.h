/*
 * Fixes the type to PLAYTIME_END, which the base constructor also stores as the "qwevent"
 * attribute.
 */
#pragma once

#include "client/modules/online/monitoring/events/PlaytimeTrackingEvent.h"

namespace MonitoringEvents {

// A game session ended.
class PlaytimeEnd : public PlaytimeTrackingEvent
{
public:
    PlaytimeEnd()
        : PlaytimeTrackingEvent(QStringLiteral("PLAYTIME_END"))
    {
    }
};

}
