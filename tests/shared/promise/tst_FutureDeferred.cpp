/*
 * Checks how a QFuture is turned into a promise: its results, a future without a value, exceptions
 * thrown by the work, cancellation and progress. The first tests start real work with
 * QtConcurrent, while the last two drive a QFutureInterface by hand, so that each step happens at
 * a chosen point. Outcomes are awaited with the QTRY macros, which run this thread's event loop
 * until the promise settles.
 */
#include "shared/exceptions/InternalError.h"
#include "shared/exceptions/Parameter.h"
#include "shared/promise/FutureDeferred.h"
#include "shared/promise/Promise.h"

#include <QFutureInterface>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <memory>
#include <stdexcept>

using QtPromise::FutureDeferred;
using QtPromise::Promise;

class tst_FutureDeferred : public QObject
{
    Q_OBJECT

private slots:
    void resolvesWithTheResults();
    void voidFutureResolvesWithoutValue();
    void exceptionOfTheWorkRejects_data();
    void exceptionOfTheWorkRejects();
    void canceledFutureRejects();
    void progressIsNotified();
};

void tst_FutureDeferred::resolvesWithTheResults()
{
    QThread* ranIn = nullptr;
    const Promise::Ptr promise = FutureDeferred::create(QtConcurrent::run([] { return 6 * 7; }))->promise();
    const Promise::Ptr next = promise->then([&] { ranIn = QThread::currentThread(); });
    QTRY_VERIFY(next->isResolved());
    // A single result still arrives wrapped in a list, so 6 * 7 is compared with { 42 } and not
    // with 42.
    QCOMPARE(promise->data(), QVariant(QVariantList { 42 }));
    QCOMPARE(ranIn, QThread::currentThread());
}

void tst_FutureDeferred::voidFutureResolvesWithoutValue()
{
    QAtomicInt done;
    const Promise::Ptr promise = FutureDeferred::create(QtConcurrent::run([&] { done.storeRelease(1); }))->promise();
    QTRY_VERIFY(promise->isResolved());
    QCOMPARE(done.loadAcquire(), 1);
    // With no result to report, the data is an invalid QVariant and not an empty list.
    QVERIFY(!promise->data().isValid());
}

void tst_FutureDeferred::exceptionOfTheWorkRejects_data()
{
    QTest::addColumn<bool>("ownException");
    QTest::addColumn<QString>("expectedType");
    // An exception of the application's own hierarchy keeps its type, while a foreign one comes
    // out as InternalError.
    QTest::newRow("own exception") << true << QStringLiteral("Exceptions::Parameter::Missing");
    QTest::newRow("std exception") << false << QStringLiteral("Exceptions::InternalError");
}

void tst_FutureDeferred::exceptionOfTheWorkRejects()
{
    QFETCH(bool, ownException);
    QFETCH(QString, expectedType);
    // The return type must be spelled out: both paths throw, so it would otherwise be deduced as
    // void and give a future without a value.
    const auto future = QtConcurrent::run([ownException]() -> int {
        if (ownException)
            throw Exceptions::Parameter::Missing(
                QStringLiteral("nothing to verify"), nullptr, ZK_SITE, QStringLiteral("file"));
        throw std::runtime_error("disk gone");
    });
    const Promise::Ptr promise = FutureDeferred::create(future)->promise();
    QTRY_VERIFY(promise->isRejected());
    std::unique_ptr<Exception> error(Exception::fromVariant(promise->data()));
    QVERIFY(error);
    QCOMPARE(error->typeName(), expectedType);
    if (ownException)
        QCOMPARE(error->message(), QStringLiteral("nothing to verify"));
}

void tst_FutureDeferred::canceledFutureRejects()
{
    QFutureInterface<int> work;
    work.reportStarted();
    const Promise::Ptr promise = FutureDeferred::create(work.future())->promise();
    work.cancel();
    work.reportFinished();
    QTRY_VERIFY(promise->isRejected());
    std::unique_ptr<Exception> error(Exception::fromVariant(promise->data()));
    QVERIFY(error);
    QVERIFY(error->inherits(Exceptions::InternalError::staticMetaObject));
}

void tst_FutureDeferred::progressIsNotified()
{
    QFutureInterface<int> work;
    work.reportStarted();
    work.setProgressRange(0, 10);
    QVariantList progress;
    const Promise::Ptr promise = FutureDeferred::create(work.future())->promise()->progress([&](const QVariant& value) {
        progress.append(value);
    });
    QCoreApplication::processEvents();
    work.setProgressValue(5);
    // The list may still be empty while this is polled. value(-1) then yields an invalid QVariant
    // and the wait goes on, where last() would fail on an empty list.
    QTRY_COMPARE(progress.value(progress.size() - 1), QVariant(5));
    work.reportResult(3);
    // Set right before the end, this value must still be notified ahead of the resolution, because
    // a settled promise passes no more progress on.
    work.setProgressValue(10);
    work.reportFinished();
    QTRY_VERIFY(promise->isResolved());
    QCOMPARE(progress.last(), QVariant(10));
    QCOMPARE(promise->data(), QVariant(QVariantList { 3 }));
}

QTEST_GUILESS_MAIN(tst_FutureDeferred)
#include "tst_FutureDeferred.moc"
