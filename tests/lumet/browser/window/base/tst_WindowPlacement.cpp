// The stored placement of a host window: its record, and where a stored window comes back when the screens have
// changed since.

#include "lumet/browser/window/base/WindowPlacement.h"

#include <QTest>

#include <optional>

// The first slots turn a placement into its byte record and back, and the last pair moves a
// rectangle onto a given set of work areas. Both halves work on plain values, so neither a window
// nor a real screen is involved.
class tst_WindowPlacement : public QObject
{
    Q_OBJECT
private slots:
    void recordRoundTrip_data();
    void recordRoundTrip();
    void recordLayout();
    void refusesBrokenRecords_data();
    void refusesBrokenRecords();
    void fitsToScreens_data();
    void fitsToScreens();
};

void tst_WindowPlacement::recordRoundTrip_data()
{
    // The show command travels as an int, which spares the enum a meta-type declaration; the test
    // casts it back.
    QTest::addColumn<int>("show");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("normal") << int(lumet::WindowPlacement::ShowNormal) << QRect(100, 80, 1000, 690);
    QTest::newRow("maximised") << int(lumet::WindowPlacement::ShowMaximized) << QRect(0, 0, 640, 480);
    // Negative coordinates must survive, so the record's fields have to be read as signed numbers.
    QTest::newRow("minimised, left of the primary screen")
        << int(lumet::WindowPlacement::ShowMinimized) << QRect(-1500, -20, 800, 600);
}

void tst_WindowPlacement::recordRoundTrip()
{
    QFETCH(int, show);
    QFETCH(QRect, geometry);
    lumet::WindowPlacement placement;
    placement.showCommand = lumet::WindowPlacement::ShowCommand(show);
    placement.normalGeometry = geometry;
    const QByteArray record = placement.toRecord();
    QCOMPARE(record.size(), lumet::WindowPlacement::recordSize);
    const std::optional<lumet::WindowPlacement> read = lumet::WindowPlacement::fromRecord(record);
    QVERIFY(read);
    QCOMPARE(int(read->showCommand), show);
    QCOMPARE(read->normalGeometry, geometry);
}

// Fixed bytes catch what the round trip cannot: if writing and reading swapped the same two
// fields, the round trip would still pass.
void tst_WindowPlacement::recordLayout()
{
    // A record as the desktop writes it: length 44, no flags, shown normally, minimised and maximised positions
    // not set, normal rectangle (10, 20) to (810, 620).
    const QByteArray record = QByteArray::fromHex("2c000000"
                                                  "00000000"
                                                  "01000000"
                                                  "ffffffffffffffff"
                                                  "ffffffffffffffff"
                                                  "0a000000140000002a0300006c020000");
    const std::optional<lumet::WindowPlacement> read = lumet::WindowPlacement::fromRecord(record);
    QVERIFY(read);
    QCOMPARE(read->showCommand, lumet::WindowPlacement::ShowNormal);
    // The record holds edges, not a size, in little-endian order: 2a 03 is 810 and 6c 02 is 620.
    // Width is 810 - 10 = 800 and height 620 - 20 = 600. QRect::right() would be 809, one less
    // than the stored edge.
    QCOMPARE(read->normalGeometry, QRect(10, 20, 800, 600));
    QCOMPARE(read->toRecord(), record);
}

void tst_WindowPlacement::refusesBrokenRecords_data()
{
    lumet::WindowPlacement placement;
    placement.normalGeometry = QRect(0, 0, 800, 600);
    // The rows below each spoil one thing in this record. Since replace() changes the array in
    // place, they work on copies.
    const QByteArray good = placement.toRecord();
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("short") << good.left(40);
    // 48 bytes, while the length field still says 44.
    QTest::newRow("long") << good + QByteArray(4, '\0');
    // The field now says 40, while the record is still 44 bytes long.
    QTest::newRow("wrong length field") << QByteArray(good).replace(0, 1, "\x28");
    // Offset 8 follows the length and flags fields, so this changes the low byte of the show
    // command.
    QTest::newRow("unknown show command") << QByteArray(good).replace(8, 1, "\x09");
    // Bytes 36 to 43 are the right and bottom edges. Zeroing them makes them equal to the left and
    // top edges, so no area is left.
    QTest::newRow("empty rectangle") << QByteArray(good).replace(36, 8, QByteArray(8, '\0'));
}

void tst_WindowPlacement::refusesBrokenRecords()
{
    QFETCH(QByteArray, record);
    QVERIFY(!lumet::WindowPlacement::fromRecord(record));
}

void tst_WindowPlacement::fitsToScreens_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QList<QRect>>("workAreas");
    QTest::addColumn<QRect>("fitted");

    const QRect primary(0, 0, 1920, 1040);
    // The second work area begins at x 1920, directly beside the first, and is smaller: it ends at
    // x 3200 and y 984.
    const QRect right(1920, 0, 1280, 984);
    QTest::newRow("inside stays") << QRect(100, 100, 800, 600) << QList<QRect> { primary } << QRect(100, 100, 800, 600);
    // The size is kept and the window is pushed back until its right edge touches the screen's:
    // 1920 - 800 = 1120.
    QTest::newRow("on a screen that is gone")
        << QRect(2100, 100, 800, 600) << QList<QRect> { primary } << QRect(1120, 100, 800, 600);
    // It overlaps neither screen and ends up on the primary one, with x raised to 0 and y lowered
    // to 1040 - 600 = 440.
    QTest::newRow("far off every screen")
        << QRect(-9000, 7000, 800, 600) << QList<QRect> { primary, right } << QRect(0, 440, 800, 600);
    // The size is cut to the work area first; only then can a position be found that fits.
    QTest::newRow("larger than the screen") << QRect(-50, -50, 2500, 1400) << QList<QRect> { primary } << primary;
    // Of its 800 columns, 120 are on the primary screen and 680 on the right one. It therefore
    // moves right to 1920 instead of left to 1120.
    QTest::newRow("on the screen holding most of it")
        << QRect(1800, 100, 800, 600) << QList<QRect> { primary, right } << QRect(1920, 100, 800, 600);
    // Shrunk to 1280x984, it would still reach from 2000 to 3280, past the edge at 3200, so it
    // also moves to 1920.
    QTest::newRow("larger than the second screen")
        << QRect(2000, 0, 1600, 1200) << QList<QRect> { primary, right } << QRect(1920, 0, 1280, 984);
    QTest::newRow("half off the bottom") << QRect(100, 800, 800, 600) << QList<QRect> { primary }
                                         << QRect(100, 440, 800, 600);
    // Without a work area there is nothing to fit to, and the geometry comes back unchanged.
    QTest::newRow("no screens leave it alone") << QRect(5, 5, 10, 10) << QList<QRect>() << QRect(5, 5, 10, 10);
}

void tst_WindowPlacement::fitsToScreens()
{
    QFETCH(QRect, geometry);
    QFETCH(QList<QRect>, workAreas);
    QFETCH(QRect, fitted);
    // The work areas are passed in as a list, so the result does not depend on the screens of the
    // machine running the test.
    QCOMPARE(lumet::WindowPlacement::fitToScreens(geometry, workAreas), fitted);
}

QTEST_GUILESS_MAIN(tst_WindowPlacement)

#include "tst_WindowPlacement.moc"
