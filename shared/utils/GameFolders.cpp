/*
 * Turns the home and the machine's folder into canonical roots, then compares paths with them as
 * text. isBelowAllowedRoot resolves only the path, so its roots must already be canonical, as
 * allowedRoots returns them.
 */
#include "shared/utils/GameFolders.h"

#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/ForbiddenFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace GameFolders {

QStringList allowedRoots(uint userId, const QString& home)
{
    QStringList roots;
    const QString ownHome = FileUtils::resolvedPath(home);
    struct stat info = {};
    // A root of "/" would put every absolute path below it.
    if (!ownHome.isEmpty() && ownHome != QDir::rootPath() && ::lstat(QFile::encodeName(ownHome).constData(), &info) == 0
        && S_ISDIR(info.st_mode) && info.st_uid == userId)
        roots << ownHome;
    const QString machine = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    if (!machine.isEmpty() && machine != QDir::rootPath() && QFileInfo(machine).isDir())
        roots << machine;
    return roots;
}

QString machineUserFolder(const QString& userName)
{
    const QString machine = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    // The name must stay one component: "a/b" would land inside the folder of user "a".
    if (machine.isEmpty() || machine == QDir::rootPath() || !QFileInfo(machine).isDir() || userName.isEmpty()
        || userName == QLatin1String(".") || userName == QLatin1String("..") || userName.contains(QLatin1Char('/')))
        return QString();
    return machine + QLatin1Char('/') + userName;
}

bool isBelowAllowedRoot(const QString& path, const QStringList& roots)
{
    // If /home/a/link points to /srv, /home/a/link/x resolves to /srv/x and is refused.
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path || FileUtils::resolvedPath(path) != path)
        return false;
    for (const QString& root : roots) {
        // isAtOrBelow accepts the root itself too, so equality is excluded first.
        if (path != root && ForbiddenFolders::isAtOrBelow(path, root))
            return true;
    }
    return false;
}

}
