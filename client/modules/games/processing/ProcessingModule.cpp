#include "client/modules/games/processing/ProcessingModule.h"

#include "client/modules/games/processing/IProcessable.h"

void ProcessingModule::enqueue(IProcessable* job)
{
    if (!job || holds(job))
        return;
    watch(job);
    // The entry is made before the job hears of it: a job that hands itself to the queue again from inside
    // enqueued() (a game's state machine does, on entering a queued state) finds itself waiting already.
    m_waiting.append({ job, false });
    job->enqueued();
    if (indexOf(job) < 0)
        return;
    emit queued(job);
    if (!m_hasRunningJob && !m_held && indexOf(job) >= 0)
        start(job);
}

bool ProcessingModule::start(IProcessable* job)
{
    if (!job)
        return false;
    if (isRunning(job))
        return true;
    watch(job);
    removeEntry(job);
    if (m_held || (m_hasRunningJob && !askRunningJobToWait())) {
        parkAtFront(job);
        return false;
    }
    // The job may have been queued again while the running job made way for it.
    removeEntry(job);
    makeRunning(job, false);
    return true;
}

bool ProcessingModule::abort(IProcessable* job)
{
    if (!job || !job->abort())
        return false;
    removeEntry(job);
    if (isRunning(job)) {
        clearRunningJob();
        emit aborted(job);
        startNext();
    } else {
        emit aborted(job);
    }
    return true;
}

bool ProcessingModule::pauseAll()
{
    if (!m_hasRunningJob) {
        // Only jobs queued while the queue was held wait unpaused on an idle queue.
        const QList<Entry> entries = m_waiting;
        for (const Entry& entry : entries) {
            if (entry.job && !entry.paused) {
                markPaused(entry.job);
                emit paused(entry.job);
            }
        }
        return true;
    }
    IProcessable* running = m_running;
    if (!pauseStep(running))
        return false;
    const QList<Entry> entries = m_waiting;
    for (const Entry& entry : entries) {
        if (!entry.job || entry.job == running)
            continue;
        markPaused(entry.job);
        emit paused(entry.job);
    }
    return true;
}

bool ProcessingModule::pause(IProcessable* job)
{
    if (!pauseStep(job))
        return false;
    startNext();
    return true;
}

void ProcessingModule::resumeAll()
{
    const QList<Entry> entries = m_waiting;
    for (Entry& entry : m_waiting)
        entry.paused = false;
    for (const Entry& entry : entries) {
        if (entry.job)
            emit resumed(entry.job);
    }
    if (m_hasRunningJob) {
        if (m_running)
            emit resumed(m_running);
        return;
    }
    if (!m_held && !m_waiting.isEmpty() && m_waiting.first().job)
        resumeStep(m_waiting.first().job);
}

bool ProcessingModule::resume(IProcessable* job)
{
    if (!job)
        return false;
    if (indexOf(job) >= 0 && !resumeStep(job))
        return false;
    emit resumed(job);
    return true;
}

void ProcessingModule::clear()
{
    // Every job is aborted rather than dropped: a game whose job silently left the queue would wait in its
    // queued state for a start that never comes.
    const QList<Entry> entries = m_waiting;
    for (const Entry& entry : entries) {
        IProcessable* job = entry.job;
        if (job && indexOf(job) >= 0 && !abort(job))
            markPaused(job);
    }
    if (m_hasRunningJob && m_running)
        abort(m_running);
}

void ProcessingModule::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    if (!held)
        startNext();
}

bool ProcessingModule::isHeld() const
{
    return m_held;
}

IProcessable* ProcessingModule::runningJob() const
{
    return m_running;
}

QList<IProcessable*> ProcessingModule::waitingJobs() const
{
    QList<IProcessable*> jobs;
    for (const Entry& entry : m_waiting) {
        if (entry.job)
            jobs.append(entry.job);
    }
    return jobs;
}

bool ProcessingModule::isMarkedPaused(const IProcessable* job) const
{
    const int index = indexOf(job);
    return index >= 0 && m_waiting.at(index).paused;
}

void ProcessingModule::completeRunningJob()
{
    IProcessable* job = m_running;
    if (!m_hasRunningJob || sender() != job)
        return;
    // Idle before anyone hears of it, so that a listener who starts another job does not ask the finished
    // one to wait.
    clearRunningJob();
    emit processed(job);
    startNext();
}

void ProcessingModule::forgetDestroyedJobs()
{
    for (int i = m_waiting.size() - 1; i >= 0; --i) {
        if (!m_waiting.at(i).job)
            m_waiting.removeAt(i);
    }
    if (m_hasRunningJob && !m_running) {
        clearRunningJob();
        startNext();
    }
}

int ProcessingModule::indexOf(const IProcessable* job) const
{
    for (int i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting.at(i).job == job)
            return i;
    }
    return -1;
}

bool ProcessingModule::isRunning(const IProcessable* job) const
{
    return m_hasRunningJob && m_running == job;
}

bool ProcessingModule::holds(const IProcessable* job) const
{
    return isRunning(job) || indexOf(job) >= 0;
}

bool ProcessingModule::removeEntry(const IProcessable* job)
{
    const int index = indexOf(job);
    if (index < 0)
        return false;
    m_waiting.removeAt(index);
    return true;
}

void ProcessingModule::markPaused(const IProcessable* job)
{
    const int index = indexOf(job);
    if (index >= 0)
        m_waiting[index].paused = true;
}

void ProcessingModule::watch(IProcessable* job)
{
    // The queue does not own its jobs; one that is destroyed while it waits or runs just leaves.
    connect(job, &QObject::destroyed, this, &ProcessingModule::forgetDestroyedJobs, Qt::UniqueConnection);
}

void ProcessingModule::parkAtFront(IProcessable* job)
{
    removeEntry(job);
    m_waiting.prepend({ job, false });
    job->enqueued();
    if (indexOf(job) >= 0)
        emit queued(job);
}

void ProcessingModule::makeRunning(IProcessable* job, bool resuming)
{
    m_running = job;
    m_hasRunningJob = true;
    connectRunningJob();
    if (resuming)
        job->resume();
    else
        job->start();
    // A job that completed inside its own start has been reported processed, and the next one may run now.
    if (isRunning(job))
        emit processing(job);
}

bool ProcessingModule::askRunningJobToWait()
{
    IProcessable* running = m_running;
    if (!running) {
        clearRunningJob();
        return true;
    }
    // Its completion is not listened to while it decides: a game on its way back into the list may pass
    // through the entry of its installed states, which reports an installation finished.
    disconnectRunningJob();
    const bool waits = running->enqueued();
    if (!isRunning(running))
        return true;
    if (!waits) {
        connectRunningJob();
        return false;
    }
    takeBackRunningJob(false);
    emit queued(running);
    return true;
}

void ProcessingModule::takeBackRunningJob(bool paused)
{
    IProcessable* job = m_running;
    clearRunningJob();
    m_waiting.prepend({ job, paused });
}

void ProcessingModule::clearRunningJob()
{
    disconnectRunningJob();
    m_running = nullptr;
    m_hasRunningJob = false;
}

void ProcessingModule::connectRunningJob()
{
    m_finishedConnection
        = connect(m_running, &IProcessable::processingFinished, this, &ProcessingModule::completeRunningJob);
    m_failedConnection
        = connect(m_running, &IProcessable::processingFailed, this, &ProcessingModule::completeRunningJob);
}

void ProcessingModule::disconnectRunningJob()
{
    disconnect(m_finishedConnection);
    disconnect(m_failedConnection);
}

bool ProcessingModule::pauseStep(IProcessable* job)
{
    if (!job)
        return false;
    const bool heldBefore = holds(job);
    if (!job->pause())
        return false;
    if (isRunning(job)) {
        takeBackRunningJob(true);
        emit queued(job);
    } else if (indexOf(job) >= 0) {
        markPaused(job);
    } else if (heldBefore) {
        // It completed while pausing and has been reported processed.
        return true;
    }
    emit paused(job);
    return true;
}

bool ProcessingModule::resumeStep(IProcessable* job)
{
    if (isRunning(job))
        return true;
    if (m_held) {
        // It runs first when the hold ends.
        const int index = indexOf(job);
        if (index >= 0) {
            m_waiting[index].paused = false;
            m_waiting.move(index, 0);
        }
        return false;
    }
    removeEntry(job);
    if (m_hasRunningJob && !askRunningJobToWait()) {
        parkAtFront(job);
        return false;
    }
    removeEntry(job);
    makeRunning(job, true);
    return true;
}

void ProcessingModule::startNext()
{
    if (m_hasRunningJob || m_held)
        return;
    for (const Entry& entry : qAsConst(m_waiting)) {
        if (entry.job && !entry.paused) {
            IProcessable* job = entry.job;
            removeEntry(job);
            start(job);
            return;
        }
    }
}

#include "moc_ProcessingModule.cpp"
