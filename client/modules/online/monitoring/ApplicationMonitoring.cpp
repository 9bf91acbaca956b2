/*
 * Builds telemetry events, fills in their attributes and hands them to the monitoring module
 * passed into each call, so the class keeps no reference to it. Only the start-time event is a
 * member, because it has to exist from construction until the page is shown.
 */
#include "client/modules/online/monitoring/ApplicationMonitoring.h"

#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "client/modules/online/monitoring/events/ClientDirectlyStarted.h"
#include "client/modules/online/monitoring/events/Close.h"
#include "client/modules/online/monitoring/events/SystemInformation.h"

ApplicationMonitoring::ApplicationMonitoring() = default;

void ApplicationMonitoring::uiShown(
    IMonitoringModule& monitoring, const QString& renderingFallback, const QString& frontendVersion)
{
    MonitoringEvents::SystemInformation systemInformation;
    systemInformation.addAttribute(QStringLiteral("renderingfallback"), renderingFallback);
    systemInformation.addAttribute(QStringLiteral("frontendVersion"), frontendVersion);
    monitoring.sendEvent(systemInformation);

    // sendEvent takes its own copy of the event, so the elapsed time must be added before the
    // call.
    m_startTime.addElapsedTime();
    monitoring.sendEvent(m_startTime);
}

void ApplicationMonitoring::clientDirectlyStarted(
    IMonitoringModule& monitoring, const QString& gameId, const QString& googleClientId, const QString& downloadId)
{
    monitoring.sendEvent(MonitoringEvents::ClientDirectlyStarted(gameId, googleClientId, downloadId));
}

QtPromise::Promise::Ptr ApplicationMonitoring::close(
    IMonitoringModule& monitoring, bool gamePlayed, const IGame* currentGame)
{
    MonitoringEvents::Close close;
    close.addAttribute(QStringLiteral("game_played"), gamePlayed);
    close.addAttribute(QStringLiteral("reason"), QStringLiteral("default"));
    // addGameAttributes dereferences its argument, so it must not be reached without a game.
    if (currentGame)
        close.addGameAttributes(currentGame);
    monitoring.sendEvent(close);
    // The wait covers only sends started before it, so the close event has to be sent first.
    return monitoring.waitForPendingEvents();
}
