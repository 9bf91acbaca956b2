#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// A named mutex that the programs of the system use to tell each other that they run.
//
// It lives in a lock file: the mutex "exists" while some live process holds the file open (every holder keeps
// a shared lock on it, so a file left behind by a dead process does not count), it is "owned" by at most one
// holder at a time, and the kernel releases everything a process held when it dies; the owner's pid is kept in
// the file until it releases, so the next waiter learns that the previous owner was gone (Abandoned). The
// launcher service's mutex lies in the machine-wide runtime folder, every other one in the user's runtime
// folder. Locks are open-file-description locks, so two objects of one process exclude each other too.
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

    // The lock file that stands for a mutex name.
    static QString lockFilePath(const QString& key);
    // The process id of the live owner of the named mutex; 0 when nobody owns it (or it does not exist).
    static qint64 ownerProcessId(const QString& key);

private:
    void close();
    SystemMutexError openHandle();

    QString m_key;
    AccessMode m_mode = Open;
    SystemMutexError m_error = NoError;
    int m_handle = -1;
    bool m_writable = false;
    bool m_owned = false;
};

Q_DECLARE_METATYPE(SystemMutex::SystemMutexError)
