/*
 * Gives the client one process-wide object that forwards its calls to the internal manager and
 * passes on the signal that all windows are closed. Both objects are function-local statics, built
 * on first use.
 */
#include "lumet/browser/QBrowserManager.h"

#include "lumet/browser/LumetBrowserSettings.h"
#include "lumet/browser/QBrowserManagerInternal.h"

namespace lumet {

namespace {

QBrowserManagerInternal& theInternal()
{
    static QBrowserManagerInternal internal;
    return internal;
}

}

QBrowserManager* QBrowserManager::Instance()
{
    static QBrowserManager manager;
    return &manager;
}

QBrowserManager::QBrowserManager()
{
    // Calling internal() here completes the internal object before this one. Statics are destroyed
    // in reverse order, so at exit this object goes first and its internal() stays valid until
    // then.
    connect(internal(),
        &QBrowserManagerInternal::allBrowserWindowsHaveBeenClosed,
        this,
        &QBrowserManager::OnAllWindowsClosed);
}

QBrowserManager::~QBrowserManager() = default;

QBrowserManagerInternal* QBrowserManager::internal() const
{
    return &theInternal();
}

ILumetBrowserSettings* QBrowserManager::GetSettings()
{
    return internal()->settings();
}

bool QBrowserManager::IsInitialized() const
{
    return internal()->isInitialized();
}

void QBrowserManager::Initialize()
{
    internal()->Initialize();
}

ICefBrowserWindow* QBrowserManager::CreateBrowserWindow(IBrowserProxyView* view)
{
    return internal()->CreateBrowserWindow(view);
}

void QBrowserManager::Shutdown()
{
    internal()->Shutdown();
}

void QBrowserManager::CloseAllWindows(bool force)
{
    internal()->CloseAllWindows(force);
}

}

#include "moc_QBrowserManager.cpp"
