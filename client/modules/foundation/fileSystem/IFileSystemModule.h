#pragma once

#include "shared/module/Module.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QString>
#include <QStringList>

namespace Modules {
namespace FileSystem {

// The client's one place for questions about folders and volumes that must be asked before anything is
// installed, moved or deleted: free space, the existing part of a path, containment, and above all whether a
// folder may be an installation or removal target at all. Also offers the file helpers (utils/FileUtils.h) as
// operations; those pass their results and Exceptions::IO::File exceptions through unchanged.
class IFileSystemModule : public Module
{
    Q_OBJECT
public:
    enum ForbiddenState {
        // The folder may be used.
        NotForbidden = 0,
        // The folder itself is forbidden; a new folder inside it may be allowed.
        ForbiddenDirectory = 1,
        // The folder lies in a forbidden tree, looks suspicious or cannot be judged: nothing at or below it.
        ForbiddenDirectoryTree = 2,
    };
    Q_ENUM(ForbiddenState)

    using Module::Module;

    // True when the folder's volume has more than neededBytes plus a margin of 500 MiB available to the user.
    virtual bool getAvailableSpace(const QDir& directory, qint64 neededBytes) = 0;
    // Sum of the sizes of the files below the folder (hidden ones and linked folders left out).
    virtual qint64 getDirectorySize(const QDir& directory) = 0;
    // Root of the volume that holds the folder; empty when there is none.
    virtual QString getStorageRootPath(const QDir& directory) = 0;
    // The volume of the nearest existing folder at or above the folder; invalid when there is none.
    virtual QStorageInfo getStorageInfo(const QDir& directory) = 0;
    virtual bool isInsideDirectory(QString path, const QDir& directory) = 0;
    virtual ForbiddenState isDirectoryForbidden(const QDir& directory) = 0;
    virtual bool isDirectoryWritable(QString path) = 0;
    virtual qint64 fileSize(QString path) = 0;
    virtual bool fileExists(QString path) = 0;
    virtual bool directoryExists(QString path) = 0;
    virtual bool isDirectory(QString path) = 0;
    // Whether the folder holds no entries (hidden and system entries are not counted).
    virtual bool isDirectoryEmpty(QString path) = 0;
    virtual QStringList entryList(QString path, QString nameFilter, QDir::SortFlags sort, QDir::Filters filters) = 0;
    virtual void copy(QString source, QString destination) = 0;
    virtual bool remove(QString path) = 0;
    // The file at the current path gets the new path.
    virtual void rename(QString newPath, QString currentPath) = 0;
    virtual QByteArray readFileContent(QString path) = 0;
    virtual void writeContentToFile(QString path, QByteArray content) = 0;
    virtual bool createDirectory(QString path) = 0;
    virtual bool removeDirectory(QString path) = 0;
    virtual bool removeRecursively(QString path) = 0;
    // Removes a tree of folders that holds no files, depth first; false at the first folder that holds one.
    virtual bool removeEmptyDirectoryTree(const QDir& directory) = 0;
    // A new QFile on the path with that parent; the caller (or the parent) owns it.
    virtual QFile* createFile(QString path, QObject* parent) = 0;
    virtual bool setReadOnlyFlag(QString path) = 0;
    virtual bool removeReadOnlyFlag(QString path) = 0;
    virtual bool isReadOnly(QString path) = 0;
};

}
}
