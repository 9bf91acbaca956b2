#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace Shared {
namespace Network {

// Tells when the server of a transfer keeps the client waiting too long: no byte for the stall time-out, or fewer
// bytes than the low-speed limit asks for over a whole period. Its clock runs only while the client waits for bytes
// it would take, never while the client itself holds them back (a speed limit, a full buffer, a pause), so a
// transfer that the client slows down is never taken for a slow server. The owner tells it when the client starts and
// stops waiting, and what arrives.
class TransferWatchdog : public QObject
{
    Q_OBJECT
public:
    explicit TransferWatchdog(QObject* parent = nullptr);

    // No byte for that long, in milliseconds of waiting, ends the watch; 0 (or less) for no such bound. Taken by the
    // next start().
    void setStallTimeout(qint64 ms);
    // Fewer than bytesPerSecond over a period of that many milliseconds of waiting ends the watch; 0 (or less) in
    // either for no such bound. Taken by the next start().
    void setLowSpeedLimit(qint64 bytesPerSecond, qint64 periodMs);
    qint64 lowSpeedLimit() const { return m_lowSpeedLimit; }
    qint64 lowSpeedPeriodMs() const { return m_lowSpeedPeriodMs; }

    // A transfer begins, the client waiting for its answer; every count starts from nothing.
    void start();
    // The transfer is over: nothing is counted or told until the next start().
    void stop();
    // Something arrived: bytes of the body, or 0 for the answer's head.
    void arrived(qint64 bytes);
    // Whether the client now waits for the server, holding back nothing it could take.
    void setWaiting(bool waiting);

signals:
    // The server kept the client waiting too long: bytes arrived in waitedMs of waiting (none: it stopped sending).
    // The watch has stopped.
    void tooSlow(qint64 bytes, qint64 waitedMs);

private:
    // Adds the time waited since it was last counted.
    void count();
    // Ends the watch when a bound has been crossed; otherwise, while the client waits, makes sure the timer fires by
    // the time the next one could be.
    void check();
    void expire(qint64 bytes, qint64 waitedNs);

    qint64 m_stallTimeoutMs = 0;
    qint64 m_lowSpeedLimit = 0;
    qint64 m_lowSpeedPeriodMs = 0;

    // The bounds of the transfer under watch, in nanoseconds; 0 for none.
    qint64 m_stallNs = 0;
    qint64 m_periodNs = 0;
    bool m_watching = false;
    bool m_waiting = false;
    // On m_clock: the moment up to which the waiting has been counted.
    qint64 m_countedUntilNs = 0;
    qint64 m_waitedSinceArrivalNs = 0;
    // The period of the low-speed limit under way: the time waited in it and the bytes that came.
    qint64 m_periodWaitedNs = 0;
    qint64 m_periodBytes = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

}
}
