#include "tests/common/SilentFuseMount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const char fuseDevice[] = "/dev/fuse";
const char fileSystemType[] = "fuse";
const char sourceName[] = "zk-silent";
// The mount point's root as the kernel shows it before the file system ever answers: a folder.
const char rootMode[] = "40000";
}

SilentFuseMount::~SilentFuseMount()
{
    unmount();
}

QString SilentFuseMount::mount(const QString& folder, uid_t userId, gid_t groupId)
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
    return QString();
}

void SilentFuseMount::unmount()
{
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
