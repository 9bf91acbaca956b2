/*
 * Declares a browser view observer that adds no data members of its own, so its callbacks do not
 * depend on one another or on the order they arrive in.
 */
#pragma once

#include "lumet/browser/IBrowserProxyView.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>

// What the front end's window reports (loads, the page's console), written into the client's log.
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
    // The only callback here that returns a value; the answer is a constant false, and the request
    // is not logged.
    bool RequestClose() override;
    void OnLoadEnd(int httpStatusCode) override;
    void OnLoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) override;
    void OnLoadError(int errorCode, std::string errorMsg, std::string failedUrl) override;
    void OnWebChannelMessage(std::string json) override;
    void OnConsoleMessage(std::string message, int level, int line, std::string source) override;
};
