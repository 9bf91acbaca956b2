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
    // The job runs and begins its work. The queue also starts a job it paused before (another job may have
    // run meanwhile): the job then continues its paused work.
    virtual void start() = 0;
    // The job runs and continues its paused work; one that waited without ever running begins it.
    virtual void resume() = 0;
    virtual bool pause() = 0;
    virtual bool abort() = 0;

signals:
    void processingFinished();
    void processingFailed();
};
