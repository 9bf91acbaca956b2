#include "client/modules/patching/actions/ConfinedPath.h"

#include "shared/utils/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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
    return resolveBelow(FileUtils::resolvedPath(rootFolder), relativePath, refusal, atLink);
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
    const QString root = FileUtils::resolvedPath(rootFolder);
    int folder = root.isEmpty() ? -1 : ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        refuse(refusal, QStringLiteral("the game folder cannot be opened"));
        return {};
    }
    for (int index = 0; index + 1 < components.size(); ++index) {
        const QByteArray component = QFile::encodeName(components.at(index));
        constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // A folder that is there opens at once: making it would only have found it there (the name's existence is
        // told before anything else), and would have locked its parent for writing to find that out, which every
        // file of a folder met at once. Anything else goes the whole way: made, then opened.
        int next = createMissing ? ::openat(folder, component.constData(), folderFlags) : -1;
        if (next < 0) {
            if (createMissing && ::mkdirat(folder, component.constData(), 0777) != 0 && errno != EEXIST) {
                refuse(refusal,
                    QStringLiteral("\"%1\" cannot be created: %2").arg(components.at(index), strerror(errno)));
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
    const QString root = FileUtils::resolvedPath(rootFolder);
    if (components.isEmpty() || root.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QString path = (root == QLatin1String("/") ? QString() : root) + QLatin1Char('/')
        + components.join(QLatin1Char('/'));
    // Not blocking: a pipe put at the name would otherwise hold the open until someone writes to it.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}
