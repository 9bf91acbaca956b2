#pragma once

#include <QString>

// Programs whose job is to start other programs, which nobody runs as root for a user who is not root. One
// consent to such a program would be a consent to whatever it is told to start: the elevation helper started as
// root runs its first argument as root, the service's own program starts any program it is asked to. An
// administrator consents to one program, never to a door.
//
// Such a program is known by what it is, not by its name, which a copy may change at will:
//   - the very file of this program or of the elevation helper beside it (device and inode);
//   - a copy of either, byte for byte (a copy renamed "GameSetup" and staged is still the helper);
//   - any program that a trusted signer signed as a program starter: the publisher signs its programs whose job
//     is to start others (the elevation helper, the service) with a code-signing certificate whose subject
//     names the organisational unit signerUnit, so that every build of them, also one older than this one or
//     renamed, declares itself. The declaration is taken from the signature file without hashing the program:
//     it only ever refuses.
namespace ProgramStarter {

// The organisational unit in the subject of the publisher's certificate for programs that start others.
extern const QString signerUnit;

// Why the program open at the descriptor (found at the path, its signature file beside it) is one whose job is to
// start others; empty when it is none. Reads the file with pread: the descriptor's offset stays. Never throws.
QString whyStarter(int descriptor, const QString& path);

}
