#pragma once

namespace lumet {

// How the browser manager core reports back to the Qt side.
class IBrowserManagerProxy
{
public:
    // The last host window (browser or developer-tools window) is gone.
    virtual void AllBrowserWindowsHaveBeenClosed() = 0;

protected:
    ~IBrowserManagerProxy() = default;
};

}
