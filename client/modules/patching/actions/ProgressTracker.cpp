/*
 * Adds the running action's bytes to those of the finished ones and derives a smoothed speed from
 * samples more than a throttle interval apart. resetSpeedData() has to run first: until it sets a
 * sample time, elapsed counts as 0 and nothing but reaching the total is reported.
 */
#include "client/modules/patching/actions/ProgressTracker.h"

#include <QElapsedTimer>

namespace {

// Weight of the previous speed in the smoothed one; a new sample weighs the rest.
constexpr double speedSmoothing = 0.7;

qint64 monotonicMilliseconds()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}

}

ProgressTracker::ProgressTracker(QObject* parent)
    : QObject(parent)
    , m_clock(monotonicMilliseconds)
{
}

void ProgressTracker::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ProgressTracker::setTotalBytes(qint64 bytes)
{
    m_totalBytes = bytes;
}

void ProgressTracker::markStarted()
{
    // -1 stands for not started, so a clock reading of 0 is a valid start.
    if (m_startClock >= 0)
        return;
    m_startClock = m_clock();
    m_startTime = QDateTime::currentDateTimeUtc();
}

void ProgressTracker::markFinished()
{
    m_endClock = m_clock();
}

QDateTime ProgressTracker::startTime() const
{
    return m_startTime;
}

qint64 ProgressTracker::bytesPerSecond() const
{
    return m_bytesPerSecond;
}

qint64 ProgressTracker::elapsedSeconds() const
{
    if (m_startClock < 0)
        return 0;
    const qint64 end = m_endClock >= 0 ? m_endClock : m_clock();
    return (end - m_startClock) / 1000;
}

void ProgressTracker::resetSpeedData()
{
    m_lastSampleBytes = m_currentBytes;
    m_lastSampleTime = m_clock();
}

void ProgressTracker::addFinishedAction(qlonglong totalBytesOfFinishedAction)
{
    // The finished action counts in full, whatever its last progress said.
    updateCurrentActionProgress(totalBytesOfFinishedAction);
    // Added only after the update, which counts from the old sum: with 100 finished, an action of
    // 50 reports 150, and adding first would report 200.
    m_finishedBytes += totalBytesOfFinishedAction;
}

void ProgressTracker::updateCurrentActionProgress(qlonglong progressedBytes)
{
    m_currentBytes = m_finishedBytes + progressedBytes;
    const qint64 elapsed = m_lastSampleTime < 0 ? 0 : m_clock() - m_lastSampleTime;
    // Reaching the total passes the throttle once, so the last report isn't lost when it comes
    // soon after another. A total of 0 never counts as reached.
    const bool reached = m_currentBytes > 0 && m_currentBytes == m_totalBytes && !m_completionReported;
    if (elapsed <= throttleMilliseconds && !reached)
        return;
    if (reached)
        m_completionReported = true;
    updateSpeed(elapsed);
    emit progressChanged(m_currentBytes, m_totalBytes, m_bytesPerSecond);
}

void ProgressTracker::updateSpeed(qint64 elapsed)
{
    // Reaching the total can get here with no time elapsed; the old speed then stands, and the
    // division below is avoided.
    if (elapsed <= 0)
        return;
    // For example, 1200000 bytes in 600 ms are 2000000 per second; after a speed of 1000000 the
    // smoothed one is about 1300000.
    const qint64 instantaneous = (m_currentBytes - m_lastSampleBytes) * 1000 / elapsed;
    m_bytesPerSecond = static_cast<qint64>(speedSmoothing * static_cast<double>(m_bytesPerSecond)
        + (1.0 - speedSmoothing) * static_cast<double>(instantaneous));
    m_lastSampleBytes = m_currentBytes;
    m_lastSampleTime = m_clock();
}

#include "moc_ProgressTracker.cpp"
