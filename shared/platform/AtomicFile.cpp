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

QString leftoverNameFilter(const QString& name)
{
    // As makeBeside names them; the name is cut as it cuts it.
    return QLatin1Char('.') + QFile::decodeName(QFile::encodeName(name).left(200)) + QStringLiteral(".*");
}

namespace {
const QByteArray partialSuffix = QByteArrayLiteral(".zkpartial");
}

QByteArray partialName(const QByteArray& name)
{
    // Cut as makeBeside cuts, so that the name stays within the file system's bound.
    return name.left(200) + partialSuffix;
}

bool isPartialName(const QByteArray& name)
{
    return name.size() > partialSuffix.size() && name.endsWith(partialSuffix);
}

bool openPartialAt(int folderFd, const QByteArray& name, mode_t mode, Pending* pending, bool* created)
{
    pending->fd = -1;
    pending->temporaryName = partialName(name);
    const char* partial = pending->temporaryName.constData();
    *created = true;
    pending->fd = ::openat(folderFd, partial, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (pending->fd >= 0)
        return true;
    if (errno != EEXIST) {
        pending->temporaryName.clear();
        return false;
    }
    *created = false;
    // Without blocking, so that a fifo or a device put there is neither waited for nor used.
    pending->fd = ::openat(folderFd, partial, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status = {};
    const bool opened = pending->fd >= 0;
    const bool ours = opened && ::fstat(pending->fd, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::geteuid() && status.st_nlink == 1;
    if (ours && ::fcntl(pending->fd, F_SETFL, 0) == 0)
        return true;
    const int error = opened ? EPERM : errno;
    if (opened)
        ::close(pending->fd);
    pending->fd = -1;
    pending->temporaryName.clear();
    errno = error;
    return false;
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

bool syncFolder(const QString& path)
{
    const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    return closeKeepingError(folder, ::fsync(folder) == 0);
}

bool createPendingAt(int folderFd, const QByteArray& name, mode_t mode, Pending* pending)
{
    pending->temporaryName.clear();
    pending->fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (pending->fd >= 0)
        return true;
    pending->temporaryName = makeBeside(name, [&](const QByteArray& candidate) {
        pending->fd
            = ::openat(folderFd, candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return pending->fd >= 0;
    });
    return pending->fd >= 0;
}

bool commitPendingAt(
    int folderFd, Pending& pending, const QByteArray& name, std::optional<mode_t> mode, LinkAtName linkAtName)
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
    bool fine = true;
    if (mode) {
        fine = ::fchmod(pending.fd, *mode) == 0;
    } else if (exists) {
        (void)!::fchown(pending.fd, existing.st_uid, existing.st_gid);
        fine = ::fchmod(pending.fd, existing.st_mode & 07777) == 0;
    }
    // Named only once its content is on the disk: a crash never leaves a name on part of a content.
    fine = fine && ::fsync(pending.fd) == 0;
    if (fine && pending.temporaryName.isEmpty()) {
        const QByteArray self = ProcessTable::descriptorPath(pending.fd);
        pending.temporaryName = makeBeside(name, [&](const QByteArray& candidate) {
            return ::linkat(AT_FDCWD, self.constData(), folderFd, candidate.constData(), AT_SYMLINK_FOLLOW) == 0;
        });
        fine = !pending.temporaryName.isEmpty();
    }
    if (fine && ::renameat(folderFd, pending.temporaryName.constData(), folderFd, name.constData()) == 0) {
        pending.temporaryName.clear();
        return true;
    }
    const int error = errno;
    if (!pending.temporaryName.isEmpty())
        ::unlinkat(folderFd, pending.temporaryName.constData(), 0);
    pending.temporaryName.clear();
    errno = error;
    return false;
}

void discardPendingAt(int folderFd, Pending& pending)
{
    const int error = errno;
    if (!pending.temporaryName.isEmpty())
        ::unlinkat(folderFd, pending.temporaryName.constData(), 0);
    pending.temporaryName.clear();
    if (pending.fd >= 0)
        ::close(pending.fd);
    pending.fd = -1;
    errno = error;
}

bool replaceAt(
    int folderFd, const QByteArray& name, const QByteArray& content, std::optional<mode_t> mode, LinkAtName linkAtName)
{
    struct stat existing = {};
    const bool exists = ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return false;
    // A read-only file stays as it is (a link at the name is judged when the new file takes its place).
    if (exists && S_ISREG(existing.st_mode) && ::faccessat(folderFd, name.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    const bool keepsMode = (exists && S_ISREG(existing.st_mode)) || mode;
    Pending pending;
    if (!createPendingAt(folderFd, name, keepsMode ? S_IRUSR | S_IWUSR : 0666, &pending))
        return false;
    // A short count means the volume filled up (or another error): that is no success, and the old content
    // must stay.
    const bool replaced = writeAll(pending.fd, content.constData(), size_t(content.size()))
        && commitPendingAt(folderFd, pending, name, mode, linkAtName);
    discardPendingAt(folderFd, pending);
    return replaced;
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
