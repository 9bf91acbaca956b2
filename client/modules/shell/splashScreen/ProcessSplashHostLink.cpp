/*
 * Passes the link's calls on to SplashScreen's process-wide host window, storing a handle only
 * after isWindow() has accepted it.
 */
#include "client/modules/shell/splashScreen/ProcessSplashHostLink.h"

#include "shared/splashScreen/SplashHostLink.h"

bool ProcessSplashHostLink::setHostWindow(quint64 handle)
{
    if (!SplashScreen::isWindow(handle))
        return false;
    SplashScreen::setHostWindow(handle);
    return true;
}

quint64 ProcessSplashHostLink::hostWindow() const
{
    return SplashScreen::hostWindow();
}
