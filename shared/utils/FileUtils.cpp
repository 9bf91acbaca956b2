/*
 * Answers questions about files and folders, copies and reads files, creates folders, resolves
 * links and switches the read-only flag. Copying, reading, asking for a size and creating a parent
 * folder throw on failure, while the other functions report it through their result. The existence
 * checks go through Qt and follow symbolic links, whereas the read-only functions look at the
 * entry itself through entryAt.
 */
#include "shared/utils/FileUtils.h"

#include "shared/utils/FileEntry.h"
#include "shared/utils/IOExceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtils {

namespace {

const QString copyMissingMessage = QStringLiteral("Cannot copy missing file.");
const QString copyFailedMessage = QStringLiteral("Could not copy to file.");
const QString createDirectoryMessage = QStringLiteral("Cannot create directory.");
const QString readMissingMessage = QStringLiteral("Cannot read data from nonexisting file %1.");
const QString readFailedMessage = QStringLiteral("Cannot read from file %1.");
const QString writableProbeTemplate = QStringLiteral("zk_XXXXXX.tmp");

}

void copy(const QString& source, const QString& destination)
{
    if (!fileExists(source))
        throw Exceptions::IO::File::Missing(copyMissingMessage, nullptr, ZK_SITE, source);
    createParentDirectoryIfNecessary(destination);
    // QFile::copy never overwrites, so an existing destination ends in this exception as well.
    if (!QFile::copy(source, destination))
        throw Exceptions::IO::File::Write(copyFailedMessage, nullptr, ZK_SITE, destination);
}

bool createDirectory(const QString& path)
{
    return QDir().mkpath(path);
}

// True means that the folder was created here, false that it was already there; failure is told
// only by the exception.
bool createParentDirectoryIfNecessary(const QString& path)
{
    const QDir parent = QFileInfo(path).absoluteDir();
    if (parent.exists())
        return false;
    if (!QDir().mkpath(parent.absolutePath()))
        throw Exceptions::IO::File::Write(createDirectoryMessage, nullptr, ZK_SITE, parent.absolutePath());
    return true;
}

bool directoryExists(const QString& path)
{
    // QDir takes an empty path for the current directory, which would count as existing.
    return !path.isEmpty() && QDir(path).exists();
}

bool fileExists(const QString& path)
{
    // QFileInfo follows links: a dangling link counts as missing, a link to a folder as a folder.
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

bool isDirectory(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    // The components still to walk, the next one last.
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Reversed so that takeLast yields the names in path order: /a/b/c is held as c, b, a.
    std::reverse(pending.begin(), pending.end());
    QString resolved; // "" stands for the root
    int linksFollowed = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeLast();
        if (name == QLatin1String("."))
            continue;
        // From /a/b this leaves /a, from /a the empty root; at the root lastIndexOf gives -1,
        // which qMax turns into 0, so ".." stays there.
        if (name == QLatin1String("..")) {
            // `resolved` has no links left in it, so its parent in the text is its parent on disk.
            resolved.truncate(qMax(0, resolved.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = resolved + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(next);
        struct stat status = {};
        // A name that cannot be looked at is kept as plain text, so paths that do not exist yet
        // resolve too.
        if (::lstat(native.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            resolved = next;
            continue;
        }
        // Ends link cycles: the 41st link gives an empty result, which callers must tell apart
        // from a path.
        if (++linksFollowed > maximumLinksFollowed)
            return QString();
        char target[PATH_MAX];
        const ssize_t size = ::readlink(native.constData(), target, sizeof(target));
        // readlink cuts a long target silently and adds no terminator, so a completely filled
        // buffer may hold only part of it.
        if (size <= 0 || size_t(size) >= sizeof(target))
            return QString();
        const QString linkTarget = QFile::decodeName(QByteArray(target, int(size)));
        QStringList targetNames = linkTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        std::reverse(targetNames.begin(), targetNames.end());
        // The target's names are walked before the rest: in /a/l/c with l leading to x/y, pending
        // goes from c to c, y, x. A relative target continues from /a, the link's folder; an
        // absolute one starts again at the root.
        pending += targetNames;
        if (linkTarget.startsWith(QLatin1Char('/')))
            resolved.clear();
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw Exceptions::IO::File::Missing(accessMessage, nullptr, ZK_SITE, path);
    return info.size();
}

QStringList entryList(const QString& path, const QString& nameFilter, QDir::SortFlags sort, QDir::Filters filters)
{
    return QDir(path, nameFilter, sort, filters).entryList();
}

bool isDirectoryEmpty(const QDir& folder, QDir::Filters filters)
{
    const QString path = folder.absolutePath();
    if (!QFileInfo(path).isDir())
        return false;
    // A fresh QDir is listed, so name filters set on the caller's folder cannot hide entries.
    return QDir(path).entryList(filters | QDir::NoDotAndDotDot, QDir::Unsorted).isEmpty();
}

bool isDirectoryWritable(const QString& path)
{
    // Creating a real file is the test, which also covers what mode bits do not show, such as a
    // read-only mount; the probe is deleted on return.
    QTemporaryFile probe(path + QDir::separator() + writableProbeTemplate);
    probe.setAutoRemove(true);
    return probe.open();
}

bool isReadOnly(const QString& path)
{
    struct stat status = {};
    const Entry entry = entryAt(nativePath(path), &status);
    if (entry == Entry::Missing || entry == Entry::Unknown)
        return false;
    // Only the owner's write bit counts, whoever is asking: 0464 is read-only here although the
    // group may write.
    return (status.st_mode & S_IWUSR) == 0;
}

bool setReadOnlyFlag(const QString& path)
{
    const QByteArray native = nativePath(path);
    struct stat status = {};
    const Entry entry = entryAt(native, &status);
    if (entry == Entry::Missing || entry == Entry::Unknown || entry == Entry::SymbolicLink)
        return false;
    if ((status.st_mode & S_IWUSR) == 0)
        return true;
    // The other bits stay, so that removeReadOnlyFlag can restore the mode: 0644 becomes 0444 and
    // then 0644 again.
    return changeModeNoFollow(AT_FDCWD, native.constData(), status.st_mode & ~S_IWUSR);
}

bool removeReadOnlyFlag(const QString& path)
{
    const QByteArray native = nativePath(path);
    struct stat status = {};
    const Entry entry = entryAt(native, &status);
    if (entry == Entry::Missing || entry == Entry::Unknown)
        return false;
    if ((status.st_mode & S_IWUSR) != 0)
        return true;
    return changeModeNoFollow(AT_FDCWD, native.constData(), status.st_mode | S_IWUSR);
}

QByteArray readFileContent(const QString& path)
{
    if (!fileExists(path))
        throw Exceptions::IO::File::Missing(readMissingMessage.arg(path), nullptr, ZK_SITE, QString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exceptions::IO::File::Read(readFailedMessage.arg(path), nullptr, ZK_SITE, QString());
    // readAll returns what it got before an error, so only error() tells a short read from a
    // complete one.
    const QByteArray content = file.readAll();
    // Part of a file is not its content.
    if (file.error() != QFileDevice::NoError)
        throw Exceptions::IO::File::Read(readFailedMessage.arg(path), nullptr, ZK_SITE, QString());
    return content;
}

}
