#pragma once

#include <QString>

// Whether only root can change a program: what runs as root must never be a file that another user may
// replace, alter, or lay other files beside (libraries, plug-ins and signature files are found beside a
// program).
//
// A program passes when it is a regular file owned by root that neither its group nor others may write, and
// every folder from its own up to "/" is a real folder (no symbolic link anywhere on the way) owned by root
// that neither its group nor others may write. A folder above the program's own may be writable by others when
// it is sticky (/tmp): there nobody but root may rename or remove root's entries, so the root-owned folder below
// it stays where it is. The program's own folder may never be, since others could add files beside the program.
namespace RootOwnedPath {

// Empty when the program open at the descriptor, found at the path (which must name that very file), passes;
// otherwise why it does not. The path is taken as given: a relative path or one with "." or ".." fails.
QString whyNot(int descriptor, const QString& path);

// The same for the file at the path, opened without following a link.
QString whyNot(const QString& path);

// Empty when only root can change the folder as it can change a program's own folder: it and every folder above
// it are checked as above, the folder itself held to what a program's folder is held to. A folder that passes
// is one root may enter and write in for a user without the user steering where it lands.
QString whyNotFolder(const QString& folder);

}
