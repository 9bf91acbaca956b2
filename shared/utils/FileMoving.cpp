#include "shared/utils/FileUtils.h"

#include "shared/platform/AtomicFile.h"
#include "shared/utils/FileEntry.h"
#include "shared/utils/IOExceptions.h"

#include <cerrno>
#include <cstdio> // renameat2
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Giving a file another name, on the same volume or across volumes, never over anything at the new name.
namespace FileUtils {

namespace {

const QString disableReadOnlyMessage = QStringLiteral("Could not disable read only flag for file: ");
const QString renameFailedMessage = QStringLiteral("Could not rename file: ");
const QString enableReadOnlyMessage = QStringLiteral("Could not re-enabled read only flag for file: ");

bool copyContent(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(from, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (!AtomicFile::writeAll(to, buffer, size_t(count)))
            return false;
    }
}

// Gives the entry `from` the name `to` when nothing, not even a dangling symbolic link, has that name. False with
// errno set otherwise; errno EINVAL means that the file system knows no such rename.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A hard link is never made over an existing entry either, and it does not follow a link at `from`.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

QByteArray parentOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A rename between two volumes: the file is copied into a new temporary file beside the destination (created
// exclusively, so no link there is followed) that then takes the destination's name the same no-replace way;
// the source goes last. A writer killed on the way leaves the source and at most a stray temporary file, never
// a part of the file under the new name. Only regular files travel this way.
bool moveAcrossVolumes(const QByteArray& from, const QByteArray& to)
{
    const int source = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (source < 0)
        return false;
    struct stat status = {};
    if (::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(source);
        errno = EXDEV;
        return false;
    }
    const int slash = to.lastIndexOf('/');
    QByteArray temporary = parentOf(to) + "/." + to.mid(slash + 1) + ".XXXXXX";
    const int target = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (target < 0) {
        ::close(source);
        return false;
    }
    // The copy keeps what a rename keeps: owner (where we may set it), mode and times.
    (void)!::fchown(target, status.st_uid, status.st_gid);
    const struct timespec times[2] = { status.st_atim, status.st_mtim };
    bool copied = copyContent(source, target) && ::fchmod(target, status.st_mode & 07777) == 0
        && ::futimens(target, times) == 0 && ::fsync(target) == 0;
    copied = ::close(target) == 0 && copied;
    ::close(source);
    if (!copied || !renameNoReplace(temporary, to)) {
        const int code = errno;
        ::unlink(temporary.constData());
        errno = code;
        return false;
    }
    if (::unlink(from.constData()) != 0) {
        // The file must not end up under both names.
        const int code = errno;
        ::unlink(to.constData());
        errno = code;
        return false;
    }
    return true;
}

bool moveEntry(const QByteArray& from, const QByteArray& to)
{
    if (renameNoReplace(from, to))
        return true;
    if (errno != EXDEV)
        return false;
    return moveAcrossVolumes(from, to);
}

}

void rename(const QString& newPath, const QString& currentPath)
{
    if (!fileExists(currentPath))
        throw Exceptions::IO::File::Missing(accessMessage, nullptr, ZK_SITE, currentPath);
    const bool wasReadOnly = isReadOnly(currentPath);
    if (wasReadOnly && !removeReadOnlyFlag(currentPath))
        throw Exceptions::IO::File(disableReadOnlyMessage, nullptr, ZK_SITE, currentPath);
    if (!moveEntry(nativePath(currentPath), nativePath(newPath))) {
        // The file stays where it was, and as it was.
        if (wasReadOnly)
            setReadOnlyFlag(currentPath);
        throw Exceptions::IO::File::Write(renameFailedMessage, nullptr, ZK_SITE, newPath);
    }
    if (wasReadOnly && !setReadOnlyFlag(newPath))
        throw Exceptions::IO::File(enableReadOnlyMessage, nullptr, ZK_SITE, newPath);
}

}
