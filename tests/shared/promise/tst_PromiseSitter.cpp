/*
 * Checks the holder that keeps promise chains alive when nobody else does. A chain added to a
 * PromiseSitter stays there until it settles, is removed, loses one of its context objects, or the
 * sitter itself is destroyed; in the last three cases its continuations must not run any more.
 * Most tests hand over a temporary tail, so that the sitter has the only reference, and then watch
 * count() and whether the continuation was called.
 */
#include "shared/promise/Deferred.h"
#include "shared/promise/Promise.h"
#include "shared/promise/PromiseSitter.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <memory>

using QtPromise::Deferred;
using QtPromise::Promise;
using QtPromise::PromiseSitter;

class tst_PromiseSitter : public QObject
{
    Q_OBJECT

private slots:
    void keepsAChainUntilItSettles_data();
    void keepsAChainUntilItSettles();
    void settledPromiseIsNotHeld();
    void destroyedContextDropsTheChain_data();
    void destroyedContextDropsTheChain();
    void destroyedSitterDropsItsChains();
    void removeDropsTheChain();
    void addingTwiceMergesContexts();
    void settlingInAnotherThreadReleases();
    void instanceIsProcessWide();
};

void tst_PromiseSitter::keepsAChainUntilItSettles_data()
{
    QTest::addColumn<bool>("reject");
    QTest::newRow("resolved") << false;
    QTest::newRow("rejected") << true;
}

void tst_PromiseSitter::keepsAChainUntilItSettles()
{
    QFETCH(bool, reject);
    PromiseSitter sitter;
    const Deferred::Ptr deferred = Deferred::create();
    bool called = false;
    QPointer<Promise> chain;
    {
        const Promise::Ptr tail = deferred->promise()->always([&] { called = true; });
        // Watches the promise without holding it, so that after the block only the sitter keeps it
        // alive.
        chain = tail.data();
        sitter.add(tail);
    }
    QVERIFY(chain);
    QCOMPARE(sitter.count(), 1);

    if (reject)
        deferred->reject(QStringLiteral("reason"));
    else
        deferred->resolve(QStringLiteral("value"));
    QVERIFY(called);
    QCOMPARE(sitter.count(), 0);
    // Being called is not enough: the sitter must also let go of the chain before resolve() or
    // reject() returns, with no event loop turn in between.
    QVERIFY(chain.isNull());
}

void tst_PromiseSitter::settledPromiseIsNotHeld()
{
    PromiseSitter sitter;
    const Promise::Ptr settled = Promise::createResolved(1);
    sitter.add(settled);
    QCOMPARE(sitter.count(), 0);
    QVERIFY(!sitter.contains(settled));
    // A null promise is ignored, just like one that has already settled and has nothing left to
    // wait for.
    sitter.add(Promise::Ptr());
    QCOMPARE(sitter.count(), 0);
}

void tst_PromiseSitter::destroyedContextDropsTheChain_data()
{
    QTest::addColumn<int>("destroyedContext");
    QTest::newRow("first of two") << 0;
    QTest::newRow("second of two") << 1;
}

void tst_PromiseSitter::destroyedContextDropsTheChain()
{
    QFETCH(int, destroyedContext);
    PromiseSitter sitter;
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    const Deferred::Ptr deferred = Deferred::create();
    bool called = false;
    // The chain depends on both contexts, so the loss of either one is enough to drop it. The rows
    // try each position in the list.
    sitter.add(deferred->promise()->then([&] { called = true; }), { first.get(), second.get() });
    QCOMPARE(sitter.count(), 1);

    if (destroyedContext == 0)
        first.reset();
    else
        second.reset();
    QCOMPARE(sitter.count(), 0);
    deferred->resolve();
    QVERIFY(!called);
}

void tst_PromiseSitter::destroyedSitterDropsItsChains()
{
    auto sitter = std::make_unique<PromiseSitter>();
    const Deferred::Ptr first = Deferred::create();
    const Deferred::Ptr second = Deferred::create();
    int calls = 0;
    sitter->add(first->promise()->then([&] { ++calls; }));
    sitter->add(second->promise()->fail([&] { ++calls; }));
    QCOMPARE(sitter->count(), 2);
    sitter.reset();
    // The producers still hold their deferreds and may settle them after the sitter is gone; this
    // must not reach the dropped continuations.
    first->resolve();
    second->reject();
    QCOMPARE(calls, 0);
}

void tst_PromiseSitter::removeDropsTheChain()
{
    PromiseSitter sitter;
    const Deferred::Ptr deferred = Deferred::create();
    bool called = false;
    Promise::Ptr tail = deferred->promise()->then([&] { called = true; });
    sitter.add(tail);
    QVERIFY(sitter.contains(tail));
    QVERIFY(sitter.remove(tail));
    // The first call took the entry out, so the second finds nothing and returns false.
    QVERIFY(!sitter.remove(tail));
    // The local reference would keep the chain alive even after remove(), and the continuation
    // would then run on resolve().
    tail.reset();
    deferred->resolve();
    QVERIFY(!called);
}

void tst_PromiseSitter::addingTwiceMergesContexts()
{
    PromiseSitter sitter;
    auto context = std::make_unique<QObject>();
    const Deferred::Ptr deferred = Deferred::create();
    const Promise::Ptr promise = deferred->promise();
    sitter.add(promise);
    // Adds a context to the existing entry instead of making a second one. Destroying that context
    // then drops the promise, although the first add() named none.
    sitter.add(promise, context.get());
    QCOMPARE(sitter.count(), 1);
    context.reset();
    QCOMPARE(sitter.count(), 0);
}

void tst_PromiseSitter::settlingInAnotherThreadReleases()
{
    PromiseSitter sitter;
    const Deferred::Ptr deferred = Deferred::create();
    bool called = false;
    QThread* ranIn = nullptr;
    sitter.add(deferred->promise()->then([&] {
        called = true;
        ranIn = QThread::currentThread();
    }));

    QThread* worker = QThread::create([deferred] { deferred->resolve(); });
    worker->start();
    // Blocks without running the event loop, so the continuation cannot have run in this thread
    // yet. The QTRY after it delivers the continuation, and with it the release from the sitter.
    QVERIFY(worker->wait(10000));
    delete worker;

    QTRY_COMPARE(sitter.count(), 0);
    QVERIFY(called);
    QCOMPARE(ranIn, QThread::currentThread());
}

void tst_PromiseSitter::instanceIsProcessWide()
{
    QVERIFY(PromiseSitter::instance());
    QCOMPARE(PromiseSitter::instance(), PromiseSitter::instance());
    // The shared instance must live in the application's thread, whichever thread asks for it
    // first.
    QCOMPARE(PromiseSitter::instance()->thread(), QCoreApplication::instance()->thread());
}

QTEST_GUILESS_MAIN(tst_PromiseSitter)
#include "tst_PromiseSitter.moc"
