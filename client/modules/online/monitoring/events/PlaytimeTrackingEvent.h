#pragma once

#include "client/modules/online/monitoring/BaseEvent.h"

namespace MonitoringEvents {

// Base of the play-time events: the tracking receiver files each under its "qwevent", which is the event's own
// type.
class PlaytimeTrackingEvent : public BaseEvent
{
public:
    explicit PlaytimeTrackingEvent(const QString& type);
};

}
