#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

// Turns the byte counts of a run's actions into what the page shows: bytes done, bytes in total and a smoothed
// speed. Reports at most once per throttle interval, plus once at the moment the bytes done reach the total.
class ProgressTracker : public QObject
{
    Q_OBJECT
public:
    // Milliseconds on a clock that never goes back; tests drive their own.
    using Clock = std::function<qint64()>;

    static constexpr qint64 throttleMilliseconds = 500;

    explicit ProgressTracker(QObject* parent = nullptr);

    void setClock(Clock clock);
    void setTotalBytes(qint64 bytes);
    // Marks the first start of the run; later starts keep the first.
    void markStarted();
    // Marks the end of the run through its last action.
    void markFinished();

    // Wall-clock time of the first start; invalid before it.
    QDateTime startTime() const;
    qint64 bytesPerSecond() const;
    // Whole seconds from the first start to the end (to now while the run goes on).
    qint64 elapsedSeconds() const;

signals:
    void progressChanged(qlonglong currentBytes, qlonglong totalBytes, qlonglong bytesPerSecond);

public slots:
    // A start or resume: time spent paused never enters a speed sample.
    void resetSpeedData();
    void addFinishedAction(qlonglong totalBytesOfFinishedAction);
    void updateCurrentActionProgress(qlonglong progressedBytes);

private:
    void updateSpeed(qint64 elapsed);

    Clock m_clock;
    qint64 m_finishedBytes = 0;
    qint64 m_currentBytes = 0;
    qint64 m_totalBytes = 0;
    qint64 m_lastSampleTime = -1;
    qint64 m_lastSampleBytes = 0;
    qint64 m_bytesPerSecond = 0;
    bool m_completionReported = false;
    QDateTime m_startTime;
    qint64 m_startClock = -1;
    qint64 m_endClock = -1;
};
