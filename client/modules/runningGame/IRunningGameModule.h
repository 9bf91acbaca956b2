#pragma once

#include "client/modules/gameManager/GameStartParameters.h"
#include "shared/module/Module.h"

class IGame;

// The client's books on the games that run: it turns an accepted start into a running game and tells when the
// last instance of a game ended. Declared here with what the game manager needs of it.
class IRunningGameModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    virtual void startGame(const GameStartParameters& startParameters) = 0;
    virtual bool isGameRunning(const IGame* game) = 0;

signals:
    // The last running instance of the game ended.
    void allGameSessionsFinished(const IGame* game);
};
