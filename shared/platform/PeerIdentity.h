#pragma once

#include <QString>
#include <QtGlobal>

// Who is at the other end of a connected local socket: the kernel's record of the peer process (taken when the
// peer connected) and the executable that process runs. Local servers decide from it whether they talk to a
// peer at all; the process id also lets later layers tell which process made a call.
class PeerIdentity
{
public:
    // Reads the peer credentials of the connected socket and the executable of the peer process. An invalid
    // identity (processId() 0) when the socket has no peer credentials.
    static PeerIdentity fromSocketDescriptor(qintptr descriptor);
    // The identity of a process by id, without socket credentials (user and group ids of its executable's
    // process status): used for the current process and in tests.
    static PeerIdentity fromProcessId(qint64 processId);

    // The effective user id of this process.
    static uint currentUserId();

    bool isValid() const { return m_processId > 0; }
    qint64 processId() const { return m_processId; }
    uint userId() const { return m_userId; }
    uint groupId() const { return m_groupId; }

    // The path of the executable image the process runs, as the kernel names it; empty when it cannot be read
    // (the process is gone or belongs to a user we may not inspect).
    const QString& executablePath() const { return m_executablePath; }
    // Whether the file at executablePath() is the very file the process runs. False when the image was deleted
    // or replaced after the process started, or when the path cannot be read.
    bool isExecutableIntact() const { return m_executableIntact; }

private:
    void readExecutable();

    qint64 m_processId = 0;
    uint m_userId = uint(-1);
    uint m_groupId = uint(-1);
    QString m_executablePath;
    bool m_executableIntact = false;
};
