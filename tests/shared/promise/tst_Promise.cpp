/*
 * Checks the core rules of Promise and Deferred: the producer settles a deferred once, and
 * continuations attached to its promise run and pass an outcome on to the next promise in the
 * chain. Within one thread all of this happens synchronously, so those tests check results right
 * after resolve() or then(). Across threads a continuation runs in the thread that attached it,
 * delivered by that thread's event loop, which the tests let run with the QTRY macros. A chain
 * lives only as long as somebody holds its tail, which is why results of then() are kept even
 * where they look unused.
 */
#include "shared/exceptions/InternalError.h"
#include "shared/exceptions/Parameter.h"
#include "shared/promise/Deferred.h"
#include "shared/promise/Promise.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <memory>
#include <stdexcept>

using QtPromise::Deferred;
using QtPromise::Promise;

namespace {

// A thread with an event loop, and a way to run code in it.
class Worker
{
public:
    // The context object is moved before the thread starts, so calls aimed at it are executed by
    // the worker's event loop. It has no parent, because an object with a parent cannot be moved
    // to another thread.
    Worker()
    {
        m_context = new QObject();
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    // The order matters: the context is deleted in its own thread while that thread's event loop
    // still runs, as the blocking call would never return after quit(). wait() must follow,
    // because destroying a QThread that is still running aborts the program.
    ~Worker()
    {
        QMetaObject::invokeMethod(
            m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Blocks until the function has finished in the worker, so callers may capture local variables
    // by reference and read them afterwards. It must not be called from the worker itself, which
    // would then wait for itself forever.
    template <typename F> void run(F&& function)
    {
        QMetaObject::invokeMethod(m_context, std::forward<F>(function), Qt::BlockingQueuedConnection);
    }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

// Selects which continuation chainOutcome attaches. A data row can store an enum value, and the
// switch there turns it into the matching lambda.
enum class Continuation {
    ThenNothing, // then(void on resolve)
    FailNothing, // fail(void)
    AlwaysNothing, // always(void)
    ThenReturnsRejected, // then(returns a promise rejected with "inner")
    FailReturnsResolved, // fail(returns a promise resolved with "recovered")
    ThenThrowsException, // then(throws Exceptions::Parameter::Invalid)
    ThenThrowsStd, // then(throws std::runtime_error)
    ThenReturnsNull, // then(returns a null Promise::Ptr)
    ThenReturnsPending, // then(returns a promise that resolves later with "late")
};

}

// Both enums serve as column types in the data tables, and addColumn and QFETCH need them known to
// the meta-type system.
Q_DECLARE_METATYPE(Continuation)
Q_DECLARE_METATYPE(Deferred::State)

class tst_Promise : public QObject
{
    Q_OBJECT

private slots:
    void chainOutcome_data();
    void chainOutcome();
    void settledBeforeAttachingRunsAtOnce();
    void pendingRunsWhenSettledInTheSameThread();
    void continuationsRunInAttachOrder();
    void continuationAttachedWhileSettlingRunsLast();
    void settlesOnlyOnce();
    void notificationsReachTheWholeChain();
    void droppedChainNeverRuns();
    void tailKeepsTheWholeChainAlive();
    void settledInOtherThreadRunsInAttachingThread();
    void attachedInOtherThreadRunsThere();
    void laterContinuationDoesNotOvertakeQueuedOne();
    void all_data();
    void all();
    void allSettled();
    void createRejectedCarriesTheException();
};

// Each row gives the state of the source, the continuation attached to it, whether that
// continuation is called, and the state and value its result must end with. Rows that expect an
// exception leave the value invalid, as chainOutcome inspects the exception object instead.
void tst_Promise::chainOutcome_data()
{
    QTest::addColumn<Deferred::State>("sourceState");
    QTest::addColumn<Continuation>("continuation");
    QTest::addColumn<bool>("expectCalled");
    QTest::addColumn<Deferred::State>("expectedState");
    QTest::addColumn<QVariant>("expectedValue");

    const QVariant value(QStringLiteral("value"));
    const QVariant reason(QStringLiteral("reason"));
    QTest::newRow("then passes a value on")
        << Deferred::Resolved << Continuation::ThenNothing << true << Deferred::Resolved << value;
    // A handler that does not match the outcome is skipped, and state and data pass through it
    // unchanged.
    QTest::newRow("then skipped on rejection")
        << Deferred::Rejected << Continuation::ThenNothing << false << Deferred::Rejected << reason;
    // Handling a failure without returning anything does not clear it: the result is rejected with
    // the same reason. Only a returned promise changes the outcome, as in the "fail recovers" row.
    QTest::newRow("fail passes a rejection on")
        << Deferred::Rejected << Continuation::FailNothing << true << Deferred::Rejected << reason;
    QTest::newRow("fail skipped on resolution")
        << Deferred::Resolved << Continuation::FailNothing << false << Deferred::Resolved << value;
    QTest::newRow("always on resolution")
        << Deferred::Resolved << Continuation::AlwaysNothing << true << Deferred::Resolved << value;
    QTest::newRow("always on rejection") << Deferred::Rejected << Continuation::AlwaysNothing << true
                                         << Deferred::Rejected << reason;
    QTest::newRow("then returns a rejected promise") << Deferred::Resolved << Continuation::ThenReturnsRejected << true
                                                     << Deferred::Rejected << QVariant(QStringLiteral("inner"));
    QTest::newRow("fail recovers") << Deferred::Rejected << Continuation::FailReturnsResolved << true
                                   << Deferred::Resolved << QVariant(QStringLiteral("recovered"));
    QTest::newRow("exception rejects") << Deferred::Resolved << Continuation::ThenThrowsException << true
                                       << Deferred::Rejected << QVariant();
    QTest::newRow("std exception rejects")
        << Deferred::Resolved << Continuation::ThenThrowsStd << true << Deferred::Rejected << QVariant();
    QTest::newRow("null promise rejects")
        << Deferred::Resolved << Continuation::ThenReturnsNull << true << Deferred::Rejected << QVariant();
    // The result takes over the outcome of the returned promise, so it ends with "late" and not
    // with the "value" of the source.
    QTest::newRow("pending promise is followed") << Deferred::Resolved << Continuation::ThenReturnsPending << true
                                                 << Deferred::Resolved << QVariant(QStringLiteral("late"));
}

// Builds a source, attaches the row's continuation and compares the resulting promise with the
// expected outcome. Everything stays in one thread, so no event loop turn is needed before the
// checks, even for the promise that settles late.
void tst_Promise::chainOutcome()
{
    QFETCH(Deferred::State, sourceState);
    QFETCH(Continuation, continuation);
    QFETCH(bool, expectCalled);
    QFETCH(Deferred::State, expectedState);
    QFETCH(QVariant, expectedValue);

    // Once with the continuation attached before the source settles, once after.
    for (const bool settleFirst : { false, true }) {
        // A deferred can be settled only once, so each pass needs a new source and a new late
        // deferred.
        const Deferred::Ptr source = Deferred::create();
        const auto settleSource = [&] {
            if (sourceState == Deferred::Resolved)
                source->resolve(QStringLiteral("value"));
            else
                source->reject(QStringLiteral("reason"));
        };
        // In this pass the continuation runs inside then(), fail() or always(); in the other one
        // it runs inside settleSource() further down. Both must end the same way.
        if (settleFirst)
            settleSource();

        const Deferred::Ptr late = Deferred::create();
        bool called = false;
        QVariant received;
        const Promise::Ptr promise = source->promise();
        Promise::Ptr result;
        switch (continuation) {
        case Continuation::ThenNothing:
            result = promise->then([&](const QVariant& v) {
                called = true;
                received = v;
            });
            break;
        case Continuation::FailNothing:
            result = promise->fail([&](const QVariant& v) {
                called = true;
                received = v;
            });
            break;
        case Continuation::AlwaysNothing:
            result = promise->always([&](const QVariant& v) {
                called = true;
                received = v;
            });
            break;
        case Continuation::ThenReturnsRejected:
            result = promise->then([&](const QVariant&) {
                called = true;
                return Promise::createRejected(QStringLiteral("inner"));
            });
            break;
        case Continuation::FailReturnsResolved:
            // Handlers may leave out the parameter, as here, or take the value as a const
            // QVariant&.
            result = promise->fail([&] {
                called = true;
                return Promise::createResolved(QStringLiteral("recovered"));
            });
            break;
        case Continuation::ThenThrowsException:
            result = promise->then([&]() {
                called = true;
                throw Exceptions::Parameter::Invalid(
                    QStringLiteral("bad"), nullptr, ZK_SITE, QStringLiteral("game"), QStringLiteral("abc"));
            });
            break;
        case Continuation::ThenThrowsStd:
            result = promise->then([&]() {
                called = true;
                throw std::runtime_error("broken");
            });
            break;
        case Continuation::ThenReturnsNull:
            result = promise->then([&]() {
                called = true;
                return Promise::Ptr();
            });
            break;
        case Continuation::ThenReturnsPending:
            result = promise->then([&]() {
                called = true;
                // At this point late is still pending, so the result has to stay pending too,
                // until late is resolved after the switch.
                return late->promise();
            });
            break;
        }
        if (!settleFirst)
            settleSource();
        // Done for each row, though only ThenReturnsPending looks at it. It must come after the
        // source has settled in both passes, so that the returned promise is still pending when
        // the continuation hands it over.
        late->resolve(QStringLiteral("late"));

        QCOMPARE(called, expectCalled);
        // Only these three continuations record what they were given; with the others received
        // stays invalid.
        if (called
            && (continuation == Continuation::ThenNothing || continuation == Continuation::FailNothing
                || continuation == Continuation::AlwaysNothing))
            QCOMPARE(received, source->data());
        QCOMPARE(result->state(), expectedState);

        if (continuation == Continuation::ThenThrowsException) {
            // The exception travels inside a QVariant. fromVariant gives back an object the caller
            // has to delete, hence the unique_ptr.
            std::unique_ptr<Exception> error(Exception::fromVariant(result->data()));
            QVERIFY(error);
            QCOMPARE(error->typeName(), QStringLiteral("Exceptions::Parameter::Invalid"));
            // The cast relies on the type name check before it, which leaves the test on a
            // mismatch.
            QCOMPARE(static_cast<Exceptions::Parameter::Invalid*>(error.get())->value(), QStringLiteral("abc"));
        } else if (continuation == Continuation::ThenThrowsStd || continuation == Continuation::ThenReturnsNull) {
            std::unique_ptr<Exception> error(Exception::fromVariant(result->data()));
            QVERIFY(error);
            // Neither a foreign exception nor a null promise may escape to the code that settles
            // the source; both become a rejection with an InternalError.
            QVERIFY(error->inherits(Exceptions::InternalError::staticMetaObject));
        } else {
            QCOMPARE(result->data(), expectedValue);
        }
    }
}

void tst_Promise::settledBeforeAttachingRunsAtOnce()
{
    const Promise::Ptr promise = Promise::createResolved(42);
    bool called = false;
    // The flag becomes true only if the continuation ran and also received 42.
    const Promise::Ptr next = promise->then([&](const QVariant& value) { called = value.toInt() == 42; });
    // No event loop turn in between.
    QVERIFY(called);
    QVERIFY(next->isResolved());
}

void tst_Promise::pendingRunsWhenSettledInTheSameThread()
{
    const Deferred::Ptr deferred = Deferred::create();
    bool called = false;
    const Promise::Ptr next = deferred->promise()->then([&] { called = true; });
    QVERIFY(!called);
    QVERIFY(next->isPending());
    // The continuation runs inside this call, and next has settled by the time it returns. Code
    // that resolves a deferred must therefore expect foreign code to run at that point.
    deferred->resolve();
    QVERIFY(called);
    QVERIFY(next->isResolved());
}

void tst_Promise::continuationsRunInAttachOrder()
{
    const Deferred::Ptr deferred = Deferred::create();
    const Promise::Ptr promise = deferred->promise();
    QVector<int> order;
    QList<Promise::Ptr> held;
    // index is captured by value because the loop variable is gone when the continuation runs.
    // held keeps the returned promises; without it they would be destroyed at once and the
    // continuations would not run.
    for (int index = 0; index < 5; ++index)
        held += promise->then([&order, index] { order.append(index); });
    deferred->resolve();
    // The promise is settled by now, so these three run as they are attached and add 5, 6 and 7
    // after the 0 to 4 that resolve() produced.
    for (int index = 5; index < 8; ++index)
        held += promise->then([&order, index] { order.append(index); });
    QCOMPARE(order, (QVector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
}

void tst_Promise::continuationAttachedWhileSettlingRunsLast()
{
    // A continuation that attaches another one to the promise it runs for (a cached lookup asked again from
    // its own result, say) must not overtake the continuations that were waiting already.
    const Deferred::Ptr deferred = Deferred::create();
    const Promise::Ptr promise = deferred->promise();
    QVector<int> order;
    QList<Promise::Ptr> held;
    held += promise->then([&] {
        order.append(1);
        // Attached while the promise is already settled, but with the continuation that adds 2
        // still waiting. Running it at once would give 1, 3, 2.
        held += promise->then([&] { order.append(3); });
    });
    held += promise->then([&] { order.append(2); });
    deferred->resolve();
    QCOMPARE(order, (QVector<int> { 1, 2, 3 }));
}

void tst_Promise::settlesOnlyOnce()
{
    const Deferred::Ptr deferred = Deferred::create();
    QSignalSpy resolved(deferred.data(), &Deferred::resolved);
    QSignalSpy rejected(deferred.data(), &Deferred::rejected);
    // The return value tells whether the call took effect. The first one settles the deferred with
    // 1, and the later ones are refused and leave state, data and signal counts as they are.
    QVERIFY(deferred->resolve(1));
    QVERIFY(!deferred->resolve(2));
    QVERIFY(!deferred->reject(3));
    QVERIFY(!deferred->notify(4));
    QCOMPARE(deferred->state(), Deferred::Resolved);
    QCOMPARE(deferred->data(), QVariant(1));
    QCOMPARE(resolved.count(), 1);
    QCOMPARE(rejected.count(), 0);
}

void tst_Promise::notificationsReachTheWholeChain()
{
    const Deferred::Ptr deferred = Deferred::create();
    QVariantList first;
    QVariantList last;
    // The first link takes its progress handler as the third argument of then(), with nullptr for
    // no failure handler. The fail() link has none and must still pass notifications on to the
    // last one.
    const Promise::Ptr tail = deferred->promise()
                                  ->then([] {}, nullptr, [&](const QVariant& p) { first.append(p); })
                                  ->fail([] {})
                                  ->progress([&](const QVariant& p) { last.append(p); });
    deferred->notify(10);
    deferred->notify(20);
    deferred->resolve();
    // Comes after the resolution, so it is ignored and both lists end at 20.
    deferred->notify(30);
    QCOMPARE(first, (QVariantList { 10, 20 }));
    QCOMPARE(last, (QVariantList { 10, 20 }));
    QVERIFY(tail->isResolved());
}

void tst_Promise::droppedChainNeverRuns()
{
    const Deferred::Ptr deferred = Deferred::create();
    bool called = false;
    // A QPointer watches the promise without keeping it alive, so it shows when the last reference
    // is gone.
    QPointer<Promise> dropped;
    {
        const Promise::Ptr chain = deferred->promise()->then([&] { called = true; });
        dropped = chain.data();
    }
    // The source does not own the promises chained to it: leaving the block released the only
    // reference, and with it the continuation.
    QVERIFY(dropped.isNull());
    deferred->resolve();
    QVERIFY(!called);
}

void tst_Promise::tailKeepsTheWholeChainAlive()
{
    QVector<int> steps;
    Promise::Ptr tail;
    QPointer<Deferred> source;
    {
        const Deferred::Ptr deferred = Deferred::create();
        source = deferred.data();
        // Only the last promise is stored. The ones in between are temporaries, so the chain
        // survives only if each promise holds the one it was attached to.
        tail = deferred->promise()
                   ->then([&](const QVariant& value) {
                       steps.append(value.toInt());
                       // Gets 1 and returns a promise resolved with 2. The next link receives that
                       // 2 and not the promise itself, which gives the steps 1 and 2. It returns
                       // nothing, so the tail ends with 2 as well.
                       return Promise::createResolved(value.toInt() + 1);
                   })
                   ->then([&](const QVariant& value) { steps.append(value.toInt()); });
        // The producer keeps its deferred while the work runs; here the work finishes later from the loop.
        QTimer::singleShot(0, deferred.data(), [deferred] { deferred->resolve(1); });
    }
    QVERIFY(source);
    QTRY_VERIFY(tail->isResolved());
    QCOMPARE(steps, (QVector<int> { 1, 2 }));
    QCOMPARE(tail->data(), QVariant(2));
    // Dropping the tail has to free the chain back to the source. The check after it is a QTRY,
    // which also allows for a release that needs the event loop.
    tail.reset();
    QTRY_VERIFY(source.isNull());
}

void tst_Promise::settledInOtherThreadRunsInAttachingThread()
{
    Worker worker;
    const Deferred::Ptr deferred = Deferred::create();
    QThread* ranIn = nullptr;
    const Promise::Ptr next = deferred->promise()->then([&] { ranIn = QThread::currentThread(); });
    // The deferred is captured by value, so the worker holds a reference of its own. run() returns
    // after resolve() has, so a continuation run inside the worker would already have set ranIn.
    worker.run([deferred] { deferred->resolve(QStringLiteral("from worker")); });
    // Not run inside the worker: it waits for this thread's event loop.
    QVERIFY(!ranIn);
    QTRY_VERIFY(next->isResolved());
    QCOMPARE(ranIn, QThread::currentThread());
    // The continuation returns nothing, so the value from the worker is passed on to next.
    QCOMPARE(next->data(), QVariant(QStringLiteral("from worker")));
}

void tst_Promise::attachedInOtherThreadRunsThere()
{
    Worker worker;
    const Deferred::Ptr deferred = Deferred::create();
    // Written in the worker and polled from this thread, so it has to be atomic.
    QAtomicPointer<QThread> ranIn;
    Promise::Ptr next;
    // Attaching inside run() makes the worker the attaching thread. next may be assigned through a
    // reference because run() blocks until that is done.
    worker.run([&] { next = deferred->promise()->then([&] { ranIn.storeRelease(QThread::currentThread()); }); });
    deferred->resolve();
    QTRY_VERIFY(ranIn.loadAcquire() != nullptr);
    QCOMPARE(ranIn.loadAcquire(), worker.thread());
    // The chained promise was created in the worker, so its reference is dropped there too, while
    // that thread still runs.
    worker.run([&] { next.reset(); });
}

void tst_Promise::laterContinuationDoesNotOvertakeQueuedOne()
{
    Worker worker;
    const Deferred::Ptr deferred = Deferred::create();
    const Promise::Ptr promise = deferred->promise();
    QVector<int> order;
    const Promise::Ptr first = promise->then([&] { order.append(1); });
    worker.run([deferred] { deferred->resolve(); });
    // The first continuation is queued for this thread; the second is attached to the settled promise.
    const Promise::Ptr second = promise->then([&] { order.append(2); });
    // The promise is settled when the second continuation is attached, but running it on the spot
    // would give 2, 1. It has to line up behind the first, which the event loop delivers during
    // this wait.
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, (QVector<int> { 1, 2 }));
}

void tst_Promise::all_data()
{
    // Holds the indexes of the promises in the order in which they settle; its length is also the
    // number of promises.
    QTest::addColumn<QList<int>>("resolveOrder");
    // The index of the promise that rejects, or -1 if none does.
    QTest::addColumn<int>("rejectIndex");

    QTest::newRow("in order") << QList<int> { 0, 1, 2 } << -1;
    QTest::newRow("reverse order") << QList<int> { 2, 1, 0 } << -1;
    QTest::newRow("middle rejects") << QList<int> { 0, 1, 2 } << 1;
}

void tst_Promise::all()
{
    QFETCH(QList<int>, resolveOrder);
    QFETCH(int, rejectIndex);

    QList<Deferred::Ptr> deferreds;
    QList<Promise::Ptr> promises;
    for (int index = 0; index < resolveOrder.size(); ++index) {
        deferreds += Deferred::create();
        promises += deferreds.last()->promise();
    }
    const Promise::Ptr combined = Promise::all(promises);
    for (const int index : resolveOrder) {
        // With no rejection the combined promise must stay pending until the last deferred
        // settles. In the row where index 1 rejects, it has already settled when the loop gets to
        // index 2, so the check is waived there.
        QVERIFY(combined->isPending() || rejectIndex >= 0);
        if (index == rejectIndex)
            deferreds.at(index)->reject(QStringLiteral("no %1").arg(index));
        else
            deferreds.at(index)->resolve(index * 10);
    }
    if (rejectIndex >= 0) {
        QVERIFY(combined->isRejected());
        // The first rejection decides the outcome: index 1 gives "no 1", and resolving index 2
        // afterwards does not change it.
        QCOMPARE(combined->data(), QVariant(QStringLiteral("no %1").arg(rejectIndex)));
    } else {
        QVERIFY(combined->isResolved());
        // The values follow the order of the input list, not the order of settling: resolving 2,
        // 1, 0 still gives 0, 10, 20.
        QCOMPARE(combined->data(), QVariant(QVariantList { 0, 10, 20 }));
    }

    // With no promises there is nothing that could settle the result later, so it must be resolved
    // from the start.
    const Promise::Ptr empty = Promise::all({});
    QVERIFY(empty->isResolved());
    QCOMPARE(empty->data(), QVariant(QVariantList()));
}

// Unlike all(), a rejection does not end the wait: the combined promise stays pending until both
// have settled and then resolves. The rejection reason takes the place of the value in input
// order, and nothing in the list tells a reason from a value.
void tst_Promise::allSettled()
{
    const Deferred::Ptr first = Deferred::create();
    const Deferred::Ptr second = Deferred::create();
    const Promise::Ptr combined = Promise::allSettled({ first->promise(), second->promise() });
    second->reject(QStringLiteral("failed"));
    QVERIFY(combined->isPending());
    first->resolve(1);
    QVERIFY(combined->isResolved());
    QCOMPARE(combined->data(), QVariant(QVariantList { 1, QStringLiteral("failed") }));
}

void tst_Promise::createRejectedCarriesTheException()
{
    // The exception is a temporary that ends with this statement, so the promise has to carry
    // everything needed to rebuild it.
    const Promise::Ptr promise = Promise::createRejected(Exceptions::Parameter::Missing(
        QStringLiteral("Missing required parameter"), nullptr, ZK_SITE, QStringLiteral("game")));
    QVERIFY(promise->isRejected());
    std::unique_ptr<Exception> error(Exception::fromVariant(promise->data()));
    QVERIFY(error);
    QVERIFY(error->inherits(Exceptions::Parameter::staticMetaObject));
    // The concrete type survives the trip through the QVariant, not just the Parameter base
    // checked before.
    QCOMPARE(error->typeName(), QStringLiteral("Exceptions::Parameter::Missing"));
    QCOMPARE(error->toVariantMap().value(QStringLiteral("parameter")).toString(), QStringLiteral("game"));
}

QTEST_GUILESS_MAIN(tst_Promise)
#include "tst_Promise.moc"
