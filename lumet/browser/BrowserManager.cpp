/*
 * Takes the engine from configuration to teardown. Initialize stores the proxy and settings,
 * writes the engine's environment variables and starts the message loop; the first
 * CreateBrowserWindow then makes the shared profile through profile(), which also reads the UI
 * package path and password. Shutdown undoes this in order: windows, message loop, profile. The
 * flags m_initialized and m_shutdownStarted gate these steps, so a core that was shut down does
 * not start again.
 */
#include "lumet/browser/BrowserManager.h"

#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/IBrowserManagerProxy.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/LumetSchemeHandler.h"
#include "lumet/browser/MessageLoop.h"
#include "lumet/browser/WindowManager.h"
#include "lumet/browser/window/base/BaseHostWindow.h"
#include "lumet/common/LumetScheme.h"

#include <QFile>
#include <QWebEngineProfile>

namespace lumet {

namespace {

// The engine's log severities and the levels of its --log-level switch.
int engineLogLevel(int severity)
{
    // Severities 1 and 2 share level 0, 3 becomes 1 and 99 becomes 3; whatever else comes in, such
    // as 0 or 4, falls to level 2.
    switch (severity) {
    case 1:
    case 2:
        return 0;
    case 3:
        return 1;
    case 99:
        return 3;
    default:
        return 2;
    }
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

}

BrowserManager& BrowserManager::Instance()
{
    static BrowserManager instance;
    return instance;
}

BrowserManager::BrowserManager()
    : m_messageLoop(std::make_unique<MessageLoop>())
    , m_windowManager(std::make_unique<WindowManager>([this] { NotifyAllWindowsClosed(); }))
{
}

BrowserManager::~BrowserManager()
{
    // Cleared before the rest so that a late NotifyAllWindowsClosed finds no proxy to call.
    m_proxy = nullptr;
    m_messageLoop.reset();
    // Pages need the engine; what is left at exit goes with the process.
    m_windowManager.release();
    m_crossOriginWhitelist.clear();
}

void BrowserManager::Initialize(IBrowserManagerProxy* proxy, std::shared_ptr<ILumetBrowserSettings> settings)
{
    // A second call changes nothing. A call with null settings is dropped too, but leaves the core
    // uninitialized, so a later call can still succeed.
    if (m_initialized || m_shutdownStarted || !settings)
        return;
    m_proxy = proxy;
    m_settingsOwner = std::move(settings);
    m_settings = m_settingsOwner.get();
    m_development = DevelopmentSettings::load();
    // Needs m_settings and m_development, and runs before m_initialized is set: until then
    // profile() returns null, so the engine cannot start with a half-written environment.
    applyEngineEnvironment();
    m_initialized = true;
    m_messageLoop->Start();
}

void BrowserManager::applyEngineEnvironment()
{
    // Read by the engine when it starts, that is when the profile is made.
    if (!m_settings->GetBrowserSubprocessPath().empty())
        qputenv(qPrintable(subprocessPathVariable), QFile::encodeName(text(m_settings->GetBrowserSubprocessPath())));
    // Starts from the flags that prepareProcess left, so the host's own switches stay in force. If
    // the variable is unset the first entry is empty, and trimmed() removes the space that join
    // puts after it.
    QStringList switches { qEnvironmentVariable(qPrintable(BrowserApplication::chromiumFlagsVariable)) };
    switches << QStringLiteral("--log-level=%1").arg(engineLogLevel(m_settings->GetLogSeverity()));
    if (!m_settings->GetLocale().empty())
        switches << QStringLiteral("--lang=%1").arg(text(m_settings->GetLocale()));
    qputenv(
        qPrintable(BrowserApplication::chromiumFlagsVariable), switches.join(QLatin1Char(' ')).trimmed().toLocal8Bit());
    // Remote debugging lets any local program drive the pages: a development build only.
    if (DevelopmentSettings::developmentBuild()) {
        // A positive port from the development settings wins over the one in the client's
        // settings: 9222 there and 9333 here give 9333, while 0 here keeps 9222. With neither
        // positive the variable is left as it was.
        int port = m_settings->GetRemoteDebuggingPort() > 0 ? m_settings->GetRemoteDebuggingPort() : 0;
        if (m_development.remoteDebugPort > 0)
            port = m_development.remoteDebugPort;
        if (port > 0)
            qputenv(qPrintable(BrowserApplication::remoteDebuggingVariable), QByteArray::number(port));
    }
}

QWebEngineProfile* BrowserManager::profile()
{
    if (!m_initialized || m_shutdownStarted)
        return nullptr;
    if (m_profile)
        return m_profile;
    // The profile has no parent and m_profile does not own it; Shutdown deletes it, after the
    // pages that use it.
    auto* profile = new QWebEngineProfile(profileName);
    if (!m_settings->GetCachePath().empty())
        profile->setCachePath(text(m_settings->GetCachePath()));
    if (!m_settings->GetUserDataPath().empty())
        profile->setPersistentStoragePath(text(m_settings->GetUserDataPath()));
    if (!m_settings->GetLocale().empty())
        profile->setHttpAcceptLanguage(text(m_settings->GetLocale()));
    profile->installUrlSchemeHandler(LumetScheme::name,
        new LumetSchemeHandler(text(GetUiPackagePath()), QByteArray::fromStdString(GetUiPackagePassword()), profile));
    m_profile = profile;
    return profile;
}

void BrowserManager::Shutdown()
{
    if (m_shutdownStarted)
        return;
    // Set before any window closes: from here on profile() returns null, so no new window can be
    // created during the close, and a nested Shutdown returns at once.
    m_shutdownStarted = true;
    // Dropped before the windows close, so that the window manager's callback does not report the
    // closing back to the client that is shutting down.
    m_proxy = nullptr;
    CloseAllBrowserWindows(true);
    m_messageLoop->Stop();
    m_messageLoop.reset();
    // Every page is gone now; the profile may follow.
    delete m_profile.data();
    // Set last, so isShutDown() turns true when the teardown is complete, not when it begins.
    m_shutDown = true;
}

void BrowserManager::NotifyAllWindowsClosed()
{
    if (m_proxy)
        m_proxy->AllBrowserWindowsHaveBeenClosed();
}

void BrowserManager::CloseAllBrowserWindows(bool force)
{
    m_windowManager->CloseAllWindows(force);
}

std::string BrowserManager::GetUiPackagePath()
{
    if (!m_development.uiPackagePath.isEmpty())
        return m_development.uiPackagePath.toStdString();
    return m_settings ? m_settings->GetUiPackagePath() : std::string();
}

std::string BrowserManager::GetUiPackagePassword()
{
    // Tests the path, not the password, so that both come from the same source: an overridden
    // package uses the override's password even if that is empty, and an override password without
    // a path is ignored.
    if (!m_development.uiPackagePath.isEmpty())
        return m_development.uiPackagePassword.toStdString();
    return m_settings ? m_settings->GetUiPackagePassword() : std::string();
}

ICefBrowserWindow* BrowserManager::CreateBrowserWindow(IBrowserProxyView* view)
{
    QWebEngineProfile* engineProfile = profile();
    if (!engineProfile)
        return nullptr;
    return m_windowManager->CreateBrowserWindow(view, engineProfile, m_development);
}

void BrowserManager::AddCrossOriginWhitelistEntry(std::string domain, bool allowSubdomains)
{
    m_crossOriginWhitelist.emplace_back(std::move(domain), allowSubdomains);
}

IBrowserManager::CrossOriginWhitelist BrowserManager::GetCrossOriginWhitelist()
{
    return m_crossOriginWhitelist;
}

ILumetBrowserSettings* BrowserManager::GetSettings()
{
    return m_settings;
}

WindowManager* BrowserManager::GetWindowManager()
{
    return m_windowManager.get();
}

}
