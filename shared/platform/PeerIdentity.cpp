#include "shared/platform/PeerIdentity.h"

#include "shared/platform/ProcessTable.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

PeerIdentity PeerIdentity::fromSocketDescriptor(qintptr descriptor)
{
    PeerIdentity identity = credentialsOf(descriptor);
    if (identity.isValid())
        identity.readExecutable();
    return identity;
}

PeerIdentity PeerIdentity::credentialsOf(qintptr descriptor)
{
    PeerIdentity identity;
    struct ucred credentials
    {
    };
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials) || credentials.pid <= 0)
        return identity;
    identity.m_processId = credentials.pid;
    identity.m_userId = credentials.uid;
    identity.m_groupId = credentials.gid;
    return identity;
}

PeerIdentity PeerIdentity::fromProcessId(qint64 processId)
{
    PeerIdentity identity;
    if (processId <= 0)
        return identity;
    struct stat info
    {
    };
    const QByteArray procFolder = "/proc/" + QByteArray::number(processId);
    if (::stat(procFolder.constData(), &info) != 0)
        return identity;
    identity.m_processId = processId;
    identity.m_userId = info.st_uid;
    identity.m_groupId = info.st_gid;
    identity.readExecutable();
    return identity;
}

uint PeerIdentity::currentUserId()
{
    return ::geteuid();
}

bool PeerIdentity::isExecutableIntact() const
{
    if (m_executablePath.isEmpty() || !m_executableFile.isValid())
        return false;
    // The link's text ends in " (deleted)" once the file is gone; a file that merely carries that suffix in its name
    // stays intact. Had the process started another program meanwhile, the path would name that one and differ.
    struct statx onDisk = {};
    return ::statx(AT_FDCWD,
               QFile::encodeName(m_executablePath).constData(),
               AT_STATX_DONT_SYNC,
               STATX_INO,
               &onDisk)
        == 0
        && (onDisk.stx_mask & STATX_INO) && onDisk.stx_ino == m_executableFile.inode
        && quint64(::makedev(onDisk.stx_dev_major, onDisk.stx_dev_minor)) == m_executableFile.device;
}

void PeerIdentity::readExecutable()
{
    // Only what the kernel holds: the link's text and the file it leads to, never the file's own file system.
    m_executablePath = ProcessTable::executablePath(m_processId);
    m_executableFile = ProcessTable::executableFile(m_processId);
    m_runsCurrentProgram
        = m_executableFile.isValid() && m_executableFile == ProcessTable::executableFile(qint64(::getpid()));
}
