#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// A named mutex that the programs of the system use to tell each other that they run.
//
// It lives in a lock file: the mutex "exists" while some live process holds the file open (every holder keeps
// a shared lock on it, so a file left behind by a dead process does not count), it is "owned" by at most one
// holder at a time, and the kernel releases everything a process held when it dies; the owner's pid is kept in
// the file until it releases, so the next waiter learns that the previous owner was gone (Abandoned). Locks are
// open-file-description locks, so two objects of one process exclude each other too.
//
// The names that programs of different users must see (the launcher service's and the client setup's) are
// machine-wide: their lock files lie in the machine-wide runtime folder, and only the owner of that folder
// (root) can open them, so no other user can hold, block or fake such a mutex. Root's holders keep a status
// file beside the lock file, readable by everybody and written only by them, naming each live holder and the
// owner by pid and start time. Everybody else opens a machine-wide mutex to watch it (mode Open only): it exists
// while a process named there still runs, and a wait succeeds as soon as nobody owns it (Abandoned when its
// owner ended or closed without releasing) but takes nothing, so the watcher owns nothing afterwards. Every
// other name is the user's own, in the user's runtime folder.
class SystemMutex
{
    Q_GADGET
public:
    enum AccessMode {
        Open = 0,
        Create = 1,
        CreateAndOwn = 2,
    };
    Q_ENUM(AccessMode)

    enum SystemMutexError {
        NoError = 0,
        KeyError = 1,
        AlreadyExists = 2,
        NotFound = 3,
        OutOfResources = 4,
        PermissionDenied = 5,
        Abandoned = 6,
        Timeout = 7,
        UnknownError = 8,
        InitialState = 9,
    };
    Q_ENUM(SystemMutexError)

    SystemMutex(const QString& key, AccessMode mode);
    virtual ~SystemMutex();
    SystemMutex(const SystemMutex&) = delete;
    SystemMutex& operator=(const SystemMutex&) = delete;

    void setKey(const QString& key, AccessMode mode);
    SystemMutexError error() const { return m_error; }
    QString key() const { return m_key; }
    AccessMode mode() const { return m_mode; }
    bool isOpen() const { return m_handle >= 0; }

    // Acquires the mutex; a negative time-out waits for ever.
    bool wait(int milliseconds);
    void release();
    // Lets go of the name: once nobody else has it open, the mutex no longer exists.
    void close();

    // The lock file that stands for a mutex name.
    static QString lockFilePath(const QString& key);
    // The status file that tells everybody about a machine-wide mutex; empty for the user's own names.
    static QString statusFilePath(const QString& key);
    // The process id of the live owner of the named mutex; 0 when nobody owns it (or it does not exist).
    static qint64 ownerProcessId(const QString& key);

private:
    SystemMutexError openHandle();
    SystemMutexError openToWatch();
    bool waitAsWatcher(int milliseconds);
    void updateStatus(bool takeGuard, bool fresh, int change);

    QString m_key;
    AccessMode m_mode = Open;
    SystemMutexError m_error = NoError;
    int m_handle = -1;
    // A watcher of a machine-wide mutex: the handle is the lock folder, read for the status file.
    bool m_watching = false;
    bool m_owned = false;
    // Tells this object's entry in the status file from those of other objects of this process.
    quint64 m_token = 0;
};

Q_DECLARE_METATYPE(SystemMutex::SystemMutexError)
