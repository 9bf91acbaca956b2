#include "client/modules/patching/actions/ConfinedPath.h"

#include "shared/utils/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Modules::Patching {

namespace {

QString refuse(QString* refusal, const QString& reason)
{
    if (refusal)
        *refusal = reason;
    return QString();
}

bool isAbsolute(const QString& path)
{
    // A drive letter counts too: "C:" would otherwise become a folder of that name inside the game.
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    return path.startsWith(QLatin1Char('/')) || driveLetter.match(path).hasMatch();
}

constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The canonical paths of the game folders looked below, by the path they were given as: a run looks at thousands of
// files below one game folder, and walking its path one component at a time cost each look more than the rest of
// the confinement. A kept path serves only while it is still free of links and leads to the very folder the given
// path leads to now (the kernel walks each path at once; a game folder given by its canonical path needs only that
// path to be free of links still); anything else (the folder replaced, a link on the way pointed elsewhere, a link
// put on the kept path, another working folder under a relative path) is resolved afresh, as every look did before.
// Without openat2 (before Linux 5.6) nothing is kept.
struct KeptRoots
{
    // A handful of game folders at most are worked on at once; more only ever come from tests.
    static constexpr int limit = 16;

    struct Root
    {
        QString path;
        QByteArray native;
    };

    QMutex mutex;
    QHash<QString, Root> resolved;
};

Q_GLOBAL_STATIC(KeptRoots, keptRoots)

// The folder at a canonical path, opened only when no link stands anywhere on it; -1 otherwise.
int openWithoutLinks(const QByteArray& path)
{
    struct open_how how = {};
    how.flags = folderOpenFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return int(::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof(how)));
}

// The kept folder, open, while it is still the one the given path leads to; -1 otherwise.
int openKept(const QString& rootFolder, const KeptRoots::Root& root)
{
    if (root.path == rootFolder)
        return openWithoutLinks(root.native);
    struct stat designated = {};
    if (::stat(QFile::encodeName(rootFolder).constData(), &designated) != 0)
        return -1;
    const int fd = openWithoutLinks(root.native);
    struct stat found = {};
    if (fd >= 0
        && (::fstat(fd, &found) != 0 || found.st_dev != designated.st_dev || found.st_ino != designated.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The game folder's canonical path (FileUtils::resolvedPath), and with opened the folder open there (-1 when it
// cannot be opened).
QString resolvedRoot(const QString& rootFolder, int* opened = nullptr)
{
    if (opened)
        *opened = -1;
    if (rootFolder.isEmpty())
        return QString();
    // Gone only while the process ends: every look then resolves the path afresh.
    KeptRoots* kept = keptRoots();
    KeptRoots::Root root;
    if (kept) {
        QMutexLocker lock(&kept->mutex);
        root = kept->resolved.value(rootFolder);
    }
    if (!root.path.isEmpty()) {
        const int fd = openKept(rootFolder, root);
        if (fd >= 0) {
            if (opened)
                *opened = fd;
            else
                ::close(fd);
            return root.path;
        }
    }
    root.path = FileUtils::resolvedPath(rootFolder);
    root.native = QFile::encodeName(root.path);
    if (kept && !root.path.isEmpty()) {
        QMutexLocker lock(&kept->mutex);
        if (kept->resolved.size() >= KeptRoots::limit)
            kept->resolved.clear();
        kept->resolved.insert(rootFolder, root);
    }
    if (opened && !root.path.isEmpty())
        *opened = ::open(root.native.constData(), folderOpenFlags);
    return root.path;
}

}

QStringList ConfinedPath::components(const QString& relativePath, QString* refusal)
{
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (isAbsolute(path)) {
        refuse(refusal, QStringLiteral("the path is absolute"));
        return {};
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        refuse(refusal, QStringLiteral("the path names the game folder itself"));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            refuse(refusal, QStringLiteral("the path steps through \"%1\"").arg(part));
            return {};
        }
    }
    return parts;
}

QString ConfinedPath::resolve(const QString& rootFolder, const QString& relativePath, QString* refusal, bool* atLink)
{
    if (atLink)
        *atLink = false;
    if (ConfinedPath::components(relativePath, refusal).isEmpty())
        return QString();
    return resolveBelow(resolvedRoot(rootFolder), relativePath, refusal, atLink);
}

QString ConfinedPath::resolveBelow(const QString& root, const QString& relativePath, QString* refusal, bool* atLink)
{
    if (atLink)
        *atLink = false;
    const QStringList components = ConfinedPath::components(relativePath, refusal);
    if (components.isEmpty())
        return QString();
    if (root.isEmpty())
        return refuse(refusal, QStringLiteral("the game folder cannot be resolved"));
    QString resolved = root == QLatin1String("/") ? QString() : root;
    bool existing = true;
    for (const QString& component : components) {
        resolved += QLatin1Char('/') + component;
        if (!existing)
            continue;
        const QFileInfo info(resolved);
        if (info.isSymLink()) {
            if (atLink)
                *atLink = true;
            return refuse(refusal, QStringLiteral("\"%1\" is a symbolic link").arg(component));
        }
        // Below a missing folder nothing exists, so nothing further can be a link yet.
        existing = info.exists();
    }
    return resolved;
}

ConfinedPath::Folder ConfinedPath::openParentFolder(
    const QString& rootFolder, const QString& relativePath, bool createMissing, QString* refusal, bool* atLink)
{
    if (atLink)
        *atLink = false;
    const QStringList components = ConfinedPath::components(relativePath, refusal);
    if (components.isEmpty())
        return {};
    int folder = -1;
    const QString root = resolvedRoot(rootFolder, &folder);
    if (folder < 0) {
        refuse(refusal, QStringLiteral("the game folder cannot be opened"));
        return {};
    }
    // The whole way at once when every folder on it is there: the kernel walks it one component at a time, following
    // no link, as the loop below does, in one call instead of two for each folder. Anything else (a folder missing,
    // a link or a file on the way, a kernel without openat2) goes through the loop, which makes what is missing and
    // tells what refused the way.
    int index = 0;
    if (components.size() > 1) {
        const QByteArray way = QFile::encodeName(QStringList(components.mid(0, components.size() - 1)).join('/'));
        struct open_how how = {};
        how.flags = folderOpenFlags | O_NOFOLLOW;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const int whole
            = way.contains('\0') ? -1 : int(::syscall(SYS_openat2, folder, way.constData(), &how, sizeof(how)));
        if (whole >= 0) {
            ::close(folder);
            folder = whole;
            index = components.size() - 1;
        }
    }
    for (; index + 1 < components.size(); ++index) {
        const QByteArray component = QFile::encodeName(components.at(index));
        constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // A folder that is there opens at once: making it would only have found it there (the name's existence is
        // told before anything else), and would have locked its parent for writing to find that out, which every
        // file of a folder met at once. Anything else goes the whole way: made, then opened.
        int next = createMissing ? ::openat(folder, component.constData(), folderFlags) : -1;
        if (next < 0) {
            if (createMissing && ::mkdirat(folder, component.constData(), 0777) != 0 && errno != EEXIST) {
                refuse(
                    refusal, QStringLiteral("\"%1\" cannot be created: %2").arg(components.at(index), strerror(errno)));
                ::close(folder);
                return {};
            }
            next = ::openat(folder, component.constData(), folderFlags);
        }
        const int error = errno;
        struct stat status = {};
        const bool isLink = next < 0 && ::fstatat(folder, component.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode);
        ::close(folder);
        if (next < 0) {
            if (atLink)
                *atLink = isLink;
            refuse(refusal,
                isLink ? QStringLiteral("\"%1\" is a symbolic link").arg(components.at(index))
                    : error == ELOOP || error == ENOTDIR
                    ? QStringLiteral("\"%1\" is no folder (a symbolic link or a file)").arg(components.at(index))
                    : QStringLiteral("\"%1\" cannot be opened: %2").arg(components.at(index), strerror(error)));
            return {};
        }
        folder = next;
    }
    Folder opened;
    opened.fd = std::shared_ptr<const int>(new int(folder), [](const int* fd) {
        ::close(*fd);
        delete fd;
    });
    opened.name = QFile::encodeName(components.last());
    opened.path
        = (root == QLatin1String("/") ? QString() : root) + QLatin1Char('/') + components.join(QLatin1Char('/'));
    return opened;
}

int ConfinedPath::openForReading(const QString& rootFolder, const QString& relativePath)
{
    const QStringList components = ConfinedPath::components(relativePath);
    const QString root = resolvedRoot(rootFolder);
    if (components.isEmpty() || root.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QString path
        = (root == QLatin1String("/") ? QString() : root) + QLatin1Char('/') + components.join(QLatin1Char('/'));
    // Not blocking: a pipe put at the name would otherwise hold the open until someone writes to it.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}
