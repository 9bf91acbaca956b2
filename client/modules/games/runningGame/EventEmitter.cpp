/*
 * Turns the outcome of a start attempt into telemetry through the monitoring module. Launches,
 * successful or failed, go out as tracking events built from a map by sendGameLaunchEvent, while
 * the separate failure event is an object filled attribute by attribute. The emitter keeps no
 * state of its own, so what it reports comes from the arguments of the call. An Exception raised
 * on the way is logged in the slot that was called and goes no further.
 */
#include "client/modules/games/runningGame/EventEmitter.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "client/modules/online/monitoring/PathAnonymizer.h"
#include "client/modules/online/monitoring/events/GameFailed.h"
#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

namespace RunningGame {

namespace {

// Successes and failures share this one event type; the "result" attribute tells them apart, and
// only a failure also carries a "reason".
const QString gameLaunchType = QStringLiteral("game_launch");

IMonitoringModule* monitoring()
{
    return ModuleRegistry::instance()->getModule<IMonitoringModule>();
}

}

EventEmitter::EventEmitter(QObject* parent)
    : QObject(parent)
{
}

// There is no default case: GameCanBeStarted, which is no refusal, and a number outside the enum
// both end at the last return. The texts cannot be derived from the enumerators' names:
// GameNotSigned becomes "untrusted_executable".
QString EventEmitter::reasonText(GameStart::RequestResult result)
{
    switch (result) {
    case GameStart::GameAlreadyRunning:
        return QStringLiteral("game_already_running");
    case GameStart::GameCannotBeStarted:
        return QStringLiteral("game_can_not_be_started");
    case GameStart::GameNotUpToDate:
        return QStringLiteral("game_not_up_to_date");
    case GameStart::GameNotSigned:
        return QStringLiteral("untrusted_executable");
    case GameStart::GameNotFound:
        return QStringLiteral("game_not_found");
    case GameStart::GameCanBeStarted:
        break;
    }
    return QStringLiteral("unknown");
}

void EventEmitter::sendSuccessfulGameLaunchEvent(const GameStartParameters& startParameters)
{
    try {
        sendGameLaunchEvent(startParameters, { { QStringLiteral("result"), QStringLiteral("success") } });
    } catch (const Exception& error) {
        LOG_ERROR("Could not send successful game_launch event: %1", error.message());
    }
}

void EventEmitter::sendFailedGameLaunchEvent(
    const GameStartParameters& startParameters, GameStart::RequestResult result)
{
    try {
        sendGameLaunchEvent(startParameters,
            { { QStringLiteral("result"), QStringLiteral("failed") },
                { QStringLiteral("reason"), reasonText(result) } });
    } catch (const Exception& error) {
        LOG_ERROR("Could not send failed game_launch event: %1", error.message());
    }
}

void EventEmitter::sendGameFailedEvent(
    const GameStartParameters& startParameters, GameStart::RequestResult result, const QString& path)
{
    try {
        MonitoringEvents::GameFailed event;
        // Without a game the "game_id" attribute is left out, not sent empty.
        if (startParameters.game)
            event.addAttribute(QStringLiteral("game_id"), startParameters.game->platformGameId());
        event.addAttribute(QStringLiteral("game_account_id"), startParameters.gameAccount.id);
        event.addAttribute(QStringLiteral("reason"), reasonText(result));
        event.addAttribute(QStringLiteral("start_option"), startParameters.startOption.type);
        event.addAttribute(QStringLiteral("game_path"), PathAnonymizer::anonymizePath(path));
        monitoring()->sendEvent(event);
    } catch (const Exception& error) {
        LOG_ERROR("Could not send game_failed event: %1", error.message());
    }
}

// Takes the map by value, so the common attributes join a copy of the caller's. An insert replaces
// a value under the same key, so a caller must not use one of the keys set here. It catches
// nothing itself; the two launch slots do that.
void EventEmitter::sendGameLaunchEvent(const GameStartParameters& startParameters, QVariantMap attributes)
{
    if (startParameters.game) {
        attributes.insert(QStringLiteral("game_locale"), startParameters.game->region());
        attributes.insert(QStringLiteral("product"), startParameters.game->internalGameName());
    }
    // The user is named by the platform's id alone: an e-mail address is personal data that the launch
    // statistics have no use for.
    attributes.insert(QStringLiteral("user_id"), startParameters.userSession.userUuid);
    attributes.insert(QStringLiteral("start_option"), startParameters.startOption.type);
    attributes.insert(QStringLiteral("game_account_id"), startParameters.gameAccount.id);
    monitoring()->transmitTrackingEvent(gameLaunchType, attributes);
}

}

#include "moc_EventEmitter.cpp"
