#pragma once

#include "client/modules/games/gameConfiguration/StartOption.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/patching/FailureReason.h"
#include "shared/localization/Locale.h"
#include "shared/module/Module.h"
#include "shared/promise/Promise.h"

#include <QSet>
#include <QVariantMap>

namespace Modules::GameInstallation {

// The client's record of which games are installed and where: the per-game "GameState" bits, the game's settings
// group and its uninstall entry. The module copies no file itself: it prepares the records, hands the work to the
// game's state machine by emitting one of the machine's signals, and finishes the records when the machine reports
// the outcome.
class IGameInstallationModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // The absolute path of the option's program in the game's stored installation folder (the default option for
    // an empty one); empty while the game is not recorded as installed or the program cannot be named.
    virtual QString startExePath(const IGame* game, const StartOption& startOption) = 0;
    // Resolve with a QVariant holding a QSet<const IGame*>; an empty QVariant when no game is stored.
    virtual QtPromise::Promise::Ptr readInstalledGames() = 0;
    // The games whose installation was started in an earlier run and not finished.
    virtual QtPromise::Promise::Ptr readGamesWithPendingInstallation() = 0;
    // Hands a new installation into the chosen folder to the game's state machine. False when the machine cannot
    // take it (silently) or the folder is refused (installationFailed).
    virtual bool installGame(IGame* game, const QString& directory, const ::Locale& displayLocale, bool shortcutWanted)
        = 0;
    // Adopts the game whose files are already in the folder; false when the machine cannot take it (silently) or
    // the game is refused (addGameFailed).
    virtual bool addInstalledGame(
        IGame* game, const QString& directory, const ::Locale& displayLocale, bool shortcutWanted)
        = 0;
    // Hands the game's uninstallation to its state machine once the user confirmed it.
    virtual bool uninstallGame(const IGame* game) = 0;
    // Removes the game's settings group, and the platform id's group when nothing else is left in it, and the file
    // list of its installed build. Failures of the removal of the settings reach the caller.
    virtual void removeGameSettings(const IGame* game) = 0;
    // Writes the game's entry in the machine's list of installed programs through the launcher service. A refusal
    // of the service ends the writing at that value and is logged; the caller is not told.
    virtual void writeUninstallEntry(const IGame* game) = 0;
    // Deletes the game's entry in the machine's list, then the earlier clients' entry in the user's list. Failures
    // of the service reach the caller.
    virtual void removeUninstallEntry(const IGame* game) = 0;
    // Hands an interrupted installation to the game's state machine again; false when there is none to
    // continue.
    virtual bool continueInstallation(const IGame* game) = 0;
    // The game's icon file in its installation folder. With the fall-back, that path only when the file exists,
    // else the game's start program (empty while the game is not recorded as installed).
    virtual QString iconPath(const IGame* game, bool fallBackToStartProgram) = 0;

signals:
    // The chosen folder was refused; messageValues is empty.
    void installationFailed(const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues = {});
    // The game could not be adopted; messageValues is empty.
    void addGameFailed(const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues = {});
};

}

Q_DECLARE_METATYPE(QSet<const IGame*>)
