/*
 * Hosts the developer tools page for another window's browser. The inspected page must be set
 * before CreateWindowAndBrowser runs, which builds nothing without it; then the host view attaches
 * the tools and the window joins the window manager's list. CompleteClose takes it off that list
 * and tells the owner last. Page and owner are held by QPointer, so one that has already been
 * deleted is skipped.
 */
#include "lumet/browser/window/base/DevtoolsHostWindow.h"

#include "lumet/browser/BaseHostView.h"
#include "lumet/browser/WindowManager.h"

#include <QWebEnginePage>
#include <QWidget>

namespace lumet {

DevtoolsHostWindow::DevtoolsHostWindow(
    QWebEngineProfile* profile, const DevelopmentSettings& development, bool rememberPlacement)
    : BaseHostWindow(profile, development)
{
    SetRememberPlacement(rememberPlacement);
}

DevtoolsHostWindow::~DevtoolsHostWindow()
{
    // Called here because a virtual call from the base destructor would no longer reach this
    // class's override.
    beforeBrowserReleased();
}

void DevtoolsHostWindow::SetOwnerWindow(BaseHostWindow* owner)
{
    m_owner = owner;
}

void DevtoolsHostWindow::SetInspectedBrowser(QWebEnginePage* browser)
{
    m_inspectedBrowser = browser;
}

QWebEnginePage* DevtoolsHostWindow::inspectedBrowser() const
{
    return m_inspectedBrowser.data();
}

void DevtoolsHostWindow::ShowDevTools()
{
}

QString DevtoolsHostWindow::GetWindowClassName() const
{
    return windowClassName;
}

void DevtoolsHostWindow::CreateWindowAndBrowser(const QColor&)
{
    QWidget* window = m_inspectedBrowser ? CreateNativeWindow() : nullptr;
    if (!window)
        return;
    hostView()->ShowDevTools(window, window->rect(), m_inspectedBrowser);
    watchBrowser();
    if (WindowManager* windows = windowManager())
        windows->AddDevtoolsWindow(this);
}

void DevtoolsHostWindow::beforeBrowserReleased()
{
    // The inspected page lets go of its tools before their page is deleted; the engine expects that order.
    if (m_inspectedBrowser && GetBrowser() && m_inspectedBrowser->devToolsPage() == GetBrowser())
        m_inspectedBrowser->setDevToolsPage(nullptr);
}

void DevtoolsHostWindow::CompleteClose()
{
    // Goes on only when both the native window and the browser are gone; a call after just one of
    // them does nothing.
    if (!nativeWindowDestroyed() || !browserClosed())
        return;
    forgetProxyView();
    if (WindowManager* windows = windowManager())
        windows->RemoveDevtoolsWindow(this);
    if (m_owner)
        m_owner->OnDevToolsClosed();
}

}

#include "moc_DevtoolsHostWindow.cpp"
