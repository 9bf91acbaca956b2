/*
 * An event class that adds only the fixed type text "PLAYTIME_END" to its base.
 */
#pragma once

#include "client/modules/monitoring/events/PlaytimeTrackingEvent.h"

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
