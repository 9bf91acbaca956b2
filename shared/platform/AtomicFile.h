#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// Replacing a file as a whole: the content goes to a new file in the same folder (unnamed while it is written
// where the file system allows it), which is named beside the file once complete and synced, and then renamed
// over it. Whatever happens to the writer, the file holds its old or its new content, no part of a content is
// ever seen under a name, and whatever lies at the name by then (a link included) is replaced, never written
// through.
namespace AtomicFile {

// What a symbolic link at the file's name means: somebody else's pointer that the writer must not replace
// (in folders that others may have prepared), or a stale entry of the writer's own folder.
enum class LinkAtName { Refuse, Replace };

// Replaces the regular file `name` in the open folder (or creates it). With a mode, the new file gets exactly
// that mode; without, a replaced file keeps its mode (and owner, where the caller may give it) and a new one
// gets 0666 less the umask. A name that holds a folder or another special file, a link unless the caller
// replaces links, or a file the caller may not write, is left as it is. False with errno set when the file was
// not replaced.
bool replaceAt(int folderFd,
    const QByteArray& name,
    const QByteArray& content,
    std::optional<mode_t> mode,
    LinkAtName linkAtName = LinkAtName::Refuse);

// The same for a path; the folder is the path's folder as it is named, links included.
bool replace(const QString& path,
    const QByteArray& content,
    std::optional<mode_t> mode,
    LinkAtName linkAtName = LinkAtName::Refuse);

// A new content written bit by bit (a download, a program's output) and put in place only once complete. The
// file is created in the folder without a name where the file system allows it, else under a fresh name beside
// `name` (created exclusively, never through a link); its descriptor reads and writes.
struct Pending
{
    int fd = -1;
    // Empty while the file has no name.
    QByteArray temporaryName;
};

// Creates the pending file with the mode (less the umask) in the open folder. False with errno set when it could
// not be created.
bool createPendingAt(int folderFd, const QByteArray& name, mode_t mode, Pending* pending);

// Puts the pending file in place of `name` as replaceAt does (mode, link at the name, sync); the caller still owns
// and closes the descriptor. A regular file at the name is replaced whether or not it is writable, and gives the
// new file its mode (and owner, where the caller may give it) unless a mode is given. On failure the pending file
// keeps no name and errno tells why.
bool commitPendingAt(
    int folderFd, Pending& pending, const QByteArray& name, std::optional<mode_t> mode, LinkAtName linkAtName);

// The name beside `name` under which a content that a later run may go on with (a download) lies until it is
// complete: the same on every run, and outside the leftovers' names (it never begins with a dot added here).
QByteArray partialName(const QByteArray& name);
// Whether the name is one that partialName gives.
bool isPartialName(const QByteArray& name);

// Opens the partial file beside `name` in the open folder as a pending file that keeps its name, creating it
// (exclusively, with the mode less the umask) when there is none; *created tells which. What lies at the partial
// name is only taken when it is a regular file of the calling user with no other name: a link is never followed
// (ELOOP), anything else is left alone (EPERM). The pending file is put in place with commitPendingAt (its name
// is renamed to `name`) or removed with discardPendingAt; closing its descriptor alone keeps it for a later run.
bool openPartialAt(int folderFd, const QByteArray& name, mode_t mode, Pending* pending, bool* created);

// Drops a pending file that will not be put in place: closes its descriptor and removes its name, if any.
void discardPendingAt(int folderFd, Pending& pending);

// The names a writer that died between naming its new file and the rename may have left beside the file
// `name`, as a QDir name filter; only the folder's owner should remove them.
QString leftoverNameFilter(const QString& name);

// Syncs the folder itself, so that the names put in it (renames above all) survive a power cut as the files'
// contents do. False with errno set when the folder could not be opened or synced.
bool syncFolder(const QString& path);

// Writes the whole buffer, going on after interruptions; false when the volume filled up or writing failed.
bool writeAll(int fd, const char* data, size_t size);

}
