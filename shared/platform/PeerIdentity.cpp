#include "shared/platform/PeerIdentity.h"

#include "shared/platform/ProcessTable.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

class PeerIdentity::Image
{
public:
    explicit Image(int descriptor)
        : descriptor(descriptor)
    {
    }
    ~Image() { ::close(descriptor); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const int descriptor;
};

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

int PeerIdentity::executableDescriptor() const
{
    return m_image ? m_image->descriptor : -1;
}

void PeerIdentity::readExecutable()
{
    QByteArray target;
    const int descriptor = ProcessTable::openExecutable(m_processId, &target);
    if (descriptor < 0)
        return;
    m_image = std::make_shared<const Image>(descriptor);
    if (target.isEmpty())
        return;
    m_executablePath = QFile::decodeName(target);

    // The link names the path the image had when it was started, with " (deleted)" appended once the file is
    // gone. Comparing the file now at that path with the image opened above catches both a deleted and a
    // replaced executable (and a file that merely carries that suffix in its name stays intact). Had the
    // process started another program in between, the path would name that one and differ from the image.
    struct stat running
    {
    };
    struct stat onDisk
    {
    };
    struct stat current
    {
    };
    if (::fstat(descriptor, &running) != 0)
        return;
    m_executableIntact = ::stat(target.constData(), &onDisk) == 0 && running.st_dev == onDisk.st_dev
        && running.st_ino == onDisk.st_ino;
    m_runsCurrentProgram = ::stat("/proc/self/exe", &current) == 0 && running.st_dev == current.st_dev
        && running.st_ino == current.st_ino;
}
