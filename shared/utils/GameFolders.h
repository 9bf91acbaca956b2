#pragma once

#include <QString>
#include <QStringList>

// The places where a user's games may live: strictly below the user's own home folder or the machine's game
// folder (StatePaths::machineGameFolder). The launcher service creates game folders only there, and the client
// trusts a game folder that a machine-wide record names only there.
namespace GameFolders {

// The roots, canonical: the home when it is a folder of the user's own (and not the file system's root), and
// the machine's game folder when it exists.
QStringList allowedRoots(uint userId, const QString& home);

// The user's own place in the machine's game folder (canonical), named after the user's login name; empty when
// the machine's game folder does not exist or the name cannot name a folder. Folders directly in the machine's
// game folder are made by the launcher service alone, and for each user only this one, so no user can take the
// name of another user's game folder. A folder there that a user already had (a game installed before the
// users had their own places) stays that user's.
QString machineUserFolder(const QString& userName);

// Whether the path is a game folder below one of the roots: absolute, in its clean and canonical form (no ".",
// "..", doubled or trailing separator, no symbolic link on the way) and strictly below a root. A path whose end
// does not exist yet is judged by the part that does.
bool isBelowAllowedRoot(const QString& path, const QStringList& roots);

}
