/*
 * Measures time from construction, where the clock must start because elapsed() on an unstarted
 * QElapsedTimer is undefined.
 */
#include "client/modules/online/monitoring/events/StartTime.h"

namespace MonitoringEvents {

StartTime::StartTime()
    : Monitoring(QStringLiteral("start_time"))
{
    m_clock.start();
    addAttribute(QStringLiteral("start_count"), 1);
}

void StartTime::addElapsedTime()
{
    addAttribute(QStringLiteral("start_time"), m_clock.elapsed());
}

}
