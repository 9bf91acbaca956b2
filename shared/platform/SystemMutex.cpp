#include "shared/platform/SystemMutex.h"

#include "shared/constants/Constants.h"
#include "shared/platform/StatePaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
    struct flock range = {};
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

// The kind of lock (F_RDLCK, F_WRLCK) that another open file description holds on the byte; F_UNLCK for none.
short lockOfOthers(int fd, off_t start)
{
    struct flock range = lockRange(F_WRLCK, start);
    if (::fcntl(fd, F_OFD_GETLK, &range) != 0)
        return F_UNLCK;
    return range.l_type;
}

// Whether another open file description holds any lock on the byte.
bool heldByOthers(int fd, off_t start)
{
    return lockOfOthers(fd, start) != F_UNLCK;
}

// The guard is held only for a few steps by well-behaved holders. Readers of the machine-wide lock file can
// hold a read lock on it for as long as they like, so the creator waits for it a bounded time only.
constexpr int guardTimeoutMs = 3000;

bool takeGuard(int fd, short type)
{
    QElapsedTimer timer;
    timer.start();
    while (!setLock(fd, type, guardByte, false)) {
        if ((errno != EAGAIN && errno != EACCES) || timer.elapsed() >= guardTimeoutMs)
            return false;
        QThread::msleep(2);
    }
    return true;
}

// A lock folder must be a real folder (no symbolic link) that only its owner, root or this user, can change;
// otherwise somebody else could put another file in place of a lock file. A missing folder is left to the
// caller.
bool isTrustedFolder(const QString& folder)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return errno == ENOENT;
    return S_ISDIR(info.st_mode) && (info.st_uid == 0 || info.st_uid == ::geteuid())
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
    for (const QString& prefix : { QStringLiteral("Global\\"), QStringLiteral("Local\\") }) {
        if (name.startsWith(prefix)) {
            name.remove(0, prefix.size());
            break;
        }
    }
    // Letters, digits, "-", "_" and "." stand for themselves, every other byte as "%XX", so that distinct
    // names never share a file and no name can leave the lock folder.
    QString fileName;
    for (const char byte : name.toUtf8()) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '_' || byte == '.';
        if (plain)
            fileName += QLatin1Char(byte);
        else
            fileName
                += QLatin1Char('%') + QString::number(uchar(byte), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
    return fileName;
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
    const QString path = lockFilePath(key);
    if (!isTrustedFolder(QFileInfo(path).absolutePath()))
        return 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat info = {};
    // The record outlives a dead owner (that is how a waiter learns of the abandonment), so it only counts
    // while somebody holds the ownership byte for writing: a waiter that may only read the file takes a read
    // lock there and cannot replace a dead owner's record with its own.
    const qint64 owner = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lockOfOthers(fd, ownershipByte) == F_WRLCK
        ? readOwnerRecord(fd).toLongLong()
        : 0;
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
    // No symbolic link is followed, and nothing that is no regular file can make open() block.
    const int baseFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const QString folder = QFileInfo(path).absolutePath();

    if (m_mode == Open) {
        if (!isTrustedFolder(folder))
            return PermissionDenied;
        int fd = ::open(encoded.constData(), O_RDWR | baseFlags);
        bool writable = fd >= 0;
        if (fd < 0 && errno == EACCES) {
            fd = ::open(encoded.constData(), O_RDONLY | baseFlags);
            writable = false;
        }
        if (fd < 0)
            return errorFromErrno(errno);
        struct stat info = {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return KeyError;
        }
        if (!takeGuard(fd, F_RDLCK)) {
            ::close(fd);
            return UnknownError;
        }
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

    if (!isMachineWide(m_key) || ::geteuid() == 0) {
        // The user's lock folder is private; the machine-wide one is readable by everybody, so that users can
        // see whether the service runs.
        const mode_t folderMode = isMachineWide(m_key) ? 0755 : 0700;
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(QFile::encodeName(folder).constData(), folderMode);
    }
    if (!isTrustedFolder(folder))
        return PermissionDenied;
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | baseFlags, isMachineWide(m_key) ? 0644 : 0600);
    if (fd < 0)
        return errorFromErrno(errno);
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return KeyError;
    }
    if (!takeGuard(fd, F_WRLCK)) {
        const int code = errno;
        ::close(fd);
        return code == EAGAIN || code == EACCES ? UnknownError : errorFromErrno(code);
    }
    // Whoever holds the ownership byte holds the mutex, with or without the presence byte.
    const bool exists = heldByOthers(fd, presenceByte) || heldByOthers(fd, ownershipByte);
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
