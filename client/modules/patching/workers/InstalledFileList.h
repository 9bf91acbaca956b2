#pragma once

#include "client/modules/patching/PatchingManifest.h"

#include <optional>

class IGame;

namespace Modules::Patching {

// The file list of the build whose files a game's folder holds, kept with the game's records (the game setting
// module's encrypted file store, written atomically) whenever a build is recorded with a list at hand. The client
// had the list when it put the build there; the platform may no longer serve it when the live build goes back, and
// without it the files only that build had cannot be told from the player's own. The list keeps the file and
// folder names of the installation manifest (and their folder and user-configuration flags), without sizes,
// checksums or addresses: it serves to remove the build's files, never to fetch or check them. Each call looks
// the game setting module up anew (Exceptions::ModuleNotFound when it is missing).
namespace InstalledFileList {

// Keeps the build's files and folders: those of an installation manifest, the whole build.
void record(const IGame* game, const PatchingManifest& build);
// After an update from fromBuild: the list of that build with what the update removed taken out and what it
// added put in. Without a stored list of fromBuild no list is kept, rather than one that misses files.
void recordUpdate(const IGame* game, int fromBuild, const PatchingManifest& update);
// The stored list when it is the one of that build; none when another build's or nothing readable is stored.
std::optional<PatchingManifest> load(const IGame* game, int buildId);

// Keeps the file list of the build a repair brings, before the repair touches a file, until it completes: a
// repair cut short (the client killed, the repair failed or stopped) leaves files of that build beside those of
// the recorded one. A list kept by an earlier repair that did not complete stays in it, as its files may be
// there too. An installed game is marked as having a repair under way (GameStateSetting::RepairPending) from
// here, and no longer as waiting for the player: a repair that ends before it comes here changed nothing.
void recordRepairTarget(const IGame* game, const PatchingManifest& target);
// The same for an update from fromBuild, before it touches a file: the list of the build it leads to (only what
// the update brings, when no list of fromBuild is kept), kept beside the list of an earlier run that did not
// complete, until a run completes.
void recordUpdateTarget(const IGame* game, int fromBuild, const PatchingManifest& update);
// What the repairs and updates since the last completed run were bringing; none when none is kept.
std::optional<PatchingManifest> loadRepairTarget(const IGame* game);
// The repair completed: its files are the recorded build's.
void forgetRepairTarget(const IGame* game);

// The build content of both lists, each path once (the first list's spelling and place first), so that what
// either build put there goes with one removal.
QList<PatchEntry> united(const QList<PatchEntry>& first, const QList<PatchEntry>& second);

}

}
