#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

// Stateless helpers for files and folders. Failures throw the Exceptions::IO::File family (utils/IOExceptions.h);
// questions answer with a bool and throw nothing. Paths are absolute or relative to the current folder.
//
// The read-only flag of a file is its owner's write permission bit. Modes are never changed through a symbolic
// link: a link itself is never read-only, and setting the flag on it fails.
namespace FileUtils {

// Copies a file; never overwrites. Missing "Cannot copy missing file." (source), Write "Could not copy to file."
// (destination), Write "Cannot create directory." (parent of destination).
void copy(const QString& source, const QString& destination);

// Creates the folder with every missing parent; true also when it exists.
bool createDirectory(const QString& path);

// Creates the folder that will hold the path; true only when it had to be created. Throws Write "Cannot create
// directory." when that fails.
bool createParentDirectoryIfNecessary(const QString& path);

bool directoryExists(const QString& path);
bool fileExists(const QString& path);
bool isDirectory(const QString& path);

// The path the kernel reaches through the given one once the missing folders on the way are made: every symbolic
// link on the way is followed (a dangling one too), "." and ".." are taken where they stand, and a ".." after a
// missing folder steps back in the text. Absolute, without "." and ".." components; for an existing path its
// canonical form. Empty when the links loop or one cannot be read.
QString resolvedPath(const QString& path);

// The size in bytes. Missing "Cannot access file: " when nothing exists at the path.
qint64 fileSize(const QString& path);

QStringList entryList(const QString& path, const QString& nameFilter, QDir::SortFlags sort, QDir::Filters filters);

// False when the folder does not exist; else whether its listing with the filters (without "." and "..") is empty.
bool isDirectoryEmpty(const QDir& folder, QDir::Filters filters);

// Whether a file can be created in the folder (a temporary file is created and removed again).
bool isDirectoryWritable(const QString& path);

bool isReadOnly(const QString& path);
// False when nothing exists at the path or the flag cannot be set; true when it is set (also already before).
bool setReadOnlyFlag(const QString& path);
// False when nothing exists at the path or the flag cannot be cleared; true when it is clear.
bool removeReadOnlyFlag(const QString& path);

// The whole content. Missing "Cannot read data from nonexisting file %1.", Read "Cannot read from file %1.".
QByteArray readFileContent(const QString& path);

// Replaces the file's content, creating the file and its folders when needed. The content goes to a temporary
// file beside it that then replaces the file, so the file holds either its old or its new content whatever
// happens to the writer. Only regular files are written: anything else at the path (a folder, device, pipe,
// socket or symbolic link) is refused without being opened, and what lies at the path when the file is
// replaced is replaced, never written through. A symbolic link among the folders on the way is followed only
// when it and the folder holding it belong to the caller or root and nobody else may write that folder (or it
// is sticky), so the file never lands where another user points it. A read-only file is refused; a replaced
// file keeps its mode. Throws Write "Cannot write to file %1" when the file is refused or cannot be written
// completely (a full volume included); folders created for it are removed again when the file could not be
// created.
void writeContentToFile(const QByteArray& content, const QString& path);

// Gives the file at the current path the new path; never replaces anything at the new path, a symbolic link
// (even a dangling one) included, and never writes through one. Between volumes a regular file is copied beside
// the new path and then named, so the new path never holds part of the file; nothing else moves between volumes.
// A read-only file stays read-only. Missing "Cannot access file: " (current), Write "Could not rename file: "
// (new), File "Could not disable read only flag for file: " (current), File "Could not re-enabled read only flag
// for file: " (new).
void rename(const QString& newPath, const QString& currentPath);

// Removes a file, read-only or not, leaving its mode as it is (it may have other names); a symbolic link is removed
// itself. True when no file is at the path.
bool remove(const QString& path);

// Removes an empty folder (a symbolic link to a folder is removed itself). True when no folder is at the path.
bool removeDirectory(const QString& path);

// Removes a folder with everything in it, read-only entries included, at any depth (a bounded number of files is
// open at any time). Symbolic links inside are removed, never followed; a symbolic link at the path is removed
// itself, leaving its target alone. False when nothing is at the path, it is a plain file, anything could not be
// removed, or a folder of the tree was moved elsewhere while it was being emptied.
bool removeRecursively(const QString& path);

}
