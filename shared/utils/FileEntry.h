#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// What the parts of FileUtils share: how a path is handed to the kernel and what lies at it. For FileUtils' own
// sources; callers include FileUtils.h.
namespace FileUtils {

// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int maximumLinksFollowed = 40;

extern const QString accessMessage;

// Paths as the kernel takes them: cleaned, so that a trailing separator never makes a call follow a link.
QByteArray nativePath(const QString& path);

enum class Entry {
    Missing,
    Unknown, // something may be there, but it cannot be looked at
    File,
    Directory,
    SymbolicLink,
    Special, // devices, pipes, sockets
};

// What lies at the path, the path's last component itself (never what a link there leads to); its status when
// asked for.
Entry entryAt(const QByteArray& path, struct stat* status = nullptr);

// Changes the mode of the entry itself: fails on a symbolic link instead of following it.
bool changeModeNoFollow(int directoryFd, const char* path, mode_t mode);

}
