#pragma once

#include "client/modules/games/processing/IProcessingModule.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>

// The processing queue. A job is told what happens to it (enqueued, start, resume, pause, abort) and may call
// back into the queue from inside any of these calls, or report its completion there; so after every call out
// the queue looks again at where the job is instead of trusting what it knew before the call.
class ProcessingModule : public IProcessingModule
{
    Q_OBJECT
public:
    using IProcessingModule::IProcessingModule;

    void enqueue(IProcessable* job) override;
    bool start(IProcessable* job) override;
    bool abort(IProcessable* job) override;
    bool pauseAll() override;
    bool pause(IProcessable* job) override;
    void resumeAll() override;
    bool resume(IProcessable* job) override;
    void clear() override;
    void setHeld(bool held) override;
    bool isHeld() const override;

    // Null while the queue is idle.
    IProcessable* runningJob() const;
    // Front to back.
    QList<IProcessable*> waitingJobs() const;
    bool isMarkedPaused(const IProcessable* job) const;

private slots:
    void completeRunningJob();
    void forgetDestroyedJobs();

private:
    struct Entry
    {
        QPointer<IProcessable> job;
        bool paused = false;
    };

    int indexOf(const IProcessable* job) const;
    bool isRunning(const IProcessable* job) const;
    bool holds(const IProcessable* job) const;
    // Whether the job had an entry.
    bool removeEntry(const IProcessable* job);
    void markPaused(const IProcessable* job);
    void watch(IProcessable* job);
    // The job waits first in line, unpaused, and is told so.
    void parkAtFront(IProcessable* job);
    void makeRunning(IProcessable* job, bool resuming);
    // True when the running job went back to the front of the list (or left the queue meanwhile); false when
    // it refused and keeps running.
    bool askRunningJobToWait();
    void takeBackRunningJob(bool paused);
    void clearRunningJob();
    void connectRunningJob();
    void disconnectRunningJob();
    bool pauseStep(IProcessable* job);
    bool resumeStep(IProcessable* job);
    void startNext();

    QPointer<IProcessable> m_running;
    // Apart from m_running, which turns null when a running job is destroyed.
    bool m_hasRunningJob = false;
    QList<Entry> m_waiting;
    QMetaObject::Connection m_finishedConnection;
    QMetaObject::Connection m_failedConnection;
    bool m_held = false;
};
