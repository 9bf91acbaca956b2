/*
 * Checks how benchmark rounds are scheduled and compared, with made-up durations in place of a
 * clock. In one case each side writes its letter into a shared string and reports its place there
 * as its seconds, so the string shows the schedule and the lists show which run was kept for which
 * side. The other case is driven by a table: it builds runs from lists of seconds, may mark one as
 * failed, and compares the printed spread of the ratios and whether a failure is reported.
 */
#include "bench/common/BenchRounds.h"

#include <QTest>

#include <vector>

class tst_BenchRounds : public QObject
{
    Q_OBJECT
private slots:
    void interleaveTakesTurns();
    void ratiosPairEachRound_data();
    void ratiosPairEachRound();
};

void tst_BenchRounds::interleaveTakesTurns()
{
    QString order;
    std::vector<std::function<BenchRun()>> sides;
    for (const char name : { 'a', 'b', 'c' }) {
        sides.push_back([&order, name] {
            order += QLatin1Char(name);
            BenchRun run;
            // The place in the whole order is the duration: the untimed pass takes 1 to 3, so side
            // a, running fourth, ninth and eleventh, has to report 4, 9 and 11.
            run.seconds = order.size();
            return run;
        });
    }
    const std::vector<BenchRounds::Runs> runs = BenchRounds::interleave(3, sides);

    // Untimed, then each round begun by the next side.
    QCOMPARE(order,
        QStringLiteral("abc"
                       "abc"
                       "bca"
                       "cab"));
    // Each side's runs in the order of the rounds, the untimed one left out.
    QCOMPARE(BenchRounds::seconds(runs[0]), std::vector<double>({ 4, 9, 11 }));
    QCOMPARE(BenchRounds::seconds(runs[1]), std::vector<double>({ 5, 7, 12 }));
    QCOMPARE(BenchRounds::seconds(runs[2]), std::vector<double>({ 6, 8, 10 }));
}

void tst_BenchRounds::ratiosPairEachRound_data()
{
    QTest::addColumn<std::vector<double>>("ours");
    QTest::addColumn<std::vector<double>>("reference");
    // A round whose run of that side failed: none when -1.
    QTest::addColumn<int>("oursFailedIn");
    QTest::addColumn<QString>("spread");

    // The best of each side apart would give 1/1 = 1.00: each round's own pair says ours is twice as slow.
    QTest::newRow("a burst of load in one round") << std::vector<double> { 2, 4, 2 } << std::vector<double> { 1, 2, 1 }
                                                  << -1 << QStringLiteral("2.00 / 2.00 / 2.00");
    // The ratios 0.5, 1.5 and 1.0 print as lowest, middle and highest, not in the order of the
    // rounds.
    QTest::newRow("spread") << std::vector<double> { 1, 3, 2 } << std::vector<double> { 2, 2, 2 } << -1
                            << QStringLiteral("0.50 / 1.00 / 1.50");
    // The ratios 0.5 and 1.0 remain; with two of them the upper one is expected as the middle
    // figure.
    QTest::newRow("a failed round counts in neither")
        << std::vector<double> { 1, 30, 2 } << std::vector<double> { 2, 2, 2 } << 1
        << QStringLiteral("0.50 / 1.00 / 1.00");
    QTest::newRow("every round failed") << std::vector<double> { 1 } << std::vector<double> { 2 } << 0
                                        << QStringLiteral("-");
}

void tst_BenchRounds::ratiosPairEachRound()
{
    QFETCH(std::vector<double>, ours);
    QFETCH(std::vector<double>, reference);
    QFETCH(int, oursFailedIn);
    QFETCH(QString, spread);

    const auto runsOf = [](const std::vector<double>& seconds) {
        BenchRounds::Runs runs;
        for (const double value : seconds) {
            BenchRun run;
            run.seconds = value;
            runs.push_back(run);
        }
        return runs;
    };
    BenchRounds::Runs ourRuns = runsOf(ours);
    // The failed run keeps its seconds, so only the error text can exclude it: counted, 30 / 2
    // would show as 15.00.
    if (oursFailedIn >= 0)
        ourRuns[size_t(oursFailedIn)].error = QStringLiteral("failed");

    QCOMPARE(BenchRounds::spreadOf(BenchRounds::ratios(ourRuns, runsOf(reference))).toString(), spread);
    QCOMPARE(BenchRounds::failure(ourRuns).isEmpty(), oursFailedIn < 0);
}

QTEST_APPLESS_MAIN(tst_BenchRounds)
#include "tst_BenchRounds.moc"
