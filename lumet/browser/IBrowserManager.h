#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumet {

class IBrowserManagerProxy;
class IBrowserProxyView;
class ICefBrowserWindow;
class ILumetBrowserSettings;
class WindowManager;

// The browser-process core as the Qt side sees it. Initialize, Shutdown, CloseAllBrowserWindows and
// CreateBrowserWindow are called on the Qt main thread.
class IBrowserManager
{
public:
    using CrossOriginWhitelist = std::vector<std::pair<std::string, bool>>;

    // Starts the engine with the settings; the proxy hears of the last closed window. Only the first call counts.
    virtual void Initialize(IBrowserManagerProxy* proxy, std::shared_ptr<ILumetBrowserSettings> settings) = 0;
    // Closes every window, stops the engine. Runs once.
    virtual void Shutdown() = 0;
    virtual void NotifyAllWindowsClosed() = 0;
    // With force every window goes at once; without, each is asked politely and may refuse.
    virtual void CloseAllBrowserWindows(bool force) = 0;
    virtual std::string GetUiPackagePath() = 0;
    virtual std::string GetUiPackagePassword() = 0;
    // A new host window reporting to the view; null before Initialize. The window manager owns it.
    virtual ICefBrowserWindow* CreateBrowserWindow(IBrowserProxyView* view) = 0;
    virtual void AddCrossOriginWhitelistEntry(std::string domain, bool allowSubdomains) = 0;
    virtual CrossOriginWhitelist GetCrossOriginWhitelist() = 0;
    virtual ILumetBrowserSettings* GetSettings() = 0;
    virtual WindowManager* GetWindowManager() = 0;
    virtual ~IBrowserManager() = default;
};

}
