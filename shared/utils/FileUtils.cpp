#include "shared/utils/FileUtils.h"

#include "shared/platform/AtomicFile.h"
#include "shared/utils/IOExceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio> // renameat2
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtils {

namespace {

const QString copyMissingMessage = QStringLiteral("Cannot copy missing file.");
const QString copyFailedMessage = QStringLiteral("Could not copy to file.");
const QString createDirectoryMessage = QStringLiteral("Cannot create directory.");
const QString accessMessage = QStringLiteral("Cannot access file: ");
const QString readMissingMessage = QStringLiteral("Cannot read data from nonexisting file %1.");
const QString readFailedMessage = QStringLiteral("Cannot read from file %1.");
const QString disableReadOnlyMessage = QStringLiteral("Could not disable read only flag for file: ");
const QString renameFailedMessage = QStringLiteral("Could not rename file: ");
const QString enableReadOnlyMessage = QStringLiteral("Could not re-enabled read only flag for file: ");
const QString writeFailedMessage = QStringLiteral("Cannot write to file %1");
const QString writableProbeTemplate = QStringLiteral("zk_XXXXXX.tmp");
// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int maximumLinksFollowed = 40;

// Paths as the kernel takes them: cleaned, so that a trailing separator never makes a call follow a link.
QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path));
}

enum class Entry {
    Missing,
    Unknown, // something may be there, but it cannot be looked at
    File,
    Directory,
    SymbolicLink,
    Special, // devices, pipes, sockets
};

Entry entryAt(const QByteArray& path, struct stat* status = nullptr)
{
    struct stat own = {};
    struct stat* st = status ? status : &own;
    if (path.isEmpty())
        return Entry::Missing;
    if (::lstat(path.constData(), st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Entry::Missing : Entry::Unknown;
    if (S_ISLNK(st->st_mode))
        return Entry::SymbolicLink;
    if (S_ISDIR(st->st_mode))
        return Entry::Directory;
    if (S_ISREG(st->st_mode))
        return Entry::File;
    return Entry::Special;
}

// Changes the mode of the entry itself: fails on a symbolic link instead of following it.
bool changeModeNoFollow(int directoryFd, const char* path, mode_t mode)
{
    return ::fchmodat(directoryFd, path, mode & 07777, AT_SYMLINK_NOFOLLOW) == 0;
}

// Gives the owner full access to a folder (owned by us) before its content is removed: a folder without the
// owner's write bit (read-only) would keep its entries otherwise.
void makeDirectoryRemovable(int parentFd, const char* name, const struct stat& status)
{
    if ((status.st_mode & S_IRWXU) != S_IRWXU)
        changeModeNoFollow(parentFd, name, status.st_mode | S_IRWXU);
}

// A folder on the way down a tree that is being removed.
struct TreeLevel
{
    QByteArray name;
    dev_t device = 0;
    ino_t inode = 0;
    // Closed for the levels far above the one being emptied, so that a tree of any depth costs a bounded
    // number of descriptors.
    DIR* directory = nullptr;
    // Entries that could not be removed: skipped when the folder is read again from its start.
    QSet<QByteArray> kept;
};

// How many folders of a tree stay open on the way down.
constexpr int openTreeLevels = 16;

// Opens the folder `name` in parentFd as it was looked at: never through a symbolic link, and only when it is
// still the folder of that device and inode. Null otherwise.
DIR* openTreeLevel(int parentFd, const char* name, const struct stat& expected)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status = {};
    DIR* directory = nullptr;
    if (::fstat(fd, &status) == 0 && status.st_dev == expected.st_dev && status.st_ino == expected.st_ino)
        directory = ::fdopendir(fd);
    if (!directory)
        ::close(fd);
    return directory;
}

// Removes the folder `name` in parentFd with everything in it, without following symbolic links anywhere. The
// walk goes down one folder at a time and keeps only the lowest levels open; a level that was closed is opened
// again through ".." of the one below it, and only when that is still the folder that was left (whoever moves a
// folder of the tree elsewhere meanwhile stops the removal there, rather than leading it into another tree).
bool removeTreeAt(int parentFd, const char* name)
{
    struct stat top = {};
    if (::fstatat(parentFd, name, &top, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(top.st_mode))
        return false;
    QVector<TreeLevel> levels;
    levels.append({ QByteArray(name), top.st_dev, top.st_ino, openTreeLevel(parentFd, name, top), {} });
    if (!levels.last().directory)
        return false;
    bool intact = true;
    while (intact && !levels.isEmpty()) {
        TreeLevel& level = levels.last();
        const int fd = ::dirfd(level.directory);
        const dirent* entry = ::readdir(level.directory);
        while (entry
            && (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0
                || level.kept.contains(QByteArray(entry->d_name))))
            entry = ::readdir(level.directory);
        if (entry) {
            const QByteArray child(entry->d_name);
            struct stat status = {};
            if (::fstatat(fd, child.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    level.kept.insert(child);
                continue;
            }
            if (!S_ISDIR(status.st_mode)) {
                if (::unlinkat(fd, child.constData(), 0) != 0 && errno != ENOENT)
                    level.kept.insert(child);
                continue;
            }
            makeDirectoryRemovable(fd, child.constData(), status);
            DIR* directory = openTreeLevel(fd, child.constData(), status);
            if (!directory) {
                level.kept.insert(child);
                continue;
            }
            levels.append({ child, status.st_dev, status.st_ino, directory, {} });
            if (levels.size() > openTreeLevels) {
                TreeLevel& far = levels[levels.size() - 1 - openTreeLevels];
                if (far.directory) {
                    ::closedir(far.directory);
                    far.directory = nullptr;
                }
            }
            continue;
        }
        // The folder is as empty as it gets: it goes from the folder above.
        TreeLevel done = levels.takeLast();
        if (levels.isEmpty()) {
            ::closedir(done.directory);
            if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                return false;
            return done.kept.isEmpty();
        }
        TreeLevel& above = levels.last();
        if (!above.directory) {
            const struct stat expected = [&above] {
                struct stat status = {};
                status.st_dev = above.device;
                status.st_ino = above.inode;
                return status;
            }();
            above.directory = openTreeLevel(::dirfd(done.directory), "..", expected);
            intact = above.directory != nullptr;
        }
        ::closedir(done.directory);
        if (intact && ::unlinkat(::dirfd(above.directory), done.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            above.kept.insert(done.name);
    }
    for (const TreeLevel& level : qAsConst(levels)) {
        if (level.directory)
            ::closedir(level.directory);
    }
    return false;
}

bool copyContent(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(from, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (!AtomicFile::writeAll(to, buffer, size_t(count)))
            return false;
    }
}

// Whether a symbolic link that lies in the folder may be followed: the link and the folder belong to the caller
// or to root, and nobody else can have put the link there (the folder is writable by no one else, or sticky, so
// that only the link's owner replaces it). Anyone else's link may lead anywhere, and what the caller writes
// through it would land there: root writing into a user's folder would write wherever that user points it.
bool isTrustedLink(int folderFd, const char* name)
{
    struct stat folder = {};
    struct stat link = {};
    if (::fstat(folderFd, &folder) != 0 || ::fstatat(folderFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const uid_t caller = ::geteuid();
    const auto trusted = [caller](uid_t owner) { return owner == caller || owner == 0; };
    const bool othersMayWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
    return S_ISLNK(link.st_mode) && trusted(link.st_uid) && trusted(folder.st_uid) && !othersMayWrite;
}

// Opens the folder at the absolute path one component at a time, never through a symbolic link that
// isTrustedLink refuses, and makes the folders that are missing (their paths go to `created`, outermost first).
// "." and ".." are taken where they stand. -1 when the folder cannot be reached.
int openFolderForWriting(const QByteArray& path, QByteArrayList* created)
{
    QByteArrayList pending = path.split('/');
    std::reverse(pending.begin(), pending.end());
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray walked; // "" stands for the root
    int detours = 0;
    while (fd >= 0 && !pending.isEmpty()) {
        const QByteArray name = pending.takeLast();
        if (name.isEmpty() || name == ".")
            continue;
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            ::close(fd);
            fd = next;
            walked = name == ".." ? walked.left(qMax(0, walked.lastIndexOf('/'))) : walked + '/' + name;
            continue;
        }
        const int code = errno;
        if (code == ENOENT && name != ".." && ++detours <= maximumLinksFollowed) {
            // Made here, or by someone else meanwhile: either way it is opened as any other folder next.
            const bool made = ::mkdirat(fd, name.constData(), 0777) == 0;
            if (made)
                created->append(walked + '/' + name);
            if (made || errno == EEXIST) {
                pending.append(name);
                continue;
            }
        } else if ((code == ELOOP || code == ENOTDIR) && ++detours <= maximumLinksFollowed
            && isTrustedLink(fd, name.constData())) {
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(fd, name.constData(), target, sizeof(target));
            if (size > 0 && size_t(size) < sizeof(target)) {
                QByteArrayList targetNames = QByteArray(target, int(size)).split('/');
                std::reverse(targetNames.begin(), targetNames.end());
                pending += targetNames;
                if (target[0] == '/') {
                    ::close(fd);
                    fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    walked.clear();
                }
                continue;
            }
        }
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Gives the entry `from` the name `to` when nothing, not even a dangling symbolic link, has that name. False with
// errno set otherwise; errno EINVAL means that the file system knows no such rename.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A hard link is never made over an existing entry either, and it does not follow a link at `from`.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

QByteArray parentOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A rename between two volumes: the file is copied into a new temporary file beside the destination (created
// exclusively, so no link there is followed) that then takes the destination's name the same no-replace way;
// the source goes last. A writer killed on the way leaves the source and at most a stray temporary file, never
// a part of the file under the new name. Only regular files travel this way.
bool moveAcrossVolumes(const QByteArray& from, const QByteArray& to)
{
    const int source = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (source < 0)
        return false;
    struct stat status = {};
    if (::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(source);
        errno = EXDEV;
        return false;
    }
    const int slash = to.lastIndexOf('/');
    QByteArray temporary = parentOf(to) + "/." + to.mid(slash + 1) + ".XXXXXX";
    const int target = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (target < 0) {
        ::close(source);
        return false;
    }
    // The copy keeps what a rename keeps: owner (where we may set it), mode and times.
    (void)!::fchown(target, status.st_uid, status.st_gid);
    const struct timespec times[2] = { status.st_atim, status.st_mtim };
    bool copied = copyContent(source, target) && ::fchmod(target, status.st_mode & 07777) == 0
        && ::futimens(target, times) == 0 && ::fsync(target) == 0;
    copied = ::close(target) == 0 && copied;
    ::close(source);
    if (!copied || !renameNoReplace(temporary, to)) {
        const int code = errno;
        ::unlink(temporary.constData());
        errno = code;
        return false;
    }
    if (::unlink(from.constData()) != 0) {
        // The file must not end up under both names.
        const int code = errno;
        ::unlink(to.constData());
        errno = code;
        return false;
    }
    return true;
}

bool moveEntry(const QByteArray& from, const QByteArray& to)
{
    if (renameNoReplace(from, to))
        return true;
    if (errno != EXDEV)
        return false;
    return moveAcrossVolumes(from, to);
}

}

void copy(const QString& source, const QString& destination)
{
    if (!fileExists(source))
        throw Exceptions::IO::File::Missing(copyMissingMessage, nullptr, ZK_SITE, source);
    createParentDirectoryIfNecessary(destination);
    if (!QFile::copy(source, destination))
        throw Exceptions::IO::File::Write(copyFailedMessage, nullptr, ZK_SITE, destination);
}

bool createDirectory(const QString& path)
{
    return QDir().mkpath(path);
}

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
    return !path.isEmpty() && QDir(path).exists();
}

bool fileExists(const QString& path)
{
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
    std::reverse(pending.begin(), pending.end());
    QString resolved; // "" stands for the root
    int linksFollowed = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeLast();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            // `resolved` has no links left in it, so its parent in the text is its parent on disk.
            resolved.truncate(qMax(0, resolved.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = resolved + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(next);
        struct stat status = {};
        if (::lstat(native.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            resolved = next;
            continue;
        }
        if (++linksFollowed > maximumLinksFollowed)
            return QString();
        char target[PATH_MAX];
        const ssize_t size = ::readlink(native.constData(), target, sizeof(target));
        if (size <= 0 || size_t(size) >= sizeof(target))
            return QString();
        const QString linkTarget = QFile::decodeName(QByteArray(target, int(size)));
        QStringList targetNames = linkTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        std::reverse(targetNames.begin(), targetNames.end());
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
    return QDir(path).entryList(filters | QDir::NoDotAndDotDot, QDir::Unsorted).isEmpty();
}

bool isDirectoryWritable(const QString& path)
{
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
    const QByteArray content = file.readAll();
    // Part of a file is not its content.
    if (file.error() != QFileDevice::NoError)
        throw Exceptions::IO::File::Read(readFailedMessage.arg(path), nullptr, ZK_SITE, QString());
    return content;
}

void writeContentToFile(const QByteArray& content, const QString& path)
{
    const QByteArray absolute
        = QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    const int slash = absolute.lastIndexOf('/');
    const QByteArray name = absolute.mid(slash + 1);
    QByteArrayList created;
    const int folder
        = name.isEmpty() || name == "." || name == ".." ? -1 : openFolderForWriting(absolute.left(slash), &created);
    const bool written = folder >= 0 && AtomicFile::replaceAt(folder, name, content, std::nullopt);
    if (folder >= 0)
        ::close(folder);
    if (written)
        return;
    // The file was not created, so the folders made for it go again.
    for (auto made = created.crbegin(); made != created.crend(); ++made)
        ::rmdir(made->constData());
    throw Exceptions::IO::File::Write(writeFailedMessage.arg(path), nullptr, ZK_SITE, QString());
}

void rename(const QString& newPath, const QString& currentPath)
{
    if (!fileExists(currentPath))
        throw Exceptions::IO::File::Missing(accessMessage, nullptr, ZK_SITE, currentPath);
    const bool wasReadOnly = isReadOnly(currentPath);
    if (wasReadOnly && !removeReadOnlyFlag(currentPath))
        throw Exceptions::IO::File(disableReadOnlyMessage, nullptr, ZK_SITE, currentPath);
    if (!moveEntry(nativePath(currentPath), nativePath(newPath))) {
        // The file stays where it was, and as it was.
        if (wasReadOnly)
            setReadOnlyFlag(currentPath);
        throw Exceptions::IO::File::Write(renameFailedMessage, nullptr, ZK_SITE, newPath);
    }
    if (wasReadOnly && !setReadOnlyFlag(newPath))
        throw Exceptions::IO::File(enableReadOnlyMessage, nullptr, ZK_SITE, newPath);
}

bool remove(const QString& path)
{
    const QByteArray native = nativePath(path);
    switch (entryAt(native)) {
    case Entry::Missing:
    case Entry::Directory:
        return true;
    case Entry::Unknown:
        return false;
    case Entry::SymbolicLink:
        return ::unlink(native.constData()) == 0;
    case Entry::File:
    case Entry::Special:
        break;
    }
    if (!removeReadOnlyFlag(path))
        return false;
    return QFile::remove(path);
}

bool removeDirectory(const QString& path)
{
    const QByteArray native = nativePath(path);
    switch (entryAt(native)) {
    case Entry::Missing:
    case Entry::File:
    case Entry::Special:
        return true;
    case Entry::Unknown:
        return false;
    case Entry::SymbolicLink:
        // A link to a folder goes as a link; a link to anything else is no folder.
        if (!QFileInfo(path).isDir())
            return true;
        return ::unlink(native.constData()) == 0;
    case Entry::Directory:
        break;
    }
    if (!removeReadOnlyFlag(path))
        return false;
    return ::rmdir(native.constData()) == 0;
}

bool removeRecursively(const QString& path)
{
    const QByteArray native = nativePath(path);
    struct stat status = {};
    switch (entryAt(native, &status)) {
    case Entry::Missing:
    case Entry::Unknown:
    case Entry::File:
    case Entry::Special:
        return false;
    case Entry::SymbolicLink:
        return ::unlink(native.constData()) == 0;
    case Entry::Directory:
        break;
    }
    if (!removeReadOnlyFlag(path))
        return false;
    makeDirectoryRemovable(AT_FDCWD, native.constData(), status);
    return removeTreeAt(AT_FDCWD, native.constData());
}

}
