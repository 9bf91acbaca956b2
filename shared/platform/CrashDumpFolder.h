#pragma once

#include <QString>

// The folder that a user's crash dumps go into. A dump holds the layout of the crashed process's memory, so
// the folder is the user's own: it is created with mode 0700, a folder that is already there is used only when
// it is a real folder (no symbolic link) owned by this process's user, and then made 0700. The folder stays open
// for the crash handler, which writes into the folder it checked even if its name is taken over later.
class CrashDumpFolder
{
public:
    // Creates the folder (and missing parents) when it is missing, and checks and opens it.
    explicit CrashDumpFolder(const QString& path);
    // The user's own folder of that name in the temporary folder: the temporary folder is shared with every
    // user, so the name carries the user's id.
    static QString userFolderPath(const QString& name);
    ~CrashDumpFolder();
    CrashDumpFolder(const CrashDumpFolder&) = delete;
    CrashDumpFolder& operator=(const CrashDumpFolder&) = delete;

    QString path() const { return m_path; }
    bool isUsable() const { return m_descriptor >= 0; }
    // Why the folder is not used.
    QString errorString() const { return m_error; }
    // The open folder; -1 when it is not usable.
    int descriptor() const { return m_descriptor; }

    // Several processes of a user share the folder: only the one that holds this lock handles the dumps in it,
    // until unlock() or its end. False when another process holds it, or the folder is not usable.
    bool tryLock();
    void unlock();

private:
    QString m_path;
    QString m_error;
    int m_descriptor = -1;
    bool m_locked = false;
};
