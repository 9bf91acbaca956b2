/*
 * Keeps browser and devtools windows in two maps whose shared pointers hold each window until it
 * is removed. One mutex guards both maps and is let go before a window is closed or the callback
 * runs, because a closing window comes back through the removal methods, which take the same lock.
 * Each removal, and each closing run on the UI thread, ends with the check for emptiness.
 */
#include "lumet/browser/WindowManager.h"

#include "lumet/browser/window/base/BorderlessHostWindow.h"

#include <QCoreApplication>
#include <QThread>

#include <vector>

namespace lumet {

namespace {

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

BaseHostWindow* WindowManager::CreateBrowserWindow(
    IBrowserProxyView* view, QWebEngineProfile* profile, const DevelopmentSettings& development)
{
    // The window object outlives its last registration until the event loop comes by, since it may be the caller.
    QSharedPointer<BaseHostWindow> window(new BorderlessHostWindow(profile, development), &QObject::deleteLater);
    window->SetProxyView(view);
    QMutexLocker locker(&m_lock);
    m_browserWindows.emplace(window.data(), window);
    return window.data();
}

void WindowManager::CloseAllWindows(bool force)
{
    // From another thread the work is only queued, so the call returns before the windows have
    // closed.
    if (!onUiThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, force] { CloseAllWindows(force); }, Qt::QueuedConnection);
        return;
    }
    // Closing removes windows from the sets: walk copies.
    std::vector<QSharedPointer<BaseHostWindow>> windows;
    {
        QMutexLocker locker(&m_lock);
        for (const WindowSet* set : { &m_devtoolsWindows, &m_browserWindows }) {
            for (const auto& entry : *set)
                windows.push_back(entry.second);
        }
    }
    // The copied pointers keep a window valid through the loop even when closing it erases its map
    // entry.
    for (const QSharedPointer<BaseHostWindow>& window : windows)
        window->CloseWindow(force);
    checkEmpty();
}

void WindowManager::RemoveBrowserWindow(BaseHostWindow* window)
{
    remove(m_browserWindows, window);
}

void WindowManager::AddDevtoolsWindow(BaseHostWindow* window)
{
    QMutexLocker locker(&m_lock);
    // The owner made the window and shares it.
    m_devtoolsWindows.emplace(window, window->sharedFromThis());
}

void WindowManager::RemoveDevtoolsWindow(BaseHostWindow* window)
{
    remove(m_devtoolsWindows, window);
}

void WindowManager::remove(WindowSet& windows, BaseHostWindow* window)
{
    {
        QMutexLocker locker(&m_lock);
        // Erasing a window that is not in the map changes nothing, but the emptiness check still
        // runs.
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
    // The lock is free again here, so the callback may use the manager.
    if (windowCount() == 0 && m_allClosed)
        m_allClosed();
}

}
