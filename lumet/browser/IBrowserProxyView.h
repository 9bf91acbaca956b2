#pragma once

#include <string>

namespace lumet {

// What a host window tells the view it belongs to. Every notification reaches the view on the Qt main thread;
// RequestClose is asked directly and answers. Strings are UTF-8.
class IBrowserProxyView
{
public:
    virtual void OnBrowserCreated() = 0;
    // Browser and window are both gone; the window forgets the view afterwards.
    virtual void OnBrowserClosed() = 0;
    virtual void OnBrowserClosing() = 0;
    virtual void OnLoadStart() = 0;
    // The user asked to close the window; true means the view handles the close and the window stays.
    virtual bool RequestClose() = 0;
    virtual void OnLoadEnd(int httpStatusCode) = 0;
    virtual void OnLoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) = 0;
    virtual void OnLoadError(int errorCode, std::string errorMsg, std::string failedUrl) = 0;
    virtual void OnWebChannelMessage(std::string json) = 0;
    virtual void OnConsoleMessage(std::string message, int level, int line, std::string source) = 0;

protected:
    ~IBrowserProxyView() = default;
};

}
