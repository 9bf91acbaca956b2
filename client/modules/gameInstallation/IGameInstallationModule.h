#pragma once

#include "client/modules/gameManager/IGame.h"
#include "shared/module/Module.h"
#include "shared/promise/Promise.h"

#include <QSet>

namespace Modules::GameInstallation {

// The client's record of which games are installed and where. Declared here with what the processing queue's
// first-login work and the uninstall entries need of it; the module comes with the installation of games.
class IGameInstallationModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // Resolve with a QVariant holding a QSet<const IGame*>; an empty QVariant when no game is stored.
    virtual QtPromise::Promise::Ptr readInstalledGames() = 0;
    // The games whose installation was started in an earlier run and not finished.
    virtual QtPromise::Promise::Ptr readGamesWithPendingInstallation() = 0;
    // Hands an interrupted installation to the game's state machine again; false when there is none to
    // continue.
    virtual bool continueInstallation(const IGame* game) = 0;
    // The game's icon file in its installation folder. With the fall-back, that path only when the file exists,
    // else the game's start program (empty while the game is not recorded as installed).
    virtual QString iconPath(const IGame* game, bool fallBackToStartProgram) = 0;
    // The absolute path of the start option's program in the game's installation folder; an empty option stands
    // for the game's default start. Empty while the game is not recorded as installed.
    virtual QString startExePath(const IGame* game, const StartOption& startOption) = 0;
};

}

Q_DECLARE_METATYPE(QSet<const IGame*>)
