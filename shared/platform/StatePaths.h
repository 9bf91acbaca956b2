#pragma once

#include <QString>

// Where the programs keep state on this machine. Every folder can be redirected by the environment, so that
// tests (and several installations side by side) never touch the real /etc, /var or /run:
//   user side: XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (through QStandardPaths)
//   machine side: ZK_SYSTEM_ROOT, the root below which the machine-wide folders lie ("/" when unset).
namespace StatePaths {

// The user's runtime folder (sockets, per-user locks): XDG_RUNTIME_DIR, else a private folder of the user in
// the temporary folder (or, when another user took that name, in the user's cache folder).
QString userRuntimeDir();

// Makes the folder (and the folders above it) when it is missing. The folder when it is a real folder (no link)
// of this user that nobody else may enter (a mode that lets others in is taken back), else empty.
QString privateFolder(const QString& folder);

// The root of the machine-wide side.
QString systemRoot();

// Machine-wide runtime folder (the service's socket and lock), owned by root.
QString systemRuntimeDir();

// Machine-wide configuration folder (the machine scope of the registry store).
QString systemConfigDir();

// Machine-wide state folder (the service's own files).
QString systemStateDir();

// The machine-wide folder that games may be installed below, like the program files folder elsewhere: the
// publisher's "Games" folder in "opt" of the machine's root. The launcher service makes it (root's, readable by
// everybody) and creates the users' game folders in it; the client offers it.
QString machineGameFolder();

}
