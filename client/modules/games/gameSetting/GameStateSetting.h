#pragma once

#include <QString>

class IGame;

// The per-game setting "GameState": one integer bit set that records how far a game's installation got. The
// game setting module stores it (system scope); callers change it by read, change, write.
namespace GameStateSetting {

extern const QString key;

enum Flag : int {
    // The game is installed (an adopted or migrated installation, or a completed one).
    Installed = 0x1,
    // Either of the two lowest bits means installed.
    InstalledMask = 0x3,
    // An installation was started and has not completed.
    InstallationPending = 0x4,
    // The installation folder is the game's own, confirmed, and may hold files of the game: set together with
    // InstallationPending when a pending installation is continued or an installation goes on in the folder of
    // one that ended without success, and alone while such a folder waits for the next installation.
    InstallationContinued = 0x10,
    FolderConfirmed = InstallationContinued,
    // A repair of the installed game was started and has not completed: its files may be half mended and its
    // partial downloads wait in the folder, whatever build is recorded.
    RepairPending = 0x20,
    // Beside RepairPending: the marked repair failed and the player was told why. The next start shows that the
    // game needs a repair and leaves starting it to the player, rather than failing the same way at every start.
    RepairHeld = 0x40,
};

// Whether a stored state and a mask have a bit in common.
constexpr bool hasFlag(int state, int mask)
{
    return (state & mask) != 0;
}

// The game's stored state, 0 when none is stored or it is no number. These three look the game setting module
// up on every call, so they serve only while the application modules exist (else Exceptions::ModuleNotFound).
int read(const IGame* game);
// Replaces the whole stored state.
void write(const IGame* game, int state);
bool hasFlag(const IGame* game, int mask);

// The folder that an installation which ended without success left files in, kept beside the state
// FolderConfirmed; empty when none is kept.
QString confirmedFolder(const IGame* game);
void keepConfirmedFolder(const IGame* game, const QString& folder);

}
