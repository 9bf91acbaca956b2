#pragma once

#include "client/modules/games/runningGame/TrackedProcess.h"
#include "shared/logging/ObjectLogContext.h"

#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <chrono>

class IGame;
class RunningGameInstance;

// Reports the life of one started game instance: "game_started" and "PLAYTIME_START" at once, "PLAYTIME_UPDATE"
// at every interval, "game_ended" and "PLAYTIME_END" when the game's process tree has ended. A child of the
// instance, so it goes with it.
class RunningGameEventEmitter : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static constexpr std::chrono::milliseconds defaultUpdateInterval { 300000 };

    // Sends the start events at once.
    explicit RunningGameEventEmitter(
        RunningGameInstance* instance, std::chrono::milliseconds updateInterval = defaultUpdateInterval);

    // "processes" of a crashed tree: each process name in lower case ("unknown_process" when empty) with its exit
    // code, -1 when no end was reported. Of two processes of one name a non-zero code wins over 0.
    static QJsonObject processesAttribute(const TrackedProcesses& processes);

private slots:
    void sendGameStartedEvent();
    void startSendingGameRunningEvents();
    void sendGameRunningEvent();
    void prepareSendingGameEndedEvent();
    void sendGameEndedEvent(RunningGameInstance* gameInstance,
        const IGame* game,
        const QString& sessionId,
        QProcess::ExitStatus processStatus);

private:
    RunningGameInstance* m_instance;
    QTimer m_timer;
    std::chrono::milliseconds m_updateInterval;
};
