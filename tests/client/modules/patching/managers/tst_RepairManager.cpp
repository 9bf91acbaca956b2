/*
 * Checks that RepairManager::cappedProgress holds the progress shown for a full repair at 99
 * percent of the total, one data row per case, by calling the function without making a manager.
 */
#include "client/modules/patching/managers/RepairManager.h"

#include <QTest>

using Modules::Patching::RepairManager;

// The repair manager's rules that hold without a repair running; its repairs run in the patching module's road
// tests.
class tst_RepairManager : public QObject
{
    Q_OBJECT

private slots:
    void fullRepairProgressStopsShortOfTheEnd_data();
    void fullRepairProgressStopsShortOfTheEnd();
};

void tst_RepairManager::fullRepairProgressStopsShortOfTheEnd_data()
{
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("shown");

    // Below the cap the value passes unchanged: 99 percent of 1000 is 990, and 500 is less.
    QTest::newRow("under way") << qint64(500) << qint64(1000) << qint64(500);
    QTest::newRow("at 99 percent") << qint64(990) << qint64(1000) << qint64(990);
    QTest::newRow("beyond 99 percent") << qint64(995) << qint64(1000) << qint64(990);
    QTest::newRow("all files done: the installers are still to run") << qint64(1000) << qint64(1000) << qint64(990);
    // Integer division rounds the cap down: 7 * 99 / 100 = 693 / 100 = 6.
    QTest::newRow("remainder dropped") << qint64(7) << qint64(7) << qint64(6);
    QTest::newRow("negative") << qint64(-5) << qint64(1000) << qint64(0);
    QTest::newRow("nothing to repair") << qint64(0) << qint64(0) << qint64(0);
    // The first factor is a qint64, so the whole product is formed in 64 bits: 8589934592 bytes
    // are capped at 8504035246.
    QTest::newRow("beyond 4 GiB") << qint64(8) * 1024 * 1024 * 1024 << qint64(8) * 1024 * 1024 * 1024
                                  << qint64(8) * 1024 * 1024 * 1024 * 99 / 100;
}

void tst_RepairManager::fullRepairProgressStopsShortOfTheEnd()
{
    QFETCH(qint64, current);
    QFETCH(qint64, total);
    QFETCH(qint64, shown);

    QCOMPARE(RepairManager::cappedProgress(current, total), shown);
}

QTEST_GUILESS_MAIN(tst_RepairManager)
#include "tst_RepairManager.moc"
