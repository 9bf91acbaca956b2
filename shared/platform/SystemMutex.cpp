#include "platform/SystemMutex.h"

#include "constants/Constants.h"
#include "platform/StatePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte ranges of the lock file: every holder keeps a shared lock on the presence byte, the owner an exclusive
// one on the ownership byte; the guard byte serialises the check-then-hold steps of creating and opening.
constexpr off_t presenceByte = 0;
constexpr off_t ownershipByte = 1;
constexpr off_t guardByte = 2;

const int registered = qRegisterMetaType<SystemMutex::SystemMutexError>("SystemMutex::SystemMutexError");

struct flock lockRange(short type, off_t start)
{
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = 1;
    return range;
}

bool setLock(int fd, short type, off_t start, bool block)
{
    struct flock range = lockRange(type, start);
    while (::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Whether another open file description holds any lock on the byte.
bool heldByOthers(int fd, off_t start)
{
    struct flock range = lockRange(F_WRLCK, start);
    if (::fcntl(fd, F_OFD_GETLK, &range) != 0)
        return false;
    return range.l_type != F_UNLCK;
}

SystemMutex::SystemMutexError errorFromErrno(int code)
{
    switch (code) {
    case ENOENT:
        return SystemMutex::NotFound;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EROFS:
        return SystemMutex::PermissionDenied;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
    case ENOLCK:
        return SystemMutex::OutOfResources;
    case EISDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ENOTDIR:
        return SystemMutex::KeyError;
    default:
        return SystemMutex::UnknownError;
    }
}

QString lockName(const QString& key)
{
    QString name = key;
    for (const QString& prefix : {QStringLiteral("Global\\"), QStringLiteral("Local\\")}) {
        if (name.startsWith(prefix)) {
            name.remove(0, prefix.size());
            break;
        }
    }
    for (QChar& c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                           || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
                           || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!plain)
            c = QLatin1Char('_');
    }
    return name;
}

bool isMachineWide(const QString& key)
{
    return key == Constants::clientServiceMutexName;
}

QByteArray readOwnerRecord(int fd)
{
    char buffer[32];
    const ssize_t count = ::pread(fd, buffer, sizeof(buffer), 0);
    return count > 0 ? QByteArray(buffer, int(count)).trimmed() : QByteArray();
}

void writeOwnerRecord(int fd)
{
    const QByteArray record = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, record.constData(), size_t(record.size()), 0);
}

}

SystemMutex::SystemMutex(const QString& key, AccessMode mode)
{
    Q_UNUSED(registered)
    setKey(key, mode);
}

SystemMutex::~SystemMutex()
{
    close();
}

QString SystemMutex::lockFilePath(const QString& key)
{
    const QString folder = isMachineWide(key) ? StatePaths::systemRuntimeDir()
                                              : StatePaths::userRuntimeDir() + QStringLiteral("/zerkan-locks");
    return folder + QLatin1Char('/') + lockName(key) + QStringLiteral(".lock");
}

qint64 SystemMutex::ownerProcessId(const QString& key)
{
    if (key.isEmpty() || lockName(key).isEmpty())
        return 0;
    const int fd = ::open(QFile::encodeName(lockFilePath(key)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The record outlives a dead owner (that is how a waiter learns of the abandonment), so it only counts
    // while somebody holds the ownership byte.
    const qint64 owner = heldByOthers(fd, ownershipByte) ? readOwnerRecord(fd).toLongLong() : 0;
    ::close(fd);
    return owner;
}

void SystemMutex::close()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
    m_writable = false;
    m_owned = false;
}

void SystemMutex::setKey(const QString& key, AccessMode mode)
{
    if (key.isEmpty() || lockName(key).isEmpty()) {
        m_error = KeyError;
        return;
    }
    if (m_handle >= 0 && key == m_key && mode == m_mode)
        return;
    m_key = key;
    m_mode = mode;
    m_error = NoError;
    close();
    m_error = openHandle();
}

SystemMutex::SystemMutexError SystemMutex::openHandle()
{
    const QString path = lockFilePath(m_key);
    const QByteArray encoded = QFile::encodeName(path);
    const int baseFlags = O_NOFOLLOW | O_CLOEXEC;

    if (m_mode == Open) {
        int fd = ::open(encoded.constData(), O_RDWR | baseFlags);
        bool writable = fd >= 0;
        if (fd < 0 && errno == EACCES) {
            fd = ::open(encoded.constData(), O_RDONLY | baseFlags);
            writable = false;
        }
        if (fd < 0)
            return errorFromErrno(errno);
        struct stat info{};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return KeyError;
        }
        setLock(fd, F_RDLCK, guardByte, true);
        const bool exists = heldByOthers(fd, presenceByte);
        if (exists)
            setLock(fd, F_RDLCK, presenceByte, true);
        setLock(fd, F_UNLCK, guardByte, false);
        if (!exists) {
            ::close(fd);
            return NotFound;
        }
        m_handle = fd;
        m_writable = writable;
        return NoError;
    }

    const QString folder = QFileInfo(path).absolutePath();
    if (!isMachineWide(m_key) || ::geteuid() == 0) {
        // The user's lock folder is private; the machine-wide one is readable by everybody, so that users can
        // see whether the service runs.
        const mode_t folderMode = isMachineWide(m_key) ? 0755 : 0700;
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(QFile::encodeName(folder).constData(), folderMode);
    }
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | baseFlags, isMachineWide(m_key) ? 0644 : 0600);
    if (fd < 0)
        return errorFromErrno(errno);
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return KeyError;
    }
    if (!setLock(fd, F_WRLCK, guardByte, true)) {
        const int code = errno;
        ::close(fd);
        return errorFromErrno(code);
    }
    const bool exists = heldByOthers(fd, presenceByte);
    if (!exists && ::ftruncate(fd, 0) != 0) {
        const int code = errno;
        ::close(fd);
        return errorFromErrno(code);
    }
    setLock(fd, F_RDLCK, presenceByte, true);
    m_handle = fd;
    m_writable = true;
    if (!exists && m_mode == CreateAndOwn && setLock(fd, F_WRLCK, ownershipByte, false)) {
        writeOwnerRecord(fd);
        m_owned = true;
    }
    setLock(fd, F_UNLCK, guardByte, false);
    return exists ? AlreadyExists : NoError;
}

bool SystemMutex::wait(int milliseconds)
{
    if (m_handle < 0)
        return false;
    if (m_owned) {
        m_error = NoError;
        return true;
    }
    const short type = m_writable ? F_WRLCK : F_RDLCK;
    bool acquired = false;
    if (milliseconds < 0) {
        acquired = setLock(m_handle, type, ownershipByte, true);
    } else {
        QElapsedTimer timer;
        timer.start();
        int pause = 2;
        while (!(acquired = setLock(m_handle, type, ownershipByte, false))) {
            if (errno != EAGAIN && errno != EACCES)
                break;
            const qint64 left = milliseconds - timer.elapsed();
            if (left <= 0) {
                m_error = Timeout;
                return false;
            }
            QThread::msleep(ulong(qMin<qint64>(pause, left)));
            pause = qMin(pause * 2, 25);
        }
    }
    if (!acquired) {
        m_error = (errno == EACCES || errno == EPERM) ? PermissionDenied : UnknownError;
        return false;
    }
    const bool abandoned = !readOwnerRecord(m_handle).isEmpty();
    if (m_writable)
        writeOwnerRecord(m_handle);
    m_owned = true;
    m_error = abandoned ? Abandoned : NoError;
    return true;
}

void SystemMutex::release()
{
    if (m_handle < 0 || !m_owned)
        return;
    if (m_writable && ::ftruncate(m_handle, 0) != 0)
        m_error = UnknownError;
    setLock(m_handle, F_UNLCK, ownershipByte, false);
    m_owned = false;
}
