#include "lumet/browser/HostWindow.h"

#include "lumet/browser/IBrowserProxyView.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/MessageLoop.h"
#include "lumet/browser/WindowManager.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace lumet {

namespace {

// The page's script receives the client's web-channel messages through this call.
const QString webChannelDelivery = QStringLiteral("qt.webChannelTransport.onmessage({'data': %1})");

// A page that hands its console to the window's view.
class HostPage : public QWebEnginePage
{
public:
    using ConsoleHandler = std::function<bool(const QString&, int, int, const QString&)>;

    HostPage(QWebEngineProfile* profile, ConsoleHandler handler, QObject* parent)
        : QWebEnginePage(profile, parent)
        , m_handler(std::move(handler))
    {
    }

protected:
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source) override
    {
        if (!m_handler(message, int(level), line, source))
            QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }

private:
    ConsoleHandler m_handler;
};

// The window itself, which asks its host before it lets the user close it.
class HostView : public QWebEngineView
{
public:
    HostView(std::function<bool()> closeRequested, std::function<void()> closed)
        : m_closeRequested(std::move(closeRequested))
        , m_closed(std::move(closed))
    {
    }

    bool m_forced = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (!m_forced && m_closeRequested()) {
            event->ignore();
            return;
        }
        QWebEngineView::closeEvent(event);
        if (!m_forced)
            m_closed();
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
    QPointer<HostWindow> self(this);
    loop->PostTask([self, notification] {
        if (self && self->m_proxyView)
            notification(self->m_proxyView);
    });
}

void HostWindow::SetProxyView(IBrowserProxyView* view)
{
    onUiThread([this, view] { m_proxyView = view; });
}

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

void HostWindow::SetPreferredSize(int width, int height)
{
    onUiThread([this, width, height] {
        if (m_view && m_allowPreferredSize)
            m_view->resize(width, height);
    });
}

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
        if (m_page)
            m_page->runJavaScript(webChannelDelivery.arg(QString::fromStdString(json)));
    });
}

void HostWindow::SetUrl(std::string url)
{
    onUiThread([this, url] {
        m_url = QUrl(QString::fromStdString(url));
        if (m_page)
            m_page->load(m_url);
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
    const QColor background = settings ? QColor::fromRgba(QRgb(settings->GetBackgroundColor())) : QColor();
    onUiThread([this, background] {
        if (m_view || m_closed || !m_profile)
            return;
        auto* view = new HostView([this] { return m_proxyView && m_proxyView->RequestClose(); },
            // A window the user closed is gone for good; it is taken down once the close event is over.
            [this] {
                QMetaObject::invokeMethod(
                    this, [this] { CloseWindow(true); }, Qt::QueuedConnection);
            });
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        m_view = view;
        m_page = new HostPage(
            m_profile,
            [this](const QString& message, int level, int line, const QString& source) {
                if (!m_proxyView)
                    return false;
                notifyView([message, level, line, source](IBrowserProxyView* proxy) {
                    proxy->OnConsoleMessage(message.toStdString(), level, line, source.toStdString());
                });
                return true;
            },
            this);
        if (background.isValid())
            m_page->setBackgroundColor(background);
        m_view->setPage(m_page);
        m_view->resize(m_initialSize);
        m_view->setMinimumSize(m_minimumSize);
        m_view->setWindowTitle(m_title);
        connect(m_page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
            if (m_usePageTitle && m_view)
                m_view->setWindowTitle(title);
        });
        connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
            notifyView([](IBrowserProxyView* proxy) { proxy->OnLoadStart(); });
            notifyView([](IBrowserProxyView* proxy) { proxy->OnLoadingStateChanged(true, false, false); });
        });
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            // The engine tells success or failure only; a served page counts as 200.
            const int status = ok ? 200 : 0;
            notifyView([status](IBrowserProxyView* proxy) { proxy->OnLoadEnd(status); });
            notifyView([](IBrowserProxyView* proxy) { proxy->OnLoadingStateChanged(false, false, false); });
        });
        connect(view, &QObject::destroyed, this, [this] { m_view = nullptr; });
        notifyView([](IBrowserProxyView* proxy) { proxy->OnBrowserCreated(); });
        if (!m_url.isEmpty())
            m_page->load(m_url);
        if (m_visibleOnCreate)
            Show();
    });
}

void HostWindow::CloseWindow(bool force)
{
    if (m_closed)
        return;
    if (!force && m_view && !m_view->close())
        return;
    m_closed = true;
    notifyView([](IBrowserProxyView* proxy) { proxy->OnBrowserClosing(); });
    destroyBrowser();
    notifyView([](IBrowserProxyView* proxy) { proxy->OnBrowserClosed(); });
    m_proxyView = nullptr;
    m_windowManager->RemoveBrowserWindow(this);
}

void HostWindow::destroyBrowser()
{
    // Window and page both go before the profile, which the engine requires.
    if (m_view)
        static_cast<HostView*>(m_view)->m_forced = true;
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
}

}
