#include "client/modules/patching/actions/FileSystemPool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QTest>

#include <memory>

using Modules::Patching::Delivery;
using Modules::Patching::fileSystemPool;
using Modules::Patching::runAndDeliver;

// Work handed to the file system's pool and its result handed back on the main thread: after what already waits
// there, or ahead of it; with a value or without; never to a receiver that has gone meanwhile.
class tst_FileSystemPool : public QObject
{
    Q_OBJECT

private slots:
    void resultsComeBack_data();
    void resultsComeBack();
    void aReceiverGoneGetsNothing_data();
    void aReceiverGoneGetsNothing();

private:
    static void addRows();
    // Runs the work on the pool and waits for it there, not for its delivery.
    static void runOnPool(QObject* receiver, bool ahead, bool withValue, QStringList* journal);
};

void tst_FileSystemPool::addRows()
{
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<bool>("withValue");

    QTest::newRow("in order, a value") << false << true;
    QTest::newRow("in order, nothing") << false << false;
    QTest::newRow("ahead of the queue, a value") << true << true;
    QTest::newRow("ahead of the queue, nothing") << true << false;
}

void tst_FileSystemPool::runOnPool(QObject* receiver, bool ahead, bool withValue, QStringList* journal)
{
    const Delivery delivery = ahead ? Delivery::AheadOfQueue : Delivery::InOrder;
    if (withValue) {
        runAndDeliver(
            fileSystemPool(),
            receiver,
            [] { return 42; },
            [journal](int value) { *journal << QStringLiteral("result %1").arg(value); },
            delivery)
            .waitForFinished();
    } else {
        runAndDeliver(
            fileSystemPool(), receiver, [] {}, [journal] { *journal << QStringLiteral("done"); }, delivery)
            .waitForFinished();
    }
}

void tst_FileSystemPool::resultsComeBack_data()
{
    addRows();
}

void tst_FileSystemPool::resultsComeBack()
{
    QFETCH(bool, ahead);
    QFETCH(bool, withValue);

    QStringList journal;
    for (int index = 0; index < 3; ++index) {
        QMetaObject::invokeMethod(
            this, [&journal, index] { journal << QStringLiteral("queued %1").arg(index); }, Qt::QueuedConnection);
    }
    runOnPool(this, ahead, withValue, &journal);
    QVERIFY(journal.isEmpty());
    QTRY_COMPARE(journal.size(), 4);
    const QString result = withValue ? QStringLiteral("result 42") : QStringLiteral("done");
    const QStringList queued { "queued 0", "queued 1", "queued 2" };
    QCOMPARE(journal, ahead ? QStringList { result } + queued : queued + QStringList { result });
}

void tst_FileSystemPool::aReceiverGoneGetsNothing_data()
{
    addRows();
}

void tst_FileSystemPool::aReceiverGoneGetsNothing()
{
    QFETCH(bool, ahead);
    QFETCH(bool, withValue);

    QStringList journal;
    auto receiver = std::make_unique<QObject>();
    runOnPool(receiver.get(), ahead, withValue, &journal);
    receiver.reset();
    // Something later in the queue shows that the queue was worked through.
    bool later = false;
    QMetaObject::invokeMethod(
        this, [&later] { later = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(later);
    QCoreApplication::processEvents();
    QCOMPARE(journal, QStringList());
}

QTEST_GUILESS_MAIN(tst_FileSystemPool)
#include "tst_FileSystemPool.moc"
