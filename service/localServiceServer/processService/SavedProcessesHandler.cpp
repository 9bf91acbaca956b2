#include "service/localServiceServer/processService/SavedProcessesHandler.h"

#include "shared/logging/Logging.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/IOExceptions.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQueue>
#include <QSet>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKService {

const QString SavedProcessesHandler::fileName = QStringLiteral("procList.tmp");

namespace {

const QString accessMessage = QStringLiteral("Cannot access file ");
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_6;
// Far more than the trees of one machine ever need; a larger file is no file of ours.
constexpr qint64 largestFile = 16 * 1024 * 1024;
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// The state folder, made root's alone where it is a real folder of this process's user; false when it is not.
bool prepareFolder(const QString& folder)
{
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), folderMode);
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 07777) == folderMode || ::chmod(native.constData(), folderMode) == 0;
}

// The regular file at the path, not through a link; empty when there is none or it is too large.
QByteArray readFile(const QString& path)
{
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return QByteArray();
    QByteArray content;
    struct stat info = {};
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= largestFile) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0 || content.size() + count > largestFile)
                break;
            content.append(buffer, int(count));
        }
    }
    ::close(descriptor);
    return content;
}

QString cleaned(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

}

QString processFilePath(qint64 processId, int* error)
{
    return ProcessTable::executablePath(processId, error);
}

QString processFileName(qint64 processId)
{
    return QFileInfo(processFilePath(processId)).fileName();
}

QString SavedProcessesHandler::filePath()
{
    return StatePaths::systemStateDir() + QLatin1Char('/') + fileName;
}

SavedProcessesHandler::SavedProcessesHandler(QObject* parent)
    : QObject(parent)
    , m_path(filePath())
{
}

void SavedProcessesHandler::addProcess(const Key& key, const QString& path, bool running)
{
    m_entries.insert(key, path);
    m_startTimes.insert(key.second, running ? ProcessTable::startTime(key.second) : 0);
    save();
}

void SavedProcessesHandler::removeProcess(qint64 processId)
{
    qint64 parent = 0;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.key().second == processId && it.key().first != 0)
            parent = it.key().first;
    }
    QMap<Key, QString> kept;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.key().second == processId)
            continue;
        // Its children are its parent's now, as the kernel made them too.
        if (it.key().first == processId && parent != 0)
            kept.insert({ parent, it.key().second }, it.value());
        else
            kept.insert(it.key(), it.value());
    }
    m_entries = kept;
    forgetStartTimesOfGoneEntries();
    save();
}

void SavedProcessesHandler::removeProcessChain(qint64 rootProcessId)
{
    QSet<qint64> tree = { rootProcessId };
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            if (it.key().first != 0 && tree.contains(it.key().first) && !tree.contains(it.key().second)) {
                tree.insert(it.key().second);
                grew = true;
            }
        }
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool ofTheTree = (it.key().first == 0 && it.key().second == rootProcessId)
            || (it.key().first != 0 && tree.contains(it.key().first));
        it = ofTheTree ? m_entries.erase(it) : std::next(it);
    }
    forgetStartTimesOfGoneEntries();
    save();
}

void SavedProcessesHandler::forgetStartTimesOfGoneEntries()
{
    QSet<qint64> recorded;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        recorded.insert(it.key().second);
    for (auto it = m_startTimes.begin(); it != m_startTimes.end();)
        it = recorded.contains(it.key()) ? std::next(it) : m_startTimes.erase(it);
}

void SavedProcessesHandler::save()
{
    QByteArray content;
    QDataStream stream(&content, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << m_entries << m_startTimes;
    if (!prepareFolder(QFileInfo(m_path).absolutePath())
        || !AtomicFile::replace(m_path, content, fileMode, AtomicFile::LinkAtName::Replace)) {
        throw Exceptions::IO::File::Missing(accessMessage + m_path, this, ZK_SITE, m_path);
    }
}

bool SavedProcessesHandler::removeFile()
{
    return ::unlink(QFile::encodeName(m_path).constData()) == 0 || errno == ENOENT;
}

SavedProcessesHandler::Saved SavedProcessesHandler::load()
{
    Saved saved;
    // A folder that others could change may hold anything: nothing of it is read, nothing deleted.
    if (!prepareFolder(QFileInfo(m_path).absolutePath()))
        return saved;
    const QByteArray content = readFile(m_path);
    removeFile();
    // What a service that died while writing left beside the file.
    const QFileInfo file(m_path);
    for (const QString& name :
        QDir(file.absolutePath()).entryList({ file.fileName() + QStringLiteral(".*") }, QDir::Files | QDir::System))
        ::unlink(QFile::encodeName(file.absolutePath() + QLatin1Char('/') + name).constData());
    QDataStream stream(content);
    stream.setVersion(streamVersion);
    stream >> saved.entries >> saved.startTimes;
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return Saved();
    return saved;
}

QMap<SavedProcessesHandler::Key, QString> SavedProcessesHandler::loadSavedProcesses()
{
    return load().entries;
}

void SavedProcessesHandler::restoreSavedProcesses()
{
    const Saved saved = load();
    QMap<qint64, QList<qint64>> childrenOf;
    QList<qint64> roots;
    for (auto it = saved.entries.cbegin(); it != saved.entries.cend(); ++it) {
        if (it.key().first == 0)
            roots.append(it.key().second);
        else
            childrenOf[it.key().first].append(it.key().second);
    }
    // Whether the recorded process still runs the recorded program: the same id, start time and path.
    const auto runsAsRecorded = [&saved](const Key& key, const QString& path) {
        return !path.isEmpty() && path == cleaned(saved.entries.value(key))
            && ProcessTable::isRunning(key.second, saved.startTimes.value(key.second));
    };

    for (const qint64 root : qAsConst(roots)) {
        int error = 0;
        const QString rootPath = processFilePath(root, &error);
        if (error != 0) {
            LOG_ERROR("Error %1 getting process path for PID %2", error, root);
            continue;
        }
        const bool rootRuns = runsAsRecorded({ 0, root }, rootPath);

        // The recorded tree, walked from the root through members that ended too; each member that runs
        // hangs below its nearest recorded ancestor that runs.
        QList<QPair<qint64, qint64>> running;
        QQueue<QPair<qint64, qint64>> toVisit;
        QSet<qint64> visited = { root };
        toVisit.enqueue({ root, root });
        bool unreadable = false;
        while (!toVisit.isEmpty() && !unreadable) {
            const auto [node, ancestor] = toVisit.dequeue();
            for (const qint64 child : childrenOf.value(node)) {
                if (visited.contains(child))
                    continue;
                visited.insert(child);
                const QString childPath = processFilePath(child, &error);
                if (error != 0) {
                    LOG_ERROR("Error %1 getting process path for PID %2", error, child);
                    unreadable = true;
                    break;
                }
                const bool childRuns = runsAsRecorded({ node, child }, childPath);
                if (childRuns)
                    running.append({ child, ancestor });
                toVisit.enqueue({ child, childRuns ? child : ancestor });
            }
        }

        if (rootRuns)
            emit foundSavedProcessToBeTracked(root, rootPath);
        else if (!running.isEmpty())
            emit foundSavedEndedRootToBeTracked(root, cleaned(saved.entries.value({ 0, root })));
        else {
            emit foundSavedEndedProcessToBeNotified(root);
            continue;
        }
        for (const auto& [child, parent] : qAsConst(running))
            emit foundSavedChildProcessToBeTracked(root, child, parent);
    }
}

}
