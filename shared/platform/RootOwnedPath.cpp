/*
 * Judges a file and the folders above it by type, owner and mode bits, and returns the first
 * objection as text, empty when there is none. The path overload opens the file and hands the
 * descriptor to the other one, which examines the open file, matches it with the path and passes
 * its folder on to whyNotFolder. That walks up to "/", one whyNotOneFolder call a level.
 */
#include "shared/platform/RootOwnedPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RootOwnedPath {

namespace {

bool writableByOthers(const struct stat& status)
{
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

QString whyNotOneFolder(const QString& folder, bool programFolder)
{
    struct stat status = {};
    // lstat reports a link itself, so a link to a proper folder still fails the next check.
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return QStringLiteral("%1 cannot be examined").arg(folder);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is not a folder but a link or another file").arg(folder);
    if (status.st_uid != 0)
        return QStringLiteral("the folder %1 does not belong to root").arg(folder);
    const bool sticky = (status.st_mode & S_ISVTX) != 0;
    // Mode 1777 passes for a folder higher up but fails as the program's own; 0775 fails as
    // either.
    if (writableByOthers(status) && (programFolder || !sticky))
        return QStringLiteral("users other than root may write to the folder %1").arg(folder);
    return QString();
}

}

QString whyNot(int descriptor, const QString& path)
{
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return QStringLiteral("%1 is not a clean absolute path").arg(path);
    struct stat image = {};
    if (descriptor < 0 || ::fstat(descriptor, &image) != 0)
        return QStringLiteral("%1 cannot be examined").arg(path);
    if (!S_ISREG(image.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    if (image.st_uid != 0)
        return QStringLiteral("%1 does not belong to root").arg(path);
    if (writableByOthers(image))
        return QStringLiteral("users other than root may write to %1").arg(path);
    // The path must name the very file that is open, and be no link: then the folders above it are the
    // folders above the file.
    struct stat named = {};
    // Inode numbers are unique only within one file system, hence the device is compared too.
    if (::lstat(QFile::encodeName(path).constData(), &named) != 0 || !S_ISREG(named.st_mode)
        || named.st_dev != image.st_dev || named.st_ino != image.st_ino)
        return QStringLiteral("%1 no longer names the program that was examined").arg(path);

    return whyNotFolder(QFileInfo(path).path());
}

QString whyNotFolder(const QString& folder)
{
    // The walk below shortens the text of the path, which yields the real parents only without
    // "..". A trailing slash fails as well.
    if (!QDir::isAbsolutePath(folder) || QDir::cleanPath(folder) != folder)
        return QStringLiteral("%1 is not a clean absolute path").arg(folder);
    bool programFolder = true;
    // For /opt/app this checks /opt/app strictly, then /opt and "/" with the sticky exception. The
    // parent of "/" is "/" again, so only the break ends the loop.
    for (QString current = folder;; current = QFileInfo(current).path()) {
        const QString why = whyNotOneFolder(current, programFolder);
        if (!why.isEmpty())
            return why;
        programFolder = false;
        if (current == QStringLiteral("/"))
            break;
    }
    return QString();
}

QString whyNot(const QString& path)
{
    // O_PATH: nothing is read, so a device or a pipe at the path is never opened for real.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return QStringLiteral("%1 cannot be opened without following a link").arg(path);
    // The descriptor stays open during the check, so the inode number cannot pass to another file
    // meanwhile.
    const QString why = whyNot(descriptor, path);
    ::close(descriptor);
    return why;
}

}
