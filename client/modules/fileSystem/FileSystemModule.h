#pragma once

#include "client/modules/fileSystem/IFileSystemModule.h"

namespace Modules {
namespace FileSystem {

// Decides on forbidden folders from three lists built once per process, from the environment of the first
// question (thread-safe):
//   - forbidden trees: nothing at or below them may be used: the system folders (/bin, /boot, /dev, /etc,
//     /lib*, /proc, /root, /run, /sbin, /sys, /usr, /var) and the user's music, pictures, videos and
//     application-menu folders;
//   - forbidden directories: the folder itself may not be used, a new folder inside it may: the root folder,
//     the folder of the users' homes, the home folder, /opt, the client's program folder, the documents and
//     downloads folders, and the exempt folders themselves;
//   - exempt folders: the user's data, cache and temporary folders, which are never judged by the trees even
//     where a tree holds them.
// A path is judged by where the kernel leads it (FileUtils::resolvedPath: every symbolic link on the way followed,
// a dangling one too, ".." taken after it; ".." in the part that does not exist yet steps back in the text), and
// compared as the file system compares names: case-sensitively, a tree by whole path components. A path whose
// links loop cannot be judged and counts as a forbidden tree.
class FileSystemModule : public IFileSystemModule
{
    Q_OBJECT
public:
    // The margin of free space that getAvailableSpace keeps on top of what is needed.
    static constexpr qint64 requiredSpaceMargin = qint64(500) * 1024 * 1024;

    explicit FileSystemModule(QObject* parent = nullptr);

    // The folder itself when it exists, else its nearest existing ancestor. Throws Exceptions::IO::File::Missing
    // "Root or drive does not seem to exist." when not even the root exists.
    static QDir getExistingDirectory(const QDir& directory);

    // The three lists, as built for this process.
    static const QStringList& forbiddenDirectoryTrees();
    static const QStringList& forbiddenDirectories();
    static const QStringList& exemptDirectories();

    bool getAvailableSpace(const QDir& directory, qint64 neededBytes) override;
    qint64 getDirectorySize(const QDir& directory) override;
    QString getStorageRootPath(const QDir& directory) override;
    QStorageInfo getStorageInfo(const QDir& directory) override;
    bool isInsideDirectory(QString path, const QDir& directory) override;
    ForbiddenState isDirectoryForbidden(const QDir& directory) override;
    bool isDirectoryWritable(QString path) override;
    qint64 fileSize(QString path) override;
    bool fileExists(QString path) override;
    bool directoryExists(QString path) override;
    bool isDirectory(QString path) override;
    bool isDirectoryEmpty(QString path) override;
    QStringList entryList(QString path, QString nameFilter, QDir::SortFlags sort, QDir::Filters filters) override;
    void copy(QString source, QString destination) override;
    bool remove(QString path) override;
    void rename(QString newPath, QString currentPath) override;
    QByteArray readFileContent(QString path) override;
    void writeContentToFile(QString path, QByteArray content) override;
    bool createDirectory(QString path) override;
    bool removeDirectory(QString path) override;
    bool removeRecursively(QString path) override;
    bool removeEmptyDirectoryTree(const QDir& directory) override;
    QFile* createFile(QString path, QObject* parent) override;
    bool setReadOnlyFlag(QString path) override;
    bool removeReadOnlyFlag(QString path) override;
    bool isReadOnly(QString path) override;
};

}
}
