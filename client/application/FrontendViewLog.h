#pragma once

#include "lumet/browser/IBrowserProxyView.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>

// The view of the front end's window until the client has a main browser view of its own: it writes what the
// window reports (loads, the page's console) into the client's log and lets the window close.
class FrontendViewLog : public QObject, public lumet::IBrowserProxyView
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit FrontendViewLog(QObject* parent = nullptr);

    void OnBrowserCreated() override;
    void OnBrowserClosed() override;
    void OnBrowserClosing() override;
    void OnLoadStart() override;
    bool RequestClose() override;
    void OnLoadEnd(int httpStatusCode) override;
    void OnLoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) override;
    void OnLoadError(int errorCode, std::string errorMsg, std::string failedUrl) override;
    void OnWebChannelMessage(std::string json) override;
    void OnConsoleMessage(std::string message, int level, int line, std::string source) override;
};
