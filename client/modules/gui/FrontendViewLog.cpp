/*
 * Turns the browser window's callbacks into log lines: load failures are written as errors, the
 * other logged callbacks as debug output. Callbacks with an empty body leave no trace in the log.
 */
#include "client/modules/gui/FrontendViewLog.h"

FrontendViewLog::FrontendViewLog(QObject* parent)
    : QObject(parent)
{
}

void FrontendViewLog::OnBrowserCreated()
{
    LOG_DEBUG("Front end window created");
}

void FrontendViewLog::OnBrowserClosed()
{
    LOG_DEBUG("Front end window closed");
}

void FrontendViewLog::OnBrowserClosing()
{
}

void FrontendViewLog::OnLoadStart()
{
    LOG_DEBUG("Front end loading");
}

bool FrontendViewLog::RequestClose()
{
    return false;
}

void FrontendViewLog::OnLoadEnd(int httpStatusCode)
{
    LOG_DEBUG("Front end loaded with status %1", httpStatusCode);
}

void FrontendViewLog::OnLoadingStateChanged(bool, bool, bool)
{
}

void FrontendViewLog::OnLoadError(int errorCode, std::string errorMsg, std::string failedUrl)
{
    LOG_ERROR("Front end failed to load %1: %2 (%3)",
        QString::fromStdString(failedUrl),
        QString::fromStdString(errorMsg),
        errorCode);
}

// What passes over the web channel is deliberately absent from the log output here.
void FrontendViewLog::OnWebChannelMessage(std::string)
{
}

// The level is ignored, so an error on the page's console is also logged as debug output.
void FrontendViewLog::OnConsoleMessage(std::string message, int, int line, std::string source)
{
    LOG_DEBUG("Front end console (%1:%2): %3", QString::fromStdString(source), line, QString::fromStdString(message));
}
