#include "shared/platform/StatePaths.h"

#include "shared/constants/Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace StatePaths {

namespace {

// Whether the folder is a real folder (no symbolic link) of this user that nobody else may enter; repairs the
// mode of such a folder of ours.
bool isPrivateFolder(const QString& folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat info = {};
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 0077) == 0 || ::chmod(encoded.constData(), 0700) == 0;
}

}

QString userRuntimeDir()
{
    const QString configured = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    // The temporary folder is shared with every user, who could have put a folder of that name there first:
    // then the user's cache folder takes its place.
    const QString shared = privateFolder(QDir::tempPath() + QStringLiteral("/zerkan-runtime-%1").arg(::geteuid()));
    if (!shared.isEmpty())
        return shared;
    const QString own
        = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/zerkan-runtime");
    privateFolder(own);
    return own;
}

QString systemRoot()
{
    const QString configured = qEnvironmentVariable("ZK_SYSTEM_ROOT");
    return configured.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(configured);
}

namespace {
QString belowRoot(const QString& relative)
{
    return QDir::cleanPath(systemRoot() + QLatin1Char('/') + relative);
}
}

QString systemRuntimeDir()
{
    return belowRoot(QStringLiteral("run/zerkan"));
}

QString systemConfigDir()
{
    return belowRoot(QStringLiteral("etc/xdg"));
}

QString systemStateDir()
{
    return belowRoot(QStringLiteral("var/lib/zerkan"));
}

QString machineGameFolder()
{
    return belowRoot(QStringLiteral("opt/%1/Games").arg(Constants::organizationName));
}

QString privateFolder(const QString& folder)
{
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

}
