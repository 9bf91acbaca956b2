#include "lumet/browser/BaseHostView.h"

#include "lumet/browser/BaseHandler.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QMenu>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace lumet {

namespace {

// The browser's widget: the engine's own context menu never shows; the developer's menu does where enabled.
class BrowserWidget : public QWebEngineView
{
public:
    BrowserWidget(BaseHostView* hostView, QWidget* parent)
        : QWebEngineView(parent)
        , m_hostView(hostView)
    {
        // Without the developer's menu the view takes no context menu request at all.
        const DevelopmentSettings* development = hostView->GetDevelopmentSettings();
        if (!development || !development->enableDevTools)
            setContextMenuPolicy(Qt::NoContextMenu);
    }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        event->accept();
        const DevelopmentSettings* development = m_hostView ? m_hostView->GetDevelopmentSettings() : nullptr;
        if (!development || !development->enableDevTools)
            return;
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<BaseHostView> hostView = m_hostView;
        QAction* show = menu->addAction(BaseHostView::showDevToolsText);
        show->setData(BaseHostView::showDevToolsCommand);
        QAction* close = menu->addAction(BaseHostView::closeDevToolsText);
        close->setData(BaseHostView::closeDevToolsCommand);
        connect(menu, &QMenu::triggered, this, [this, hostView](QAction* action) {
            if (!hostView)
                return;
            if (action->data().toInt() == BaseHostView::showDevToolsCommand)
                emit hostView->devToolsRequested(page());
            else if (action->data().toInt() == BaseHostView::closeDevToolsCommand)
                emit hostView->devToolsCloseRequested(page());
        });
        menu->popup(event->globalPos());
    }

private:
    QPointer<BaseHostView> m_hostView;
};

}

BaseHostView::BaseHostView(
    QWebEngineProfile* profile, const DevelopmentSettings& development, const QUrl& startUrl, QObject* parent)
    : QObject(parent)
    , m_profile(profile)
    , m_development(development)
    , m_startUrl(startUrl)
{
}

BaseHostView::~BaseHostView()
{
    closeBrowser();
}

void BaseHostView::createView(QWidget* parent, const QRect& bounds)
{
    m_widget = new BrowserWidget(this, parent);
    m_widget->setPage(m_browser);
    m_widget->setGeometry(bounds);
    m_widget->show();
}

void BaseHostView::CreateBrowser(QWidget* parent, const QRect& bounds, const QColor& background)
{
    if (m_browser || m_closing || !m_profile)
        return;
    auto* handler = new BaseHandler(m_profile, this);
    m_browser = handler;
    if (background.isValid())
        handler->setBackgroundColor(background);
    connect(handler, &QWebEnginePage::loadStarted, this, [this] {
        emit loadStarted();
        emit loadingStateChanged(true, false, false);
    });
    connect(handler, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // The engine tells success or failure only; a served page counts as 200.
        emit loadEnded(ok ? 200 : 0);
        emit loadingStateChanged(false, false, false);
    });
    connect(handler, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        emit titleChanged(title.toStdString());
    });
    connect(handler, &BaseHandler::consoleMessageReceived, this, &BaseHostView::consoleMessage);
    connect(handler, &BaseHandler::webChannelMessageReceived, this, &BaseHostView::webChannelMessage);
    connect(handler, &BaseHandler::draggableRegionsChanged, this, &BaseHostView::draggableRegionsChanged);
    // The engine's close request: the page agreed to a close of the client's, or some script called the window's
    // native close. The package's own window.close() comes through its bridge.
    connect(handler, &QWebEnginePage::windowCloseRequested, this, &BaseHostView::onWindowCloseRequested);
    connect(handler, &BaseHandler::closeRequested, this, [this] {
        if (!m_closing)
            emit pageCloseRequested();
    });
    createView(parent, bounds);
    emit browserCreated();
    if (!m_startUrl.isEmpty())
        handler->load(m_startUrl);
}

void BaseHostView::ShowDevTools(QWidget* parent, const QRect& bounds, QWebEnginePage* inspected)
{
    if (m_browser || m_closing || !m_profile || !inspected)
        return;
    m_browser = new QWebEnginePage(m_profile, this);
    createView(parent, bounds);
    inspected->setDevToolsPage(m_browser);
    emit browserCreated();
}

QWebEnginePage* BaseHostView::GetBrowser() const
{
    return m_browser;
}

QWebEngineView* BaseHostView::GetBrowserWindowHandle() const
{
    return m_widget;
}

void BaseHostView::SetBrowserBounds(int x, int y, int width, int height)
{
    if (m_widget)
        m_widget->setGeometry(x, y, width, height);
}

void BaseHostView::HideBrowser()
{
    if (m_widget)
        m_widget->resize(0, 0);
}

void BaseHostView::ShowBrowser()
{
    if (m_widget && !m_widget->isVisible())
        m_widget->show();
}

void BaseHostView::SetBrowserFocus(bool focus)
{
    if (!m_widget)
        return;
    if (focus)
        m_widget->setFocus();
    else
        m_widget->clearFocus();
}

bool BaseHostView::TryCloseBrowser(bool force)
{
    if (!m_browser || m_closing)
        return false;
    if (force) {
        closeBrowser();
    } else {
        m_closeAsked = true;
        m_browser->triggerAction(QWebEnginePage::RequestClose);
    }
    return true;
}

void BaseHostView::onWindowCloseRequested()
{
    // Only a close the client asked for ends the browser here. A page of another origin in a frame reaches the
    // window's native close through "top", so an unasked request is nobody's the host would follow.
    if (m_closeAsked)
        closeBrowser();
    else
        qWarning() << "Ignored a close request that the package's page did not make";
}

void BaseHostView::NotifyMoveOrResizeStarted()
{
    // The engine follows the widget's geometry by itself.
}

void BaseHostView::SendWebChannelMessage(const std::string& json)
{
    if (auto* handler = qobject_cast<BaseHandler*>(m_browser.data()))
        handler->SendWebChannelMessage(json);
}

const DevelopmentSettings* BaseHostView::GetDevelopmentSettings() const
{
    return &m_development;
}

void BaseHostView::closeBrowser()
{
    if (!m_browser || m_closing)
        return;
    m_closing = true;
    emit browserClosing();
    // The widget goes before its page, and the page before the profile.
    delete m_widget.data();
    QWebEnginePage* browser = m_browser;
    m_browser = nullptr;
    delete browser;
    emit browserClosed();
}

}

#include "moc_BaseHostView.cpp"
