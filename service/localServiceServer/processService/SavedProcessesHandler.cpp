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
#include <QFutureWatcher>
#include <QHash>
#include <QQueue>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <utility>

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
    m_writeTimer.setSingleShot(true);
    connect(&m_writeTimer, &QTimer::timeout, this, &SavedProcessesHandler::writeDeferred);
    // One write at a time, in the order of the changes.
    m_writer.setMaxThreadCount(1);
}

SavedProcessesHandler::~SavedProcessesHandler()
{
    try {
        flush();
    } catch (const Exception& error) {
        LOG_ERROR("Could not record the tracked processes: %1", error.message());
    }
}

void SavedProcessesHandler::deferWrites(int intervalMs)
{
    m_deferred = true;
    m_writeInterval = intervalMs;
}

bool SavedProcessesHandler::whenWritten(const std::function<void(bool written)>& done)
{
    if (m_dirty)
        m_waitingForNext.append(done);
    else if (m_writing)
        m_waitingForCurrent.append(done);
    else
        return false;
    return true;
}

void SavedProcessesHandler::flush()
{
    m_writeTimer.stop();
    awaitWriteInProgress();
    if (!m_dirty)
        return;
    m_dirty = false;
    m_writtenChanges = m_changes;
    const QList<std::function<void(bool)>> waiting = std::exchange(m_waitingForNext, {});
    try {
        save();
    } catch (...) {
        tell(waiting, false);
        throw;
    }
    tell(waiting, true);
}

void SavedProcessesHandler::changed()
{
    ++m_changes;
    if (!m_deferred) {
        m_writtenChanges = m_changes;
        save();
        return;
    }
    m_dirty = true;
    scheduleWrite();
}

void SavedProcessesHandler::scheduleWrite()
{
    if (!m_dirty || m_writing || m_writeTimer.isActive())
        return;
    const qint64 sinceWrite = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : m_writeInterval;
    m_writeTimer.start(int(std::max<qint64>(0, m_writeInterval - sinceWrite)));
}

void SavedProcessesHandler::writeDeferred()
{
    if (!m_dirty || m_writing)
        return;
    m_dirty = false;
    m_writing = true;
    m_waitingForCurrent = std::exchange(m_waitingForNext, {});
    m_sinceWrite.start();
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, changes = m_changes] {
        const bool written = watcher->result();
        watcher->deleteLater();
        m_writing = false;
        m_writtenChanges = std::max(m_writtenChanges, changes);
        // The entries stay: the next change writes them all again.
        if (!written)
            LOG_ERROR("Could not record the tracked processes: %1", accessMessage + m_path);
        tell(std::exchange(m_waitingForCurrent, {}), written);
        scheduleWrite();
    });
    watcher->setFuture(QtConcurrent::run(&m_writer, [path = m_path, bytes = content()] { return write(path, bytes); }));
}

void SavedProcessesHandler::awaitWriteInProgress()
{
    if (m_writing)
        m_writer.waitForDone();
}

void SavedProcessesHandler::tell(const QList<std::function<void(bool)>>& waiting, bool written)
{
    for (const std::function<void(bool)>& done : waiting)
        done(written);
}

bool SavedProcessesHandler::write(const QString& path, const QByteArray& content)
{
    return prepareFolder(QFileInfo(path).absolutePath())
        && AtomicFile::replace(path, content, fileMode, AtomicFile::LinkAtName::Replace);
}

void SavedProcessesHandler::addProcess(const Key& key, const QString& path, bool running)
{
    m_entries.insert(key, path);
    m_startTimes.insert(key.second, running ? ProcessTable::startTime(key.second) : 0);
    const ProcessTable::FileIdentity program
        = running ? ProcessTable::executableFile(key.second) : ProcessTable::FileIdentity();
    if (program.isValid())
        m_programFiles.insert(key.second, { program.device, program.inode });
    else
        m_programFiles.remove(key.second);
    // A tree that could not be recorded is not followed: whether the file can be written is known at once.
    if (m_deferred && key.first == 0 && !prepareFolder(QFileInfo(m_path).absolutePath()))
        throwWriteFailure();
    changed();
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
    forgetWhatGoneEntriesHeld();
    changed();
}

QSet<qint64> SavedProcessesHandler::treeOf(qint64 rootProcessId) const
{
    // The recorded parent of each member; a walk down from the root then visits each entry once.
    QHash<qint64, QList<qint64>> childrenOf;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.key().first != 0)
            childrenOf[it.key().first].append(it.key().second);
    }
    QSet<qint64> tree = { rootProcessId };
    QList<qint64> toVisit = { rootProcessId };
    while (!toVisit.isEmpty()) {
        for (const qint64 child : childrenOf.value(toVisit.takeLast())) {
            if (!tree.contains(child)) {
                tree.insert(child);
                toVisit.append(child);
            }
        }
    }
    return tree;
}

void SavedProcessesHandler::removeProcessChain(qint64 rootProcessId)
{
    const QSet<qint64> tree = treeOf(rootProcessId);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool ofTheTree = (it.key().first == 0 && it.key().second == rootProcessId)
            || (it.key().first != 0 && tree.contains(it.key().first));
        it = ofTheTree ? m_entries.erase(it) : std::next(it);
    }
    m_owners.remove(rootProcessId);
    forgetWhatGoneEntriesHeld();
    changed();
}

void SavedProcessesHandler::forgetWhatGoneEntriesHeld()
{
    QSet<qint64> recorded;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        recorded.insert(it.key().second);
    for (auto it = m_startTimes.begin(); it != m_startTimes.end();)
        it = recorded.contains(it.key()) ? std::next(it) : m_startTimes.erase(it);
    for (auto it = m_programFiles.begin(); it != m_programFiles.end();)
        it = recorded.contains(it.key()) ? std::next(it) : m_programFiles.erase(it);
}

QByteArray SavedProcessesHandler::content(const QSet<qint64>& excludedRoots) const
{
    QMap<Key, QString> entries = m_entries;
    QMap<qint64, quint64> startTimes = m_startTimes;
    QMap<qint64, ProgramFile> programFiles = m_programFiles;
    QMap<qint64, uint> owners;
    for (auto it = m_owners.cbegin(); it != m_owners.cend(); ++it) {
        if (m_entries.contains({ 0, it.key() }) && !excludedRoots.contains(it.key()))
            owners.insert(it.key(), it.value());
    }
    for (const qint64 root : excludedRoots) {
        const QSet<qint64> tree = treeOf(root);
        for (auto it = entries.begin(); it != entries.end();) {
            const bool ofTheTree = (it.key().first == 0 && it.key().second == root)
                || (it.key().first != 0 && tree.contains(it.key().first));
            if (ofTheTree) {
                startTimes.remove(it.key().second);
                programFiles.remove(it.key().second);
            }
            it = ofTheTree ? entries.erase(it) : std::next(it);
        }
    }
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    // What was recorded later comes later: a file of a service that recorded no owners ends after the start
    // times, one of a service that recorded no program files after the owners.
    stream << entries << startTimes << owners << programFiles;
    return bytes;
}

void SavedProcessesHandler::save()
{
    if (!write(m_path, content()))
        throwWriteFailure();
}

void SavedProcessesHandler::throwWriteFailure() const
{
    throw Exceptions::IO::File::Missing(accessMessage + m_path, this, ZK_SITE, m_path);
}

bool SavedProcessesHandler::removeFile()
{
    // What was changed before is gone with the file, as it would be had it been written; a write being made
    // would bring it back.
    m_writeTimer.stop();
    awaitWriteInProgress();
    const bool removed = ::unlink(QFile::encodeName(m_path).constData()) == 0 || errno == ENOENT;
    if (m_dirty) {
        m_dirty = false;
        m_writtenChanges = m_changes;
        tell(std::exchange(m_waitingForNext, {}), removed);
    }
    return removed;
}

bool SavedProcessesHandler::removeFileEntriesOf(uint ownerId)
{
    QSet<qint64> roots;
    bool othersLeft = false;
    for (auto it = m_entries.cbegin(); it != m_entries.cend() && it.key().first == 0; ++it) {
        if (ownerOf(it.key().second) == qint64(ownerId))
            roots.insert(it.key().second);
        else
            othersLeft = true;
    }
    if (!othersLeft)
        return removeFile();
    // The others' trees as they are now, changes not written yet included.
    m_writeTimer.stop();
    awaitWriteInProgress();
    const bool written = write(m_path, content(roots));
    if (m_dirty) {
        m_dirty = false;
        m_writtenChanges = m_changes;
        tell(std::exchange(m_waitingForNext, {}), written);
    }
    return written;
}

void SavedProcessesHandler::setOwner(qint64 rootProcessId, uint ownerId)
{
    m_owners.insert(rootProcessId, ownerId);
}

qint64 SavedProcessesHandler::ownerOf(qint64 rootProcessId) const
{
    const auto found = m_owners.constFind(rootProcessId);
    return found == m_owners.cend() ? -1 : qint64(found.value());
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
    const QStringList leftovers
        = { file.fileName() + QStringLiteral(".*"), AtomicFile::leftoverNameFilter(file.fileName()) };
    for (const QString& name :
        QDir(file.absolutePath()).entryList(leftovers, QDir::Files | QDir::System | QDir::Hidden))
        ::unlink(QFile::encodeName(file.absolutePath() + QLatin1Char('/') + name).constData());
    QDataStream stream(content);
    stream.setVersion(streamVersion);
    stream >> saved.entries >> saved.startTimes;
    if (!stream.atEnd())
        stream >> saved.owners;
    if (!stream.atEnd())
        stream >> saved.programFiles;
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
    // Known before the trees are reported, so that whoever takes one up can tell whose it is.
    for (auto it = saved.owners.cbegin(); it != saved.owners.cend(); ++it) {
        if (saved.entries.contains({ 0, it.key() }))
            m_owners.insert(it.key(), it.value());
    }
    QMap<qint64, QList<qint64>> childrenOf;
    QList<qint64> roots;
    for (auto it = saved.entries.cbegin(); it != saved.entries.cend(); ++it) {
        if (it.key().first == 0)
            roots.append(it.key().second);
        else
            childrenOf[it.key().first].append(it.key().second);
    }
    // Whether the recorded process still runs the recorded program: the same id, start time and program file
    // (or path, where the file holds no program file). The process is named by its start time after its program
    // was looked at: had the id gone to another process in between, the start time tells.
    const auto runsAsRecorded = [&saved](const Key& key, const QString& path) {
        const auto program = saved.programFiles.constFind(key.second);
        const bool sameProgram = program != saved.programFiles.cend()
            ? ProcessTable::executableFile(key.second) == ProcessTable::FileIdentity { program->first, program->second }
            : !path.isEmpty() && path == cleaned(saved.entries.value(key));
        return sameProgram && ProcessTable::isRunning(key.second, saved.startTimes.value(key.second));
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

#include "moc_SavedProcessesHandler.cpp"
