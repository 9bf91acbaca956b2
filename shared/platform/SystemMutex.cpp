#include "shared/platform/SystemMutex.h"

#include "shared/constants/Constants.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/StatePaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte ranges of the lock file: every holder keeps a shared lock on the presence byte, the owner an exclusive
// one on the ownership byte; the guard byte serialises the check-then-hold steps of creating and opening, and
// every change of the status file.
constexpr off_t presenceByte = 0;
constexpr off_t ownershipByte = 1;
constexpr off_t guardByte = 2;

const int registered = qRegisterMetaType<SystemMutex::SystemMutexError>("SystemMutex::SystemMutexError");

std::atomic<quint64> nextToken { 1 };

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

// The guard is held only for a few steps by every holder; only the lock file's owner can open it, so nobody
// else can keep it. A holder that is stopped (not killed) in those steps must still not hang the others for
// ever, so they wait for it a bounded time only.
constexpr int guardTimeoutMs = 3000;

bool takeGuard(int fd)
{
    QElapsedTimer timer;
    timer.start();
    while (!setLock(fd, F_WRLCK, guardByte, false)) {
        if ((errno != EAGAIN && errno != EACCES) || timer.elapsed() >= guardTimeoutMs)
            return false;
        QThread::msleep(2);
    }
    return true;
}

bool isTrustedFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && (info.st_uid == 0 || info.st_uid == ::geteuid())
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A lock folder must be a real folder (no symbolic link) that only its owner, root or this user, can change;
// otherwise somebody else could put another file in place of a lock file. A missing folder is left to the
// caller.
bool isTrustedFolder(const QString& folder)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return errno == ENOENT;
    return isTrustedFolder(info);
}

// The folder opened for reading what lies in it, when it is trusted; -1 with errno set otherwise.
int openTrustedFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !isTrustedFolder(info)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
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

// The names that programs of different users must see. The elevation helper's name stays the user's: any user
// can start the helper, and a name of the machine would let that user stop the clients of all users.
bool isMachineWide(const QString& key)
{
    return key == Constants::clientServiceMutexName || key == Constants::setupMutexNamePattern;
}

QString lockFolder(const QString& key)
{
    return isMachineWide(key) ? StatePaths::systemRuntimeDir()
                              : StatePaths::userRuntimeDir() + QStringLiteral("/zerkan-locks");
}

QByteArray statusFileName(const QString& key)
{
    return QFile::encodeName(lockName(key)) + ".status";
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

// A process as the status file names it: a pid alone may be given to another process once its holder ended,
// the pid with the start time cannot.
struct ProcessMark
{
    qint64 pid = 0;
    quint64 startTime = 0; // clock ticks after boot

    bool isNull() const { return pid <= 0; }
    bool operator==(const ProcessMark& other) const { return pid == other.pid && startTime == other.startTime; }
};

ProcessMark currentProcess()
{
    ProcessMark mark;
    mark.pid = ::getpid();
    mark.startTime = ProcessTable::startTime(mark.pid);
    return mark;
}

// Whether the marked process still runs, as the user who keeps the lock folder. A process that has ended, a
// zombie included, holds no lock any more: the kernel released them.
bool isRunning(const ProcessMark& mark, uid_t user)
{
    return !mark.isNull() && ProcessTable::userId(mark.pid) == qint64(user)
        && ProcessTable::isRunning(mark.pid, mark.startTime);
}

// What the holders of a machine-wide mutex tell everybody, one line each:
//     holder <pid> <start time> <token>     (one per open object)
//     owner <pid> <start time>
//     abandoned                             (the owner closed without releasing)
// An owner line whose process ended tells of an abandonment too. Lines of processes that ended stay until the
// next change, and nobody trusts them meanwhile.
struct Status
{
    struct Holder
    {
        ProcessMark process;
        quint64 token = 0;
    };
    QVector<Holder> holders;
    ProcessMark owner;
    bool abandoned = false;
};

const QByteArray holderWord = QByteArrayLiteral("holder");
const QByteArray ownerWord = QByteArrayLiteral("owner");
const QByteArray abandonedWord = QByteArrayLiteral("abandoned");
constexpr qint64 statusSizeLimit = 64 * 1024;

Status parseStatus(const QByteArray& text)
{
    Status status;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.at(0) == holderWord && words.size() == 4) {
            status.holders.append(
                { { words.at(1).toLongLong(), words.at(2).toULongLong() }, words.at(3).toULongLong() });
        } else if (words.at(0) == ownerWord && words.size() == 3) {
            status.owner = { words.at(1).toLongLong(), words.at(2).toULongLong() };
        } else if (words.at(0) == abandonedWord) {
            status.abandoned = true;
        }
    }
    return status;
}

QByteArray formatStatus(const Status& status)
{
    QByteArray text;
    for (const Status::Holder& holder : status.holders) {
        text += holderWord + ' ' + QByteArray::number(holder.process.pid) + ' '
            + QByteArray::number(holder.process.startTime) + ' ' + QByteArray::number(holder.token) + '\n';
    }
    if (!status.owner.isNull())
        text += ownerWord + ' ' + QByteArray::number(status.owner.pid) + ' '
            + QByteArray::number(status.owner.startTime) + '\n';
    if (status.abandoned)
        text += abandonedWord + '\n';
    return text;
}

// Reads the status file from the open lock folder, trusting only a regular file of the folder's owner that
// nobody else may write. A missing file is an empty status.
bool readStatus(int folderFd, const QByteArray& name, Status* status)
{
    *status = Status();
    struct stat folder = {};
    if (::fstat(folderFd, &folder) != 0)
        return false;
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat info = {};
    const bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == folder.st_uid
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size <= statusSizeLimit;
    QByteArray text;
    if (trusted) {
        text.resize(int(info.st_size));
        const ssize_t count = ::pread(fd, text.data(), size_t(text.size()), 0);
        text.resize(int(qMax<ssize_t>(count, 0)));
    }
    ::close(fd);
    if (!trusted)
        return false;
    *status = parseStatus(text);
    return true;
}

// Replaces the status file as a whole, so that a reader never sees half of it, and lets everybody read it.
bool writeStatus(const QString& folder, const QByteArray& name, const Status& status)
{
    return AtomicFile::replace(folder + QLatin1Char('/') + QFile::decodeName(name),
        formatStatus(status),
        0644,
        AtomicFile::LinkAtName::Replace);
}

// What a watcher learns from the status file.
struct Observation
{
    bool readable = false;
    bool exists = false;
    qint64 owner = 0; // the live owner's pid
    bool abandoned = false;
};

Observation observe(int folderFd, const QByteArray& statusName)
{
    Observation seen;
    struct stat folder = {};
    Status status;
    if (::fstat(folderFd, &folder) != 0 || !readStatus(folderFd, statusName, &status))
        return seen;
    seen.readable = true;
    if (isRunning(status.owner, folder.st_uid))
        seen.owner = status.owner.pid;
    else
        seen.abandoned = !status.owner.isNull() || status.abandoned;
    seen.exists = seen.owner != 0
        || std::any_of(status.holders.cbegin(), status.holders.cend(), [&](const Status::Holder& holder) {
               return isRunning(holder.process, folder.st_uid);
           });
    return seen;
}

// Changes of the status file, combined as flags.
enum StatusChange {
    AddHolder = 1,
    RemoveHolder = 2,
    SetOwner = 4,
    ClearOwner = 8,
    AbandonOwner = 16,
};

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
    return lockFolder(key) + QLatin1Char('/') + lockName(key) + QStringLiteral(".lock");
}

QString SystemMutex::statusFilePath(const QString& key)
{
    if (!isMachineWide(key))
        return QString();
    return lockFolder(key) + QLatin1Char('/') + QFile::decodeName(statusFileName(key));
}

qint64 SystemMutex::ownerProcessId(const QString& key)
{
    if (key.isEmpty() || lockName(key).isEmpty())
        return 0;
    const QString path = lockFilePath(key);
    if (!isTrustedFolder(lockFolder(key)))
        return 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != EACCES || !isMachineWide(key))
            return 0;
        const int folderFd = openTrustedFolder(lockFolder(key));
        if (folderFd < 0)
            return 0;
        const Observation seen = observe(folderFd, statusFileName(key));
        ::close(folderFd);
        return seen.owner;
    }
    struct stat info = {};
    // The record outlives a dead owner (that is how a waiter learns of the abandonment), so it only counts
    // while somebody holds the ownership byte.
    const qint64 owner = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lockOfOthers(fd, ownershipByte) == F_WRLCK
        ? readOwnerRecord(fd).toLongLong()
        : 0;
    ::close(fd);
    return owner;
}

void SystemMutex::close()
{
    if (m_handle >= 0 && !m_watching)
        updateStatus(true, false, RemoveHolder | (m_owned ? AbandonOwner : 0));
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
    m_watching = false;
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

void SystemMutex::updateStatus(bool guard, bool fresh, int change)
{
    if (!isMachineWide(m_key) || m_handle < 0 || m_watching)
        return;
    // Without the guard another holder could write between our read and our write, and one change would be lost.
    if (guard && !takeGuard(m_handle))
        return;
    const QString folder = lockFolder(m_key);
    const QByteArray name = statusFileName(m_key);
    Status status;
    if (!fresh) {
        const int folderFd = openTrustedFolder(folder);
        if (folderFd >= 0) {
            readStatus(folderFd, name, &status);
            ::close(folderFd);
        }
    }
    const ProcessMark self = currentProcess();
    const auto isOwn = [&](const Status::Holder& holder) { return holder.process == self && holder.token == m_token; };
    // Holders that ended go; an owner that ended stays, it tells the next one of the abandonment.
    status.holders.erase(std::remove_if(status.holders.begin(),
                             status.holders.end(),
                             [&](const Status::Holder& holder) {
                                 return !isRunning(holder.process, ::geteuid())
                                     || (isOwn(holder) && (change & RemoveHolder));
                             }),
        status.holders.end());
    if ((change & AddHolder) && std::none_of(status.holders.cbegin(), status.holders.cend(), isOwn))
        status.holders.append({ self, m_token });
    if (change & SetOwner) {
        status.owner = self;
        status.abandoned = false;
    }
    if ((change & (ClearOwner | AbandonOwner)) && status.owner == self) {
        status.owner = ProcessMark();
        status.abandoned = (change & AbandonOwner) != 0;
    }
    writeStatus(folder, name, status);
    if (guard)
        setLock(m_handle, F_UNLCK, guardByte, false);
}

SystemMutex::SystemMutexError SystemMutex::openToWatch()
{
    const int folderFd = openTrustedFolder(lockFolder(m_key));
    if (folderFd < 0)
        return errorFromErrno(errno);
    const Observation seen = observe(folderFd, statusFileName(m_key));
    if (!seen.readable || !seen.exists) {
        ::close(folderFd);
        return seen.readable ? NotFound : PermissionDenied;
    }
    m_handle = folderFd;
    m_watching = true;
    return NoError;
}

SystemMutex::SystemMutexError SystemMutex::openHandle()
{
    const QString path = lockFilePath(m_key);
    const QByteArray encoded = QFile::encodeName(path);
    // No symbolic link is followed, and nothing that is no regular file can make open() block.
    const int baseFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const QString folder = lockFolder(m_key);
    const bool machineWide = isMachineWide(m_key);

    int fd = -1;
    if (m_mode == Open) {
        if (!isTrustedFolder(folder))
            return PermissionDenied;
        fd = ::open(encoded.constData(), O_RDWR | baseFlags);
        if (fd < 0 && errno == EACCES && machineWide)
            return openToWatch();
    } else {
        if (!machineWide || ::geteuid() == 0) {
            // The machine-wide folder can be read by everybody, for the status files; the user's is private.
            QDir().mkpath(QFileInfo(folder).absolutePath());
            ::mkdir(QFile::encodeName(folder).constData(), machineWide ? 0755 : 0700);
        }
        if (!isTrustedFolder(folder))
            return PermissionDenied;
        fd = ::open(encoded.constData(), O_RDWR | O_CREAT | baseFlags, 0600);
    }
    if (fd < 0)
        return errorFromErrno(errno);
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return KeyError;
    }
    // Whoever can open a lock file can hold, block or fake its mutex: nobody but its owner may.
    if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
        ::fchmod(fd, 0600);
    if (!takeGuard(fd)) {
        const int code = errno;
        ::close(fd);
        return code == EAGAIN || code == EACCES ? UnknownError : errorFromErrno(code);
    }
    // Whoever holds the ownership byte holds the mutex, with or without the presence byte.
    const bool exists = heldByOthers(fd, presenceByte) || heldByOthers(fd, ownershipByte);
    if (!exists && m_mode == Open) {
        ::close(fd);
        return NotFound;
    }
    if (!exists && ::ftruncate(fd, 0) != 0) {
        const int code = errno;
        ::close(fd);
        return errorFromErrno(code);
    }
    setLock(fd, F_RDLCK, presenceByte, true);
    m_handle = fd;
    m_token = nextToken++;
    int change = AddHolder;
    if (!exists && m_mode == CreateAndOwn && setLock(fd, F_WRLCK, ownershipByte, false)) {
        writeOwnerRecord(fd);
        m_owned = true;
        change |= SetOwner;
    }
    // A mutex created afresh has no past: whatever the status file still says is of holders long gone.
    updateStatus(false, !exists, change);
    setLock(fd, F_UNLCK, guardByte, false);
    return exists && m_mode != Open ? AlreadyExists : NoError;
}

bool SystemMutex::waitAsWatcher(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    int pause = 2;
    for (;;) {
        const Observation seen = observe(m_handle, statusFileName(m_key));
        if (!seen.readable) {
            m_error = PermissionDenied;
            return false;
        }
        if (seen.owner == 0) {
            m_error = seen.abandoned ? Abandoned : NoError;
            return true;
        }
        const qint64 left = milliseconds - timer.elapsed();
        if (milliseconds >= 0 && left <= 0) {
            m_error = Timeout;
            return false;
        }
        QThread::msleep(ulong(milliseconds < 0 ? pause : qMin<qint64>(pause, left)));
        pause = qMin(pause * 2, 25);
    }
}

bool SystemMutex::wait(int milliseconds)
{
    if (m_handle < 0)
        return false;
    if (m_watching)
        return waitAsWatcher(milliseconds);
    if (m_owned) {
        m_error = NoError;
        return true;
    }
    bool acquired = false;
    if (milliseconds < 0) {
        acquired = setLock(m_handle, F_WRLCK, ownershipByte, true);
    } else {
        QElapsedTimer timer;
        timer.start();
        int pause = 2;
        while (!(acquired = setLock(m_handle, F_WRLCK, ownershipByte, false))) {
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
    writeOwnerRecord(m_handle);
    m_owned = true;
    updateStatus(true, false, SetOwner);
    m_error = abandoned ? Abandoned : NoError;
    return true;
}

void SystemMutex::release()
{
    if (m_handle < 0 || !m_owned)
        return;
    updateStatus(true, false, ClearOwner);
    if (::ftruncate(m_handle, 0) != 0)
        m_error = UnknownError;
    setLock(m_handle, F_UNLCK, ownershipByte, false);
    m_owned = false;
}

#include "moc_SystemMutex.cpp"
