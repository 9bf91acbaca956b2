#include "lumet/browser/WindowManager.h"

#include "lumet/browser/HostWindow.h"

#include <QCoreApplication>
#include <QThread>

#include <vector>

namespace lumet {

namespace {

// The window object outlives its last registration until the event loop comes by, since it may be the caller.
void deleteWindowLater(HostWindow* window)
{
    window->deleteLater();
}

bool onUiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}

WindowManager::WindowManager(std::function<void()> allClosed)
    : m_allClosed(std::move(allClosed))
{
}

WindowManager::~WindowManager() = default;

HostWindow* WindowManager::CreateBrowserWindow(IBrowserProxyView* view, QWebEngineProfile* profile)
{
    QSharedPointer<HostWindow> window(new HostWindow(this, profile), &deleteWindowLater);
    window->SetProxyView(view);
    QMutexLocker locker(&m_lock);
    m_browserWindows.emplace(window.data(), window);
    return window.data();
}

void WindowManager::CloseAllWindows(bool force)
{
    if (!onUiThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, force] { CloseAllWindows(force); }, Qt::QueuedConnection);
        return;
    }
    // Closing removes windows from the sets: walk copies.
    std::vector<QSharedPointer<HostWindow>> windows;
    {
        QMutexLocker locker(&m_lock);
        for (const WindowSet* set : { &m_devtoolsWindows, &m_browserWindows }) {
            for (const auto& entry : *set)
                windows.push_back(entry.second);
        }
    }
    for (const QSharedPointer<HostWindow>& window : windows)
        window->CloseWindow(force);
    checkEmpty();
}

void WindowManager::RemoveBrowserWindow(HostWindow* window)
{
    remove(m_browserWindows, window);
}

void WindowManager::AddDevtoolsWindow(HostWindow* window)
{
    QMutexLocker locker(&m_lock);
    m_devtoolsWindows.emplace(window, QSharedPointer<HostWindow>(window, &deleteWindowLater));
}

void WindowManager::RemoveDevtoolsWindow(HostWindow* window)
{
    remove(m_devtoolsWindows, window);
}

void WindowManager::remove(WindowSet& windows, HostWindow* window)
{
    {
        QMutexLocker locker(&m_lock);
        windows.erase(window);
    }
    checkEmpty();
}

int WindowManager::windowCount() const
{
    QMutexLocker locker(&m_lock);
    return int(m_devtoolsWindows.size() + m_browserWindows.size());
}

void WindowManager::checkEmpty()
{
    if (windowCount() == 0 && m_allClosed)
        m_allClosed();
}

}
