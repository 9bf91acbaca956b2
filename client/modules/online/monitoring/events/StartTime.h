#pragma once

#include "client/modules/online/monitoring/events/Monitoring.h"

#include <QElapsedTimer>

namespace MonitoringEvents {

// How long the client took from its start to showing its page. The clock runs from construction, so the
// application object makes this event when it is made itself.
class StartTime : public Monitoring
{
public:
    StartTime();

    // Adds "start_time": the milliseconds since construction. The clock keeps running, so the event can be sent
    // again later with a later time.
    void addElapsedTime();

private:
    QElapsedTimer m_clock;
};

}
