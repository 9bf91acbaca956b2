/*
 * Runs a host window from creation to its end: a native widget, the host view with the browser
 * page inside it, and an optional developer tools window. Setters pass their work to the window's
 * own thread, and news from the page goes on to the proxy view. StartBrowser builds the host view,
 * then the native widget, then the browser. An ordinary close asks the view, closes the tools,
 * then the page, and destroys the widget last, while a forced one skips the asking. Only when
 * widget and browser are both gone does the window manager let go of the window.
 */
#include "lumet/browser/window/base/BaseHostWindow.h"

#include "lumet/browser/BaseHostView.h"
#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/BrowserManager.h"
#include "lumet/browser/IBrowserProxyView.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/MessageLoop.h"
#include "lumet/browser/WindowManager.h"
#include "lumet/browser/window/base/DevtoolsHostWindow.h"
#include "lumet/browser/window/base/WindowPlacement.h"
#include "shared/platform/RegistryStore.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace lumet {

namespace {

// The work areas of the screens, the primary screen's first.
QList<QRect> workAreas()
{
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        areas << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            areas << screen->availableGeometry();
    }
    return areas;
}

}

BaseHostWindow::BaseHostWindow(QWebEngineProfile* profile, const DevelopmentSettings& development)
    : m_profile(profile)
    , m_development(development)
{
}

BaseHostWindow::~BaseHostWindow()
{
    // A window that is deleted without having closed takes its browser along; the profile must outlive the page.
    if (m_devToolsWindow)
        m_devToolsWindow->SetOwnerWindow(nullptr);
    // Dropping this reference need not end the tools at once: another holder may keep them, and
    // the last release only schedules their deletion. That is why the owner is cleared first.
    m_devToolsWindow.reset();
    if (QWebEnginePage* browser = GetBrowser(); browser && browser->devToolsPage())
        browser->setDevToolsPage(nullptr);
    // Deleted by hand and before the native window. Left to QObject's cleanup of children, it
    // would go only after this class's members are gone.
    delete m_hostView;
    delete m_nativeWindow.data();
}

QWidget* BaseHostWindow::GetWindowHandle() const
{
    return m_nativeWindow.data();
}

QWebEnginePage* BaseHostWindow::GetBrowser() const
{
    // Null before the host view is made and again after it is released, so callers have to test
    // it.
    return m_hostView ? m_hostView->GetBrowser() : nullptr;
}

QWebEngineProfile* BaseHostWindow::profile() const
{
    return m_profile.data();
}

void BaseHostWindow::onUiThread(std::function<void()> work)
{
    // On the window's own thread the work is done before this returns. From another thread it is
    // queued with the window as its context, so Qt drops it if the window is deleted first.
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void BaseHostWindow::notifyView(std::function<void(IBrowserProxyView*)> notification)
{
    IBrowserProxyView* view = m_proxyView;
    if (!view)
        return;
    MessageLoop* loop = MessageLoop::Current();
    // Without a loop, or on the loop's own thread, the view is called before this returns, so it
    // may change this window's state in the middle of the caller. Otherwise the posted task holds
    // the window weakly and does not keep it alive.
    if (!loop || loop->RunsTasksOnCurrentThread())
        notification(view);
    else
        loop->PostTask([window = QPointer<BaseHostWindow>(this), view, notification] {
            // The view may have gone (or been replaced) while the task waited.
            if (window && window->m_proxyView == view)
                notification(view);
        });
}

void BaseHostWindow::SetProxyView(IBrowserProxyView* view)
{
    onUiThread([this, view] {
        m_proxyView = view;
        // A view that goes before its window must never be called afterwards.
        if (auto* object = dynamic_cast<QObject*>(view)) {
            // The comparison matters when views are swapped: an older view that dies later must
            // not clear its successor. A view that is not a QObject gives no such notice, so it
            // has to stay alive while it is set here.
            connect(object, &QObject::destroyed, this, [this, view] {
                if (m_proxyView == view)
                    m_proxyView = nullptr;
            });
        }
    });
}

void BaseHostWindow::Show()
{
    onUiThread([this] { ShowWithMode(ShowShow); });
}

void BaseHostWindow::SetVisibleOnCreate(bool visible)
{
    // Read while the native window is being made, so it has an effect only when set before the
    // browser is started.
    onUiThread([this, visible] { m_visibleOnCreate = visible; });
}

void BaseHostWindow::SetAllowPreferredSize(bool allow)
{
    onUiThread([this, allow] { m_allowPreferredSize = allow; });
}

void BaseHostWindow::SetResizable(bool resizable)
{
    // The frame and the fixed size follow this flag only when the native window is made. Changed
    // later, it still decides whether ToggleMaximize acts.
    onUiThread([this, resizable] { m_resizable = resizable; });
}

void BaseHostWindow::SetUsePageTitle(bool usePageTitle)
{
    onUiThread([this, usePageTitle] { m_usePageTitle = usePageTitle; });
}

void BaseHostWindow::ShowIfHidden()
{
    onUiThread([this] {
        // Both ShowWithMode and a restored placement set m_shown, so a window that was already put
        // up is left as it is.
        if (!m_shown)
            ShowWithMode(ShowShow);
    });
}

void BaseHostWindow::SetIcon(const QIcon& icon)
{
    onUiThread([this, icon] {
        m_icon = icon;
        if (m_nativeWindow)
            m_nativeWindow->setWindowIcon(icon);
    });
}

void BaseHostWindow::SetPreferredSize(int width, int height)
{
    onUiThread([this, width, height] {
        const QSize size(width, height);
        // A placement restored from the last session wins over the size the page prefers. An
        // unchanged size is ignored so that the window does not jump back to the centre.
        if (!m_allowPreferredSize || size == m_initialSize || m_placementRestored)
            return;
        m_initialSize = size;
        // Without a native window the size is only kept, and createNativeWindow applies it.
        if (m_nativeWindow)
            CenterOnMonitor(size);
        // Centring has just moved the window, so the side by side layout with the tools is made
        // again.
        if (inDevelopmentLayout())
            ShowDevTools();
    });
}

void BaseHostWindow::SetInitialSize(int width, int height)
{
    // Used when the native window is made; a window that exists already is not resized.
    onUiThread([this, width, height] { m_initialSize = QSize(width, height); });
}

void BaseHostWindow::SetMinimumSize(int width, int height)
{
    onUiThread([this, width, height] {
        m_minimumSize = QSize(width, height);
        if (m_nativeWindow)
            applyMinimumSize();
    });
}

void BaseHostWindow::SetTitle(std::string title)
{
    onUiThread([this, title] {
        m_title = QString::fromStdString(title);
        if (m_nativeWindow)
            m_nativeWindow->setWindowTitle(m_title);
    });
}

void BaseHostWindow::SendWebChannelMessage(std::string json)
{
    onUiThread([this, json = std::move(json)] {
        // A message is dropped, not kept for later, when there is no host view.
        if (m_hostView)
            m_hostView->SendWebChannelMessage(json);
    });
}

void BaseHostWindow::SetUrl(std::string url)
{
    onUiThread([this, url] {
        m_url = QUrl(QString::fromStdString(url));
        // A browser that exists already goes there.
        if (QWebEnginePage* browser = GetBrowser())
            browser->load(m_url);
    });
}

void BaseHostWindow::Close()
{
    onUiThread([this] { CloseWindow(false); });
}

void BaseHostWindow::SetRememberPlacement(bool remember)
{
    onUiThread([this, remember] { m_rememberPlacement = remember; });
}

void BaseHostWindow::ToggleMaximize()
{
    onUiThread([this] {
        if (!m_nativeWindow || !m_resizable)
            return;
        ShowWithMode(m_nativeWindow->isMaximized() ? ShowRestore : ShowMaximize);
    });
}

void BaseHostWindow::Minimize()
{
    onUiThread([this] { ShowWithMode(ShowMinimize); });
}

void BaseHostWindow::CreateBrowser(ILumetBrowserSettings* settings)
{
    // The alpha of the colour is the engine's business; the window paints opaque.
    const QColor background = settings ? QColor::fromRgb(QRgb(settings->GetBackgroundColor())) : QColor();
    StartBrowser(BrowserManager::Instance().GetWindowManager(), background);
}

void BaseHostWindow::StartBrowser(WindowManager* windowManager, const QColor& background)
{
    onUiThread([this, windowManager, background] {
        // A window starts once: m_nativeWindowDestroyed keeps one that has closed from being
        // started again.
        if (m_nativeWindow || m_nativeWindowDestroyed || !m_profile)
            return;
        m_windowManager = windowManager;
        // Stored before the native window is made, because createNativeWindow paints with it.
        m_background = background;
        CreateHostView();
        CreateWindowAndBrowser(background);
    });
}

void BaseHostWindow::CreateHostView()
{
    delete m_hostView;
    // A development address takes the place of the one given to SetUrl.
    const QUrl start = m_development.url.isEmpty() ? m_url : QUrl(m_development.url);
    m_hostView = new BaseHostView(m_profile, m_development, start, this);
    // All signals are connected before CreateBrowser runs, so nothing the browser reports while it
    // is being made is lost.
    connect(m_hostView, &BaseHostView::browserCreated, this, &BaseHostWindow::OnBrowserCreated);
    connect(m_hostView, &BaseHostView::browserClosing, this, &BaseHostWindow::OnBrowserClosing);
    connect(m_hostView, &BaseHostView::browserClosed, this, &BaseHostWindow::OnBrowserClosed);
    connect(m_hostView, &BaseHostView::loadStarted, this, &BaseHostWindow::OnLoadStart);
    connect(m_hostView, &BaseHostView::loadEnded, this, &BaseHostWindow::OnLoadEnd);
    connect(m_hostView, &BaseHostView::loadingStateChanged, this, &BaseHostWindow::OnLoadingStateChange);
    connect(m_hostView, &BaseHostView::titleChanged, this, &BaseHostWindow::OnTitleChange);
    connect(m_hostView, &BaseHostView::consoleMessage, this, &BaseHostWindow::OnConsoleMessage);
    connect(m_hostView, &BaseHostView::webChannelMessage, this, &BaseHostWindow::OnWebChannelMessage);
    connect(m_hostView, &BaseHostView::draggableRegionsChanged, this, &BaseHostWindow::OnDraggableRegionsChanged);
    connect(m_hostView, &BaseHostView::devToolsRequested, this, &BaseHostWindow::OpenDevTools);
    connect(m_hostView, &BaseHostView::devToolsCloseRequested, this, &BaseHostWindow::CloseDevTools);
    connect(m_hostView, &BaseHostView::pageCloseRequested, this, [this] { CloseWindow(false); });
}

void BaseHostWindow::CreateWindowAndBrowser(const QColor& background)
{
    QWidget* window = CreateNativeWindow();
    if (!window)
        return;
    m_hostView->CreateBrowser(window, window->rect(), background);
    // The browser's widget can be watched only after CreateBrowser has made it.
    watchBrowser();
}

QWidget* BaseHostWindow::CreateNativeWindow()
{
    Qt::WindowFlags flags = Qt::Window;
    // CustomizeWindowHint turns off the default title bar buttons, so the listed hints are all
    // that remain and there is no maximise button.
    if (!m_resizable)
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint;
    QWidget* window = createNativeWindow(flags);
    // The size is frozen only now, after the initial size or a restored placement has been
    // applied.
    if (window && !m_resizable)
        window->setFixedSize(window->size());
    return window;
}

QWidget* BaseHostWindow::createNativeWindow(Qt::WindowFlags flags)
{
    auto* window = new QWidget(nullptr, flags);
    // destroyNativeWindow deletes the widget itself, after the browser is released. If Qt deleted
    // it on close, that order would be lost.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setObjectName(GetWindowClassName());
    window->setWindowTitle(m_title);
    if (!m_icon.isNull())
        window->setWindowIcon(m_icon);
    // An invalid colour, as the tools window gets, leaves the default palette in place.
    if (m_background.isValid()) {
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, m_background);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
    }
    window->resize(m_initialSize);
    window->installEventFilter(this);
    // Set before the calls below, since ShowWithMode and CenterOnMonitor do nothing while it is
    // null.
    m_nativeWindow = window;
    applyMinimumSize();
    if (m_visibleOnCreate)
        ShowWithMode(ShowShow);
    // Showing may have restored a saved placement, which centring would overwrite.
    if (!m_placementRestored)
        CenterOnMonitor(m_initialSize);
    return window;
}

void BaseHostWindow::watchBrowser()
{
    if (QWidget* browser = m_hostView ? m_hostView->GetBrowserWindowHandle() : nullptr)
        watchBrowserSurface(browser);
}

void BaseHostWindow::watchBrowserSurface(QObject* object)
{
    // The engine puts its drawing surface into the view as a child widget, possibly long after the view was made.
    object->installEventFilter(this);
    // The tree may already be several widgets deep. Installing the filter again on a widget that
    // has it does not make it run twice, so overlapping walks do no harm.
    for (QObject* child : object->children()) {
        if (child->isWidgetType())
            watchBrowserSurface(child);
    }
}

bool BaseHostWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The page fills the whole client area from 0,0, so page and window coordinates agree.
    if (watched == m_nativeWindow && event->type() == QEvent::Resize && m_hostView)
        m_hostView->SetBrowserBounds(0, 0, m_nativeWindow->width(), m_nativeWindow->height());
    // The window's focus is the page's.
    if (watched == m_nativeWindow && event->type() == QEvent::WindowActivate && m_hostView)
        m_hostView->SetBrowserFocus(true);
    if (watched == m_nativeWindow && event->type() == QEvent::Close) {
        // A held close leaves the window open because the view took the request, the tools are
        // still closing or the page is being asked. In the last two cases OnDevToolsClosed or
        // OnBrowserClosed carries it on.
        if (HandleCloseRequest()) {
            event->ignore();
            return true;
        }
        // The native window goes, once its close event is over.
        QMetaObject::invokeMethod(this, &BaseHostWindow::destroyNativeWindow, Qt::QueuedConnection);
        return false;
    }
    if (event->type() == QEvent::ChildAdded && watched != m_nativeWindow) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // The child may still be under construction, when a cast to its real class could fail;
        // isWidgetType is answered by QObject itself.
        if (child->isWidgetType())
            watchBrowserSurface(child);
    }
    return handleNonClientMouse(watched, event);
}

// Turns mouse events over the frame into moves, resizes and cursor changes of the window.
// Returning true swallows the event, so the page does not see it.
bool BaseHostWindow::handleNonClientMouse(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseMove)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // mapTo below needs an ancestor of the widget, so widgets outside this window are turned away
    // first.
    if (!widget || !m_nativeWindow || (widget != m_nativeWindow && !m_nativeWindow->isAncestorOf(widget)))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // After a left press on the caption, the left release is swallowed too, while a right release
    // in between still reaches the page. Without this the page would see a release with no press.
    if (type == QEvent::MouseButtonRelease) {
        // The release of a press that the frame took is the frame's too.
        const bool framePress = m_framePress && mouse->button() == Qt::LeftButton;
        if (framePress)
            m_framePress = false;
        return framePress;
    }
    const HitArea area = hitTest(widget->mapTo(m_nativeWindow, mouse->pos()));
    if (type == QEvent::MouseMove) {
        // With a button held, the move may belong to a drag that began in the page, such as a text
        // selection, and must go on undisturbed.
        if (mouse->buttons() != Qt::NoButton)
            return false;
        return showFrameCursor(widget, area);
    }
    if (area == HitArea::Client || mouse->button() != Qt::LeftButton)
        return false;
    // A press on the frame belongs to the window, never to the page.
    m_framePress = true;
    // The press was already marked as the frame's, so the release that follows a double click is
    // swallowed as well.
    if (type == QEvent::MouseButtonDblClick) {
        if (area == HitArea::Caption)
            ToggleMaximize();
        return true;
    }
    // Without a window handle no move or resize starts, but the press is still kept from the page.
    if (QWindow* handle = m_nativeWindow->windowHandle()) {
        if (area == HitArea::Caption)
            handle->startSystemMove();
        else
            handle->startSystemResize(edgesOf(area));
    }
    return true;
}

bool BaseHostWindow::showFrameCursor(QWidget* widget, HitArea area)
{
    if (area == HitArea::Client) {
        // Back on the page: the cursor it had, which the engine does not send again while it is unchanged.
        if (m_frameCursorWidget)
            m_frameCursorWidget->setCursor(m_pageCursor);
        m_frameCursorWidget = nullptr;
        return false;
    }
    // The page's cursor is saved only on entering the frame. Saved at every move, it would be
    // overwritten by the frame's own cursor. Passing straight to another widget first gives the
    // old one its cursor back.
    if (m_frameCursorWidget != widget) {
        if (m_frameCursorWidget)
            m_frameCursorWidget->setCursor(m_pageCursor);
        m_pageCursor = widget->cursor();
        m_frameCursorWidget = widget;
    }
    widget->setCursor(cursorShapeOf(area));
    // Like the desktop's frame, the window keeps the page from seeing the pointer over its frame.
    return true;
}

BaseHostWindow::HitArea BaseHostWindow::hitTest(const QPoint& point) const
{
    // This test yields only Caption or Client, so on its own it starts moves but no resizes.
    return m_draggableRegion.contains(point) ? HitArea::Caption : HitArea::Client;
}

Qt::Edges BaseHostWindow::edgesOf(HitArea area)
{
    // There is no default case, so a compiler can warn about an area that is added but not
    // handled. Caption and Client give no edges.
    switch (area) {
    case HitArea::Left:
        return Qt::LeftEdge;
    case HitArea::Right:
        return Qt::RightEdge;
    case HitArea::Top:
        return Qt::TopEdge;
    case HitArea::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case HitArea::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case HitArea::Bottom:
        return Qt::BottomEdge;
    case HitArea::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case HitArea::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    case HitArea::Client:
    case HitArea::Caption:
        break;
    }
    return {};
}

Qt::CursorShape BaseHostWindow::cursorShapeOf(HitArea area)
{
    switch (area) {
    case HitArea::Left:
    case HitArea::Right:
        return Qt::SizeHorCursor;
    case HitArea::Top:
    case HitArea::Bottom:
        return Qt::SizeVerCursor;
    // The two diagonal shapes differ in slope: this one runs from top left to bottom right.
    case HitArea::TopLeft:
    case HitArea::BottomRight:
        return Qt::SizeFDiagCursor;
    case HitArea::TopRight:
    case HitArea::BottomLeft:
        return Qt::SizeBDiagCursor;
    case HitArea::Client:
    case HitArea::Caption:
        break;
    }
    return Qt::ArrowCursor;
}

QRegion BaseHostWindow::draggableRegionOf(const DraggableRegions& regions)
{
    QRegion region;
    // Order matters, as a later entry overrides an earlier one. A draggable bar 800 wide and 40
    // high at 0,0 followed by a non-draggable 40 by 40 button at 760,0 leaves the first 760 pixels
    // draggable. In the opposite order the button would drag the window.
    for (const DraggableRegion& entry : regions)
        region = entry.draggable ? region.united(entry.bounds) : region.subtracted(entry.bounds);
    return region;
}

void BaseHostWindow::OnDraggableRegionsChanged(const DraggableRegions& regions)
{
    // Each list replaces the former region as a whole, so an empty list leaves nothing draggable.
    m_draggableRegion = draggableRegionOf(regions);
}

void BaseHostWindow::Hide()
{
    if (m_nativeWindow)
        m_nativeWindow->hide();
}

void BaseHostWindow::ShowWithMode(int mode)
{
    if (!m_nativeWindow)
        return;
    // A saved placement takes the place of the requested mode and has already shown the window.
    // Once it is restored, later calls follow their mode.
    if (!m_placementRestored && RestorePlacement())
        return;
    switch (mode) {
    case ShowRestore:
        m_nativeWindow->showNormal();
        break;
    case ShowMinimize:
        m_nativeWindow->showMinimized();
        break;
    case ShowMaximize:
        m_nativeWindow->showMaximized();
        break;
    default:
        if (m_nativeWindow->isVisible() && !m_nativeWindow->isMaximized())
            return;
        m_nativeWindow->show();
        break;
    }
    m_shown = true;
}

bool BaseHostWindow::inDevelopmentLayout() const
{
    return m_development.layout == developmentLayout;
}

QString BaseHostWindow::placementKeyPath()
{
    return BrowserApplication::mainAppKeyPath() + QLatin1Char('\\') + placementKey;
}

// True means the window has been both placed and shown, so the caller must not show it again. On
// false the window is untouched.
bool BaseHostWindow::RestorePlacement()
{
    if (!m_rememberPlacement || inDevelopmentLayout() || !m_nativeWindow)
        return false;
    const RegistryStore store;
    const QString key = placementKeyPath();
    if (!store.keyExists(key)) {
        store.createKey(key);
        return false;
    }
    // The value's name ends in the window class name, so each class keeps its own placement. A
    // record that cannot be parsed counts as none.
    const std::optional<WindowPlacement> placement
        = WindowPlacement::fromRecord(store.value(key, placementValuePrefix + GetWindowClassName()).toByteArray());
    if (!placement)
        return false;
    // The screens may have changed since: the window comes back whole on one that exists.
    m_nativeWindow->setGeometry(WindowPlacement::fitToScreens(placement->normalGeometry, workAreas()));
    // The normal geometry was set first, so a window that comes up maximised or minimised has it
    // to return to.
    switch (placement->showCommand) {
    case WindowPlacement::ShowMaximized:
        m_nativeWindow->showMaximized();
        break;
    case WindowPlacement::ShowMinimized:
        m_nativeWindow->showMinimized();
        break;
    case WindowPlacement::ShowNormal:
        m_nativeWindow->show();
        break;
    }
    // From here on neither a preferred size nor the centring at creation moves the window.
    m_placementRestored = true;
    m_shown = true;
    return true;
}

void BaseHostWindow::SavePlacement()
{
    if (!m_rememberPlacement || inDevelopmentLayout() || !m_nativeWindow)
        return;
    WindowPlacement placement;
    // Minimised is tested first because a window minimised from the maximised state can carry both
    // states.
    if (m_nativeWindow->isMinimized())
        placement.showCommand = WindowPlacement::ShowMinimized;
    else if (m_nativeWindow->isMaximized())
        placement.showCommand = WindowPlacement::ShowMaximized;
    // The geometry outside the maximised or minimised state is what gets saved. Where Qt has none,
    // the current one stands in.
    placement.normalGeometry = m_nativeWindow->normalGeometry();
    if (placement.normalGeometry.isEmpty())
        placement.normalGeometry = m_nativeWindow->geometry();
    RegistryStore().setValue(placementKeyPath(), placementValuePrefix + GetWindowClassName(), placement.toRecord());
}

void BaseHostWindow::CenterOnMonitor(const QSize& size)
{
    QScreen* screen = m_nativeWindow ? m_nativeWindow->screen() : nullptr;
    if (!screen)
        return;
    // Sizes are logical pixels; Qt's scaling gives them the screen's device pixels.
    const QRect area = screen->availableGeometry();
    // On a work area of 1920 by 1040 at 0,0, a size of 1000 by 700 goes to x = 960 - 500 = 460 and
    // y = 520 - 350 = 170. A size larger than the area sticks out evenly on both sides.
    m_nativeWindow->setGeometry(area.left() + area.width() / 2 - size.width() / 2,
        area.top() + area.height() / 2 - size.height() / 2,
        size.width(),
        size.height());
}

void BaseHostWindow::OnBrowserCreated()
{
    if (inDevelopmentLayout())
        ShowDevTools();
    notifyView([](IBrowserProxyView* view) { view->OnBrowserCreated(); });
}

void BaseHostWindow::OnTitleChange(const std::string& title)
{
    // With page titles off, the title from SetTitle stays whatever the page reports.
    if (!m_usePageTitle)
        return;
    m_title = QString::fromStdString(title);
    if (m_nativeWindow)
        m_nativeWindow->setWindowTitle(m_title);
}

void BaseHostWindow::OnLoadingStateChange(bool isLoading, bool canGoBack, bool canGoForward)
{
    notifyView([isLoading, canGoBack, canGoForward](
                   IBrowserProxyView* view) { view->OnLoadingStateChanged(isLoading, canGoBack, canGoForward); });
}

void BaseHostWindow::OnLoadStart()
{
    notifyView([](IBrowserProxyView* view) { view->OnLoadStart(); });
}

void BaseHostWindow::OnLoadEnd(int httpStatusCode)
{
    notifyView([httpStatusCode](IBrowserProxyView* view) { view->OnLoadEnd(httpStatusCode); });
}

void BaseHostWindow::OnWebChannelMessage(const std::string& json)
{
    // The text is captured by copy, as the task may run after the signal's reference is gone.
    notifyView([json](IBrowserProxyView* view) { view->OnWebChannelMessage(json); });
}

void BaseHostWindow::OnConsoleMessage(int level, const std::string& message, const std::string& source, int line)
{
    // The view takes these values in another order: message, level, line, source.
    notifyView([level, message, source, line](
                   IBrowserProxyView* view) { view->OnConsoleMessage(message, level, line, source); });
}

void BaseHostWindow::OpenDevTools(QWebEnginePage* browser)
{
    // One tools window at a time: a request while one is open does nothing.
    if (m_devToolsWindow || !browser || !m_profile)
        return;
    QSharedPointer<DevtoolsHostWindow> window(
        new DevtoolsHostWindow(m_profile, m_development, m_rememberPlacement), &QObject::deleteLater);
    // Stored before the start, so a request that arrives during it finds the window and opens no
    // second one. The inspected page and the owner are also set before its browser is built.
    m_devToolsWindow = window;
    window->SetInspectedBrowser(browser);
    window->SetOwnerWindow(this);
    window->StartBrowser(m_windowManager, QColor());
}

void BaseHostWindow::ShowDevTools()
{
    if (!m_devToolsWindow && GetBrowser())
        OpenDevTools(GetBrowser());
    QWidget* tools = m_devToolsWindow ? m_devToolsWindow->GetWindowHandle() : nullptr;
    if (!tools || !m_nativeWindow)
        return;
    // The layout uses the screen under the pointer, and the primary one when the pointer is on
    // none.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const int width = area.width();
    // The tools take the right half. For a width of 1921 they start at 960 and are 961 wide, so
    // rounding leaves no gap.
    tools->setGeometry(area.left() + width / 2, area.top(), width - width / 2, area.height());
    // The window is centred in the left half but kept from crossing the left edge. On a 1920 wide
    // area at 0, a window 1000 wide would start at 480 - 500 = -20 and is put at 0.
    m_nativeWindow->move(std::max(area.left(), area.left() + width / 4 - m_nativeWindow->width() / 2),
        area.top() + area.height() / 2 - m_nativeWindow->height() / 2);
}

void BaseHostWindow::CloseDevTools(QWebEnginePage*)
{
    if (m_devToolsWindow)
        m_devToolsWindow->CloseWindow(false);
}

void BaseHostWindow::OnDevToolsClosed()
{
    // Clearing the pointer also lets OpenDevTools make a new window the next time.
    m_devToolsWindow.reset();
    // A close of this window waited for the tools; it goes on without asking the user again. (A forced close
    // that takes the tools along goes on by itself.)
    if (m_closeRequested && !m_browserClosing)
        TryCloseBrowser();
}

// Does nothing in this class; OpenDevTools calls it on the tools window.
void BaseHostWindow::SetOwnerWindow(BaseHostWindow*)
{
}

void BaseHostWindow::SetInspectedBrowser(QWebEnginePage*)
{
}

QString BaseHostWindow::GetWindowClassName() const
{
    // The name is part of the registry value for the placement, so changing it loses the saved
    // positions.
    return windowClassName;
}

void BaseHostWindow::CloseWindow(bool force)
{
    if (!m_nativeWindow)
        return;
    SavePlacement();
    // A forced close asks neither the view nor the page and destroys the widget before returning,
    // so it must be called on the window's thread.
    if (force) {
        m_closeRequested = true;
        destroyNativeWindow();
        return;
    }
    // An ordinary close comes back through eventFilter as a close event. The widget is the
    // context, so the queued call is dropped if the widget goes first.
    QMetaObject::invokeMethod(m_nativeWindow.data(), &QWidget::close, Qt::QueuedConnection);
}

// Returns true when the close has to wait and false when the native window may go now.
bool BaseHostWindow::HandleCloseRequest()
{
    if (!GetBrowser())
        return false;
    if (m_proxyView && m_proxyView->RequestClose())
        return true;
    // Marks that the view has let the close through, so OnDevToolsClosed can go on without asking
    // it again.
    m_closeRequested = true;
    if (m_devToolsWindow) {
        m_devToolsWindow->CloseWindow(false);
        return true;
    }
    return TryCloseBrowser();
}

bool BaseHostWindow::TryCloseBrowser()
{
    // The page's beforeunload may refuse; when the page goes, the host view says so and the window follows.
    return m_hostView && m_hostView->TryCloseBrowser(!pageMayRefuseClose());
}

void BaseHostWindow::OnBrowserClosing()
{
    // The view hears of the closing once, whether the page began it or releaseBrowser did.
    if (m_browserClosing)
        return;
    m_browserClosing = true;
    notifyView([](IBrowserProxyView* view) { view->OnBrowserClosing(); });
}

void BaseHostWindow::OnBrowserClosed()
{
    // The host view is the sender: it goes once its signal is over.
    if (m_hostView) {
        m_hostView->disconnect(this);
        m_hostView->deleteLater();
        m_hostView = nullptr;
    }
    m_browserClosed = true;
    // Queued because this runs inside the host view's signal. destroyNativeWindow then finds no
    // host view and only has the widget left to remove.
    if (m_nativeWindow)
        QMetaObject::invokeMethod(this, &BaseHostWindow::destroyNativeWindow, Qt::QueuedConnection);
    else
        CompleteClose();
}

void BaseHostWindow::releaseBrowser()
{
    if (m_hostView && GetBrowser()) {
        // The tools go before the page they inspect.
        const bool closingNews = !m_browserClosing;
        // Set before the tools close, so that OnDevToolsClosed does not start an ordinary close of
        // the page in the middle of this one. The old value is kept to decide whether the view
        // still needs the news.
        m_browserClosing = true;
        // The local pointer keeps the tools alive through the call, during which OnDevToolsClosed
        // may reset the member.
        if (QSharedPointer<DevtoolsHostWindow> tools = m_devToolsWindow)
            tools->CloseWindow(true);
        if (closingNews)
            notifyView([](IBrowserProxyView* view) { view->OnBrowserClosing(); });
        // The last point at which the page still exists and can be used.
        beforeBrowserReleased();
        if (GetBrowser()->devToolsPage())
            GetBrowser()->setDevToolsPage(nullptr);
    }
    if (m_hostView) {
        // Disconnected first, or a closed signal during the deletion would reach OnBrowserClosed,
        // which would schedule the same object for deletion again.
        m_hostView->disconnect(this);
        // Deleting the host view closes its browser: the widget, then the page.
        delete m_hostView;
        m_hostView = nullptr;
    }
    m_browserClosed = true;
}

void BaseHostWindow::destroyNativeWindow()
{
    // A queued call may arrive after a forced close has done the work; it finds no widget and ends
    // here.
    if (!m_nativeWindow)
        return;
    // The placement can be read only while the widget exists, and the browser inside it has to go
    // before the widget is deleted.
    SavePlacement();
    releaseBrowser();
    QWidget* window = m_nativeWindow.data();
    // Cleared before the deletion, so a call that comes back meanwhile sees no window and does not
    // delete it twice.
    m_nativeWindow = nullptr;
    window->removeEventFilter(this);
    delete window;
    m_nativeWindowDestroyed = true;
    CompleteClose();
}

void BaseHostWindow::CompleteClose()
{
    // Widget and browser may finish in either order: whichever is first returns here, and the
    // second completes the close.
    if (!m_nativeWindowDestroyed || !m_browserClosed)
        return;
    notifyView([](IBrowserProxyView* view) { view->OnBrowserClosed(); });
    m_proxyView = nullptr;
    // Comes last because it can drop the final reference to this window, and the manager may then
    // report that none is left.
    if (m_windowManager)
        m_windowManager->RemoveBrowserWindow(this);
}

}

#include "moc_BaseHostWindow.cpp"
