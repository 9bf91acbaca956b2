#pragma once

#include "shared/exceptions/Exception.h"

#include <QAtomicInt>
#include <QEnableSharedFromThis>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>
#include <QWeakPointer>

#include <functional>

namespace QtPromise {

class Promise;

// The producing side of an asynchronous result: whoever does the work resolves it with a value or rejects
// it with a reason (for failures, an exception's QVariant: Exception::toVariant), and may report progress
// with notify before that. The consuming side is the Promise that promise() returns.
//
// A deferred settles once; later resolve, reject and notify calls are ignored and return false. It may be
// settled from any thread: each continuation runs in the thread that attached it (at once when that is the
// settling thread, else from that thread's event loop), and the continuations attached in one thread run
// in the order they were attached.
class Deferred : public QObject, public QEnableSharedFromThis<Deferred>
{
    Q_OBJECT
public:
    using Ptr = QSharedPointer<Deferred>;
    enum State { Pending, Resolved, Rejected };
    Q_ENUM(State)

    static Ptr create();
    ~Deferred() override;

    State state() const;
    // The value or reason once settled; invalid while pending.
    QVariant data() const;

    bool resolve(const QVariant& value = QVariant());
    bool reject(const QVariant& reason = QVariant());
    bool reject(const Exception& error);
    bool notify(const QVariant& progress);

    QSharedPointer<Promise> promise();

signals:
    void resolved(const QVariant& value);
    void rejected(const QVariant& reason);
    void notified(const QVariant& progress);

protected:
    Deferred();

private:
    friend class Promise;

    using SettleHandler = std::function<void(const Ptr& target, State state, const QVariant& value)>;
    using NotifyHandler = std::function<void(const Ptr& target, const QVariant& progress)>;

    // A reaction to this deferred that belongs to a downstream deferred (the target): it runs in the
    // target's thread, and it is dropped when the target goes away first.
    struct Continuation
    {
        QWeakPointer<Deferred> target;
        const Deferred* targetAddress = nullptr;
        SettleHandler settle;
        NotifyHandler notify;
    };

    bool settle(State state, const QVariant& value);
    void addContinuation(const Ptr& target, const SettleHandler& settle, const NotifyHandler& notify);
    void removeContinuationsOf(const Deferred* target);
    // The target keeps its upstream deferreds alive until it settles itself.
    void keepUpstream(const Ptr& upstream);
    void dispatchSettle(const Continuation& continuation, State state, const QVariant& value, bool queued);
    void dispatchNotify(const Continuation& continuation, const QVariant& progress);

    mutable QMutex m_mutex;
    State m_state = Pending;
    QVariant m_data;
    QVector<Continuation> m_continuations;
    // True while settle hands the continuations out; one attached meanwhile (from inside a continuation, or
    // from another thread) joins the end of that round instead of overtaking the ones before it.
    bool m_dispatching = false;
    QVector<Ptr> m_upstream;
    // Continuations handed to other threads' event loops and not run yet; while there are any, a
    // continuation attached to the settled deferred is queued behind them instead of running at once.
    QSharedPointer<QAtomicInt> m_inFlight;
};

}
