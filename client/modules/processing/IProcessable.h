#pragma once

#include <QObject>

// A job of the processing queue, which runs long work (installations, updates, repairs) one job at a time.
// The queue decides when a job waits, runs, pauses or gives up; what that means for the work is the job's
// business. A job refuses through the results of enqueued, pause and abort, and then nothing changes.
class IProcessable : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The job is put into the waiting list (newly, or back from running); false: it refuses to wait.
    virtual bool enqueued() = 0;
    // The job runs and begins its work.
    virtual void start() = 0;
    // The job runs and continues its paused work.
    virtual void resume() = 0;
    virtual bool pause() = 0;
    virtual bool abort() = 0;

signals:
    void processingFinished();
    void processingFailed();
};
