// What each point of a borderless window is for: resize edges and corners, the page's draggable areas, and the
// rest that belongs to the page.

#include "lumet/browser/window/base/BorderlessHostWindow.h"

#include <QTest>

using HitArea = lumet::BaseHostWindow::HitArea;
// The data tables pass both types through QTest columns, which store values by meta-type. They
// must therefore be declared before the first addColumn or QFETCH that names them, and outside any
// namespace, as the macro requires.
Q_DECLARE_METATYPE(HitArea)
Q_DECLARE_METATYPE(lumet::DraggableRegions)

namespace {

// Valid points run from (0, 0) to (799, 599). The title bar below is as wide as this size, so
// changing one without the other moves the expected areas.
const QSize clientSize(800, 600);
// A title bar along the top with a button cut out of it.
const lumet::DraggableRegions titleBar { { QRect(0, 0, 800, 40), true }, { QRect(740, 0, 60, 40), false } };

}

// QTest calls each test slot once per row of the slot with the same name plus _data. Both
// functions under test are called statically with plain values, so no window is ever created. The
// region built by draggableRegionOf is what HitTest takes as its last argument, so a fault in the
// former can also show up as failures in hitTest.
class tst_BorderlessHostWindow : public QObject
{
    Q_OBJECT
private slots:
    void hitTest_data();
    void hitTest();
    void draggableRegion_data();
    void draggableRegion();
};

void tst_BorderlessHostWindow::hitTest_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<HitArea>("area");

    // Taking the sizes from desktopFrame keeps the boundary rows on the boundary when the frame
    // changes. The fixed points still assume a thin frame: (400, 20) is expected to be Caption, so
    // the top strip may be at most 20 pixels deep.
    const int border = lumet::BorderlessHostWindow::desktopFrame.border;
    const int corner = lumet::BorderlessHostWindow::desktopFrame.corner;
    // Pixels count from 0, so the last column of an 800 wide client area is 799 and the last row
    // of 600 is 599.
    const int right = clientSize.width() - 1;
    const int bottom = clientSize.height() - 1;
    QTest::newRow("top left corner") << QPoint(0, 0) << false << true << HitArea::TopLeft;
    QTest::newRow("top left corner reaches along the top")
        << QPoint(corner - 1, 0) << false << true << HitArea::TopLeft;
    QTest::newRow("top edge after the corner") << QPoint(corner, 0) << false << true << HitArea::Top;
    // The last row of the top strip still counts as the corner, so a corner is a corner wide but
    // only a border deep.
    QTest::newRow("top right corner") << QPoint(right, border - 1) << false << true << HitArea::TopRight;
    // The first column of the right corner is 800 - corner, which leaves exactly corner columns up
    // to 799.
    QTest::newRow("top right corner starts a corner's width from the edge")
        << QPoint(clientSize.width() - corner, 0) << false << true << HitArea::TopRight;
    QTest::newRow("bottom left corner") << QPoint(corner - 1, bottom) << false << true << HitArea::BottomLeft;
    // 600 - border is the first row of the bottom strip, the one an off-by-one error would give to
    // the page.
    QTest::newRow("bottom edge") << QPoint(400, clientSize.height() - border) << false << true << HitArea::Bottom;
    QTest::newRow("bottom right corner") << QPoint(right, bottom) << false << true << HitArea::BottomRight;
    QTest::newRow("left edge") << QPoint(border - 1, 300) << false << true << HitArea::Left;
    // Below the top strip the sides are only a border wide, not a corner wide.
    QTest::newRow("left edge is a border wide") << QPoint(border, 300) << false << true << HitArea::Client;
    QTest::newRow("right edge") << QPoint(clientSize.width() - border, 300) << false << true << HitArea::Right;
    QTest::newRow("middle") << QPoint(400, 300) << false << true << HitArea::Client;
    QTest::newRow("title bar") << QPoint(400, 20) << false << true << HitArea::Caption;
    // The point lies within the 800x40 bar but also within the cut from x 740 to 799, so it goes
    // to the page and the button stays clickable.
    QTest::newRow("button cut out of the title bar") << QPoint(760, 20) << false << true << HitArea::Client;
    // The point is in both the top strip and the title bar. Edges have to be checked before the
    // draggable region, or a bar covering the whole top would leave no place to resize from above.
    QTest::newRow("resize edge wins over the title bar") << QPoint(400, 0) << false << true << HitArea::Top;
    // Same point as the row before. With resizing off the edge check is skipped and the draggable
    // region decides.
    QTest::newRow("not resizable: top edge in the title bar moves")
        << QPoint(400, 0) << false << false << HitArea::Caption;
    QTest::newRow("not resizable: corner in the title bar moves") << QPoint(0, 0) << false << false << HitArea::Caption;
    QTest::newRow("not resizable: bottom edge is the page's")
        << QPoint(400, bottom) << false << false << HitArea::Client;
    QTest::newRow("not resizable: left edge is the page's") << QPoint(0, 300) << false << false << HitArea::Client;
    // Resizable stays true in the maximised rows, so they show that being maximised is enough to
    // switch the edges off.
    QTest::newRow("maximised: no edges") << QPoint(0, 300) << true << true << HitArea::Client;
    QTest::newRow("maximised: the title bar still moves") << QPoint(400, 0) << true << true << HitArea::Caption;
    QTest::newRow("maximised: bottom right corner is the page's")
        << QPoint(right, bottom) << true << true << HitArea::Client;
}

void tst_BorderlessHostWindow::hitTest()
{
    QFETCH(QPoint, point);
    QFETCH(bool, maximized);
    QFETCH(bool, resizable);
    QFETCH(HitArea, area);
    // The list of areas is folded into one region first; HitTest never sees which entries were cut
    // out.
    const QRegion draggable = lumet::BaseHostWindow::draggableRegionOf(titleBar);
    QCOMPARE(lumet::BorderlessHostWindow::HitTest(point, clientSize, maximized, resizable, draggable), area);
}

// Each row gives sample points on either side of the region's boundary instead of an expected
// QRegion, so the test does not depend on how the region is split into rectangles.
void tst_BorderlessHostWindow::draggableRegion_data()
{
    QTest::addColumn<lumet::DraggableRegions>("regions");
    QTest::addColumn<QList<QPoint>>("inside");
    QTest::addColumn<QList<QPoint>>("outside");

    QTest::newRow("none") << lumet::DraggableRegions() << QList<QPoint>() << QList<QPoint> { { 0, 0 } };
    // The bar covers rows 0 to 39 and the cut starts at column 740. (739, 39) is therefore the
    // last draggable pixel beside the button, and (0, 40) is just below the bar.
    QTest::newRow("title bar with a button")
        << titleBar << QList<QPoint> { { 0, 0 }, { 739, 39 } } << QList<QPoint> { { 740, 0 }, { 799, 39 }, { 0, 40 } };
    // (30, 30) lies in the gap between the areas. It would be inside if the result were only their
    // bounding rectangle.
    QTest::newRow("two areas") << lumet::DraggableRegions { { QRect(0, 0, 10, 10), true },
        { QRect(50, 50, 10, 10), true } }
                               << QList<QPoint> { { 5, 5 }, { 55, 55 } } << QList<QPoint> { { 30, 30 } };
    // Order counts: an area cut out before a later draggable area covers it does not stay cut out.
    QTest::newRow("cut out, then covered again") << lumet::DraggableRegions {
        { QRect(0, 0, 100, 100), true }, { QRect(0, 0, 50, 50), false }, { QRect(0, 0, 20, 20), true }
    } << QList<QPoint> { { 10, 10 }, { 60, 60 } } << QList<QPoint> { { 30, 30 } };
    // A cut with nothing draggable before it leaves the region empty.
    QTest::newRow("cut out of nothing") << lumet::DraggableRegions { { QRect(0, 0, 50, 50), false } } << QList<QPoint>()
                                        << QList<QPoint> { { 10, 10 } };
}

void tst_BorderlessHostWindow::draggableRegion()
{
    QFETCH(lumet::DraggableRegions, regions);
    QFETCH(QList<QPoint>, inside);
    QFETCH(QList<QPoint>, outside);
    const QRegion region = lumet::BaseHostWindow::draggableRegionOf(regions);
    // QVERIFY2 returns from the slot at the first failure, so the message carries the coordinates
    // to tell which point of the row it was.
    for (const QPoint& point : inside)
        QVERIFY2(region.contains(point), qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
    for (const QPoint& point : outside)
        QVERIFY2(!region.contains(point), qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
}

// QRect and QRegion work without a GUI application, so the test needs no display. The moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_BorderlessHostWindow)

#include "tst_BorderlessHostWindow.moc"
