#include "tests/common/SilentFuseMount.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const char fuseDevice[] = "/dev/fuse";
const char fileSystemType[] = "fuse";
const char sourceName[] = "zk-silent";
// The mount point's root as the kernel shows it before the file system ever answers: a folder.
const char rootMode[] = "40000";
// The kernel reads requests only into a buffer of at least this size (FUSE_MIN_READ_BUFFER), whatever their size.
constexpr size_t requestBufferSize = 64 * 1024;
// What the mount takes at most in one write, told in the answer to the kernel's first request.
constexpr uint32_t maximumWrite = 4096;
}

SilentFuseMount::SilentFuseMount() = default;

SilentFuseMount::~SilentFuseMount()
{
    unmount();
}

QString SilentFuseMount::mount(const QString& folder, uid_t userId, gid_t groupId, Silence silence)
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
    if (silence == Silence::AfterItsStart) {
        const QString notAnswered = answerStart();
        if (!notAnswered.isEmpty()) {
            unmount();
            return notAnswered;
        }
        m_requests = std::make_unique<QSocketNotifier>(m_device, QSocketNotifier::Read);
        QObject::connect(m_requests.get(), &QSocketNotifier::activated, [this] { takeRequests(); });
    }
    return QString();
}

QString SilentFuseMount::answerStart()
{
    // The kernel queued its first request while it mounted.
    std::vector<char> buffer(requestBufferSize);
    const ssize_t length = ::read(m_device, buffer.data(), buffer.size());
    fuse_in_header request {};
    if (length < ssize_t(sizeof request))
        return QStringLiteral("the FUSE mount's first request could not be read");
    std::memcpy(&request, buffer.data(), sizeof request);
    if (request.opcode != FUSE_INIT)
        return QStringLiteral("the FUSE mount's first request was no FUSE_INIT");
    fuse_init_in init {};
    std::memcpy(&init, buffer.data() + sizeof request, std::min(sizeof init, size_t(length) - sizeof request));
    struct
    {
        fuse_out_header header;
        fuse_init_out init;
    } answer {};
    answer.header.len = sizeof answer;
    answer.header.unique = request.unique;
    answer.init.major = FUSE_KERNEL_VERSION;
    answer.init.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
    answer.init.max_write = maximumWrite;
    if (::write(m_device, &answer, sizeof answer) != ssize_t(sizeof answer))
        return QStringLiteral("the FUSE mount's first request could not be answered: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::fcntl(m_device, F_SETFL, ::fcntl(m_device, F_GETFL) | O_NONBLOCK) != 0)
        return QStringLiteral("the FUSE device cannot be read without waiting");
    return QString();
}

void SilentFuseMount::takeRequests()
{
    // Taken in, the request is the file system's to answer: its sender can no longer give up on it.
    std::vector<char> buffer(requestBufferSize);
    while (::read(m_device, buffer.data(), buffer.size()) > 0) { }
}

void SilentFuseMount::unmount()
{
    m_requests.reset();
    if (!m_folder.isEmpty()) {
        // Detached, it is gone for new lookups at once; closing the device ends the requests that wait.
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        m_folder.clear();
    }
    if (m_device >= 0) {
        ::close(m_device);
        m_device = -1;
    }
}
