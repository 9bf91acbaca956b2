#pragma once

#include "lumet/browser/IBrowserManagerProxy.h"

#include <QObject>

#include <memory>

namespace lumet {

class IBrowserProxyView;
class ICefBrowserWindow;
class LumetBrowserSettings;

// The state of the Qt side and the core's way back into Qt: the one settings object of the process and whether
// the host is initialised.
class QBrowserManagerInternal : public QObject, public IBrowserManagerProxy
{
    Q_OBJECT
public:
    QBrowserManagerInternal();
    ~QBrowserManagerInternal() override;

    LumetBrowserSettings* settings() const { return m_settings.get(); }
    bool isInitialized() const { return m_initialized; }

    void Initialize();
    ICefBrowserWindow* CreateBrowserWindow(IBrowserProxyView* view);
    void Shutdown();
    void CloseAllWindows(bool force);

    void AllBrowserWindowsHaveBeenClosed() override;

signals:
    void allBrowserWindowsHaveBeenClosed();

private:
    bool m_initialized = false;
    const std::shared_ptr<LumetBrowserSettings> m_settings;
};

}
