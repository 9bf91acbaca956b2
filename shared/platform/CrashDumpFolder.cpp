/*
 * Creates or takes over a private folder and holds it by an open descriptor, on which the
 * ownership check, the mode change and the lock all work. The constructor stores the descriptor
 * only after every check has passed; otherwise it stays -1 with the reason in m_error, and tryLock
 * refuses.
 */
#include "shared/platform/CrashDumpFolder.h"

#include "shared/platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t ownerOnly = 0700;

}

CrashDumpFolder::CrashDumpFolder(const QString& path)
    : m_path(QDir::cleanPath(path))
{
    const QByteArray nativePath = QFile::encodeName(m_path);
    // Only the parents are made here; a failure shows up in the mkdir that follows, which creates
    // the folder itself with its narrow mode from the start.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (::mkdir(nativePath.constData(), ownerOnly) != 0 && errno != EEXIST) {
        m_error = QStringLiteral("Cannot create %1: %2").arg(m_path, SystemError::text(errno));
        return;
    }
    // This gives a link its own message; O_NOFOLLOW below refuses one that appears later.
    struct stat linkStatus = {};
    if (::lstat(nativePath.constData(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
        m_error = QStringLiteral("%1 is a symbolic link").arg(m_path);
        return;
    }
    // What was checked by name could be replaced before it is opened; the checks that count are those of the
    // open folder, which nobody can exchange any more.
    const int descriptor = ::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        m_error = QStringLiteral("Cannot open %1: %2").arg(m_path, SystemError::text(errno));
        return;
    }
    struct stat status = {};
    // Ownership is settled before the mode is touched. The mask 07777 includes the set-id and
    // sticky bits, so a folder with mode 02700 is changed too.
    if (::fstat(descriptor, &status) != 0) {
        m_error = QStringLiteral("Cannot inspect %1: %2").arg(m_path, SystemError::text(errno));
    } else if (status.st_uid != ::geteuid()) {
        m_error
            = QStringLiteral("%1 belongs to user %2, not to user %3").arg(m_path).arg(status.st_uid).arg(::geteuid());
    } else if ((status.st_mode & 07777) != ownerOnly && ::fchmod(descriptor, ownerOnly) != 0) {
        m_error = QStringLiteral("Cannot make %1 private: %2").arg(m_path, SystemError::text(errno));
    }
    if (!m_error.isEmpty()) {
        ::close(descriptor);
        return;
    }
    m_descriptor = descriptor;
}

// The name "dumps" for user 1000 ends in "/dumps-1000"; the id is the effective one, which the
// constructor also compares with the owner.
QString CrashDumpFolder::userFolderPath(const QString& name)
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QStringLiteral("/%1-%2").arg(name).arg(::geteuid());
}

CrashDumpFolder::~CrashDumpFolder()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool CrashDumpFolder::tryLock()
{
    if (m_descriptor < 0)
        return false;
    // A repeated call succeeds without locking again, and LOCK_NB returns at once instead of
    // waiting for the holder.
    if (!m_locked)
        m_locked = ::flock(m_descriptor, LOCK_EX | LOCK_NB) == 0;
    return m_locked;
}

void CrashDumpFolder::unlock()
{
    if (m_locked)
        ::flock(m_descriptor, LOCK_UN);
    m_locked = false;
}
