/*
 * Stands between the Qt side and the core's BrowserManager, letting window calls through only
 * while m_initialized is set. The core receives this object as its proxy, together with shared
 * ownership of the settings, and reports the last closed window back through it as a signal.
 */
#include "lumet/browser/QBrowserManagerInternal.h"

#include "lumet/browser/BrowserManager.h"
#include "lumet/browser/LumetBrowserSettings.h"

namespace lumet {

QBrowserManagerInternal::QBrowserManagerInternal()
    : m_settings(std::make_shared<LumetBrowserSettings>())
{
}

QBrowserManagerInternal::~QBrowserManagerInternal() = default;

void QBrowserManagerInternal::Initialize()
{
    if (m_initialized)
        return;
    // Set before the core runs, whatever its outcome: the host is initialised once per process.
    m_initialized = true;
    BrowserManager::Instance().Initialize(this, m_settings);
}

ICefBrowserWindow* QBrowserManagerInternal::CreateBrowserWindow(IBrowserProxyView* view)
{
    if (!m_initialized)
        return nullptr;
    return BrowserManager::Instance().CreateBrowserWindow(view);
}

void QBrowserManagerInternal::Shutdown()
{
    if (!m_initialized)
        return;
    BrowserManager::Instance().Shutdown();
    // Cleared only once the core has finished, so a CloseAllWindows made during its shutdown still
    // gets through.
    m_initialized = false;
}

void QBrowserManagerInternal::CloseAllWindows(bool force)
{
    if (m_initialized)
        BrowserManager::Instance().CloseAllBrowserWindows(force);
}

void QBrowserManagerInternal::AllBrowserWindowsHaveBeenClosed()
{
    emit allBrowserWindowsHaveBeenClosed();
}

}

#include "moc_QBrowserManagerInternal.cpp"
