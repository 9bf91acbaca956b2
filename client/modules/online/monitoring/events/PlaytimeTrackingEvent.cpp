/*
 * Passes the type on to the base event and repeats it as an attribute.
 */
#include "client/modules/online/monitoring/events/PlaytimeTrackingEvent.h"

namespace MonitoringEvents {

PlaytimeTrackingEvent::PlaytimeTrackingEvent(const QString& type)
    : BaseEvent(type)
{
    addAttribute(QStringLiteral("qwevent"), type);
}

}
