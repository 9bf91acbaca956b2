#pragma once

#include "client/modules/patching/PatchEntry.h"
#include "client/modules/patching/actions/NetworkAction.h"

#include <QDir>
#include <QList>
#include <QString>

class IGame;

namespace Modules::Patching {

class UpdateEntryExecutor;

// What the patching workers take from the application's modules when they start: the recorded installation
// folder, the launcher service's grant on it, and where and how their downloads fetch. Each call looks the
// modules up anew (Exceptions::ModuleNotFound when one is missing).
namespace WorkerEnvironment {

// The game's installation folder as its uninstall entry records it; empty when none is recorded, or when the
// record is one this user may not trust.
QString installationLocation(const IGame* game);

// The folder of a game recorded as installed (GameState); empty when the game is not installed or has no folder
// recorded.
QString installedGameLocation(const IGame* game);

// Has the launcher service grant full access to the folder, which must exist and must not be forbidden to the
// client (the service checks its own allowed roots besides). Throws Exceptions::Patching (FolderDoesNotExist,
// FolderTreeIsForbidden) for a folder refused here, without asking the service, and the service's
// Exceptions::InternalError when it refuses.
void grantAccess(const QString& folder);

// Records that the game's files are now the build of its branch, in memory and in the stored settings. Both are
// written every time: the game stores its build only when the value in memory changes, and an uninstallation
// removes the stored record, so a build installed again in the same session would otherwise go unrecorded.
void recordInstalledBuild(IGame* game, int buildId);

// The build whose files the folder holds as far as the client knows: the recorded one, else the one whose files
// were there when the recorded build became unknown (kept as the build an update started from); 0 when neither is
// known.
int lastKnownBuild(const IGame* game);

// The recorded build no longer describes the files (the platform knows no update from it, or no manifest of it):
// the game is recorded without a build, so that its files are checked by content before a build is recorded
// again, and the build whose files the folder still holds is kept, so that a repair can remove what only that
// build listed.
void forgetInstalledBuild(IGame* game);

// Removes the partial downloads (AtomicFile's partial names) of the entries' files in the game folder: work files
// of the client's that no run will go on with. Only the client names a file so beside a file of the game; a file of
// that form anywhere else (the player's, another program's) stays. Only regular files go; links are neither
// followed nor removed, nor is anything below one.
void removePartialDownloads(const QDir& gameFolder, const QList<PatchEntry>& entries);

// The plain network manager, the environment's patch base URL and the user's speed limit.
NetworkAction::Context networkContext();

// Fills in what the creator did not set: the network context, and the icon file for the client icon's URL.
void completeExecutor(UpdateEntryExecutor* executor);

}

}
