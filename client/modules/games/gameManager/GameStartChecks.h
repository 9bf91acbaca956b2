#pragma once

#include "client/modules/games/gameManager/GameStart.h"
#include "client/modules/games/gameManager/GameStartParameters.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QObject>

class IGame;
class StartOption;

// The game manager's road from a start request to a start the game's state machine is asked to accept: the
// checks a request and the game must pass, and the choice between a new instance and bringing a running one to
// the front. The game manager module owns one and forwards its playGame and prepareGameForLaunch here; once a
// game accepts the start, the manager's startGameSession hands it to the running-game module.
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
};
