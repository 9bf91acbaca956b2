#pragma once

#include "client/modules/games/gameSession/IGameSessionModule.h"

#include <QMap>

#include <functional>

// Keeps the sessions of the running client in memory, for the life of the client process, and decides who may
// claim them. Only the main thread uses it.
class GameSessionModule : public IGameSessionModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Whether the process belongs to the process tree that was started for the session's game. The running-game
    // module knows the trees; the module's creator hands its answer in.
    using ProcessChainCheck = std::function<bool(const GameSession& session, qint64 processId)>;

    // Without a check no process can claim a session.
    explicit GameSessionModule(ProcessChainCheck isGameProcess, QObject* parent = nullptr);
    ~GameSessionModule() override;

    GameSession* createUnclaimedSession() override;
    QString initializeSession(const QString& id, qint64 processId) override;
    void killSession(GameSession* session) override;
    void endSession(const QString& id) override;
    void killAllSessions() override;
    GameSession* getSession(const QString& id) override;
    GameSession* getSessionForProcess(const QString& id, qint64 processId) override;

private:
    // Whether the session is claimed and the process that claimed it still runs.
    static bool hasLiveClaimer(const GameSession& session);
    // Whether the process is the session's claimer, which still runs.
    static bool isClaimer(const GameSession& session, qint64 processId);
    bool isGameProcess(const GameSession& session, qint64 processId) const;

    ProcessChainCheck m_isGameProcess;
    // Owns the sessions.
    QMap<QString, GameSession*> m_sessions;
};
