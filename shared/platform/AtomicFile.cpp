#include "shared/platform/AtomicFile.h"

#include "shared/platform/ProcessTable.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// A name for a new entry beside `name` in the folder; `make` creates the entry and fails with EEXIST when the
// name is taken. Empty when no name could be had.
QByteArray makeBeside(const QByteArray& name, const std::function<bool(const QByteArray&)>& make)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temporary
            = '.' + name.left(200) + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        if (make(temporary))
            return temporary;
        if (errno != EEXIST)
            break;
    }
    return QByteArray();
}

// Closes the descriptor without losing the errno of what went wrong before.
bool closeKeepingError(int fd, bool fine)
{
    const int earlier = errno;
    const bool closed = ::close(fd) == 0;
    if (!fine)
        errno = earlier;
    return closed && fine;
}

}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t count = ::write(fd, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = ENOSPC;
            return false;
        }
        data += count;
        size -= size_t(count);
    }
    return true;
}

bool replaceAt(
    int folderFd, const QByteArray& name, const QByteArray& content, std::optional<mode_t> mode, LinkAtName linkAtName)
{
    struct stat existing = {};
    bool exists = ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A link that is replaced counts as no file: nothing of its target is kept or consulted.
    if (exists && S_ISLNK(existing.st_mode) && linkAtName == LinkAtName::Replace) {
        exists = false;
        errno = ENOENT;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = S_ISLNK(existing.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    if (!exists && errno != ENOENT)
        return false;
    // A read-only file stays as it is.
    if (exists && ::faccessat(folderFd, name.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    const mode_t createMode = exists || mode ? S_IRUSR | S_IWUSR : 0666;
    int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
    const bool unnamed = fd >= 0;
    QByteArray temporary;
    if (!unnamed) {
        temporary = makeBeside(name, [&](const QByteArray& candidate) {
            fd = ::openat(
                folderFd, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
            return fd >= 0;
        });
        if (fd < 0)
            return false;
    }
    // A short count means the volume filled up (or another error): that is no success, and the old content
    // must stay.
    bool written = writeAll(fd, content.constData(), size_t(content.size()));
    if (written && mode) {
        written = ::fchmod(fd, *mode) == 0;
    } else if (written && exists) {
        (void)!::fchown(fd, existing.st_uid, existing.st_gid);
        written = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    written = written && ::fsync(fd) == 0;
    if (written && unnamed) {
        const QByteArray self = ProcessTable::descriptorPath(fd);
        temporary = makeBeside(name, [&](const QByteArray& candidate) {
            return ::linkat(AT_FDCWD, self.constData(), folderFd, candidate.constData(), AT_SYMLINK_FOLLOW) == 0;
        });
        written = !temporary.isEmpty();
    }
    written = closeKeepingError(fd, written);
    if (written && ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) == 0)
        return true;
    const int error = errno;
    if (!temporary.isEmpty())
        ::unlinkat(folderFd, temporary.constData(), 0);
    errno = error;
    return false;
}

bool replace(const QString& path, const QByteArray& content, std::optional<mode_t> mode, LinkAtName linkAtName)
{
    const QFileInfo info(path);
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool replaced = replaceAt(folder, QFile::encodeName(info.fileName()), content, mode, linkAtName);
    return closeKeepingError(folder, replaced);
}

}
