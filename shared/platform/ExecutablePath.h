#pragma once

#include <QString>

// Where the running program's file lies, without needing an application object (the launcher service and the
// start of the client ask before one exists).
namespace ExecutablePath {

// Full path of the running executable, as the kernel reports it (symbolic links resolved); no length limit.
// Empty when the kernel does not tell.
QString current();

// The folder of current(), without a trailing separator.
QString currentDirectory();

// A read-only descriptor of the very image this process runs, even when its file was renamed, replaced or
// deleted since; -1 when it cannot be opened. The caller closes it.
int openCurrent();

// Whether the file at the path is the very file this process runs (same device and inode), so that a renamed,
// replaced or deleted program is never mistaken for it by its name.
bool isCurrent(const QString& path);

}
