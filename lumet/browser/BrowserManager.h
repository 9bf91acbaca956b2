#pragma once

#include "lumet/browser/DevelopmentSettings.h"
#include "lumet/browser/IBrowserManager.h"

#include <QPointer>

#include <memory>

class QWebEngineProfile;

namespace lumet {

class LumetSchemeHandler;
class MessageLoop;

// The browser-process core: configures and starts the engine, owns the message-loop bridge, the window manager
// and the one profile every page of the client shares (cache, storage, accept-language, the custom scheme).
//
// The engine does its start-up work when the first profile is made, so Initialize records the configuration and
// the profile (and with it the engine) comes with the first window or the first call of profile(). The engine's
// UI thread is the Qt main thread: a forced close-all closes the windows itself and never waits for another
// thread.
class BrowserManager : public IBrowserManager
{
public:
    static BrowserManager& Instance();

    void Initialize(IBrowserManagerProxy* proxy, std::shared_ptr<ILumetBrowserSettings> settings) override;
    void Shutdown() override;
    void NotifyAllWindowsClosed() override;
    void CloseAllBrowserWindows(bool force) override;
    std::string GetUiPackagePath() override;
    std::string GetUiPackagePassword() override;
    ICefBrowserWindow* CreateBrowserWindow(IBrowserProxyView* view) override;
    void AddCrossOriginWhitelistEntry(std::string domain, bool allowSubdomains) override;
    CrossOriginWhitelist GetCrossOriginWhitelist() override;
    ILumetBrowserSettings* GetSettings() override;
    WindowManager* GetWindowManager() override;

    bool isInitialized() const { return m_initialized; }
    bool isShutDown() const { return m_shutDown; }
    // The shared profile, made (and the engine started) on first use; null before Initialize and after Shutdown.
    QWebEngineProfile* profile();
    // The development overrides that Initialize read.
    const DevelopmentSettings& developmentSettings() const { return m_development; }

    static inline const QString profileName = QStringLiteral("lumet");
    static inline const QString subprocessPathVariable = QStringLiteral("QTWEBENGINEPROCESS_PATH");

private:
    BrowserManager();
    ~BrowserManager() override;

    void applyEngineEnvironment();

    bool m_initialized = false;
    bool m_shutDown = false;
    bool m_shutdownStarted = false;
    IBrowserManagerProxy* m_proxy = nullptr;
    std::unique_ptr<MessageLoop> m_messageLoop;
    std::unique_ptr<WindowManager> m_windowManager;
    ILumetBrowserSettings* m_settings = nullptr;
    // Kept alive by the Qt side for the life of the process; held here too so a test's settings outlive the core.
    std::shared_ptr<ILumetBrowserSettings> m_settingsOwner;
    DevelopmentSettings m_development;
    QPointer<QWebEngineProfile> m_profile;
    CrossOriginWhitelist m_crossOriginWhitelist;
};

}
