#include "tests/common/SilentFuseMount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const char fuseDevice[] = "/dev/fuse";
const char fileSystemType[] = "fuse";
const char sourceName[] = "zk-silent";
// The mount point's root as the kernel shows it before the file system ever answers: a folder.
const char rootMode[] = "40000";
// Room for any request the kernel sends a file system that lets it write 4 KiB at a time.
constexpr size_t requestBufferSize = 64 * 1024;
constexpr uint32_t largestWrite = 4096;
}

SilentFuseMount::~SilentFuseMount()
{
    unmount();
}

QString SilentFuseMount::mount(const QString& folder, uid_t userId, gid_t groupId, Answers answers)
{
    unmount();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    m_device = ::open(fuseDevice, O_RDWR | O_CLOEXEC);
    if (m_device < 0)
        return QStringLiteral("cannot open %1: %2")
            .arg(QLatin1String(fuseDevice), QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray options = QStringLiteral("fd=%1,rootmode=%2,user_id=%3,group_id=%4")
                                   .arg(m_device)
                                   .arg(QLatin1String(rootMode))
                                   .arg(userId)
                                   .arg(groupId)
                                   .toLatin1();
    const QByteArray target = QFile::encodeName(folder);
    if (::mount(sourceName, target.constData(), fileSystemType, MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        const int error = errno;
        ::close(m_device);
        m_device = -1;
        return QStringLiteral("the kernel refused a FUSE mount: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    m_folder = folder;
    if (answers == Answers::FirstOnly) {
        if (::pipe2(m_stop, O_CLOEXEC) != 0)
            return QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        m_server = std::thread([this] { serve(); });
    }
    return QString();
}

void SilentFuseMount::serve()
{
    std::vector<char> request(requestBufferSize);
    bool answered = false;
    for (;;) {
        pollfd watched[2] = { { m_device, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
        const ssize_t length = ::read(m_device, request.data(), request.size());
        if (length < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
            continue;
        if (length < ssize_t(sizeof(fuse_in_header)))
            return;
        if (answered)
            continue;
        // The kernel's first request asks what the file system can do: it can do what the kernel proposes.
        fuse_in_header header;
        std::memcpy(&header, request.data(), sizeof header);
        if (header.opcode != FUSE_INIT)
            continue;
        struct
        {
            fuse_out_header header;
            fuse_init_out init;
        } reply = {};
        reply.header.len = sizeof reply;
        reply.header.unique = header.unique;
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
        reply.init.max_write = largestWrite;
        answered = ::write(m_device, &reply, sizeof reply) == ssize_t(sizeof reply);
    }
}

void SilentFuseMount::unmount()
{
    if (!m_folder.isEmpty()) {
        // Detached, it is gone for new lookups at once; closing the device ends the requests that wait.
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        m_folder.clear();
    }
    if (m_server.joinable()) {
        (void)!::write(m_stop[1], "", 1);
        m_server.join();
    }
    for (int& end : m_stop) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    if (m_device >= 0) {
        ::close(m_device);
        m_device = -1;
    }
}
