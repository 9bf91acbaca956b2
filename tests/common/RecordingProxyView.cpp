/*
 * Turns what the window tells it into flags, counters and lists that a test reads afterwards, and
 * ignores loading states, load errors and web channel messages.
 */
#include "tests/common/RecordingProxyView.h"

#include <QJsonDocument>

void RecordingProxyView::OnBrowserCreated()
{
    created = true;
}

void RecordingProxyView::OnBrowserClosed()
{
    closed = true;
}

void RecordingProxyView::OnBrowserClosing()
{
    closing = true;
    // closing is already true when the hook runs.
    if (onClosing)
        onClosing();
}

void RecordingProxyView::OnLoadStart()
{
    ++loadStarts;
}

bool RecordingProxyView::RequestClose()
{
    ++closeRequests;
    return keepOpen;
}

void RecordingProxyView::OnLoadEnd(int httpStatusCode)
{
    loadEnds << httpStatusCode;
}

void RecordingProxyView::OnLoadingStateChanged(bool, bool, bool)
{
}

void RecordingProxyView::OnLoadError(int, std::string, std::string)
{
}

void RecordingProxyView::OnWebChannelMessage(std::string)
{
}

void RecordingProxyView::OnConsoleMessage(std::string message, int, int, std::string)
{
    const QString text = QString::fromStdString(message);
    // A later report replaces the earlier one; text that does not parse as an object leaves report
    // empty.
    if (text.startsWith(reportPrefix))
        report = QJsonDocument::fromJson(text.mid(reportPrefix.size()).toUtf8()).object();
}
