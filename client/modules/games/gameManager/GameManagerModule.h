#pragma once

#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "shared/promise/PromiseSitter.h"

#include <QSet>
#include <QTimer>
#include <QVariant>

#include <mutex>

class GameFactory;
class GameStartChecks;

// The client's registry of game objects: hands their creation to its factory, keeps the set of games known in
// this run, detects each new game's state, and checks every known game for updates periodically from the first
// login on, queueing an update at once for a game whose policy says so.
class GameManagerModule : public IGameManagerModule
{
    Q_OBJECT
public:
    // How often the known games are checked for updates.
    static constexpr int updateCheckInterval = 900000;

    explicit GameManagerModule(QObject* parent = nullptr);
    ~GameManagerModule() override;

    QtPromise::Promise::Ptr getOrCreateGame(const QString& platformUuid, const QString& region) override;
    bool doesGameObjectExist(const QString& platformUuid, const QString& region) override;

    void setupConnections() override;

    // Called by the factory for each game whose creation reached its end.
    void onGameCreated(IGame* game);
    QSet<const IGame*> games() const { return m_games; }
    bool isUpdateCheckRunning() const { return m_updateCheckTimer.isActive(); }

public slots:
    void playGame(const GameStartParameters& startParameters) override;
    void prepareGameForLaunch(IGame* game) override;
    void setUpdatePolicy(const IGame* game, GameUpdatePolicy updatePolicy) override;

public slots:
    // Hands a start that the game's state machine accepted to the running-game module; every game the factory
    // makes is connected here. A start that throws marks the game failed unless an instance of it runs.
    void startGameSession(const GameStartParameters& startParameters);

signals:
    // The state of a new game could not be detected; the reason is the error's QVariant form. Its creation
    // fails with it, instead of waiting for a gameCreating that never comes.
    void stateDetectionFailed(const IGame* game, const QVariant& reason);

private slots:
    void updateState(IGame* game);
    void checkForUpdates();
    void onUpdateAvailable(IGame* game);
    void finishAllGameSessions(const IGame* game);

private:
    friend class GameFactory;

    void onLoginStatusChanged(bool loggedIn);
    void runFirstLoginWork();
    QVariant lastExceptionReason() const;

    GameFactory* m_factory = nullptr;
    GameStartChecks* m_startChecks = nullptr;
    QSet<const IGame*> m_games;
    QTimer m_updateCheckTimer;
    std::once_flag m_firstLogin;
    QtPromise::PromiseSitter m_sitter;
};
