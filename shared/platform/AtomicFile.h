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
// keeps no name and errno tells why. A pending file whose content was synced, and which has not changed since,
// is not synced again unless the commit changes it (a mode given or taken from the file at the name).
bool commitPendingAt(int folderFd,
    Pending& pending,
    const QByteArray& name,
    std::optional<mode_t> mode,
    LinkAtName linkAtName,
    bool contentSynced = false);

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

// Puts the complete regular file `source` in place of the file `path` of the same folder in one rename, once its
// content is synced: the path holds the old file or the new one, and whatever lies at it (a link included) is
// replaced, never written through. False with errno set when it was not put in place; the source then keeps its
// name.
bool putInPlace(const QString& source, const QString& path);

// Two files of one folder replaced as one step: readers that settle the pair first (settleBothAt) find both new
// contents in place or neither, whatever ends the writer where (a kill, and a power cut on a file system that keeps
// what fsync asks it to keep). The new files are completed and synced under names of their own beside the files
// ("<name>.zkswap-new" for a content, or the caller's file), then a journal ("<first>.zkswap") naming the two
// renames is put in place and synced with the folder: that is the point where the pair is replaced. The renames
// follow, the folder is synced and the journal goes. A writer killed before the journal leaves the old pair (and
// staged files the next settle removes); one killed after it leaves a journal by which the next settle finishes the
// renames. A reader that does not settle, or reads while another process swaps, may see one new file beside one old
// one: the pair is one step for those who settle, not for every reader at every moment. The staged files and the
// journal belong to the swap: nobody else may rename or remove them.
struct Replacement
{
    // The file replaced (or created) in the folder; a regular file or nothing, never a link.
    QByteArray name;
    // The new content, written to a file that takes the name's mode (and owner, where the caller may give it), or
    // 0666 less the umask when there is none; unless source is given.
    QByteArray content;
    // A complete regular file in the same folder that takes the name as it is (its mode, its owner): synced first,
    // then renamed, so that once the swap is done it is gone from its own name.
    QByteArray source;
};

// Replaces both files in the open folder, after settling what an earlier swap of the pair left. False with errno
// set when the pair was not replaced: before the journal was in place, both stay as they were; a rename that failed
// after it (an I/O error) leaves the journal, and the pair is replaced by the next settleBothAt that succeeds.
bool replaceBothAt(int folderFd, const Replacement& first, const Replacement& second);
bool replaceBoth(const QString& folder, const Replacement& first, const Replacement& second);

// Settles what a swap of the two files left: finishes the renames when its journal is in place, else removes the
// files it had staged. Nothing to do (true) when no swap of the pair was interrupted. False with errno set when a
// step failed; the journal then stays for the next call.
bool settleBothAt(int folderFd, const QByteArray& firstName, const QByteArray& secondName);
bool settleBoth(const QString& folder, const QByteArray& firstName, const QByteArray& secondName);

// Syncs the folder itself, so that the names put in it (renames above all) survive a power cut as the files'
// contents do. False with errno set when the folder could not be opened or synced.
bool syncFolder(const QString& path);

// Writes the whole buffer, going on after interruptions; false when the volume filled up or writing failed.
bool writeAll(int fd, const char* data, size_t size);

}
