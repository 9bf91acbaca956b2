#include "shared/platform/PendingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Readable by all but writable by the owner only, less the umask, until a file in place lends its mode.
constexpr mode_t newFileMode = 0666;

}

PendingFile::PendingFile(int folderFd, const QByteArray& name, QObject* parent)
    : PendingFile(folderFd, name, Unnamed, parent)
{
}

PendingFile::PendingFile(int folderFd, const QByteArray& name, Kind kind, QObject* parent)
    : QIODevice(parent)
    , m_folderFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0))
    , m_name(name)
    , m_kind(kind)
{
    if (m_folderFd < 0)
        return;
    const bool made = kind == Resumable ? AtomicFile::openPartialAt(m_folderFd, m_name, newFileMode, &m_pending, &m_new)
                                        : AtomicFile::createPendingAt(m_folderFd, m_name, newFileMode, &m_pending);
    if (!made)
        m_pending.fd = -1;
}

PendingFile::~PendingFile()
{
    if (m_folderFd < 0)
        return;
    if (m_kind == Resumable && m_pending.fd >= 0)
        ::close(m_pending.fd);
    else
        AtomicFile::discardPendingAt(m_folderFd, m_pending);
    ::close(m_folderFd);
}

bool PendingFile::isNew() const
{
    return m_new;
}

void PendingFile::discard()
{
    if (isOpen())
        close();
    if (m_folderFd >= 0 && !m_committed)
        AtomicFile::discardPendingAt(m_folderFd, m_pending);
}

bool PendingFile::isValid() const
{
    return m_pending.fd >= 0;
}

QByteArray PendingFile::name() const
{
    return m_name;
}

int PendingFile::descriptor() const
{
    return m_pending.fd;
}

bool PendingFile::open(OpenMode mode)
{
    if (!isValid() || m_committed) {
        setErrorString(QStringLiteral("The file is no longer open for writing"));
        return false;
    }
    if ((mode & Truncate) && ::ftruncate(m_pending.fd, 0) != 0) {
        setErrorString(QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    if (mode & Truncate) {
        m_written.reset();
        m_writtenLength = 0;
        m_writtenInOrder = true;
    }
    // As with QFile, appending and truncating imply writing.
    if (mode & (Append | Truncate))
        mode |= WriteOnly;
    if (!QIODevice::open(mode | Unbuffered))
        return false;
    if (mode & Append)
        QIODevice::seek(size());
    return true;
}

bool PendingFile::isSequential() const
{
    return false;
}

qint64 PendingFile::size() const
{
    struct stat status = {};
    return isValid() && ::fstat(m_pending.fd, &status) == 0 ? qint64(status.st_size) : 0;
}

bool PendingFile::makeExecutableIfProgram()
{
    if (!isValid()) {
        errno = EBADF;
        return false;
    }
    char start[4] = {};
    ssize_t count;
    do
        count = ::pread(m_pending.fd, start, sizeof start, 0);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return false;
    const bool script = count >= 2 && start[0] == '#' && start[1] == '!';
    const bool elf = count == 4 && std::memcmp(start, "\x7f" "ELF", 4) == 0;
    if (!script && !elf)
        return true;
    struct stat status = {};
    if (::fstat(m_pending.fd, &status) != 0)
        return false;
    const mode_t mode = status.st_mode & 07777;
    return ::fchmod(m_pending.fd, mode | ((mode & 0444) >> 2)) == 0;
}

bool PendingFile::commit()
{
    if (!isValid() || m_committed) {
        errno = EBADF;
        return false;
    }
    if (!AtomicFile::commitPendingAt(m_folderFd, m_pending, m_name, std::nullopt, AtomicFile::LinkAtName::Replace))
        return false;
    m_committed = true;
    return true;
}

bool PendingFile::isCommitted() const
{
    return m_committed;
}

qint64 PendingFile::readData(char* data, qint64 maxSize)
{
    for (;;) {
        const ssize_t count = ::pread(m_pending.fd, data, size_t(maxSize), off_t(pos()));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return -1;
    }
}

QByteArray PendingFile::writtenSha1() const
{
    return m_writtenInOrder && m_writtenLength == size() ? m_written.result().toHex() : QByteArray();
}

qint64 PendingFile::writeData(const char* data, qint64 size)
{
    const qint64 at = pos();
    const qint64 written = writeAt(data, size, at);
    if (written > 0 && m_writtenInOrder && at == m_writtenLength) {
        for (qint64 hashed = 0; hashed < written;) {
            const int chunk = int(std::min<qint64>(written - hashed, 1 << 30));
            m_written.addData(data + hashed, chunk);
            hashed += chunk;
        }
        m_writtenLength += written;
    } else if (written > 0) {
        m_writtenInOrder = false;
    }
    return written;
}

qint64 PendingFile::writeAt(const char* data, qint64 size, qint64 at)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t count = ::pwrite(m_pending.fd, data + written, size_t(size - written), off_t(at + written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            setErrorString(QString::fromLocal8Bit(::strerror(count == 0 ? ENOSPC : errno)));
            return written > 0 ? written : -1;
        }
        written += count;
    }
    return written;
}
