#pragma once

#include <QtGlobal>

// What the command line needs of the splash window: the window that an installer or another client names
// with the URI item "host", over which the splash is shown.
class SplashHostLink
{
public:
    virtual ~SplashHostLink() = default;

    // Makes the window with this handle the splash host when it is a window; returns whether it did.
    virtual bool setHostWindow(quint64 handle) = 0;
    // The current splash host window; 0 when none is known.
    virtual quint64 hostWindow() const = 0;
};
