#pragma once

#include <QMutex>
#include <QSharedPointer>

#include <functional>
#include <map>

class QWebEngineProfile;

namespace lumet {

class BaseHostWindow;
struct DevelopmentSettings;
class IBrowserProxyView;

// The registry of live host windows. It holds the windows (they live as long as they are registered), closes
// them on request and tells the core whenever none is left.
class WindowManager
{
public:
    // allClosed runs each time a check finds no window left.
    explicit WindowManager(std::function<void()> allClosed);
    ~WindowManager();

    // A borderless window of the profile, reporting to the view.
    BaseHostWindow* CreateBrowserWindow(
        IBrowserProxyView* view, QWebEngineProfile* profile, const DevelopmentSettings& development);
    // On the UI thread (the Qt main thread); with force every window is gone when this returns, so nobody ever
    // waits for the thread that does the closing.
    void CloseAllWindows(bool force);
    void RemoveBrowserWindow(BaseHostWindow* window);
    void AddDevtoolsWindow(BaseHostWindow* window);
    void RemoveDevtoolsWindow(BaseHostWindow* window);

    int windowCount() const;

private:
    // Ordered by address; the values keep the windows alive.
    using WindowSet = std::map<BaseHostWindow*, QSharedPointer<BaseHostWindow>>;

    void remove(WindowSet& windows, BaseHostWindow* window);
    void checkEmpty();

    const std::function<void()> m_allClosed;
    mutable QMutex m_lock;
    WindowSet m_devtoolsWindows;
    WindowSet m_browserWindows;
};

}
