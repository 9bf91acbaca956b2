/*
 * Replays scripts of timed steps against a ProgressTracker whose clock the test sets by hand, so
 * that throttling, smoothed speed and elapsed seconds come out as exact numbers. Each data row
 * pairs a script with the reports it must cause, and the test moves the clock before each call to
 * the tracker. The reports are compared as one list, so a report too many fails just as a missing
 * one does. The start and finish times have a test of their own.
 */
#include "client/modules/patching/actions/ProgressTracker.h"

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QTest>

class tst_ProgressTracker : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
    void elapsedTime();
};

void tst_ProgressTracker::reports_data()
{
    QTest::addColumn<qlonglong>("total");
    // "<operation> <bytes> @<milliseconds>": resume (the run starts or continues), progress (the current
    // action's bytes), finish (an action ended with its bytes).
    QTest::addColumn<QStringList>("steps");
    // "current/total/speed" per report.
    QTest::addColumn<QStringList>("reports");

    // Completion is reported only 400 ms after the report before it. The same bytes at 1100 are
    // held back again; at 1601 the speed only decays: 0.7 x 510 = 357.
    QTest::newRow("throttled, completion at once")
        << qlonglong(1000)
        << QStringList { "resume 0 @0",
               "progress 100 @100",
               "progress 200 @200",
               "progress 300 @300",
               "progress 400 @400",
               "progress 500 @500",
               "progress 600 @600",
               "progress 700 @700",
               "progress 800 @800",
               "progress 900 @900",
               "progress 1000 @1000",
               "progress 1000 @1100",
               "progress 1000 @1601" }
        // 600 bytes in 600 ms: 0.3 x 1000; then 400 in 400 ms: 0.7 x 300 + 0.3 x 1000; then nothing in 601 ms.
        << QStringList { "600/1000/300", "1000/1000/510", "1000/1000/357" };
    // At 501 ms, 200 bytes make 399 per second, and 0.3 x 399 is cut to 119.
    QTest::newRow("exactly the interval is still throttled")
        << qlonglong(1000) << QStringList { "resume 0 @0", "progress 100 @500", "progress 200 @501" }
        << QStringList { "200/1000/119" };
    QTest::newRow("first sample after a second")
        << qlonglong(2000000) << QStringList { "resume 0 @0", "progress 1000000 @1000" }
        << QStringList { "1000000/2000000/300000" };
    // The second resume drops the pause but keeps the average. Counted in, 1000 bytes in 60000 ms
    // would pull the speed down to about 354.
    QTest::newRow("a pause never enters a sample")
        << qlonglong(10000)
        << QStringList { "resume 0 @0", "progress 1000 @600", "resume 0 @60000", "progress 2000 @60600" }
        // 1000 bytes in 600 ms twice: 0.3 x 1666, then 0.7 x 499 + 0.3 x 1666.
        << QStringList { "1000/10000/499", "2000/10000/849" };
    // A finished action's bytes replace its progress: 10 and then 100 make the sum 200, not 210.
    // The speeds are 0.3 x 142, 0.7 x 42 + 0.3 x 166 and 0.7 x 79 + 0.3 x 1000, each cut to a
    // whole number.
    QTest::newRow("finished actions count in full") << qlonglong(300)
                                                    << QStringList { "resume 0 @0",
                                                           "progress 50 @100",
                                                           "finish 100 @700",
                                                           "progress 10 @800",
                                                           "finish 100 @1300",
                                                           "finish 100 @1400" }
                                                    << QStringList { "100/300/42", "200/300/79", "300/300/355" };
    QTest::newRow("nothing to do reports nothing")
        << qlonglong(0) << QStringList { "resume 0 @0", "finish 0 @1000" } << QStringList { "0/0/0" };
    // Without a resume there is no moment to measure from: 50 bytes go unreported even at 1000 ms,
    // and the completion carries speed 0.
    QTest::newRow("no start, only the completion")
        << qlonglong(100) << QStringList { "progress 50 @1000", "progress 100 @2000" } << QStringList { "100/100/0" };
}

void tst_ProgressTracker::reports()
{
    QFETCH(qlonglong, total);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, reports);

    qint64 now = 0;
    ProgressTracker tracker;
    tracker.setClock([&now] { return now; });
    tracker.setTotalBytes(total);
    QStringList seen;
    connect(&tracker, &ProgressTracker::progressChanged, [&](qlonglong current, qlonglong all, qlonglong speed) {
        seen << QStringLiteral("%1/%2/%3").arg(current).arg(all).arg(speed);
    });
    const QRegularExpression stepPattern(QStringLiteral(R"(^(\w+) (\d+) @(\d+)$)"));
    for (const QString& step : steps) {
        const QRegularExpressionMatch match = stepPattern.match(step);
        QVERIFY2(match.hasMatch(), qPrintable(step));
        now = match.captured(3).toLongLong();
        const qlonglong bytes = match.captured(2).toLongLong();
        // Any word but resume and progress runs as finish, so a new operation needs a branch of
        // its own here.
        if (match.captured(1) == "resume")
            tracker.resetSpeedData();
        else if (match.captured(1) == "progress")
            tracker.updateCurrentActionProgress(bytes);
        else
            tracker.addFinishedAction(bytes);
    }
    QCOMPARE(seen, reports);
}

void tst_ProgressTracker::elapsedTime()
{
    qint64 now = 5000;
    ProgressTracker tracker;
    tracker.setClock([&now] { return now; });
    QCOMPARE(tracker.elapsedSeconds(), qint64(0));
    QVERIFY(!tracker.startTime().isValid());
    tracker.markStarted();
    QVERIFY(tracker.startTime().isValid());
    now = 8999;
    // A later start keeps the first one.
    tracker.markStarted();
    // 8999 - 5000 = 3999 ms count as 3 whole seconds. Below, the finish at 12500 fixes 7500 ms as
    // 7, however far the clock moves on.
    QCOMPARE(tracker.elapsedSeconds(), qint64(3));
    now = 12500;
    tracker.markFinished();
    now = 99000;
    QCOMPARE(tracker.elapsedSeconds(), qint64(7));
}

QTEST_GUILESS_MAIN(tst_ProgressTracker)
#include "tst_ProgressTracker.moc"
