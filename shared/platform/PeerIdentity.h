#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// Who is at the other end of a connected local socket: the kernel's record of the peer process (taken when the
// peer connected) and the executable that process runs. Local servers decide from it whether they talk to a
// peer at all; the process id also lets later layers tell which process made a call.
//
// The running image is opened once, when the identity is taken, and every later check of the program reads
// that open file: its path may name another file by the time a check would read it again (a signed program
// renamed over it, say). What the identity cannot vouch for is the process after that moment: a process of the
// same user may connect and then exec another program, or be altered by its user (ptrace, LD_PRELOAD). Trust
// between processes of one user is therefore bounded by that user; whoever acts for other users (the launcher
// service) authorises by userId(), never by the program alone.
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
    // Whether the file at executablePath() was the very file the process runs when the identity was taken.
    // False when the image was deleted or replaced after the process started, or when it cannot be read.
    bool isExecutableIntact() const { return m_executableIntact; }
    // Whether the process runs the very program file this process runs (the same file, not one at the same
    // path).
    bool runsCurrentProgram() const { return m_runsCurrentProgram; }
    // The running image opened for reading when the identity was taken, -1 when it could not be opened. It
    // stays open as long as any copy of the identity lives; whoever reads it sets the file offset first.
    int executableDescriptor() const;

private:
    class Image;

    void readExecutable();

    qint64 m_processId = 0;
    uint m_userId = uint(-1);
    uint m_groupId = uint(-1);
    QString m_executablePath;
    bool m_executableIntact = false;
    bool m_runsCurrentProgram = false;
    std::shared_ptr<const Image> m_image;
};
