#include "shared/network/TransferWatchdog.h"

#include <algorithm>
#include <limits>

namespace Shared {
namespace Network {

namespace {

constexpr qint64 nsPerMs = 1000 * 1000;

}

TransferWatchdog::TransferWatchdog(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        count();
        check();
    });
    m_clock.start();
}

void TransferWatchdog::setStallTimeout(qint64 ms)
{
    m_stallTimeoutMs = std::max<qint64>(ms, 0);
}

void TransferWatchdog::setLowSpeedLimit(qint64 bytesPerSecond, qint64 periodMs)
{
    const bool bounded = bytesPerSecond > 0 && periodMs > 0;
    m_lowSpeedLimit = bounded ? bytesPerSecond : 0;
    m_lowSpeedPeriodMs = bounded ? periodMs : 0;
}

void TransferWatchdog::start()
{
    m_stallNs = m_stallTimeoutMs * nsPerMs;
    m_periodNs = m_lowSpeedPeriodMs * nsPerMs;
    m_watching = true;
    m_waiting = true;
    m_countedUntilNs = m_clock.nsecsElapsed();
    m_waitedSinceArrivalNs = 0;
    m_periodWaitedNs = 0;
    m_periodBytes = 0;
    check();
}

void TransferWatchdog::stop()
{
    m_watching = false;
    m_timer.stop();
}

void TransferWatchdog::arrived(qint64 bytes)
{
    if (!m_watching)
        return;
    count();
    m_waitedSinceArrivalNs = 0;
    m_periodBytes += bytes;
    check();
}

void TransferWatchdog::setWaiting(bool waiting)
{
    if (!m_watching || waiting == m_waiting)
        return;
    count();
    m_waiting = waiting;
    m_countedUntilNs = m_clock.nsecsElapsed();
    check();
}

void TransferWatchdog::count()
{
    const qint64 now = m_clock.nsecsElapsed();
    if (m_watching && m_waiting) {
        const qint64 waited = now - m_countedUntilNs;
        m_waitedSinceArrivalNs += waited;
        m_periodWaitedNs += waited;
    }
    m_countedUntilNs = now;
}

void TransferWatchdog::check()
{
    if (!m_watching)
        return;
    if (m_stallNs > 0 && m_waitedSinceArrivalNs >= m_stallNs) {
        expire(0, m_waitedSinceArrivalNs);
        return;
    }
    if (m_periodNs > 0 && m_periodWaitedNs >= m_periodNs) {
        // Over the time actually waited, which a late timer may have made longer than the period.
        if (double(m_periodBytes) * 1e9 < double(m_lowSpeedLimit) * double(m_periodWaitedNs)) {
            expire(m_periodBytes, m_periodWaitedNs);
            return;
        }
        m_periodWaitedNs = 0;
        m_periodBytes = 0;
    }
    // A timer set before fires no later than a bound could now be crossed: arrivals and time spent not waiting only
    // put the bounds further off. Left running, it spares restarting it on every arrival.
    if (!m_waiting || m_timer.isActive())
        return;
    qint64 nextNs = -1;
    if (m_stallNs > 0)
        nextNs = m_stallNs - m_waitedSinceArrivalNs;
    if (m_periodNs > 0)
        nextNs = nextNs < 0 ? m_periodNs - m_periodWaitedNs : std::min(nextNs, m_periodNs - m_periodWaitedNs);
    if (nextNs < 0)
        return;
    // A timer that fires early finds nothing crossed and is set again for the rest.
    m_timer.start(int(std::min<qint64>((nextNs + nsPerMs - 1) / nsPerMs, std::numeric_limits<int>::max())));
}

void TransferWatchdog::expire(qint64 bytes, qint64 waitedNs)
{
    stop();
    emit tooSlow(bytes, waitedNs / nsPerMs);
}

}
}

#include "moc_TransferWatchdog.cpp"
