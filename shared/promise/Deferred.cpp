/*
 * Stores a result that can settle at most once and delivers it to the continuations other
 * deferreds have attached. settle records the outcome under the mutex, then hands out the
 * continuations with the mutex released, so a handler may call back into the same deferred.
 * dispatchSettle and dispatchNotify call a handler directly when its target lives in the current
 * thread, and otherwise post it to the target's event loop. A target holds its upstream strongly,
 * while the upstream refers to it only weakly.
 */
#include "shared/promise/Deferred.h"

#include "shared/promise/Promise.h"

#include <QMutexLocker>
#include <QThread>

namespace QtPromise {

namespace {

// Counts a queued continuation as in flight for as long as it exists, so that one dropped with its
// thread's event queue is not counted forever.
class InFlightMark
{
public:
    explicit InFlightMark(QSharedPointer<QAtomicInt> counter)
        : m_counter(std::move(counter))
    {
        m_counter->ref();
    }
    ~InFlightMark() { m_counter->deref(); }
    InFlightMark(const InFlightMark&) = delete;
    InFlightMark& operator=(const InFlightMark&) = delete;

private:
    // Shared, because a queued call that carries this mark may outlive the deferred that posted
    // it.
    QSharedPointer<QAtomicInt> m_counter;
};

}

Deferred::Deferred()
    : m_inFlight(QSharedPointer<QAtomicInt>::create(0))
{
}

Deferred::Ptr Deferred::create()
{
    return Ptr(new Deferred());
}

// A target that dies while pending withdraws its continuations from its upstream; after settling
// the list is empty. Swapping the list out first means this mutex is not held while another
// deferred's is taken.
Deferred::~Deferred()
{
    QVector<Ptr> upstream;
    {
        QMutexLocker lock(&m_mutex);
        upstream.swap(m_upstream);
    }
    for (const Ptr& deferred : qAsConst(upstream))
        deferred->removeContinuationsOf(this);
}

Deferred::State Deferred::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

QVariant Deferred::data() const
{
    QMutexLocker lock(&m_mutex);
    return m_data;
}

bool Deferred::resolve(const QVariant& value)
{
    return settle(Resolved, value);
}

bool Deferred::reject(const QVariant& reason)
{
    return settle(Rejected, reason);
}

bool Deferred::reject(const Exception& error)
{
    return settle(Rejected, error.toVariant());
}

QSharedPointer<Promise> Deferred::promise()
{
    return Promise::create(sharedFromThis());
}

bool Deferred::settle(State state, const QVariant& value)
{
    // Keeps this deferred alive while its continuations run, whatever they release.
    const Ptr self = sharedFromThis();
    QVector<Ptr> upstream;
    {
        QMutexLocker lock(&m_mutex);
        if (m_state != Pending)
            return false;
        m_state = state;
        m_data = value;
        m_dispatching = true;
        upstream.swap(m_upstream);
    }
    // Each round takes the whole list. If continuation A attaches B while it runs, round one is
    // [A], round two is [B], and round three finds nothing and stops. The emptiness check and the
    // clearing of m_dispatching share one lock, so nothing can be appended in between and left
    // behind.
    for (;;) {
        QVector<Continuation> continuations;
        {
            QMutexLocker lock(&m_mutex);
            continuations.swap(m_continuations);
            if (continuations.isEmpty()) {
                m_dispatching = false;
                break;
            }
        }
        for (const Continuation& continuation : qAsConst(continuations))
            dispatchSettle(continuation, state, value, false);
    }
    if (state == Resolved)
        emit resolved(value);
    else
        emit rejected(value);
    return true;
}

bool Deferred::notify(const QVariant& progress)
{
    const Ptr self = sharedFromThis();
    QVector<Continuation> continuations;
    {
        QMutexLocker lock(&m_mutex);
        if (m_state != Pending)
            return false;
        // A copy, since the continuations stay attached for further progress and for the settling.
        continuations = m_continuations;
    }
    for (const Continuation& continuation : qAsConst(continuations))
        dispatchNotify(continuation, progress);
    emit notified(progress);
    return true;
}

void Deferred::addContinuation(const Ptr& target, const SettleHandler& settle, const NotifyHandler& notify)
{
    // The raw address is only compared, in removeContinuationsOf: a dying target's weak pointer
    // can no longer be promoted there.
    Continuation continuation { target.toWeakRef(), target.data(), settle, notify };
    State state;
    QVariant value;
    {
        QMutexLocker lock(&m_mutex);
        if (m_state == Pending || m_dispatching) {
            m_continuations.append(continuation);
            return;
        }
        state = m_state;
        value = m_data;
    }
    // Already settled: run at once, unless continuations of the settling are still on their way through
    // event loops, which this one must not overtake.
    dispatchSettle(continuation, state, value, m_inFlight->loadAcquire() > 0);
}

void Deferred::removeContinuationsOf(const Deferred* target)
{
    QVector<Continuation> removed;
    QMutexLocker lock(&m_mutex);
    // Backwards, so that takeAt shifts only entries already checked. The loop goes on after a
    // match because one target can be attached several times, as when Promise::all gets the same
    // promise twice.
    for (int index = m_continuations.size() - 1; index >= 0; --index) {
        if (m_continuations.at(index).targetAddress == target)
            removed.append(m_continuations.takeAt(index));
    }
    lock.unlock();
    // The handlers (and whatever they captured) go outside the lock.
    removed.clear();
}

void Deferred::keepUpstream(const Ptr& upstream)
{
    QMutexLocker lock(&m_mutex);
    if (m_state == Pending)
        m_upstream.append(upstream);
}

void Deferred::dispatchSettle(const Continuation& continuation, State state, const QVariant& value, bool queued)
{
    const Ptr target = continuation.target.toStrongRef();
    if (!target)
        return;
    if (!queued && target->thread() == QThread::currentThread()) {
        continuation.settle(target, state, value);
        return;
    }
    // The shared_ptr keeps the lambda copyable although the mark is not; the count drops when the
    // last copy goes, whether the call ran or was discarded.
    auto mark = std::make_shared<InFlightMark>(m_inFlight);
    const SettleHandler handler = continuation.settle;
    QMetaObject::invokeMethod(
        target.data(), [target, handler, state, value, mark] { handler(target, state, value); }, Qt::QueuedConnection);
}

void Deferred::dispatchNotify(const Continuation& continuation, const QVariant& progress)
{
    const Ptr target = continuation.target.toStrongRef();
    if (!target || !continuation.notify)
        return;
    if (target->thread() == QThread::currentThread()) {
        continuation.notify(target, progress);
        return;
    }
    auto mark = std::make_shared<InFlightMark>(m_inFlight);
    const NotifyHandler handler = continuation.notify;
    QMetaObject::invokeMethod(
        target.data(), [target, handler, progress, mark] { handler(target, progress); }, Qt::QueuedConnection);
}

}

#include "moc_Deferred.cpp"
