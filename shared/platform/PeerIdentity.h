#pragma once

#include "shared/platform/ProcessTable.h"

#include <QString>
#include <QtGlobal>

// Who is at the other end of a connected local socket: the kernel's record of the peer process (taken when the
// peer connected) and the executable that process runs. Local servers decide from it whether they talk to a
// peer at all; the process id also lets later layers tell which process made a call.
//
// Taking an identity never opens, reads or closes the program file: it may lie on a file system of the peer's user
// that never answers, and whoever waits on such a file waits in the kernel, for the flush of a close even when
// killed. What is known of the file is what the kernel holds of it (its path and its device and inode as the kernel
// has them); a check that reads the program reads it through UserFileReader. What the identity cannot vouch for is
// the process after that moment: a process of the same user may connect and then exec another program, or be
// altered by its user (ptrace, LD_PRELOAD). Trust between processes of one user is therefore bounded by that user;
// whoever acts for other users (the launcher service) authorises by userId(), never by the program alone.
class PeerIdentity
{
public:
    // Reads the peer credentials of the connected socket and the executable of the peer process. An invalid
    // identity (processId() 0) when the socket has no peer credentials.
    static PeerIdentity fromSocketDescriptor(qintptr descriptor);
    // Only the kernel's record of the peer process (process, user and group id), without touching its
    // executable: cheap and never blocking, for counting a connection against its user before any check.
    static PeerIdentity credentialsOf(qintptr descriptor);
    // The identity of a process by id, without socket credentials (user and group ids of its executable's
    // process status): used for the current process and in tests.
    static PeerIdentity fromProcessId(qint64 processId);

    // The effective user id of this process.
    static uint currentUserId();

    bool isValid() const { return m_processId > 0; }
    qint64 processId() const { return m_processId; }
    uint userId() const { return m_userId; }
    uint groupId() const { return m_groupId; }

    // The path of the executable image the process runs, as the kernel names it (symbolic links resolved);
    // empty when it cannot be read (the process is gone or belongs to a user we may not inspect).
    const QString& executablePath() const { return m_executablePath; }
    // The program file the process ran when the identity was taken, as the kernel holds it.
    const ProcessTable::FileIdentity& executableFile() const { return m_executableFile; }
    // Whether the file now at executablePath() is the very file the process runs: false when the image was
    // deleted or replaced after the process started, or when it cannot be told. It looks the path up with the
    // attributes the kernel has, and asks a file system of a user's for nothing but the lookup of a name whose
    // entry it no longer trusts: for programs that lie in places of root's (or of this process's own user), never
    // for any program a peer may run from anywhere.
    bool isExecutableIntact() const;
    // Whether the process runs the very program file this process runs (the same file, not one at the same
    // path).
    bool runsCurrentProgram() const { return m_runsCurrentProgram; }

private:
    void readExecutable();

    qint64 m_processId = 0;
    uint m_userId = uint(-1);
    uint m_groupId = uint(-1);
    QString m_executablePath;
    ProcessTable::FileIdentity m_executableFile;
    bool m_runsCurrentProgram = false;
};
