#pragma once

#include "client/modules/online/monitoring/events/StartTime.h"
#include "shared/promise/Promise.h"

#include <QString>

class IGame;
class IMonitoringModule;

// The telemetry of the application core: how long the start took and what system the client runs on, each time
// the user interface is shown; a start of the client from the publisher's web site; and the close event when a
// quit has been accepted. Every event goes out through the monitoring module's sendEvent; the sends are not
// waited for, except by close.
class ApplicationMonitoring
{
public:
    // The start-time clock runs from here: make this object with the application object.
    ApplicationMonitoring();

    // Sends "system_information" with "renderingfallback" (the renderer fallback in use: empty, "angle" or
    // "software") and "frontendVersion" (the web UI package's version), then "start_time" with the milliseconds
    // since construction. Every showing of the page sends both again, the clock still running from the start.
    void uiShown(IMonitoringModule& monitoring, const QString& renderingFallback, const QString& frontendVersion);

    // Sends "client_directly_started" with "game_id", "google_client_id" and "download_id", each only when the
    // web site passed it.
    static void clientDirectlyStarted(
        IMonitoringModule& monitoring, const QString& gameId, const QString& googleClientId, const QString& downloadId);

    // Sends "close" with "game_played", "reason" and, when there is a current game, that game's attributes, and
    // gives the promise that resolves once it and every other send in flight has settled (never rejected).
    static QtPromise::Promise::Ptr close(
        IMonitoringModule& monitoring, bool gamePlayed, const IGame* currentGame = nullptr);

private:
    MonitoringEvents::StartTime m_startTime;
};
