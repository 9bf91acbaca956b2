#pragma once

#include <QString>
#include <QStringList>

class IGame;

// The game's entry in the machine's list of installed programs (IGame::uninstallRegistryKey): its name,
// publisher, folder, icon and the command that uninstalls it by starting the client with an "uninstall" URI.
// The user may not write machine-wide keys, so every write, query and deletion goes through the launcher
// service (IClientServiceModule, asked from the module registry at each call, on the main thread).
//
// Values from outside (the game's id and region, the client's path) never change the shape of what they go
// into: they are percent-encoded in the URI's query, escaped inside the command's quotes, and a game whose
// entry key would not be one key below the list is not written at all.
namespace UninstallRegistry {

// Writes the entry's values in their fixed order, DisplayIcon last. A refusal of the service ends the writing
// at that value and is logged; the caller is not told.
void writeUninstallEntry(const IGame* game);
// Writes DisplayIcon alone: the game's icon, else its start program (IGameInstallationModule::iconPath).
void writeDisplayIcon(const IGame* game);
// Deletes the machine-wide entry, then the earlier clients' entry in the user's list. Service failures reach the
// caller.
void removeUninstallEntry(const IGame* game);
// Deletes the first of the earlier clients' entries of the game in the user's list that exists.
void removeLegacyUninstallEntry(const IGame* game);

// The command that uninstalls the game: the quoted client program and the client URI.
QString uninstallCommand(const IGame* game);
// The user's keys that the earlier clients may have used for the game, in the order they are tried.
QStringList legacyUninstallKeyCandidates(const IGame* game);

}
