// The page's report of its draggable areas, as the window reads it.

#include "lumet/browser/window/base/DraggableRegion.h"

#include <QTest>

// One pair of slots covers reports that must be read, the other those that must be refused.
// fromReport tells them apart by its optional: a refused report gives no value, while a report
// without areas gives an empty list.
class tst_DraggableRegion : public QObject
{
    Q_OBJECT
private slots:
    void readsReports_data();
    void readsReports();
    void refusesReports_data();
    void refusesReports();
};

void tst_DraggableRegion::readsReports_data()
{
    QTest::addColumn<QByteArray>("report");
    // Bounds and draggable run in parallel, one element each per entry of the report. An entry
    // reads x, y, width, height, flag.
    QTest::addColumn<QList<QRect>>("bounds");
    QTest::addColumn<QList<bool>>("draggable");
    QTest::newRow("none") << QByteArray("[]") << QList<QRect>() << QList<bool>();
    QTest::newRow("title bar with a button")
        << QByteArray("[[0,0,800,40,1],[740,0,60,40,0]]") << QList<QRect> { { 0, 0, 800, 40 }, { 740, 0, 60, 40 } }
        << QList<bool> { true, false };
    // Negative positions are valid, unlike the negative width refused further down.
    QTest::newRow("scrolled above the view")
        << QByteArray("[[-20,-300,100,40,1]]") << QList<QRect> { { -20, -300, 100, 40 } } << QList<bool> { true };
    QTest::newRow("empty area") << QByteArray("[[5,5,0,0,1]]") << QList<QRect> { { 5, 5, 0, 0 } }
                                << QList<bool> { true };
}

void tst_DraggableRegion::readsReports()
{
    QFETCH(QByteArray, report);
    QFETCH(QList<QRect>, bounds);
    QFETCH(QList<bool>, draggable);
    const std::optional<lumet::DraggableRegions> regions = lumet::DraggableRegion::fromReport(report);
    QVERIFY(regions);
    // The sizes are compared first because QCOMPARE leaves the slot on a mismatch, which keeps the
    // indexing below within the list that was read.
    QCOMPARE(int(regions->size()), bounds.size());
    for (int i = 0; i < bounds.size(); ++i) {
        QCOMPARE(regions->at(size_t(i)).bounds, bounds.at(i));
        QCOMPARE(regions->at(size_t(i)).draggable, draggable.at(i));
    }
}

void tst_DraggableRegion::refusesReports_data()
{
    QTest::addColumn<QByteArray>("report");
    // The loop runs to maximumCount inclusive, giving one entry more than allowed. Every entry is
    // valid by itself, so only the count can cause the refusal.
    QByteArray tooMany = "[";
    for (int i = 0; i <= lumet::DraggableRegion::maximumCount; ++i)
        tooMany += QByteArray(i ? "," : "") + "[0,0,1,1,1]";
    tooMany += "]";
    // The outer closing bracket is missing.
    QTest::newRow("not JSON") << QByteArray("[[0,0,1,1,1]");
    QTest::newRow("an object") << QByteArray(R"({"x":0})");
    QTest::newRow("entry not an array") << QByteArray("[5]");
    // Four values here and six in the next row: an entry has to have exactly five.
    QTest::newRow("short entry") << QByteArray("[[0,0,10,10]]");
    QTest::newRow("long entry") << QByteArray("[[0,0,10,10,1,1]]");
    QTest::newRow("text coordinate") << QByteArray(R"([["0",0,10,10,1]])");
    QTest::newRow("fraction") << QByteArray("[[0.5,0,10,10,1]]");
    QTest::newRow("negative width") << QByteArray("[[0,0,-10,10,1]]");
    // 1e12 is a whole number, so the check for fractions does not catch it, yet it is far beyond
    // the int coordinates of a QRect.
    QTest::newRow("beyond every screen") << QByteArray("[[0,0,1e12,10,1]]");
    QTest::newRow("flag other than 0 or 1") << QByteArray("[[0,0,10,10,2]]");
    QTest::newRow("too many entries") << tooMany;
}

void tst_DraggableRegion::refusesReports()
{
    QFETCH(QByteArray, report);
    QVERIFY(!lumet::DraggableRegion::fromReport(report));
}

QTEST_GUILESS_MAIN(tst_DraggableRegion)

#include "tst_DraggableRegion.moc"
