#pragma once

#include "client/modules/games/runningGame/IRunningGameModule.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QSet>

#include <chrono>

class RunningGameInstance;

namespace RunningGame {
class EventEmitter;
}

// Turns accepted game starts into running game instances and keeps the books on them, by the game's id string.
// It sets no limit on concurrent instances: the game manager's checks decide.
//
// A game's installation folder is trusted by the client's own JSON-RPC server (for the games' client library)
// only while an instance of the game started from it runs: it is whitelisted for each instance and taken off the
// list again when that instance ends or its start fails. The server serves only processes of the client's own
// user in any case.
class RunningGameModule : public IRunningGameModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit RunningGameModule(QObject* parent = nullptr);
    ~RunningGameModule() override;

    void startGame(const GameStartParameters& startParameters) override;
    bool hasRunningInstance(const GameStartParameters& startParameters) override;
    bool isGameRunning(const IGame* game) override;
    int runningInstanceCount(const IGame* game) override;
    QList<GameAccount> runningGameAccounts(const IGame* game) override;
    bool hasBlockingRunningGames(int mode) override;
    bool wasGameStarted() override;
    void bringToFront(const GameStartParameters& startParameters) override;
    bool isGameProcess(const GameSession& session, qint64 processId) override;

    // How often a tracked instance reports its play time.
    void setPlaytimeUpdateInterval(std::chrono::milliseconds interval) { m_playtimeUpdateInterval = interval; }

private slots:
    void gameTerminated(RunningGameInstance* runningGame,
        const IGame* game,
        const QString& sessionId,
        QProcess::ExitStatus processStatus);

private:
    bool startGameInstance(const GameStartParameters& startParameters);
    RunningGameInstance* createInstance(const GameStartParameters& startParameters);
    RunningGameInstance* findInstance(const GameStartParameters& startParameters) const;
    void removeInstance(RunningGameInstance* instance);
    // Drops the instance's trust in its folder on the client's server.
    void releaseInstance(RunningGameInstance* instance);
    QString executablePath(const GameStartParameters& startParameters) const;
    void whitelistDirectory(const QDir& directory);
    void onGameStartFailed(const GameStartParameters& startParameters, GameStart::RequestResult reason);

    QMap<QString, QSet<RunningGameInstance*>> m_runningInstances;
    bool m_wasGameStarted = false;
    RunningGame::EventEmitter* m_eventEmitter;
    // The folder each instance had whitelisted.
    QHash<RunningGameInstance*, QDir> m_whitelisted;
    std::chrono::milliseconds m_playtimeUpdateInterval;
};
