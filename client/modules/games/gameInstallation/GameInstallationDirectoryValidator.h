#pragma once

#include "client/modules/patching/FailureReason.h"

#include <QDir>
#include <QStringList>

class IGame;

// Turns the folder a user chose for a new installation into the game's installation folder: refuses forbidden
// folders, adds the game's own folder name when the user picked a parent, has the launcher service create the
// folder and open it up for the user, adds the region for a game whose client and server locale are coupled,
// and insists that the final folder is empty. Every refusal is an Exceptions::Patching with its reason.
//
// A game goes only where the launcher service may put it for the user: strictly below the user's home folder
// or the machine's game folder (StatePaths::machineGameFolder), reached without a symbolic link below that root.
// In the machine's game folder a game goes to the user's own folder there, named after the user, which no other
// user can take; a folder there that the user had before stays the user's to choose. The service checks this
// again for every folder it creates or opens up; the check here refuses early, with a
// reason the page can show. A ".." in the chosen path must mean the same folder whether it is read as text or
// followed on disk, so that the folder checked is the folder made.
//
// A failed creation or grant removes again the folders that this check had the service create, as far as they
// are still empty; a folder that was there before, and anything in one, stays untouched.
//
// The functions ask the module registry for IFileSystemModule and IClientServiceModule at each call, on the
// main thread; the service calls block until it answers.
namespace Modules::GameInstallation::GameInstallationDirectoryValidator {

// The entry point of a new installation. Returns FailureReason::None and sets the folder to the final
// installation folder, or returns the reason of the refusal (the folder may then hold the game folder; for
// FolderNotEmpty it is the final folder that holds files). The confirmed folder, the game's own folder of an
// installation that ended without success, may hold files when it is the final folder. Never throws.
int prepareInstallationDirectory(QDir& directory, const IGame* game, const QString& confirmedFolder = QString());

// The forbidden-folder rules; the folder may become the game's own folder inside it.
void validateInstallationDirectory(QDir& directory, const IGame* game);

// Has the launcher service create the folder. Returns the folders that did not exist before, deepest first:
// those that a later failure may remove again.
QStringList ensureInstallationDirectoryIsPresent(const QDir& directory);

// Has the launcher service open the folder up for the user. On failure the created folders (from
// ensureInstallationDirectoryIsPresent) are removed again as far as they are empty.
void ensureInstallationDirectoryIsGranted(const QDir& directory, const QStringList& createdFolders = {});

void ensureInstallationDirectoryIsEmpty(const QDir& directory);

// The final folder (the region's sub-folder of a coupled game), made present and tested for emptiness unless it is
// the confirmed folder.
QDir resolveInstallationDirectory(const QDir& directory, const IGame* game, const QString& confirmedFolder = QString());

// The folder of a game whose files are already there, as adopting it takes it unchanged: a folder that is not
// forbidden and may hold a game (below one of allowedRoots, reached without a symbolic link below it). Throws
// Exceptions::Patching with FolderTreeIsForbidden otherwise; the folder becomes its clean absolute path.
void validateExistingInstallationDirectory(QDir& directory);

// The folders below which a game of this user may be installed, canonical: the user's home when it is the
// user's own folder, and the machine's game folder when it exists.
QStringList allowedRoots();

}
