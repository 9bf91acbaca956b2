#pragma once

#include "client/modules/games/gameManager/GameStart.h"
#include "client/modules/games/gameManager/GameStartParameters.h"
#include "client/modules/online/platform/GameAccount.h"
#include "shared/module/Module.h"

#include <QList>

class GameSession;
class IGame;

// The games that run: starts them through the launcher service, follows each started instance until its process
// tree has ended, and answers the other modules' questions about what runs.
class IRunningGameModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // Modes of hasBlockingRunningGames.
    enum BlockingMode : int {
        BeforeLogout = 0,
        BeforeQuit = 1,
    };

    // Starts a new instance; a start that fails marks the game failed (unless another instance of it runs) and
    // is announced by gameStartFailed.
    virtual void startGame(const GameStartParameters& startParameters) = 0;
    // An instance of the game runs for the same game account and start option.
    virtual bool hasRunningInstance(const GameStartParameters& startParameters) = 0;
    virtual bool isGameRunning(const IGame* game) = 0;
    // The number of the game's running instances.
    virtual int runningInstanceCount(const IGame* game) = 0;
    // The game account of each running instance of the game, one entry per instance.
    virtual QList<GameAccount> runningGameAccounts(const IGame* game) = 0;
    // BeforeQuit: whether any game runs; any other mode: whether a running game does not allow a logout while it
    // runs.
    virtual bool hasBlockingRunningGames(int mode) = 0;
    // Whether any game was started in this run of the client.
    virtual bool wasGameStarted() = 0;
    virtual void bringToFront(const GameStartParameters& startParameters) = 0;
    // Whether the process belongs to the live process tree of the instance that was started with the session:
    // the game-session module hands sessions out only to such processes.
    virtual bool isGameProcess(const GameSession& session, qint64 processId) = 0;

signals:
    void gameStarted(const GameStartParameters& startParameters);
    void gameStopped(const IGame* game, const GameAccount& account);
    // Other modules emit it too (the game manager for a start that its checks refuse), so that every listener
    // of failed starts hears all of them on one signal.
    void gameStartFailed(const GameStartParameters& startParameters, GameStart::RequestResult reason);
    // The last running instance of the game has ended.
    void allGameSessionsFinished(const IGame* game);
};
