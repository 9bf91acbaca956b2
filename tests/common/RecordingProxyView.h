#pragma once

#include "lumet/browser/IBrowserProxyView.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// A host window's view that records what its window tells it, keeps the last "report:" line that the page's
// script wrote to the console (a JSON object), and answers close requests as told.
class RecordingProxyView : public lumet::IBrowserProxyView
{
public:
    static inline const QString reportPrefix = QStringLiteral("report:");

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

    bool created = false;
    bool closing = false;
    bool closed = false;
    // The answer to RequestClose: true keeps the window open.
    bool keepOpen = false;
    int closeRequests = 0;
    int loadStarts = 0;
    QList<int> loadEnds;
    QJsonObject report;
    // Runs when the browser begins to close.
    std::function<void()> onClosing;
};
