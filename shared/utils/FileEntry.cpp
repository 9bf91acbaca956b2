/*
 * Turns paths into the bytes that system calls take, sorts what lies there by a single lstat and
 * changes modes relative to a folder descriptor.
 */
#include "shared/utils/FileEntry.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>

namespace FileUtils {

const QString accessMessage = QStringLiteral("Cannot access file: ");

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path));
}

Entry entryAt(const QByteArray& path, struct stat* status)
{
    struct stat own = {};
    struct stat* st = status ? status : &own;
    if (path.isEmpty())
        return Entry::Missing;
    // ENOTDIR proves absence too: below a plain file /a there can be no /a/b.
    if (::lstat(path.constData(), st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Entry::Missing : Entry::Unknown;
    if (S_ISLNK(st->st_mode))
        return Entry::SymbolicLink;
    if (S_ISDIR(st->st_mode))
        return Entry::Directory;
    if (S_ISREG(st->st_mode))
        return Entry::File;
    return Entry::Special;
}

bool changeModeNoFollow(int directoryFd, const char* path, mode_t mode)
{
    // Callers pass a whole st_mode; the mask drops the file type, so 0100644 becomes 0644.
    return ::fchmodat(directoryFd, path, mode & 07777, AT_SYMLINK_NOFOLLOW) == 0;
}

}
