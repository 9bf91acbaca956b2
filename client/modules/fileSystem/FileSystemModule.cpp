#include "client/modules/fileSystem/FileSystemModule.h"

#include "shared/logging/Logging.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/IOExceptions.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

namespace Modules {
namespace FileSystem {

namespace {

const QString rootMissingMessage = QStringLiteral("Root or drive does not seem to exist.");

// The folders of the operating system: nothing at or below them is ever the client's to install into or
// remove. The root folder itself is judged exactly (see forbiddenDirectories), or it would forbid everything.
const QStringList systemTrees = {
    QStringLiteral("/bin"),
    QStringLiteral("/boot"),
    QStringLiteral("/dev"),
    QStringLiteral("/etc"),
    QStringLiteral("/lib"),
    QStringLiteral("/lib32"),
    QStringLiteral("/lib64"),
    QStringLiteral("/libx32"),
    QStringLiteral("/proc"),
    QStringLiteral("/root"),
    QStringLiteral("/run"),
    QStringLiteral("/sbin"),
    QStringLiteral("/sys"),
    QStringLiteral("/usr"),
    QStringLiteral("/var"),
};
const QString systemLibraryPattern = QStringLiteral("lib*");
const QString rootFolder = QStringLiteral("/");
const QString homesFolder = QStringLiteral("/home");
// Where programs of their own are installed, like the program files folders elsewhere: the folder itself is
// not a target, a new folder inside it is.
const QString optionalProgramsFolder = QStringLiteral("/opt");

// A list entry: the path as the kernel resolves it (canonical where it exists), so that a folder that does not
// exist yet is still recognised once a path leads into it.
QString entryPath(const QString& path)
{
    return path.isEmpty() ? QString() : FileUtils::resolvedPath(path);
}

// Whether the path is the folder or lies below it, by whole components: "/etcetera" is not in "/etc".
bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (!path.startsWith(folder))
        return false;
    return path.size() == folder.size() || folder.endsWith(QLatin1Char('/'))
        || path.at(folder.size()) == QLatin1Char('/');
}

QString homeFolder()
{
    return entryPath(QDir::homePath());
}

// A folder of the user's desktop; one set to the home folder itself counts as not configured (as the desktop
// treats it), or the whole home folder would be forbidden.
QString userFolder(QStandardPaths::StandardLocation location)
{
    const QString path = entryPath(QStandardPaths::writableLocation(location));
    return path == homeFolder() ? QString() : path;
}

void appendEntry(QStringList& list, const QString& entry)
{
    if (!entry.isEmpty() && !list.contains(entry))
        list << entry;
}

QStringList buildExemptDirectories()
{
    QStringList exempt;
    appendEntry(exempt, entryPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    appendEntry(exempt, entryPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
    appendEntry(exempt, entryPath(QDir::tempPath()));
    return exempt;
}

QStringList buildForbiddenDirectoryTrees()
{
    QStringList trees;
    QStringList systemFolders = systemTrees;
    for (const QString& name : QDir(rootFolder).entryList({ systemLibraryPattern }, QDir::Dirs | QDir::NoDotAndDotDot))
        systemFolders << rootFolder + name;
    for (const QString& folder : qAsConst(systemFolders))
        appendEntry(trees, entryPath(folder));
    for (const auto location : { QStandardPaths::MusicLocation,
             QStandardPaths::PicturesLocation,
             QStandardPaths::MoviesLocation,
             QStandardPaths::ApplicationsLocation })
        appendEntry(trees, userFolder(location));
    return trees;
}

QStringList buildForbiddenDirectories()
{
    QStringList directories;
    const QString programFolder
        = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : ExecutablePath::currentDirectory();
    appendEntry(directories, entryPath(programFolder));
    appendEntry(directories, entryPath(homesFolder));
    appendEntry(directories, entryPath(QFileInfo(QDir::homePath()).absolutePath()));
    appendEntry(directories, rootFolder);
    appendEntry(directories, entryPath(optionalProgramsFolder));
    appendEntry(directories, userFolder(QStandardPaths::DocumentsLocation));
    appendEntry(directories, userFolder(QStandardPaths::DownloadLocation));
    // The home folder and the exempt folders hold the user's own things: only new folders below them may be
    // installed into or removed.
    appendEntry(directories, homeFolder());
    for (const QString& exempt : FileSystemModule::exemptDirectories())
        appendEntry(directories, exempt);
    return directories;
}

}

FileSystemModule::FileSystemModule(QObject* parent)
    : IFileSystemModule(parent)
{
}

const QStringList& FileSystemModule::exemptDirectories()
{
    static const QStringList exempt = buildExemptDirectories();
    return exempt;
}

const QStringList& FileSystemModule::forbiddenDirectoryTrees()
{
    static const QStringList trees = buildForbiddenDirectoryTrees();
    return trees;
}

const QStringList& FileSystemModule::forbiddenDirectories()
{
    static const QStringList directories = buildForbiddenDirectories();
    return directories;
}

QDir FileSystemModule::getExistingDirectory(const QDir& directory)
{
    if (directory.exists())
        return directory;
    QFileInfo entry(directory.absolutePath());
    for (;;) {
        if (entry.isRoot() || entry.absolutePath() == entry.absoluteFilePath())
            throw Exceptions::IO::File::Missing(rootMissingMessage, nullptr, ZK_SITE, entry.absoluteFilePath());
        entry = QFileInfo(entry.absolutePath());
        if (entry.exists())
            break;
    }
    return QDir(entry.absoluteFilePath());
}

IFileSystemModule::ForbiddenState FileSystemModule::isDirectoryForbidden(const QDir& directory)
{
    try {
        const QString requested = QDir::cleanPath(directory.absolutePath());
        // Judged is where the path leads, not its text: QDir's absolute path has dropped each ".." with the
        // name before it, while the kernel takes ".." after following a link ("games/link/../x" leaves the
        // folder the link points into). So the path as given, with every link on the way followed.
        const QString given = directory.path();
        const QString candidate = FileUtils::resolvedPath(
            QDir::isAbsolutePath(given) ? given : QDir::currentPath() + QLatin1Char('/') + given);
        if (candidate.isEmpty()) {
            LOG_ERROR("Forbidding directory for reason: %1",
                QStringLiteral("the symbolic links in %1 cannot be followed").arg(requested));
            return ForbiddenDirectoryTree;
        }

        if (!exemptDirectories().contains(candidate)) {
            for (const QString& tree : forbiddenDirectoryTrees()) {
                if (isAtOrBelow(candidate, tree)) {
                    LOG_WARN("Forbidding directory in forbidden directory tree: %1", requested);
                    return ForbiddenDirectoryTree;
                }
            }
        }
        if (forbiddenDirectories().contains(candidate)) {
            LOG_WARN("Forbidding directory: %1", requested);
            return ForbiddenDirectory;
        }
        return NotForbidden;
    } catch (const Exception& error) {
        LOG_ERROR("Forbidding directory for reason: %1", error.toString());
        return ForbiddenDirectoryTree;
    }
}

QStorageInfo FileSystemModule::getStorageInfo(const QDir& directory)
{
    try {
        return QStorageInfo(getExistingDirectory(directory).canonicalPath());
    } catch (const Exceptions::IO::File::Missing& error) {
        LOG_ERROR("Path %1 is missing - %2", directory.absolutePath(), error.message());
        return QStorageInfo();
    }
}

bool FileSystemModule::getAvailableSpace(const QDir& directory, qint64 neededBytes)
{
    const QStorageInfo storage = getStorageInfo(directory);
    if (!storage.isValid())
        return false;
    // The margin comes off the free space rather than on top of the need: a need near the largest number (a size
    // from outside) must not wrap around into a small one.
    return storage.bytesAvailable() - requiredSpaceMargin > neededBytes;
}

QString FileSystemModule::getStorageRootPath(const QDir& directory)
{
    return getStorageInfo(directory).rootPath();
}

qint64 FileSystemModule::getDirectorySize(const QDir& directory)
{
    qint64 size = 0;
    QDirIterator files(directory.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        try {
            size += FileUtils::fileSize(path);
        } catch (const Exceptions::IO::File::Missing&) {
            LOG_ERROR("File %1 is missing", path);
        }
    }
    return size;
}

bool FileSystemModule::isInsideDirectory(QString path, const QDir& directory)
{
    const QString relative = directory.relativeFilePath(path);
    return QDir::isRelativePath(relative) && !relative.startsWith(QLatin1String(".."));
}

bool FileSystemModule::removeEmptyDirectoryTree(const QDir& directory)
{
    if (!FileUtils::isDirectoryEmpty(directory, QDir::Files))
        return false;
    // Linked folders are not entered: what they lead to is not part of this tree.
    const QDir folder(directory.absolutePath());
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!removeEmptyDirectoryTree(QDir(folder.absoluteFilePath(name))))
            return false;
    }
    if (!FileUtils::isDirectoryEmpty(directory, QDir::AllEntries))
        return false;
    return FileUtils::removeDirectory(folder.absolutePath());
}

bool FileSystemModule::isDirectoryWritable(QString path)
{
    return FileUtils::isDirectoryWritable(path);
}

qint64 FileSystemModule::fileSize(QString path)
{
    return FileUtils::fileSize(path);
}

bool FileSystemModule::fileExists(QString path)
{
    return FileUtils::fileExists(path);
}

bool FileSystemModule::directoryExists(QString path)
{
    return FileUtils::directoryExists(path);
}

bool FileSystemModule::isDirectory(QString path)
{
    return FileUtils::isDirectory(path);
}

bool FileSystemModule::isDirectoryEmpty(QString path)
{
    return FileUtils::isDirectoryEmpty(QDir(path), QDir::AllEntries);
}

QStringList FileSystemModule::entryList(QString path, QString nameFilter, QDir::SortFlags sort, QDir::Filters filters)
{
    return FileUtils::entryList(path, nameFilter, sort, filters);
}

void FileSystemModule::copy(QString source, QString destination)
{
    FileUtils::copy(source, destination);
}

bool FileSystemModule::remove(QString path)
{
    return FileUtils::remove(path);
}

void FileSystemModule::rename(QString newPath, QString currentPath)
{
    FileUtils::rename(newPath, currentPath);
}

QByteArray FileSystemModule::readFileContent(QString path)
{
    return FileUtils::readFileContent(path);
}

void FileSystemModule::writeContentToFile(QString path, QByteArray content)
{
    FileUtils::writeContentToFile(content, path);
}

bool FileSystemModule::createDirectory(QString path)
{
    return FileUtils::createDirectory(path);
}

bool FileSystemModule::removeDirectory(QString path)
{
    return FileUtils::removeDirectory(path);
}

bool FileSystemModule::removeRecursively(QString path)
{
    return FileUtils::removeRecursively(path);
}

QFile* FileSystemModule::createFile(QString path, QObject* parent)
{
    return new QFile(path, parent);
}

bool FileSystemModule::setReadOnlyFlag(QString path)
{
    return FileUtils::setReadOnlyFlag(path);
}

bool FileSystemModule::removeReadOnlyFlag(QString path)
{
    return FileUtils::removeReadOnlyFlag(path);
}

bool FileSystemModule::isReadOnly(QString path)
{
    return FileUtils::isReadOnly(path);
}

}
}
