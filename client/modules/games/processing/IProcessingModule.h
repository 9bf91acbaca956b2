#pragma once

#include "shared/module/Module.h"

class IProcessable;

// The processing queue: long work (installations, downloads, updates, repairs, uninstallations) runs one job at
// a time. The queue holds at most one running job and an ordered list of waiting jobs, each with a paused mark,
// and starts the first unpaused waiting job whenever the running one finishes, fails, is aborted or paused.
// It never owns a job. Everything happens on the main thread; a job may call back into the queue from any of
// the operations the queue calls on it.
class IProcessingModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // Puts the job at the end of the waiting list, or runs it at once when the queue is idle. A job the queue
    // holds already stays where it is.
    virtual void enqueue(IProcessable* job) = 0;
    // Runs the job now; the running job is asked to wait at the front. False when the running job refuses to
    // wait (the job then waits at the front) or the queue is held.
    virtual bool start(IProcessable* job) = 0;
    // False when the job refuses; then nothing changes.
    virtual bool abort(IProcessable* job) = 0;
    // Pauses the running job and marks every waiting job paused; the queue is then idle. False when the
    // running job refuses the pause.
    virtual bool pauseAll() = 0;
    // A paused job keeps its place and is skipped until it is resumed; the next unpaused job runs.
    virtual bool pause(IProcessable* job) = 0;
    // Clears every paused mark; an idle queue resumes its front job.
    virtual void resumeAll() = 0;
    // Runs the waiting job now, continuing its paused work.
    virtual bool resume(IProcessable* job) = 0;
    // Aborts every job. A job that refuses keeps its place, marked paused, or keeps running.
    virtual void clear() = 0;
    // While held, the queue makes no job the running job: jobs enqueued meanwhile wait, and the next one runs
    // when the hold ends. A job that already runs is left alone.
    virtual void setHeld(bool held) = 0;
    virtual bool isHeld() const = 0;

signals:
    // The job entered the waiting list.
    void queued(const IProcessable* processable);
    // The job became the running job.
    void processing(const IProcessable* processable);
    // The running job finished or failed and left the queue.
    void processed(const IProcessable* processable);
    void aborted(const IProcessable* processable);
    void paused(const IProcessable* processable);
    void resumed(const IProcessable* processable);
};
