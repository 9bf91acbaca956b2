#include "shared/platform/ExecutableFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray elfMagic("\x7f"
                          "ELF",
    4);
const QByteArray scriptMagic("#!");

// The path the kernel names the open file by: every link on the way resolved.
QString resolvedPath(int descriptor)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
    char target[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), target, PATH_MAX);
    return length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QString();
}

// The type of the file system that holds the file open at the descriptor, as the machine's mount table names it;
// empty when it cannot be told. Only what the kernel holds is read: the file system itself is asked nothing.
QByteArray fileSystemType(int descriptor)
{
    struct statx status = {};
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0)
        return QByteArray();
    const bool byMount = status.stx_mask & STATX_MNT_ID;
    const QByteArray mount = QByteArray::number(qulonglong(status.stx_mnt_id));
    const QByteArray device = QByteArray::number(status.stx_dev_major) + ':' + QByteArray::number(status.stx_dev_minor);
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return QByteArray();
    // "<mount id> <parent id> <major:minor> <root> <mount point> <options...> - <type> <source> <options>"
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const int separator = fields.indexOf("-");
        if (fields.size() < 3 || separator < 0 || separator + 1 >= fields.size())
            continue;
        if (byMount ? fields.at(0) == mount : fields.at(2) == device)
            return fields.at(separator + 1);
    }
    return QByteArray();
}

}

ExecutableFile::~ExecutableFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

std::unique_ptr<ExecutableFile> ExecutableFile::open(const QString& path)
{
    std::unique_ptr<ExecutableFile> file(new ExecutableFile);
    file->m_path = path;
    const auto refuse = [&file](const QString& why) {
        file->m_whyNot = why;
        return std::move(file);
    };
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return refuse(QStringLiteral("%1 is not a clean absolute path").arg(path));
    // O_PATH: nothing is opened for real until the file is known to be a regular file, so a device or a pipe at
    // the path is never opened by root.
    const int pathDescriptor = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathDescriptor < 0) {
        const int error = errno;
        return refuse(error == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                                     : QStringLiteral("%1 cannot be opened: %2").arg(path, qt_error_string(error)));
    }
    // A file of a FUSE file system is whatever the daemon that serves it says, and whoever opens or closes it waits
    // for that daemon: no such file is ever opened here.
    const QByteArray fileSystem = fileSystemType(pathDescriptor);
    if (fileSystem == "fuse" || fileSystem.startsWith("fuse.") || fileSystem == "fuseblk") {
        ::close(pathDescriptor);
        return refuse(QStringLiteral("%1 lies on a FUSE file system, which its daemon serves as it likes").arg(path));
    }
    struct stat status = {};
    const bool regular = ::fstat(pathDescriptor, &status) == 0 && S_ISREG(status.st_mode);
    const bool ownPath = resolvedPath(pathDescriptor) == path;
    // Opened again through the descriptor: the very file that was examined, whatever the path names by now.
    // Without waiting: the file's owner may hold a lease on it, which would keep an open waiting until the owner
    // lets go or the system breaks the lease (most of a minute).
    const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(pathDescriptor);
    int descriptor = regular && ownPath ? ::open(reopen.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (descriptor >= 0 && ::fcntl(descriptor, F_SETFL, 0) != 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    const int openError = errno;
    ::close(pathDescriptor);
    if (!regular)
        return refuse(QStringLiteral("%1 is not a regular file").arg(path));
    if (!ownPath)
        return refuse(QStringLiteral("%1 reaches its file through a symbolic link").arg(path));
    if (descriptor < 0)
        return refuse(QStringLiteral("%1 cannot be read: %2").arg(path, qt_error_string(openError)));
    char head[4] = {};
    const ssize_t got = ::pread(descriptor, head, sizeof head, 0);
    const QByteArray start(head, int(std::max<ssize_t>(got, 0)));
    if (start != elfMagic) {
        ::close(descriptor);
        return refuse(start.startsWith(scriptMagic) ? QStringLiteral("%1 is a script, not a program").arg(path)
                                                    : QStringLiteral("%1 is not a program").arg(path));
    }
    file->m_descriptor = descriptor;
    file->m_device = status.st_dev;
    file->m_inode = status.st_ino;
    return file;
}

bool ExecutableFile::isSameFile(int descriptor) const
{
    struct stat status = {};
    return m_descriptor >= 0 && ::fstat(descriptor, &status) == 0 && status.st_dev == m_device
        && status.st_ino == m_inode;
}
