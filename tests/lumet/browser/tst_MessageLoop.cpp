/*
 * Checks that a message loop holds the tasks posted before its start, then runs them in posting
 * order on the thread that owns it, and drops those still waiting when it stops. The cases build a
 * loop on the test's own thread and post lambdas that write to captured locals, which Qt's event
 * processing then delivers. Posts from elsewhere go through a helper that joins its thread before
 * returning, so the order of posts is fixed and the locals outlive that thread's work.
 */
#include "lumet/browser/MessageLoop.h"

#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Runs the function on a thread of its own and waits for it.
void onAnotherThread(const std::function<void()>& work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    // Joining here lets the caller's by-reference captures be read at once without a lock, and
    // keeps the thread object from being destroyed while it runs, which Qt treats as fatal.
    thread->wait();
}

}

class tst_MessageLoop : public QObject
{
    Q_OBJECT
private slots:
    void tasksPostedBeforeStartRunFirstInOrder();
    void tasksFromOtherThreadsRunOnTheOwningThread();
    void tasksAfterStopNeverRun();
    void stopFromAnotherThreadTakesEffectOnTheOwningThread();
    void currentNamesTheLiveLoop();
};

void tst_MessageLoop::tasksPostedBeforeStartRunFirstInOrder()
{
    lumet::MessageLoop loop;
    QStringList ran;
    loop.PostTask([&] { ran << "first"; });
    onAnotherThread([&] { loop.PostTask([&] { ran << "second"; }); });
    loop.PostTask([&] { ran << "third"; });
    QCoreApplication::processEvents();
    QVERIFY(ran.isEmpty());

    loop.Start();
    // A post to a started loop is queued too, not run inside the call: the list must still be
    // empty on the next line.
    loop.PostTask([&] { ran << "after start"; });
    QVERIFY(ran.isEmpty());
    QTRY_COMPARE(ran, (QStringList { "first", "second", "third", "after start" }));
}

void tst_MessageLoop::tasksFromOtherThreadsRunOnTheOwningThread()
{
    lumet::MessageLoop loop;
    loop.Start();
    QVERIFY(loop.RunsTasksOnCurrentThread());
    QThread* ranOn = nullptr;
    bool otherThreadRunsTasks = true;
    onAnotherThread([&] {
        otherThreadRunsTasks = loop.RunsTasksOnCurrentThread();
        loop.PostTask([&] { ranOn = QThread::currentThread(); });
    });
    QVERIFY(!otherThreadRunsTasks);
    QTRY_COMPARE(ranOn, QThread::currentThread());
}

void tst_MessageLoop::tasksAfterStopNeverRun()
{
    bool ran = false;
    {
        lumet::MessageLoop loop;
        loop.Start();
        // On its way when the loop stops: dropped.
        loop.PostTask([&] { ran = true; });
        loop.Stop();
        loop.PostTask([&] { ran = true; });
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
    // The flag lives outside the loop's scope, so a task that outlived the loop would be caught
    // here.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

void tst_MessageLoop::stopFromAnotherThreadTakesEffectOnTheOwningThread()
{
    lumet::MessageLoop loop;
    loop.Start();
    bool beforeStop = false;
    bool afterStop = false;
    onAnotherThread([&] {
        loop.PostTask([&] { beforeStop = true; });
        loop.Stop();
    });
    // Stop has not run yet: what is posted now is still delivered after the stop request, and dropped.
    QTRY_VERIFY(beforeStop);
    loop.PostTask([&] { afterStop = true; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!afterStop);
}

void tst_MessageLoop::currentNamesTheLiveLoop()
{
    QCOMPARE(lumet::MessageLoop::Current(), nullptr);
    {
        lumet::MessageLoop loop;
        QCOMPARE(lumet::MessageLoop::Current(), &loop);
    }
    QCOMPARE(lumet::MessageLoop::Current(), nullptr);
}

QTEST_GUILESS_MAIN(tst_MessageLoop)
#include "tst_MessageLoop.moc"
