#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>

namespace ZKService {

// The path of the program a running process runs, cleaned; the null text when the process is gone (error 0) or
// its program cannot be read (error: the errno value).
QString processFilePath(qint64 processId, int* error = nullptr);
// The file name of processFilePath; empty when that is.
QString processFileName(qint64 processId);

// The process trees the launcher service follows, kept in the tracked-process file so that a service started
// again takes them up where the last one left them. The file is rewritten whole on every change, or, with
// deferred writes, at most once per interval on a thread of its own: a service whose followed trees start and end
// processes in a flood must not wait for the disk on each of them. Whoever must know a change is in the file
// (a start answered only once its tree is recorded, so that no tree is lost when the service is killed) waits
// for it with whenWritten.
//
// The file lies in the machine's state folder, which is root's alone (StatePaths::systemStateDir, mode 0700);
// a folder that is not a real folder of root's is never read or written. Each write goes to a new file beside
// it that then takes the file's name, so a service that dies mid-write leaves the old file or the new one, and
// whatever lay at the file's path (a symbolic link too) is replaced, never followed. The file is read without
// following a link, and deleted after the read.
//
// Every recorded process is named by its id and its start time, and recorded with the program file it runs (its
// device and inode, whatever path started it: a game's folder behind a symbolic link is common): a process that
// now has a recorded id but another start time, or runs another program file, is not the recorded one. A file
// written before program files were recorded holds none: its processes are compared by the recorded path.
//
// The entries form the recorded trees: a root under (0, root), every other member under (its parent, itself); a
// member that ends hands its recorded children to its own parent, so that what runs on stays reachable from its
// root. A root's own entry stays until its tree ends, also when the root ended before the rest of the tree.
//
// The file serves every user's trees: each tree is recorded with its owner (the user who started it), and one
// user removing the file removes only that user's trees from it. A file written before owners were recorded
// holds none: its trees are taken up without an owner (ownerOf gives -1).
class SavedProcessesHandler : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    using Key = QPair<qint64, qint64>;

    static const QString fileName;

    // The tracked-process file of this machine.
    static QString filePath();

    explicit SavedProcessesHandler(QObject* parent = nullptr);
    // Writes what waits to be written.
    ~SavedProcessesHandler() override;

    // From now on a change is written at most intervalMs after the last write began, off the calling thread;
    // a failed write is logged and made again with the next change.
    void deferWrites(int intervalMs);
    // Runs done later, on this object's thread, once everything recorded so far is in the file, with whether its
    // write succeeded. False, and done is not run, when nothing waits to be written.
    bool whenWritten(const std::function<void(bool written)>& done);
    // Writes what waits to be written now, on the calling thread. Throws as save() does.
    void flush();
    // How many changes were made, and how many of them the file has seen (written, or a write was tried): a change
    // numbered above writtenChanges() is not in the file yet.
    quint64 changes() const { return m_changes; }
    quint64 writtenChanges() const { return m_writtenChanges; }

    // Records the process under the key, with its program's path, and the start time and program file of the
    // process (none when it is given as not running), and writes the file. Throws Exceptions::IO::File::Missing
    // "Cannot access file <path>" when the file cannot be written (with deferred writes: for a root, when its
    // folder is not fit to hold it); the entry is kept all the same.
    void addProcess(const Key& key, const QString& path, bool running = true);
    // Drops the process's entries; its recorded children are handed to its parent. Writes the file.
    void removeProcess(qint64 processId);
    // Drops the root's whole recorded tree. Writes the file.
    void removeProcessChain(qint64 rootProcessId);
    void save();
    // Throws what a failed write throws: Exceptions::IO::File::Missing "Cannot access file <path>".
    [[noreturn]] void throwWriteFailure() const;
    // Deletes the file (a missing file counts as deleted); the entries stay, so the next change writes them all.
    bool removeFile();
    // Writes the file without the owner's trees, deleting it when nothing else is left; the entries stay, so
    // the next change writes them all. False when the file could not be written or deleted.
    bool removeFileEntriesOf(uint ownerId);

    // Records who owns the root's tree; written with the next change.
    void setOwner(qint64 rootProcessId, uint ownerId);
    // The owner of a recorded root's tree (also of one read back by restoreSavedProcesses); -1 when not known.
    qint64 ownerOf(qint64 rootProcessId) const;

    // Reads the file and deletes it; no entries when it is missing, cannot be read, is damaged or cut short.
    QMap<Key, QString> loadSavedProcesses();
    // The start-up pass: reads the file and reports, root by root in ascending order, what of each recorded
    // tree still runs (see the signals).
    void restoreSavedProcesses();

    const QMap<Key, QString>& entries() const { return m_entries; }

signals:
    // A recorded root still runs its recorded program: track it again.
    void foundSavedProcessToBeTracked(qlonglong pid, QString exePath);
    // A recorded root has ended, but members of its tree still run: track the tree again under the root's id.
    void foundSavedEndedRootToBeTracked(qlonglong pid, QString exePath);
    // A recorded member of a tree taken up again still runs its recorded program; parentPid is its nearest
    // recorded ancestor that runs, or the root.
    void foundSavedChildProcessToBeTracked(qlonglong rootPid, qlonglong childPid, qlonglong parentPid);
    // Nothing of a recorded tree runs any more.
    void foundSavedEndedProcessToBeNotified(qlonglong pid);

private:
    // Device and inode, as the file holds them.
    using ProgramFile = QPair<quint64, quint64>;

    struct Saved
    {
        QMap<Key, QString> entries;
        QMap<qint64, quint64> startTimes;
        QMap<qint64, uint> owners;
        QMap<qint64, ProgramFile> programFiles;
    };

    Saved load();
    // A change of the entries: written now, or with the next deferred write.
    void changed();
    void scheduleWrite();
    void writeDeferred();
    // Waits for a deferred write that is being made: what comes next must not be overwritten by it.
    void awaitWriteInProgress();
    // Tells those who wait for the content written last.
    static void tell(const QList<std::function<void(bool)>>& waiting, bool written);
    static bool write(const QString& path, const QByteArray& content);
    // Drops the start times and program files of processes no entry names any more.
    void forgetWhatGoneEntriesHeld();
    // The recorded processes of the root's tree, the root included.
    QSet<qint64> treeOf(qint64 rootProcessId) const;
    // The file's content, without the trees of the excluded roots.
    QByteArray content(const QSet<qint64>& excludedRoots = {}) const;

    const QString m_path;
    QMap<Key, QString> m_entries;
    QMap<qint64, quint64> m_startTimes;
    QMap<qint64, uint> m_owners;
    QMap<qint64, ProgramFile> m_programFiles;

    bool m_deferred = false;
    quint64 m_changes = 0;
    quint64 m_writtenChanges = 0;
    // A change not written yet; a deferred write being made.
    bool m_dirty = false;
    bool m_writing = false;
    QTimer m_writeTimer;
    QElapsedTimer m_sinceWrite;
    int m_writeInterval = 0;
    QThreadPool m_writer;
    // Those who wait for the next write, and for the one being made.
    QList<std::function<void(bool)>> m_waitingForNext;
    QList<std::function<void(bool)>> m_waitingForCurrent;
};

}
