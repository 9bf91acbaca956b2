/*
 * Sends the telemetry of one game instance from construction to the end of its process tree. The
 * constructor sends the start events, starts a repeating timer for the play time updates and
 * connects to the instance's terminated signal, whose slot stops the timer and sends the end
 * events. Each sending method reads the instance afresh through a short-lived Subject, so the
 * events of one instance share the same ids. Exceptions are logged where they occur and do not
 * reach the instance.
 */
#include "client/modules/games/runningGame/RunningGameEventEmitter.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/runningGame/RunningGameInstance.h"
#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "client/modules/online/monitoring/events/GameEnded.h"
#include "client/modules/online/monitoring/events/GameStarted.h"
#include "client/modules/online/monitoring/events/PlaytimeEnd.h"
#include "client/modules/online/monitoring/events/PlaytimeStart.h"
#include "client/modules/online/monitoring/events/PlaytimeUpdate.h"
#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

namespace {

const QString unknownProcessName = QStringLiteral("unknown_process");

IMonitoringModule* monitoring()
{
    return ModuleRegistry::instance()->getModule<IMonitoringModule>();
}

// What every instance event says about the game and the session it was started with.
struct Subject
{
    // The three ids come from the session and stay empty strings when the instance has none. They
    // are copied out, while the game is kept as a bare pointer, so a Subject is meant to live no
    // longer than the method that builds it.
    explicit Subject(const RunningGameInstance* instance)
        : game(instance->game())
    {
        if (const GameSession* session = instance->gameSession()) {
            sessionId = session->id();
            accountId = session->gameAccount().id;
            userId = session->userSession().userUuid;
        }
    }

    const IGame* game;
    QString sessionId;
    QString accountId;
    QString userId;

    // A missing game gives an empty string here, so the attribute is still sent, whereas
    // addGameAttributes adds nothing at all.
    QString platformGameId() const { return game ? game->platformGameId() : QString(); }
    QString product() const { return game ? game->internalGameName() : QString(); }

    void addGameAttributes(BaseEvent& event) const
    {
        if (game)
            event.addGameAttributes(game);
    }
};

}

// The start events read the instance at once, so its game, session and start option must be set
// before this runs. Only an end announced after the construction is heard, and
// RunningGameInstance::start() can announce one before it returns, when it replays held notices.
RunningGameEventEmitter::RunningGameEventEmitter(
    RunningGameInstance* instance, std::chrono::milliseconds updateInterval)
    : QObject(instance)
    , m_instance(instance)
    , m_updateInterval(updateInterval)
{
    sendGameStartedEvent();
    startSendingGameRunningEvents();
    prepareSendingGameEndedEvent();
}

void RunningGameEventEmitter::sendGameStartedEvent()
{
    // Both events share one try block, so when the first one throws, the second is not sent
    // either. The same holds for the pair of end events.
    try {
        const Subject subject(m_instance);
        MonitoringEvents::GameStarted started;
        started.addAttribute(QStringLiteral("game_id"), subject.platformGameId());
        started.addAttribute(QStringLiteral("game_account_id"), subject.accountId);
        started.addAttribute(QStringLiteral("session_id"), subject.sessionId);
        subject.addGameAttributes(started);
        started.addAttribute(QStringLiteral("start_option"), m_instance->startOption().type);
        monitoring()->sendEvent(started);

        MonitoringEvents::PlaytimeStart playtime;
        playtime.addAttribute(QStringLiteral("product"), subject.product());
        playtime.addAttribute(QStringLiteral("game_id"), subject.platformGameId());
        playtime.addAttribute(QStringLiteral("account_id"), subject.accountId);
        // The playtime events carry the same session and account ids as the game events but under
        // other keys: "playtime_session_id" and "account_id" instead of "session_id" and
        // "game_account_id".
        playtime.addAttribute(QStringLiteral("playtime_session_id"), subject.sessionId);
        playtime.addAttribute(QStringLiteral("user_id"), subject.userId);
        subject.addGameAttributes(playtime);
        monitoring()->sendEvent(playtime);
    } catch (const Exception& error) {
        LOG_ERROR("Could not send game started event: %1", error.message());
    }
}

void RunningGameEventEmitter::startSendingGameRunningEvents()
{
    connect(&m_timer, &QTimer::timeout, this, &RunningGameEventEmitter::sendGameRunningEvent);
    // The first update comes only after a full interval. With the default of 300000 ms, a game
    // that runs for 12 minutes gives updates at about 5 and 10 minutes, and the end event reports
    // the rest.
    m_timer.start(m_updateInterval);
}

void RunningGameEventEmitter::sendGameRunningEvent()
{
    try {
        const Subject subject(m_instance);
        MonitoringEvents::PlaytimeUpdate update;
        update.addAttribute(QStringLiteral("product"), subject.product());
        update.addAttribute(QStringLiteral("game_id"), subject.platformGameId());
        update.addAttribute(QStringLiteral("account_id"), subject.accountId);
        update.addAttribute(QStringLiteral("playtime_session_id"), subject.sessionId);
        update.addAttribute(QStringLiteral("user_id"), subject.userId);
        // This is the total since the start, not the time since the last update, so the values of
        // successive updates must not be added up.
        update.addAttribute(QStringLiteral("time_played"), m_instance->elapsedSeconds());
        subject.addGameAttributes(update);
        monitoring()->sendEvent(update);
    } catch (const Exception& error) {
        LOG_ERROR("Could not send game running event: %1", error.message());
    }
}

void RunningGameEventEmitter::prepareSendingGameEndedEvent()
{
    // The direct connection builds the end events inside the emit, while the instance still holds
    // its session and processes. A queued call could come too late: once the instance is deleted,
    // this child is gone with it.
    connect(m_instance,
        &RunningGameInstance::terminated,
        this,
        &RunningGameEventEmitter::sendGameEndedEvent,
        Qt::DirectConnection);
}

void RunningGameEventEmitter::sendGameEndedEvent(
    RunningGameInstance* gameInstance, const IGame*, const QString&, QProcess::ExitStatus processStatus)
{
    // Stopped outside the try block, so that no update follows the end even when sending the end
    // events fails.
    m_timer.stop();
    try {
        const Subject subject(gameInstance);
        // The instance derives CrashExit from a non-zero exit code of the tree. An end that the
        // service never reported arrives as NormalExit and therefore counts as not crashed.
        const bool crashed = processStatus == QProcess::CrashExit;
        MonitoringEvents::GameEnded ended;
        ended.addAttribute(QStringLiteral("crashed"), crashed);
        ended.addAttribute(QStringLiteral("game_id"), subject.platformGameId());
        ended.addAttribute(QStringLiteral("game_account_id"), subject.accountId);
        ended.addAttribute(QStringLiteral("session_id"), subject.sessionId);
        subject.addGameAttributes(ended);
        if (crashed)
            ended.addAttribute(
                QStringLiteral("processes"), processesAttribute(gameInstance->processes()).toVariantMap());
        monitoring()->sendEvent(ended);

        MonitoringEvents::PlaytimeEnd playtime;
        playtime.addAttribute(QStringLiteral("product"), subject.product());
        playtime.addAttribute(QStringLiteral("game_id"), subject.platformGameId());
        playtime.addAttribute(QStringLiteral("time_played"), gameInstance->elapsedSeconds());
        playtime.addAttribute(QStringLiteral("is_crashed"), crashed);
        playtime.addAttribute(QStringLiteral("account_id"), subject.accountId);
        playtime.addAttribute(QStringLiteral("playtime_session_id"), subject.sessionId);
        playtime.addAttribute(QStringLiteral("user_id"), subject.userId);
        subject.addGameAttributes(playtime);
        monitoring()->sendEvent(playtime);
    } catch (const Exception& error) {
        LOG_ERROR("Could not send game ended event: %1", error.message());
    }
}

QJsonObject RunningGameEventEmitter::processesAttribute(const TrackedProcesses& processes)
{
    QJsonObject result;
    for (const TrackedProcess& process : processes) {
        // Lower case merges names that differ only in case into one entry. The name is empty for a
        // process whose end was reported without its start.
        const QString name = process.processName.isEmpty() ? unknownProcessName : process.processName.toLower();
        // The -1 of a process without a reported end is non-zero too, so it replaces an earlier
        // code just as a failure does. Among several non-zero codes the last one visited stays: 0,
        // 3, 5, 0 under one name gives 5.
        const int value = process.terminated ? process.exitCode : -1;
        // A process that failed says more about the crash than another of its name that ended well.
        if (!result.contains(name) || (value != 0 && value != result.value(name).toInt()))
            result.insert(name, value);
    }
    return result;
}

#include "moc_RunningGameEventEmitter.cpp"
