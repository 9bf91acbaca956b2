#pragma once

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"

namespace Modules {
namespace FileSystem {

// Decides on forbidden folders with the lists of ForbiddenFolders, built once per process from the environment
// of the first question (thread-safe). A path whose links loop counts as a forbidden tree.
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
