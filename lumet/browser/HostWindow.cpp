/*
 * Drives one top-level window holding a web page and relays the page's events to a proxy view. The
 * window operations pass their work to onUiThread, so settings, browser and window are changed on
 * the thread this object lives in. Values set before CreateBrowser are mostly stored and applied
 * at creation; later ones act on the live window. Events go from BaseHostView's signals through
 * notifyView to the proxy view. Closing, whether by the user or by Close, ends in CloseWindow,
 * which notifies the view, destroys browser and window and then leaves the window manager.
 */
#include "lumet/browser/HostWindow.h"

#include "lumet/browser/BaseHostView.h"
#include "lumet/browser/BrowserManager.h"
#include "lumet/browser/IBrowserProxyView.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/MessageLoop.h"
#include "lumet/browser/WindowManager.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QPalette>
#include <QResizeEvent>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace lumet {

namespace {

// The window itself, which asks its host before it lets the user close it and keeps the browser filling it.
class HostFrame : public QWidget
{
public:
    HostFrame(std::function<bool()> closeRequested, std::function<void()> closed)
        : m_closeRequested(std::move(closeRequested))
        , m_closed(std::move(closed))
    {
    }

    // Set by destroyBrowser just before deletion, so that a close event from then on neither asks
    // the view nor schedules another teardown.
    bool m_forced = false;
    // Guarded because the browser is deleted ahead of the frame: a resize in between finds null
    // instead of a dangling pointer.
    QPointer<BaseHostView> m_hostView;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // A true answer means the view handles the close itself. Ignoring the event makes
        // QWidget::close() return false, which CloseWindow(false) takes as a refusal.
        if (!m_forced && m_closeRequested()) {
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
        if (!m_forced)
            m_closed();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_hostView)
            m_hostView->SetBrowserBounds(0, 0, width(), height());
    }

private:
    std::function<bool()> m_closeRequested;
    std::function<void()> m_closed;
};

}

HostWindow::HostWindow(WindowManager* windowManager, QWebEngineProfile* profile)
    : m_windowManager(windowManager)
    , m_profile(profile)
{
}

HostWindow::~HostWindow()
{
    destroyBrowser();
}

// Queued work runs later, so it must capture its arguments by value. Qt drops it if this object is
// destroyed first. A call made on the UI thread runs at once and can overtake work queued earlier
// from another thread.
void HostWindow::onUiThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void HostWindow::notifyView(std::function<void(IBrowserProxyView*)> notification)
{
    if (!m_proxyView)
        return;
    MessageLoop* loop = MessageLoop::Current();
    if (!loop || loop->RunsTasksOnCurrentThread()) {
        notification(m_proxyView);
        return;
    }
    // The task may run after the window has died or let go of its view, so both are checked again
    // then, and the view pointer is read afresh rather than captured.
    QPointer<HostWindow> self(this);
    loop->PostTask([self, notification] {
        if (self && self->m_proxyView)
            notification(self->m_proxyView);
    });
}

// The view is not owned: it must outlive its use here, which ends when it is replaced, set to null
// or cleared by CloseWindow.
void HostWindow::SetProxyView(IBrowserProxyView* view)
{
    onUiThread([this, view] { m_proxyView = view; });
}

// Without a window nothing happens and m_shown stays false, so a later ShowIfHidden still works.
void HostWindow::Show()
{
    onUiThread([this] {
        if (!m_view)
            return;
        m_shown = true;
        m_view->show();
    });
}

void HostWindow::SetVisibleOnCreate(bool visible)
{
    onUiThread([this, visible] { m_visibleOnCreate = visible; });
}

void HostWindow::SetAllowPreferredSize(bool allow)
{
    onUiThread([this, allow] { m_allowPreferredSize = allow; });
}

void HostWindow::SetResizable(bool resizable)
{
    onUiThread([this, resizable] {
        m_resizable = resizable;
        if (m_view && !resizable)
            m_view->setFixedSize(m_view->size());
    });
}

void HostWindow::SetUsePageTitle(bool usePageTitle)
{
    onUiThread([this, usePageTitle] { m_usePageTitle = usePageTitle; });
}

// m_shown records that Show once took effect, not what is visible now: a window minimised since
// then still counts as shown.
void HostWindow::ShowIfHidden()
{
    onUiThread([this] {
        if (!m_shown)
            Show();
    });
}

void HostWindow::SetIcon(const QIcon& icon)
{
    onUiThread([this, icon] {
        if (m_view)
            m_view->setWindowIcon(icon);
    });
}

// Needs an existing window and a prior SetAllowPreferredSize(true); otherwise the size is dropped,
// not kept for later.
void HostWindow::SetPreferredSize(int width, int height)
{
    onUiThread([this, width, height] {
        if (m_view && m_allowPreferredSize)
            m_view->resize(width, height);
    });
}

// Read only when CreateBrowser builds the window; a later call does not resize it.
void HostWindow::SetInitialSize(int width, int height)
{
    onUiThread([this, width, height] { m_initialSize = QSize(width, height); });
}

void HostWindow::SetMinimumSize(int width, int height)
{
    onUiThread([this, width, height] {
        m_minimumSize = QSize(width, height);
        if (m_view)
            m_view->setMinimumSize(m_minimumSize);
    });
}

void HostWindow::SetTitle(std::string title)
{
    onUiThread([this, title] {
        m_title = QString::fromStdString(title);
        if (m_view)
            m_view->setWindowTitle(m_title);
    });
}

void HostWindow::SendWebChannelMessage(std::string json)
{
    onUiThread([this, json] {
        if (m_hostView)
            m_hostView->SendWebChannelMessage(json);
    });
}

// Before the browser exists the address is just kept as the start page; afterwards it is also
// loaded immediately.
void HostWindow::SetUrl(std::string url)
{
    onUiThread([this, url] {
        m_url = QUrl(QString::fromStdString(url));
        if (m_hostView && m_hostView->GetBrowser())
            m_hostView->GetBrowser()->load(m_url);
    });
}

void HostWindow::Close()
{
    onUiThread([this] { CloseWindow(false); });
}

void HostWindow::SetRememberPlacement(bool remember)
{
    onUiThread([this, remember] { m_rememberPlacement = remember; });
}

void HostWindow::ToggleMaximize()
{
    onUiThread([this] {
        if (!m_view || !m_resizable)
            return;
        if (m_view->isMaximized())
            m_view->showNormal();
        else
            m_view->showMaximized();
    });
}

void HostWindow::Minimize()
{
    onUiThread([this] {
        if (m_view)
            m_view->showMinimized();
    });
}

void HostWindow::CreateBrowser(ILumetBrowserSettings* settings)
{
    // Read on the caller's thread, so the settings pointer is not needed once this call returns.
    // The int is taken as ARGB: 0 gives a valid, fully transparent colour, while null settings
    // give an invalid one that leaves the palette alone.
    const QColor background = settings ? QColor::fromRgba(QRgb(settings->GetBackgroundColor())) : QColor();
    onUiThread([this, background] {
        // A window gets one browser in its life: a second call, a call after closing or one after
        // the profile is gone does nothing.
        if (m_view || m_closed || !m_profile)
            return;
        auto* frame = new HostFrame([this] { return m_proxyView && m_proxyView->RequestClose(); },
            // A window the user closed is gone for good; it is taken down once the close event is over.
            [this] {
                // Queued because tearing down here would delete the frame inside its own
                // closeEvent. After a polite CloseWindow the queued call finds m_closed set, or is
                // dropped with this object.
                QMetaObject::invokeMethod(
                    this, [this] { CloseWindow(true); }, Qt::QueuedConnection);
            });
        frame->setAttribute(Qt::WA_DeleteOnClose, false);
        m_view = frame;
        m_view->resize(m_initialSize);
        // The minimum wins over the initial size: 400 x 300 with a minimum of 640 x 480 opens at
        // 640 x 480.
        m_view->setMinimumSize(m_minimumSize);
        m_view->setWindowTitle(m_title);
        if (background.isValid()) {
            QPalette palette = frame->palette();
            palette.setColor(QPalette::Window, background);
            frame->setPalette(palette);
        }
        connect(frame, &QObject::destroyed, this, [this] { m_view = nullptr; });

        const DevelopmentSettings& development = BrowserManager::Instance().developmentSettings();
        // A development address replaces only the start page; a later SetUrl still loads its own.
        const QUrl startUrl = development.url.isEmpty() ? m_url : QUrl(development.url);
        m_hostView = new BaseHostView(m_profile, development, startUrl, this);
        frame->m_hostView = m_hostView;
        connect(m_hostView, &BaseHostView::titleChanged, this, [this](const std::string& title) {
            if (m_usePageTitle && m_view)
                m_view->setWindowTitle(QString::fromStdString(title));
        });
        connect(m_hostView, &BaseHostView::loadStarted, this, [this] {
            notifyView([](IBrowserProxyView* proxy) { proxy->OnLoadStart(); });
        });
        connect(m_hostView, &BaseHostView::loadEnded, this, [this](int status) {
            notifyView([status](IBrowserProxyView* proxy) { proxy->OnLoadEnd(status); });
        });
        connect(m_hostView,
            &BaseHostView::loadingStateChanged,
            this,
            [this](bool isLoading, bool canGoBack, bool canGoForward) {
                notifyView([=](IBrowserProxyView* proxy) {
                    proxy->OnLoadingStateChanged(isLoading, canGoBack, canGoForward);
                });
            });
        connect(m_hostView,
            &BaseHostView::consoleMessage,
            this,
            [this](int level, const std::string& message, const std::string& source, int line) {
                // The signal and the view order these arguments differently, so keep the names
                // matched when changing either.
                notifyView([=](IBrowserProxyView* proxy) { proxy->OnConsoleMessage(message, level, line, source); });
            });
        connect(m_hostView, &BaseHostView::webChannelMessage, this, [this](const std::string& json) {
            notifyView([json](IBrowserProxyView* proxy) { proxy->OnWebChannelMessage(json); });
        });
        connect(m_hostView, &BaseHostView::browserCreated, this, [this] {
            notifyView([](IBrowserProxyView* proxy) { proxy->OnBrowserCreated(); });
        });
        // Comes after the connections, so that signals emitted during creation already reach the
        // view.
        m_hostView->CreateBrowser(frame, frame->rect(), background);
        if (m_visibleOnCreate)
            Show();
    });
}

QWebEngineView* HostWindow::view() const
{
    return m_hostView ? m_hostView->GetBrowserWindowHandle() : nullptr;
}

void HostWindow::CloseWindow(bool force)
{
    if (m_closed)
        return;
    // close() runs the frame's closeEvent, where the view may refuse; then nothing has changed and
    // the window can be closed again later.
    if (!force && m_view && !m_view->close())
        return;
    // Set before the view is told, so that a Close it makes in response returns at once.
    m_closed = true;
    notifyView([](IBrowserProxyView* proxy) { proxy->OnBrowserClosing(); });
    destroyBrowser();
    notifyView([](IBrowserProxyView* proxy) { proxy->OnBrowserClosed(); });
    // Cleared only after the last notification, since notifyView skips a null view.
    m_proxyView = nullptr;
    // Must stay last: the manager owns this window, so no member may be used after the call.
    m_windowManager->RemoveBrowserWindow(this);
}

void HostWindow::destroyBrowser()
{
    // Window and page both go before the profile, which the engine requires.
    if (m_view)
        static_cast<HostFrame*>(m_view)->m_forced = true;
    // The browser goes before its window.
    delete m_hostView;
    // Nulling both pointers makes a second run harmless, as when the destructor follows
    // CloseWindow.
    m_hostView = nullptr;
    delete m_view;
    m_view = nullptr;
}

}
