#pragma once

#include "client/modules/gameManager/GameStart.h"
#include "client/modules/gameManager/GameStartParameters.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QObject>

class IGame;
class StartOption;

// The game manager's road from a start request to a started game: the checks a request and the game must pass,
// the choice between a new instance and bringing a running one to the front, and the hand-over to the
// running-game module once the game's state machine has accepted the start. The game manager module owns one,
// forwards its playGame and prepareGameForLaunch here and connects each game's gameStartRequested to
// startGameSession.
//
// Everything runs on the main thread. Only the update status is asked for asynchronously; a request's
// continuation keeps a copy of its parameters until that answer has come.
class GameStartChecks : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit GameStartChecks(QObject* parent = nullptr);

    // Starts the game, brings its running instance to the front, or announces the refusal through the running-
    // game module's gameStartFailed.
    void playGame(const GameStartParameters& startParameters);
    // Tells the game that its session is prepared when it could be started with its default start option; a
    // refusal is only logged.
    void prepareGameForLaunch(IGame* game);
    // Resolves with a QVariant holding a GameStart::RequestResult; rejected with an exception's QVariant when a
    // check could not be made.
    QtPromise::Promise::Ptr checkGameCanBeStarted(IGame* game, const StartOption& startOption);
    void startOrBringToFront(const GameStartParameters& startParameters);
    // Hands an accepted start to the running-game module. What that throws reaches the caller (the manager's
    // slot guard), after the game has been marked failed unless an instance of it runs.
    void startGameSession(const GameStartParameters& startParameters);
};
