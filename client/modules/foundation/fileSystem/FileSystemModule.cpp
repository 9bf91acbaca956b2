/*
 * Answers questions about folders and volumes, and offers file operations by handing them to
 * FileUtils. Questions about a volume first climb to the nearest existing folder, so they also
 * work for a folder that is yet to be created. Verdicts on forbidden folders come from one list
 * object shared by the whole process, and a failure while judging ends in a refusal. The plain
 * file operations catch nothing, so exceptions from FileUtils reach the caller.
 */
#include "client/modules/foundation/fileSystem/FileSystemModule.h"

#include "shared/logging/Logging.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/ForbiddenFolders.h"
#include "shared/utils/IOExceptions.h"

#include <QDirIterator>
#include <QFileInfo>

namespace Modules {
namespace FileSystem {

namespace {

const QString rootMissingMessage = QStringLiteral("Root or drive does not seem to exist.");

// The lists of this process's user, built once.
const ForbiddenFolders& forbiddenFolders()
{
    // A function-local static is initialised on first use, so the lists are not built during the
    // program's static initialisation.
    static const ForbiddenFolders folders(ForbiddenFolders::currentUserPlaces());
    return folders;
}

}

FileSystemModule::FileSystemModule(QObject* parent)
    : IFileSystemModule(parent)
{
}

const QStringList& FileSystemModule::exemptDirectories()
{
    return forbiddenFolders().exempt();
}

const QStringList& FileSystemModule::forbiddenDirectoryTrees()
{
    return forbiddenFolders().trees();
}

const QStringList& FileSystemModule::forbiddenDirectories()
{
    return forbiddenFolders().directories();
}

QDir FileSystemModule::getExistingDirectory(const QDir& directory)
{
    if (directory.exists())
        return directory;
    QFileInfo entry(directory.absolutePath());
    // Climbs one level per round until something exists. With only /data present, /data/games/new
    // goes to /data/games and then to /data, which is returned.
    for (;;) {
        // This test must come before the step up: the parent of a root is the root itself, so a
        // missing drive would otherwise keep the loop running for ever. The second comparison
        // catches a path that is its own parent even when isRoot() does not say so.
        if (entry.isRoot() || entry.absolutePath() == entry.absoluteFilePath())
            throw Exceptions::IO::File::Missing(rootMissingMessage, nullptr, ZK_SITE, entry.absoluteFilePath());
        entry = QFileInfo(entry.absolutePath());
        if (entry.exists())
            break;
    }
    return QDir(entry.absoluteFilePath());
}

// Only an explicit Allowed verdict gives NotForbidden. Links that cannot be followed and
// exceptions of type Exception both give the strictest answer, ForbiddenDirectoryTree.
IFileSystemModule::ForbiddenState FileSystemModule::isDirectoryForbidden(const QDir& directory)
{
    try {
        // The cleaned path is only for the log; the verdict is made on the path as the caller gave
        // it.
        const QString requested = QDir::cleanPath(directory.absolutePath());
        switch (forbiddenFolders().judge(directory.path())) {
        case ForbiddenFolders::Allowed:
            return NotForbidden;
        case ForbiddenFolders::ForbiddenDirectory:
            LOG_WARN("Forbidding directory: %1", requested);
            return ForbiddenDirectory;
        case ForbiddenFolders::ForbiddenTree:
            LOG_WARN("Forbidding directory in forbidden directory tree: %1", requested);
            return ForbiddenDirectoryTree;
        case ForbiddenFolders::Unresolvable:
            break;
        }
        LOG_ERROR("Forbidding directory for reason: %1",
            QStringLiteral("the symbolic links in %1 cannot be followed").arg(requested));
        return ForbiddenDirectoryTree;
    } catch (const Exception& error) {
        LOG_ERROR("Forbidding directory for reason: %1", error.toString());
        return ForbiddenDirectoryTree;
    }
}

QStorageInfo FileSystemModule::getStorageInfo(const QDir& directory)
{
    try {
        // canonicalPath() follows symbolic links, so the volume is the one that really holds the
        // data. It gives an empty text for a missing path, which is why the existing ancestor is
        // looked up first.
        return QStorageInfo(getExistingDirectory(directory).canonicalPath());
    } catch (const Exceptions::IO::File::Missing& error) {
        LOG_ERROR("Path %1 is missing - %2", directory.absolutePath(), error.message());
        // A default QStorageInfo is invalid, which getAvailableSpace() turns into false.
        return QStorageInfo();
    }
}

// The comparison is strict. With 600 MiB available, 100 MiB remain after the margin, so a need of
// 99 MiB passes and one of exactly 100 MiB does not. With less than 500 MiB available the
// difference is negative and even a need of 0 is refused.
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
        // A file can vanish between the listing and this call; it is logged and left out of the
        // sum. Other exceptions end the count and reach the caller.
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
    // For the directory /games, the path /games/a/b gives a/b and is inside, while /other gives
    // ../other and is outside. On Windows a path on another drive comes back absolute, which the
    // first test below rejects.
    const QString relative = directory.relativeFilePath(path);
    return QDir::isRelativePath(relative) && !relative.startsWith(QLatin1String(".."));
}

bool FileSystemModule::removeEmptyDirectoryTree(const QDir& directory)
{
    // Files directly in this folder stop the work before any of its subfolders is touched.
    if (!FileUtils::isDirectoryEmpty(directory, QDir::Files))
        return false;
    // Linked folders are not entered: what they lead to is not part of this tree.
    const QDir folder(directory.absolutePath());
    for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        // A false result does not undo anything: sibling trees removed earlier in this loop stay
        // removed.
        if (!removeEmptyDirectoryTree(QDir(folder.absoluteFilePath(name))))
            return false;
    }
    // The subfolders that were entered are gone by now, so this finds what the loop skipped, such
    // as a linked folder, and keeps its parent from being removed.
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
    // Subfolders count as entries here, unlike in the first check of removeEmptyDirectoryTree(),
    // which looks for files only.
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
    // FileUtils takes the content first, so the two arguments change places.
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
    // Only the object is made; the file on disk is neither opened nor created until the caller
    // opens it.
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

#include "moc_FileSystemModule.cpp"
