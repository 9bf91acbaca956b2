#include "shared/platform/ProcessTable.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ProcessTable {

namespace {

const QByteArray procRoot = QByteArrayLiteral("/proc/");

// Fields of /proc/<pid>/stat, counted from 1 as proc(5) counts them; the ones after the program name (2), which
// is the only field that may hold blanks and parentheses, are found from its closing parenthesis.
enum StatField {
    StateField = 3,
    ParentField = 4,
    GroupField = 5,
    SessionField = 6,
    UserTimeField = 14,
    SystemTimeField = 15,
    ThreadCountField = 20,
    StartTimeField = 22,
    ExitCodeField = 52,
};

QByteArray readSmallFile(const QByteArray& path)
{
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return QByteArray();
    QByteArray content;
    char buffer[1024];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        content.append(buffer, int(count));
    }
    ::close(descriptor);
    return content;
}

QByteArray processPath(qint64 processId, const char* name)
{
    return procRoot + QByteArray::number(processId) + '/' + name;
}

// The text of a symbolic link; empty with errno set when it cannot be read.
QByteArray readLinkText(const QByteArray& link)
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), buffer, PATH_MAX);
    if (length == 0)
        errno = ENOENT;
    return length > 0 ? QByteArray(buffer, int(length)) : QByteArray();
}

}

Entry entry(qint64 processId)
{
    Entry result;
    if (processId <= 0)
        return result;
    const QByteArray content = readSmallFile(processPath(processId, "stat"));
    const int nameEnd = content.lastIndexOf(')');
    if (nameEnd < 0)
        return result;
    // Field 3 comes right after the closing parenthesis and a blank.
    const QList<QByteArray> fields = content.mid(nameEnd + 2).trimmed().split(' ');
    const auto field = [&fields](int number) { return fields.value(number - StateField); };
    if (fields.size() < StartTimeField - StateField + 1)
        return result;
    result.processId = processId;
    result.state = field(StateField).isEmpty() ? 0 : field(StateField).at(0);
    result.parentProcessId = field(ParentField).toLongLong();
    result.processGroupId = field(GroupField).toLongLong();
    result.sessionId = field(SessionField).toLongLong();
    result.cpuTime = field(UserTimeField).toULongLong() + field(SystemTimeField).toULongLong();
    result.threadCount = field(ThreadCountField).toInt();
    result.startTime = field(StartTimeField).toULongLong();
    if (result.hasEnded())
        result.waitStatus = field(ExitCodeField).toInt();
    return result;
}

quint64 startTime(qint64 processId)
{
    return entry(processId).startTime;
}

bool isRunning(qint64 processId, quint64 startTime)
{
    if (startTime == 0)
        return false;
    const Entry found = entry(processId);
    return found.isValid() && !found.hasEnded() && found.startTime == startTime;
}

qint64 userId(qint64 processId)
{
    if (processId <= 0)
        return -1;
    // "Uid:" followed by the real, effective, saved and file-system user ids.
    const QByteArray status = readSmallFile(processPath(processId, "status"));
    const QByteArray label = QByteArrayLiteral("\nUid:");
    const int at = status.indexOf(label);
    if (at < 0)
        return -1;
    const int end = status.indexOf('\n', at + 1);
    const QList<QByteArray> ids
        = status.mid(at + label.size(), end < 0 ? -1 : end - at - label.size()).simplified().split(' ');
    bool ok = false;
    const qint64 real = ids.value(0).toLongLong(&ok);
    return ok ? real : -1;
}

QList<qint64> processIds()
{
    QList<qint64> ids;
    DIR* folder = ::opendir(procRoot.constData());
    if (!folder)
        return ids;
    while (const dirent* item = ::readdir(folder)) {
        char* end = nullptr;
        const long long id = std::strtoll(item->d_name, &end, 10);
        if (id > 0 && end && *end == '\0')
            ids.append(id);
    }
    ::closedir(folder);
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<qint64> childProcessIds(qint64 processId)
{
    // Each thread lists the children it made itself; together they are the process's children.
    QList<qint64> ids;
    if (processId <= 0)
        return ids;
    const QByteArray tasks = processPath(processId, "task");
    DIR* folder = ::opendir(tasks.constData());
    if (!folder)
        return ids;
    while (const dirent* item = ::readdir(folder)) {
        if (item->d_name[0] == '.')
            continue;
        const QByteArray children = readSmallFile(tasks + '/' + item->d_name + "/children");
        for (const QByteArray& child : children.split(' ')) {
            const qint64 id = child.trimmed().toLongLong();
            if (id > 0)
                ids.append(id);
        }
    }
    ::closedir(folder);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

QString executablePath(qint64 processId, int* error)
{
    if (error)
        *error = 0;
    if (processId <= 0)
        return QString();
    const QByteArray text = readLinkText(processPath(processId, "exe"));
    if (!text.isEmpty())
        return QDir::cleanPath(QFile::decodeName(text));
    // No such process, or one without a program (a kernel thread, an ended one): nothing to read, no failure.
    if (errno != ENOENT && errno != ESRCH && error)
        *error = errno;
    return QString();
}

FileIdentity executableFile(qint64 processId)
{
    FileIdentity identity;
    if (processId <= 0)
        return identity;
    // The link leads straight to the file the kernel holds; without a sync the attributes are those the kernel
    // has, so a file system that would have to be asked again (FUSE, network) is not.
    struct statx status = {};
    if (::statx(AT_FDCWD, processPath(processId, "exe").constData(), AT_STATX_DONT_SYNC, STATX_INO, &status) != 0
        || !(status.stx_mask & STATX_INO))
        return identity;
    identity.device = quint64(::makedev(status.stx_dev_major, status.stx_dev_minor));
    identity.inode = status.stx_ino;
    return identity;
}

int openExecutable(qint64 processId, QByteArray* linkText, int* error)
{
    if (linkText)
        linkText->clear();
    if (error)
        *error = 0;
    if (processId <= 0) {
        if (error)
            *error = ESRCH;
        return -1;
    }
    const QByteArray link = processPath(processId, "exe");
    // Without waiting for a lease the program file's owner may hold on it (see ExecutableFile::open).
    const int descriptor = ::open(link.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor >= 0 && ::fcntl(descriptor, F_SETFL, 0) != 0) {
        if (error)
            *error = errno;
        ::close(descriptor);
        return -1;
    }
    if (descriptor < 0) {
        if (error)
            *error = errno;
        return -1;
    }
    if (linkText)
        *linkText = readLinkText(link);
    return descriptor;
}

QStringList arguments(qint64 processId)
{
    if (processId <= 0)
        return {};
    QFile file(QString::fromLatin1(processPath(processId, "cmdline")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // NUL-separated, the last one NUL-terminated; a program may have rewritten them since it started.
    QByteArray content = file.readAll();
    if (content.endsWith('\0'))
        content.chop(1);
    QStringList result;
    if (content.isEmpty())
        return result;
    for (const QByteArray& argument : content.split('\0'))
        result << QFile::decodeName(argument);
    return result;
}

QByteArray descriptorPath(int descriptor)
{
    return procRoot + "self/fd/" + QByteArray::number(descriptor);
}

qint64 ticksPerSecond()
{
    static const qint64 ticks = ::sysconf(_SC_CLK_TCK);
    return ticks;
}

int exitCodeOf(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return -WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

}
