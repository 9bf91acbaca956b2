#include "shared/utils/FileUtils.h"

#include "shared/utils/FileEntry.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Removing files and folders, read-only ones included, never through a symbolic link.
namespace FileUtils {

namespace {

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
    // Removing a name needs no right on the file itself, only on its folder; the file's mode is left alone, since
    // the file may have other names outside the folder, whose owner set that mode.
    return ::unlink(native.constData()) == 0 || errno == ENOENT;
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
