// The host windows with the real engine on an X server of their own: the close protocol, showing, preferred sizes,
// the page's draggable areas, developer tools, the stored placement and scaling. A screenshot of a host window
// with the test page is saved beside the test program.

#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/LumetSchemeHandler.h"
#include "lumet/browser/WindowManager.h"
#include "lumet/browser/window/base/BaseHostWindow.h"
#include "lumet/browser/window/base/BorderlessHostWindow.h"
#include "lumet/browser/window/base/DevtoolsHostWindow.h"
#include "lumet/browser/window/base/WindowPlacement.h"
#include "lumet/common/LumetScheme.h"
#include "shared/platform/RegistryStore.h"
#include "tests/common/RecordingProxyView.h"
#include "tests/common/TestUiPackage.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>

#include <list>
#include <vector>

namespace {

// The engine's start and a page load take seconds on a busy machine; nothing here waits for a fixed time.
constexpr int engineTimeoutMs = 45000;
// The same colour as the page's own background, #1d2938.
const QColor background(0x1d, 0x29, 0x38);
// Has to match the title bar colour in the page's style sheet, because the screenshot case looks
// for exactly this pixel value.
const QColor titleBarColor(200, 40, 40);
// The name of a test slot, passed as an argument to a child process so that it runs this case
// alone. It has to follow the slot when that is renamed.
const QString scaledTest = QStringLiteral("centresAtScaleFactor");
// Tells the child process from its parent, and the expected ratio of 1.5 and the 900x600 pixels in
// the scaled case are derived from it.
const QByteArray scaleFactor = "1.5";

// A page with its own title bar; it reports when it is ready and counts the presses that reach it.
const QByteArray indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zerkan front end</title>
<style>
html, body { margin: 0; height: 100%; background: #1d2938; color: #ddd; font-family: sans-serif; }
#titlebar { height: 40px; background: rgb(200, 40, 40); -webkit-app-region: drag; }
#close { float: right; width: 60px; height: 40px; background: #444; -webkit-app-region: no-drag; }
</style></head>
<body><div id="titlebar"><div id="close"></div></div><h1>Zerkan Client</h1>
<script>
let presses = 0;
const report = () => console.log('report:' + JSON.stringify({ ready: true, presses }));
document.addEventListener('mousedown', () => { ++presses; report(); });
report();
</script></body></html>
)";

QString screenshotPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The window class is part of the value's name, so the browser window and its developer tools can
// keep separate placements under one key.
QString placementValueName(const QString& windowClass)
{
    return lumet::BaseHostWindow::placementValuePrefix + windowClass;
}

QByteArray storedPlacement(const QString& windowClass)
{
    return RegistryStore()
        .value(lumet::BaseHostWindow::placementKeyPath(), placementValueName(windowClass))
        .toByteArray();
}

// Encodes the record with the class that also decodes it, so the cases need to know nothing of its
// layout.
QByteArray placementRecord(lumet::WindowPlacement::ShowCommand show, const QRect& geometry)
{
    lumet::WindowPlacement placement;
    placement.showCommand = show;
    placement.normalGeometry = geometry;
    return placement.toRecord();
}

// Compares the centres, not the corners, so windows of any size can be checked. In an area of
// 1280x1024 at the origin an 800x600 window belongs at 240,212, and both centres come out as
// 639,511.
bool isCentredOn(const QRect& geometry, const QRect& area)
{
    // Halving odd sizes may round either way.
    return qAbs(geometry.center().x() - area.center().x()) <= 1 && qAbs(geometry.center().y() - area.center().y()) <= 1;
}

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

}

// Each case takes a view from newView, opens a window through the shared window manager and
// watches both sides: the native widget for what the user would see, the recording view for what
// the window told its client. What the page logs arrives in the view's report, which is how the
// cases know that it has loaded. Whatever depends on the engine is awaited with the long timeout;
// what must happen inside a call is compared at once.
class tst_BaseHostWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void screenshotOfTheHostWindow();
    void closeProtocol_data();
    void closeProtocol();
    void aViewThatGoesFirstIsNeverCalled();
    void showModes_data();
    void showModes();
    void preferredSize_data();
    void preferredSize();
    void minimumSizeHolds();
    void pageReportsItsDraggableAreas();
    void draggableAreasMoveTheWindow();
    void devToolsOpenOnceBesideTheWindow();
    void developmentLayoutOpensDevTools();
    void placementRestored_data();
    void placementRestored();
    void placementSaved_data();
    void placementSaved();
    void centresAtScaleFactor();

private:
    // What openWindow applies to a window before it starts the browser. The defaults give a
    // visible, resizable window of 800x600, and the coordinates in many cases rely on that size.
    struct Options
    {
        QSize initialSize { 800, 600 };
        QSize minimumSize { 320, 240 };
        bool visible = true;
        bool resizable = true;
        bool allowPreferredSize = false;
        bool rememberPlacement = false;
        lumet::DevelopmentSettings development;
    };

    lumet::BaseHostWindow* openWindow(RecordingProxyView& view, const Options& options);
    lumet::BaseHostWindow* openWindow(RecordingProxyView& view) { return openWindow(view, Options()); }
    // A view that lives until the windows of the case are closed, also when the case fails half-way.
    RecordingProxyView& newView() { return m_views.emplace_back(); }
    static QRect workArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QTemporaryDir m_folder;
    QWebEngineProfile* m_profile = nullptr;
    // A list, because windows hold the addresses of these views and adding another element must
    // not move the earlier ones.
    std::list<RecordingProxyView> m_views;
    int m_allClosed = 0;
    // Declared last, so it is destroyed first: the counter its callback writes to and the views
    // its windows call are still there at that time.
    lumet::WindowManager m_windows { [this] { ++m_allClosed; } };
};

void tst_BaseHostWindow::initTestCase()
{
    QVERIFY(m_folder.isValid());
    const QString package = m_folder.filePath(QStringLiteral("frontend.pak"));
    QVERIFY(TestUiPackage::write(package, { { "index.html", indexPage } }));
    // A profile with a name keeps its data on disk. Both of its paths are therefore set to the
    // temporary folder, so that nothing remains from one run to the next.
    m_profile = new QWebEngineProfile(QStringLiteral("hostwindows"));
    m_profile->setCachePath(m_folder.filePath(QStringLiteral("webcache")));
    m_profile->setPersistentStoragePath(m_folder.filePath(QStringLiteral("usercache")));
    // Pages under this scheme are answered from the package written above, so the cases need no
    // server and no network.
    m_profile->installUrlSchemeHandler(
        lumet::LumetScheme::name, new lumet::LumetSchemeHandler(package, QByteArray(), m_profile));
}

void tst_BaseHostWindow::init()
{
    // Runs before every data row too, so no row sees a placement that an earlier window saved on
    // closing.
    RegistryStore().deleteKey(lumet::BaseHostWindow::placementKeyPath());
}

void tst_BaseHostWindow::cleanup()
{
    // Whatever a failed case left open goes before the next case.
    m_windows.CloseAllWindows(true);
    // Compared without waiting: a forced close has to be finished when the call returns. Only then
    // may the views go, because an open window would still call them.
    QCOMPARE(m_windows.windowCount(), 0);
    m_views.clear();
}

void tst_BaseHostWindow::cleanupTestCase()
{
    m_windows.CloseAllWindows(true);
    // The pages are gone; the profile may follow.
    delete m_profile;
}

// All settings are made before the browser starts, since the window's first size, visibility and
// place depend on them. When this returns the native window exists while the page is still
// loading, so a case that needs the page has to wait for its report.
lumet::BaseHostWindow* tst_BaseHostWindow::openWindow(RecordingProxyView& view, const Options& options)
{
    lumet::BaseHostWindow* window = m_windows.CreateBrowserWindow(&view, m_profile, options.development);
    window->SetInitialSize(options.initialSize.width(), options.initialSize.height());
    window->SetMinimumSize(options.minimumSize.width(), options.minimumSize.height());
    window->SetVisibleOnCreate(options.visible);
    window->SetResizable(options.resizable);
    window->SetAllowPreferredSize(options.allowPreferredSize);
    window->SetRememberPlacement(options.rememberPlacement);
    window->SetUrl((lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html")).toStdString());
    window->StartBrowser(&m_windows, background);
    return window;
}

void tst_BaseHostWindow::screenshotOfTheHostWindow()
{
    RecordingProxyView& view = newView();
    lumet::BaseHostWindow* window = openWindow(view);
    // Checked without waiting: the view hears of its window while openWindow is still running.
    QVERIFY(view.created);
    QTRY_VERIFY_WITH_TIMEOUT(view.report.value("ready").toBool(), engineTimeoutMs);
    QWidget* native = window->GetWindowHandle();
    QVERIFY(QTest::qWaitForWindowExposed(native));
    QCOMPARE(native->windowTitle(), QStringLiteral("Zerkan front end"));
    QVERIFY(native->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The page's own title bar is the window's top.
    QImage image;
    // The picture is taken anew on each try, because the page reports ready before its first frame
    // is necessarily on screen. The point is half-way across the 800 pixels and half-way down the
    // 40 of the title bar, clear of the button at the right. The picture that matched is the one
    // saved.
    QTRY_VERIFY_WITH_TIMEOUT((image = native->grab().toImage()).pixelColor(400, 20) == titleBarColor, engineTimeoutMs);
    const QString screenshot = screenshotPath(QStringLiteral("host-window"));
    QVERIFY(image.save(screenshot));
    qInfo("Screenshot: %s", qPrintable(screenshot));
}

void tst_BaseHostWindow::closeProtocol_data()
{
    // Selects the way of closing: "window" calls Close, "page" runs window.close() in the page,
    // and "force" calls CloseWindow(true).
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("viewKeeps");
    QTest::addColumn<bool>("devTools");
    QTest::addColumn<bool>("closes");

    QTest::newRow("the view keeps the window") << "window" << true << false << false;
    QTest::newRow("the view lets the window go") << "window" << false << false << true;
    // The page's own close is the close button's: the view decides.
    QTest::newRow("the view keeps the window the page closes") << "page" << true << false << false;
    QTest::newRow("the view lets the window the page closes go") << "page" << false << false << true;
    QTest::newRow("developer tools close first") << "window" << false << true << true;
    QTest::newRow("the view keeps the window and its tools") << "window" << true << true << false;
    QTest::newRow("a forced close asks nobody") << "force" << true << false << true;
    QTest::newRow("a forced close takes the tools first") << "force" << true << true << true;
}

void tst_BaseHostWindow::closeProtocol()
{
    QFETCH(QString, request);
    QFETCH(bool, viewKeeps);
    QFETCH(bool, devTools);
    QFETCH(bool, closes);

    RecordingProxyView& view = newView();
    view.keepOpen = viewKeeps;
    lumet::BaseHostWindow* window = openWindow(view);
    QTRY_VERIFY_WITH_TIMEOUT(view.report.value("ready").toBool(), engineTimeoutMs);
    // The guarded pointers turn null when the widgets are deleted, which tells a window that is
    // gone from one that is only hidden.
    QPointer<QWidget> native = window->GetWindowHandle();
    QPointer<QWidget> tools;
    if (devTools) {
        window->OpenDevTools(window->GetBrowser());
        QVERIFY(window->devToolsWindow());
        tools = window->devToolsWindow()->GetWindowHandle();
        QVERIFY(tools);
        QCOMPARE(m_windows.windowCount(), 2);
    }
    bool toolsGoneFirst = false;
    // Looks at the tools at the moment the view is told of the closing, as afterwards the order
    // could no longer be seen. Without tools the pointer is null from the start, so the flag is
    // only checked in rows that opened them.
    view.onClosing = [&] { toolsGoneFirst = tools.isNull(); };

    const int allClosedBefore = m_allClosed;
    if (request == "force")
        window->CloseWindow(true);
    else if (request == "page")
        window->GetBrowser()->runJavaScript(QStringLiteral("window.close()"));
    else
        window->Close();

    if (!closes) {
        // The page's close request takes a way through the engine, so the question to the view is
        // awaited rather than expected at once.
        QTRY_COMPARE_WITH_TIMEOUT(view.closeRequests, 1, engineTimeoutMs);
        QVERIFY(!view.closing);
        QVERIFY(native && native->isVisible());
        // The view is asked before the tools are touched: if it keeps the window, both windows are
        // still open.
        QCOMPARE(m_windows.windowCount(), devTools ? 2 : 1);
        // Whatever the view wants, a forced close ends it.
        window->CloseWindow(true);
        QVERIFY(view.closed);
        QCOMPARE(m_windows.windowCount(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(view.closed, engineTimeoutMs);
    QVERIFY(view.closing);
    // A forced close never asks the view. The other ways ask exactly once, also when the tools
    // have to close in between.
    QCOMPARE(view.closeRequests, request == "force" ? 0 : 1);
    QVERIFY(native.isNull());
    QVERIFY(tools.isNull());
    if (devTools)
        QVERIFY(toolsGoneFirst);
    QCOMPARE(m_windows.windowCount(), 0);
    QVERIFY(m_allClosed > allClosedBefore);
}

void tst_BaseHostWindow::aViewThatGoesFirstIsNeverCalled()
{
    // A view that is an object (as the client's is) may be deleted while its window still lives.
    struct ObjectView : public QObject, public RecordingProxyView
    {
        bool RequestClose() override { qFatal("a deleted view was asked to close"); }
    };
    // Not taken from newView, because this view has to be deleted in the middle of the case.
    auto* view = new ObjectView;
    lumet::BaseHostWindow* window = openWindow(*view);
    QTRY_VERIFY_WITH_TIMEOUT(view->report.value("ready").toBool(), engineTimeoutMs);
    QPointer<QWidget> native = window->GetWindowHandle();
    // The window is left with a view that no longer exists. It has to notice this, and the close
    // below must then go through without an answer from anyone.
    delete view;

    window->Close();

    QTRY_VERIFY_WITH_TIMEOUT(native.isNull(), engineTimeoutMs);
    QCOMPARE(m_windows.windowCount(), 0);
}

void tst_BaseHostWindow::showModes_data()
{
    // The modes are applied one after the other. As the rows show, 0 shows the window and leaves a
    // maximised one as it is, 1 restores, 2 minimises and 3 maximises.
    QTest::addColumn<QList<int>>("modes");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<int>("state");

    // -1 stands for ToggleMaximize.
    const int normal = Qt::WindowNoState;
    QTest::newRow("show") << QList<int> { 0 } << true << normal;
    QTest::newRow("maximise") << QList<int> { 3 } << true << int(Qt::WindowMaximized);
    QTest::newRow("restore a maximised window") << QList<int> { 3, 1 } << true << normal;
    QTest::newRow("minimise") << QList<int> { 2 } << true << int(Qt::WindowMinimized);
    QTest::newRow("show leaves a maximised window maximised")
        << QList<int> { 3, 0 } << true << int(Qt::WindowMaximized);
    QTest::newRow("toggle maximises") << QList<int> { -1 } << true << int(Qt::WindowMaximized);
    QTest::newRow("toggle twice restores") << QList<int> { -1, -1 } << true << normal;
    QTest::newRow("toggle leaves a window that may not be resized") << QList<int> { -1 } << false << normal;
}

void tst_BaseHostWindow::showModes()
{
    QFETCH(QList<int>, modes);
    QFETCH(bool, resizable);
    QFETCH(int, state);

    RecordingProxyView& view = newView();
    Options options;
    // Starts hidden, so that only the calls under test can make the window visible.
    options.visible = false;
    options.resizable = resizable;
    lumet::BaseHostWindow* window = openWindow(view, options);
    QWidget* native = window->GetWindowHandle();
    QVERIFY(native);
    QVERIFY(!native->isVisible());
    for (const int mode : modes) {
        if (mode < 0)
            window->ToggleMaximize();
        else
            window->ShowWithMode(mode);
    }
    // Rows that begin with a toggle are judged by the window state alone; nothing is required of
    // their visibility.
    if (modes.first() >= 0)
        QVERIFY(native->isVisible());
    // Other state bits, such as the one for the active window, depend on the window manager and
    // are masked out.
    QCOMPARE(int(native->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)), state);
}

void tst_BaseHostWindow::preferredSize_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QSize>("preferred");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("applied");

    QTest::newRow("allowed") << true << QSize(900, 700) << false << true;
    QTest::newRow("not allowed") << false << QSize(900, 700) << false << false;
    // Asking for the present size must do nothing at all: the window was moved off centre before,
    // and a new centring would show.
    QTest::newRow("the size it has") << true << QSize(800, 600) << false << false;
    // A placement the user left behind outranks the page's wish, although preferred sizes are
    // allowed.
    QTest::newRow("after a restored placement") << true << QSize(900, 700) << true << false;
}

void tst_BaseHostWindow::preferredSize()
{
    QFETCH(bool, allowed);
    QFETCH(QSize, preferred);
    QFETCH(bool, restored);
    QFETCH(bool, applied);

    // The same size as the default one but away from the centre, so the position shows that the
    // placement was restored and then left alone.
    const QRect stored(40, 30, 800, 600);
    if (restored) {
        RegistryStore().setValue(lumet::BaseHostWindow::placementKeyPath(),
            placementValueName(lumet::BorderlessHostWindow::windowClassName),
            placementRecord(lumet::WindowPlacement::ShowNormal, stored));
    }
    RecordingProxyView& view = newView();
    Options options;
    options.allowPreferredSize = allowed;
    options.rememberPlacement = restored;
    lumet::BaseHostWindow* window = openWindow(view, options);
    QWidget* native = window->GetWindowHandle();
    QVERIFY(native);
    if (!restored) {
        QVERIFY(isCentredOn(native->geometry(), workArea()));
        // Somewhere else than centred, so that a new centring shows.
        native->move(20, 10);
    }
    const QRect before = native->geometry();
    window->SetPreferredSize(preferred.width(), preferred.height());
    if (applied) {
        QCOMPARE(native->size(), preferred);
        // The new size is centred afresh instead of growing from the old corner: in a work area of
        // 1280x1024, a 900x700 window goes to 190,162.
        QVERIFY2(isCentredOn(native->geometry(), workArea()), qPrintable(describe(native->geometry())));
    } else {
        QCOMPARE(native->geometry(), before);
    }
}

void tst_BaseHostWindow::minimumSizeHolds()
{
    RecordingProxyView& view = newView();
    Options options;
    options.minimumSize = QSize(700, 500);
    lumet::BaseHostWindow* window = openWindow(view, options);
    QWidget* native = window->GetWindowHandle();
    native->resize(100, 100);
    QCOMPARE(native->size(), QSize(700, 500));
    window->SetMinimumSize(300, 200);
    // 400x300 lies below the old minimum and above the new one, so it is reached only if the new
    // limit has replaced the old.
    native->resize(400, 300);
    QCOMPARE(native->size(), QSize(400, 300));
}

void tst_BaseHostWindow::pageReportsItsDraggableAreas()
{
    RecordingProxyView& view = newView();
    lumet::BaseHostWindow* window = openWindow(view);
    QTRY_VERIFY_WITH_TIMEOUT(view.report.value("ready").toBool(), engineTimeoutMs);
    // The page floats a button 60 wide to the right of a strip 800 wide, so the draggable part
    // ends at 740. Removing the button below gives the whole strip back, and widening the window
    // to 900 widens the strip with it.
    const QRegion titleBar = QRegion(0, 0, 800, 40).subtracted(QRegion(740, 0, 60, 40));
    QTRY_COMPARE_WITH_TIMEOUT(window->draggableRegion(), titleBar, engineTimeoutMs);

    // A change of the document is reported again, and so is a change of the window's size.
    window->GetBrowser()->runJavaScript(QStringLiteral("document.getElementById('close').remove();"));
    QTRY_COMPARE_WITH_TIMEOUT(window->draggableRegion(), QRegion(0, 0, 800, 40), engineTimeoutMs);
    window->GetWindowHandle()->resize(900, 600);
    QTRY_COMPARE_WITH_TIMEOUT(window->draggableRegion(), QRegion(0, 0, 900, 40), engineTimeoutMs);
}

void tst_BaseHostWindow::draggableAreasMoveTheWindow()
{
    RecordingProxyView& view = newView();
    lumet::BaseHostWindow* window = openWindow(view);
    QTRY_VERIFY_WITH_TIMEOUT(view.report.value("ready").toBool(), engineTimeoutMs);
    QWidget* native = window->GetWindowHandle();
    QVERIFY(QTest::qWaitForWindowExposed(native));
    // The page reports its title bar by itself.
    QTRY_VERIFY_WITH_TIMEOUT(window->draggableRegion().contains(QPoint(400, 20)), engineTimeoutMs);
    auto* browserView = native->findChild<QWebEngineView*>();
    QVERIFY(browserView);
    // Mouse events have to go to the inner widget that takes the engine's input, not to the view
    // around it. It may appear later than the view, so it is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(browserView->focusProxy(), engineTimeoutMs);
    QWidget* surface = browserView->focusProxy();

    // The page sees presses on its content and on the button cut out of its title bar, never those that move or
    // resize the window.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(400, 300));
    QTRY_COMPARE_WITH_TIMEOUT(view.report.value("presses").toInt(), 1, engineTimeoutMs);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(400, 20));
    // Of these three clicks only the last reaches the page: 400,20 is on the title bar, 2,300 on
    // the left resize border, and 770,20 on the button that covers 740 to 799. The count therefore
    // goes from one to two.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(2, 300));
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(770, 20));
    QTRY_COMPARE_WITH_TIMEOUT(view.report.value("presses").toInt(), 2, engineTimeoutMs);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(400, 300));
    QTRY_COMPARE_WITH_TIMEOUT(view.report.value("presses").toInt(), 3, engineTimeoutMs);

    // A double click on the title bar maximises the window; a second restores it.
    QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(400, 20));
    // Checked at once: the window itself handles the double click and does not wait for the page.
    QVERIFY(native->isMaximized());
    QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(400, 20));
    QVERIFY(!native->isMaximized());

    // Over the frame the pointer shows what a press would do; back on the page it is the page's again.
    const auto moveTo = [surface](const QPoint& point) {
        // Sent straight to the widget with no button held, so the real pointer stays where it is.
        // The event is handled before the call returns, and the cursor can be read on the next
        // line.
        QMouseEvent move(QEvent::MouseMove, point, surface->mapToGlobal(point), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(surface, &move);
    };
    // Kept to compare with at the end: leaving the frame has to bring back the page's own cursor,
    // whatever that is.
    const Qt::CursorShape pageCursor = surface->cursor().shape();
    moveTo(QPoint(2, 300));
    QCOMPARE(surface->cursor().shape(), Qt::SizeHorCursor);
    // The last pixel of the 800x600 window is in the bottom right corner, where a press would
    // resize both ways. This relies on the second double click having restored the original size.
    moveTo(QPoint(799, 599));
    QCOMPARE(surface->cursor().shape(), Qt::SizeFDiagCursor);
    moveTo(QPoint(400, 20));
    QCOMPARE(surface->cursor().shape(), Qt::ArrowCursor);
    moveTo(QPoint(400, 300));
    QCOMPARE(surface->cursor().shape(), pageCursor);

    // Without draggable areas the whole page is the page's again.
    window->GetBrowser()->runJavaScript(
        QStringLiteral("document.getElementById('titlebar').style.webkitAppRegion = 'none';"));
    QTRY_VERIFY_WITH_TIMEOUT(window->draggableRegion().isEmpty(), engineTimeoutMs);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(400, 20));
    // The spot that was swallowed before now counts. The total of four also shows that the two
    // double clicks in between never reached the page.
    QTRY_COMPARE_WITH_TIMEOUT(view.report.value("presses").toInt(), 4, engineTimeoutMs);
}

void tst_BaseHostWindow::devToolsOpenOnceBesideTheWindow()
{
    RecordingProxyView& view = newView();
    Options options;
    // Narrow enough for the left half of the work area, so the window can be centred there without
    // losing its size.
    options.initialSize = QSize(500, 400);
    lumet::BaseHostWindow* window = openWindow(view, options);
    QTRY_VERIFY_WITH_TIMEOUT(view.report.value("ready").toBool(), engineTimeoutMs);
    window->OpenDevTools(window->GetBrowser());
    QPointer<lumet::DevtoolsHostWindow> tools = window->devToolsWindow();
    QVERIFY(tools);
    // Neither a second request nor the show call may open another tools window: the pointer and
    // the count of two have to stay the same.
    window->OpenDevTools(window->GetBrowser());
    window->ShowDevTools();
    QCOMPARE(window->devToolsWindow(), tools.data());
    QCOMPARE(m_windows.windowCount(), 2);
    // The link is checked from both ends: the tools know the page they inspect, and the page knows
    // the page that shows its tools.
    QCOMPARE(tools->inspectedBrowser(), window->GetBrowser());
    QCOMPARE(window->GetBrowser()->devToolsPage(), tools->GetBrowser());
    QVERIFY(!tools->GetWindowHandle()->windowFlags().testFlag(Qt::FramelessWindowHint));

    // The tools take the right half of the work area; the window keeps its size in the middle of the left half.
    const QRect area = workArea();
    const QRect toolsGeometry = tools->GetWindowHandle()->geometry();
    QCOMPARE(toolsGeometry.left(), area.left() + area.width() / 2);
    QCOMPARE(toolsGeometry.right(), area.right());
    QCOMPARE(toolsGeometry.top(), area.top());
    QCOMPARE(toolsGeometry.height(), area.height());
    // With a work area of 1280x1024 the left half is 640 wide, so the 500x400 window is expected
    // at 70,312 and the tools start at 640.
    const QRect leftHalf(area.topLeft(), QSize(area.width() / 2, area.height()));
    QCOMPARE(window->GetWindowHandle()->size(), QSize(500, 400));
    QVERIFY2(isCentredOn(window->GetWindowHandle()->geometry(), leftHalf),
        qPrintable(describe(window->GetWindowHandle()->geometry())));

    // Closed by themselves, the tools leave the window open.
    window->CloseDevTools(window->GetBrowser());
    // The tools' page closes through the engine, so the window's pointer to them is cleared only
    // some time later.
    QTRY_VERIFY_WITH_TIMEOUT(!window->devToolsWindow(), engineTimeoutMs);
    QCOMPARE(m_windows.windowCount(), 1);
    QVERIFY(!view.closing);
    QVERIFY(!window->GetBrowser()->devToolsPage());
}

void tst_BaseHostWindow::developmentLayoutOpensDevTools()
{
    RecordingProxyView& view = newView();
    Options options;
    options.development.layout = lumet::BaseHostWindow::developmentLayout;
    lumet::BaseHostWindow* window = openWindow(view, options);
    // The tools open as part of starting the browser, without any further call and before the page
    // has loaded.
    QVERIFY(window->devToolsWindow());
    QCOMPARE(m_windows.windowCount(), 2);
}

void tst_BaseHostWindow::placementRestored_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("developmentLayout");
    // A null rectangle means that no placement is taken over, so the window keeps its initial
    // size.
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("maximized");

    // The work area of the X server's one screen.
    const QRect area(0, 0, 1280, 1024);
    const QRect normal(100, 120, 700, 500);
    QTest::newRow("nothing stored: centred") << QByteArray() << false << QRect() << false;
    QTest::newRow("stored") << placementRecord(lumet::WindowPlacement::ShowNormal, normal) << false << normal << false;
    QTest::newRow("stored maximised") << placementRecord(lumet::WindowPlacement::ShowMaximized, normal) << false
                                      << normal << true;
    // The size is kept and the window is pushed back just far enough: 1280 - 700 = 580 from the
    // left, while 200 from the top already fits.
    QTest::newRow("on a screen that is gone")
        << placementRecord(lumet::WindowPlacement::ShowNormal, QRect(3000, 200, 700, 500)) << false
        << QRect(580, 200, 700, 500) << false;
    // Too large in both directions, so the size is cut to the work area and the corner moves to
    // its origin.
    QTest::newRow("larger than the screen")
        << placementRecord(lumet::WindowPlacement::ShowNormal, QRect(-200, -100, 3000, 2000)) << false << area << false;
    QTest::newRow("broken record: centred") << QByteArray("broken") << false << QRect() << false;
    QTest::newRow("development layout: centred")
        << placementRecord(lumet::WindowPlacement::ShowNormal, normal) << true << QRect() << false;
}

void tst_BaseHostWindow::placementRestored()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, developmentLayout);
    QFETCH(QRect, geometry);
    QFETCH(bool, maximized);

    const RegistryStore store;
    const QString key = lumet::BaseHostWindow::placementKeyPath();
    if (!stored.isEmpty())
        store.setValue(key, placementValueName(lumet::BorderlessHostWindow::windowClassName), stored);
    RecordingProxyView& view = newView();
    Options options;
    options.rememberPlacement = true;
    // No row stores this size, so the size alone tells whether a placement was taken over.
    options.initialSize = QSize(640, 480);
    if (developmentLayout)
        options.development.layout = lumet::BaseHostWindow::developmentLayout;
    lumet::BaseHostWindow* window = openWindow(view, options);
    QWidget* native = window->GetWindowHandle();
    QVERIFY(native->isVisible());
    if (geometry.isNull()) {
        QCOMPARE(native->size(), QSize(640, 480));
        // In the development layout the tools take part of the screen and the window stands
        // elsewhere, so there only its size is checked.
        QVERIFY2(
            isCentredOn(native->geometry(), workArea()) || developmentLayout, qPrintable(describe(native->geometry())));
    } else {
        QCOMPARE(native->isMaximized(), maximized);
        // For a maximised window this is the rectangle it would return to, which has to survive
        // beside the maximised state.
        QCOMPARE(native->normalGeometry(), geometry);
        QVERIFY(workArea().contains(native->normalGeometry()));
    }
    // The key is there from the first window on, whether it held a placement or not.
    QCOMPARE(store.keyExists(key), !developmentLayout || !stored.isEmpty());
}

void tst_BaseHostWindow::placementSaved_data()
{
    QTest::addColumn<bool>("maximize");
    QTest::addColumn<bool>("developmentLayout");
    QTest::newRow("normal") << false << false;
    QTest::newRow("maximised") << true << false;
    QTest::newRow("development layout: nothing written") << false << true;
}

void tst_BaseHostWindow::placementSaved()
{
    QFETCH(bool, maximize);
    QFETCH(bool, developmentLayout);

    const QRect moved(60, 70, 720, 540);
    {
        RecordingProxyView& view = newView();
        Options options;
        options.rememberPlacement = true;
        if (developmentLayout)
            options.development.layout = lumet::BaseHostWindow::developmentLayout;
        lumet::BaseHostWindow* window = openWindow(view, options);
        window->GetWindowHandle()->setGeometry(moved);
        // Maximised only after the move, so the record has to hold the rectangle from before and
        // not the one that fills the screen.
        if (maximize)
            window->ToggleMaximize();
        window->CloseWindow(false);
        // A polite close ends later than the call. The record may be read only when the view has
        // been told that the window is closed.
        QTRY_VERIFY_WITH_TIMEOUT(view.closed, engineTimeoutMs);
    }
    const QByteArray record = storedPlacement(lumet::BorderlessHostWindow::windowClassName);
    if (developmentLayout) {
        // The arrangement made for development must not replace the placement a user left behind.
        QVERIFY(record.isEmpty());
        return;
    }
    const std::optional<lumet::WindowPlacement> placement = lumet::WindowPlacement::fromRecord(record);
    QVERIFY(placement);
    QCOMPARE(placement->normalGeometry, moved);
    QCOMPARE(
        placement->showCommand, maximize ? lumet::WindowPlacement::ShowMaximized : lumet::WindowPlacement::ShowNormal);

    // The next window comes back where this one was left.
    RecordingProxyView& view = newView();
    Options options;
    options.rememberPlacement = true;
    lumet::BaseHostWindow* window = openWindow(view, options);
    QCOMPARE(window->GetWindowHandle()->normalGeometry(), moved);
    QCOMPARE(window->GetWindowHandle()->isMaximized(), maximize);
    // The developer tools keep a placement of their own.
    QTRY_VERIFY_WITH_TIMEOUT(view.report.value("ready").toBool(), engineTimeoutMs);
    window->OpenDevTools(window->GetBrowser());
    QVERIFY(window->devToolsWindow());
    window->devToolsWindow()->GetWindowHandle()->setGeometry(QRect(700, 50, 500, 900));
    // A forced close has to save as well, and it does so for both windows: the tools' record is
    // read right after it.
    window->CloseWindow(true);
    const std::optional<lumet::WindowPlacement> tools
        = lumet::WindowPlacement::fromRecord(storedPlacement(lumet::DevtoolsHostWindow::windowClassName));
    QVERIFY(tools);
    QCOMPARE(tools->normalGeometry, QRect(700, 50, 500, 900));
    // Opening, moving and closing the tools must leave the browser window's own record as it was.
    QCOMPARE(lumet::WindowPlacement::fromRecord(storedPlacement(lumet::BorderlessHostWindow::windowClassName))
                 ->normalGeometry,
        moved);
}

void tst_BaseHostWindow::centresAtScaleFactor()
{
    // The child starts this same program with the variable set, so it takes the lower part of the
    // case and starts no further child.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") != QString::fromLatin1(scaleFactor)) {
        // Qt takes its scale factor when the application starts: the scaled case runs in a child of its own.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));
        child.setProcessEnvironment(environment);
        // Both output streams are read as one, so that a failure in the child can be shown in full
        // as this case's message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { scaledTest });
        QVERIFY(child.waitForStarted());
        // The child starts an engine of its own, so it gets four times the usual limit.
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 4 * engineTimeoutMs);
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // The exit code alone is not enough: it is also zero when the case was skipped. The text
        // has to match Qt Test's plain output, spaces included.
        QVERIFY2(output.contains("PASS   : tst_BaseHostWindow::centresAtScaleFactor()"), output.constData());
        return;
    }
    RecordingProxyView& view = newView();
    Options options;
    options.initialSize = QSize(600, 400);
    lumet::BaseHostWindow* window = openWindow(view, options);
    QWidget* native = window->GetWindowHandle();
    QVERIFY(QTest::qWaitForWindowExposed(native));
    QCOMPARE(native->windowHandle()->devicePixelRatio(), 1.5);
    // The window's own pixels: its logical size times the scale.
    const QPixmap pixels = native->screen()->grabWindow(native->winId());
    // 600 x 1.5 = 900 and 400 x 1.5 = 600 device pixels, while the widget still reports its
    // logical 600x400. The centring is then compared in logical units on both sides.
    QCOMPARE(pixels.size(), QSize(900, 600));
    QCOMPARE(native->size(), QSize(600, 400));
    QVERIFY2(isCentredOn(native->geometry(), workArea()), qPrintable(describe(native->geometry())));
}

int main(int argc, char** argv)
{
    // The engine refuses to run its sandbox as root; only this test process (and the engine's children) go without.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Tells the engine where its helper program is. Like the sandbox setting it is read from the
    // environment, so it has to be set before the engine starts.
    qputenv("QTWEBENGINEPROCESS_PATH", ZK_BROWSER_HELPER);
    // The engine gets the arguments the client would give it; the test's own go to the test runner.
    int engineArgc = argc;
    // Copies the null pointer that ends argv as well, so the copy is a complete argument array.
    // Preparing the process and creating the application may then change it without touching the
    // original.
    std::vector<char*> engineArgv(argv, argv + argc + 1);
    lumet::BrowserApplication::prepareProcess(engineArgc, engineArgv.data());
    QApplication application(engineArgc, engineArgv.data());
    // Created after the application and so destroyed before it, since its members belong to
    // windows that need a running application.
    tst_BaseHostWindow test;
    // Gets the original arguments, among them the name of a single case when the scaled child is
    // started.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BaseHostWindow.moc"
