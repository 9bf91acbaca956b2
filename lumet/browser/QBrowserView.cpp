/*
 * Obtains a host window for the view and relays between that window, the client and the web
 * channel. The constructor asks the manager for the window, so the manager must be initialised
 * first, or m_window is null and the forwarding methods do nothing. The client then sets up the
 * window and channel and calls CreateBrowser. Messages from the page enter at OnWebChannelMessage
 * and reach the connected channel through m_transport. The closing signal detaches the channel,
 * and the closed signal forgets the window.
 */
#include "lumet/browser/QBrowserView.h"

#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/CefChannelTransport.h"
#include "lumet/browser/ICefBrowserWindow.h"
#include "lumet/browser/QBrowserManager.h"

#include <QIcon>
#include <QWebChannel>

namespace lumet {

QBrowserView::QBrowserView(QObject* parent)
    : QObject(parent)
    , m_transport(new CefChannelTransport(this))
{
    // Signals with these arguments cross threads queued.
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::wstring>("std::wstring");

    SetBrowserWindow(QBrowserManager::Instance()->CreateBrowserWindow(this));

    connect(this, &QBrowserView::OnBrowserClosing, this, [this] {
        // A closing page gets nothing more of the channel.
        if (m_webChannel) {
            m_webChannel->disconnectFrom(m_transport);
            m_webChannel = nullptr;
        }
    });
    connect(this, &QBrowserView::OnBrowserClosed, this, [this] { m_window = nullptr; });

    // Read once, since the page sees it as a CONSTANT property, whose value must not change.
    m_rendererFallback = BrowserApplication::readRenderingFallback();

    connect(&m_showTimer, &QTimer::timeout, this, [this] {
        // A QTimer repeats by default; stopping it here gives one timeout for each start.
        m_showTimer.stop();
        if (m_window)
            m_window->ShowIfHidden();
    });
}

QBrowserView::~QBrowserView()
{
    // The channel is the client's and may outlive the view, so it has to let go of the transport
    // before that is deleted.
    if (m_webChannel)
        m_webChannel->disconnectFrom(m_transport);
    m_webChannel = nullptr;
    delete m_transport;
    m_transport = nullptr;
    m_window = nullptr;
}

void QBrowserView::Show()
{
    if (m_window)
        m_window->Show();
}

QString QBrowserView::RendererFallback() const
{
    return m_rendererFallback;
}

void QBrowserView::SetVisibleOnCreate(bool visible)
{
    if (m_window)
        m_window->SetVisibleOnCreate(visible);
}

void QBrowserView::SetAllowPreferredSize(bool allow)
{
    if (m_window)
        m_window->SetAllowPreferredSize(allow);
}

void QBrowserView::SetResizable(bool resizable)
{
    if (m_window)
        m_window->SetResizable(resizable);
}

void QBrowserView::SetUsePageTitle(bool usePageTitle)
{
    if (m_window)
        m_window->SetUsePageTitle(usePageTitle);
}

void QBrowserView::SetIcon(const QIcon& icon)
{
    if (m_window)
        m_window->SetIcon(icon);
}

void QBrowserView::SetPreferredSize(int w, int h)
{
    if (m_window)
        m_window->SetPreferredSize(w, h);
}

void QBrowserView::SetInitialSize(std::pair<int, int> size)
{
    if (m_window)
        m_window->SetInitialSize(size.first, size.second);
}

void QBrowserView::SetMinimumSize(std::pair<int, int> size)
{
    if (m_window)
        m_window->SetMinimumSize(size.first, size.second);
}

void QBrowserView::SetTitle(std::string title)
{
    if (m_window)
        m_window->SetTitle(std::move(title));
}

void QBrowserView::SendWebChannelMessage(std::string json)
{
    if (m_window)
        m_window->SendWebChannelMessage(std::move(json));
}

void QBrowserView::Close()
{
    if (m_window)
        m_window->Close();
}

void QBrowserView::SetRememberPlacement(bool remember)
{
    if (m_window)
        m_window->SetRememberPlacement(remember);
}

void QBrowserView::Maximize()
{
    // Toggles rather than only maximising, so a repeated call is not idle.
    if (m_window)
        m_window->ToggleMaximize();
}

void QBrowserView::Minimize()
{
    if (m_window)
        m_window->Minimize();
}

void QBrowserView::SetShowTimeout(int milliseconds)
{
    // Zero, the timer's default, leaves it unused. With 3000, CreateBrowser starts it and a window
    // still hidden three seconds later is shown.
    m_showTimer.setInterval(milliseconds);
}

void QBrowserView::SetBrowserWindow(ICefBrowserWindow* window)
{
    m_window = window;
}

ICefBrowserWindow* QBrowserView::BrowserWindow() const
{
    return m_window;
}

void QBrowserView::SetWebChannel(QWebChannel* channel)
{
    // The transport serves one channel at a time, and passing null only detaches the old one. The
    // pointer is not watched, so a channel must be detached before it is destroyed.
    if (m_webChannel)
        m_webChannel->disconnectFrom(m_transport);
    m_webChannel = channel;
    if (!channel)
        return;
    // Registered before connecting, so the view is already on the channel when the page's first
    // message comes through the transport.
    channel->registerObject(channelName, this);
    channel->connectTo(m_transport);
}

QWebChannel* QBrowserView::WebChannel() const
{
    return m_webChannel;
}

void QBrowserView::CreateBrowser(std::string url)
{
    if (m_window) {
        m_window->SetUrl(std::move(url));
        m_window->CreateBrowser(QBrowserManager::Instance()->GetSettings());
    }
    if (m_showTimer.interval() > 0)
        m_showTimer.start();
}

bool QBrowserView::RequestClose()
{
    return false;
}

void QBrowserView::OnWebChannelMessage(std::string json)
{
    m_transport->textMessageReceived(std::move(json));
}

}

#include "moc_QBrowserView.cpp"
