#include "shared/platform/AtomicFile.h"

#include "shared/platform/ProcessTable.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// A name for a new entry beside `name` in the folder; `make` creates the entry and fails with EEXIST when the
// name is taken. Empty when no name could be had.
QByteArray makeBeside(const QByteArray& name, const std::function<bool(const QByteArray&)>& make)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temporary
            = '.' + name.left(200) + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        if (make(temporary))
            return temporary;
        if (errno != EEXIST)
            break;
    }
    return QByteArray();
}

// Closes the descriptor without losing the errno of what went wrong before.
bool closeKeepingError(int fd, bool fine)
{
    const int earlier = errno;
    const bool closed = ::close(fd) == 0;
    if (!fine)
        errno = earlier;
    return closed && fine;
}

}

QString leftoverNameFilter(const QString& name)
{
    // As makeBeside names them; the name is cut as it cuts it.
    return QLatin1Char('.') + QFile::decodeName(QFile::encodeName(name).left(200)) + QStringLiteral(".*");
}

namespace {
const QByteArray partialSuffix = QByteArrayLiteral(".zkpartial");
// The longest name whose partial file is named by the name and the suffix alone.
constexpr int maximumKeptNameLength = 200;
}

QByteArray partialName(const QByteArray& name)
{
    if (name.size() <= maximumKeptNameLength)
        return name + partialSuffix;
    // Too long to take the suffix within the file system's bound: cut, at a character's start so that the name
    // still reads as text, and told apart from every other name cut the same way by a digest of the whole name.
    // What comes before the suffix is then longer than any name kept whole, so the two forms never meet.
    int cut = maximumKeptNameLength;
    while (cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80)
        --cut;
    return name.left(cut) + QByteArray(maximumKeptNameLength - cut, '_') + '.'
        + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(32) + partialSuffix;
}

bool isPartialName(const QByteArray& name)
{
    return name.size() > partialSuffix.size() && name.endsWith(partialSuffix);
}

bool openPartialAt(int folderFd, const QByteArray& name, mode_t mode, Pending* pending, bool* created)
{
    pending->fd = -1;
    pending->temporaryName = partialName(name);
    const char* partial = pending->temporaryName.constData();
    *created = true;
    pending->fd = ::openat(folderFd, partial, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (pending->fd >= 0)
        return true;
    if (errno != EEXIST) {
        pending->temporaryName.clear();
        return false;
    }
    *created = false;
    // Without blocking, so that a fifo or a device put there is neither waited for nor used.
    pending->fd = ::openat(folderFd, partial, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status = {};
    const bool opened = pending->fd >= 0;
    const bool ours = opened && ::fstat(pending->fd, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_uid == ::geteuid() && status.st_nlink == 1;
    if (ours && ::fcntl(pending->fd, F_SETFL, 0) == 0)
        return true;
    const int error = opened ? EPERM : errno;
    if (opened)
        ::close(pending->fd);
    pending->fd = -1;
    pending->temporaryName.clear();
    errno = error;
    return false;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t count = ::write(fd, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = ENOSPC;
            return false;
        }
        data += count;
        size -= size_t(count);
    }
    return true;
}

bool syncFolder(const QString& path)
{
    const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    return closeKeepingError(folder, ::fsync(folder) == 0);
}

bool createPendingAt(int folderFd, const QByteArray& name, mode_t mode, Pending* pending)
{
    pending->temporaryName.clear();
    pending->fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (pending->fd >= 0)
        return true;
    pending->temporaryName = makeBeside(name, [&](const QByteArray& candidate) {
        pending->fd
            = ::openat(folderFd, candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return pending->fd >= 0;
    });
    return pending->fd >= 0;
}

bool commitPendingAt(int folderFd,
    Pending& pending,
    const QByteArray& name,
    std::optional<mode_t> mode,
    LinkAtName linkAtName,
    bool contentSynced)
{
    struct stat existing = {};
    bool exists = ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A link that is replaced counts as no file: nothing of its target is kept or consulted.
    if (exists && S_ISLNK(existing.st_mode) && linkAtName == LinkAtName::Replace) {
        exists = false;
        errno = ENOENT;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = S_ISLNK(existing.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    if (!exists && errno != ENOENT)
        return false;
    bool fine = true;
    if (mode) {
        fine = ::fchmod(pending.fd, *mode) == 0;
    } else if (exists) {
        (void)!::fchown(pending.fd, existing.st_uid, existing.st_gid);
        fine = ::fchmod(pending.fd, existing.st_mode & 07777) == 0;
    }
    // Named only once its content is on the disk: a crash never leaves a name on part of a content. A sync of a
    // file that is on the disk already still costs a flush of the disk's cache.
    fine = fine && ((contentSynced && !mode && !exists) || ::fsync(pending.fd) == 0);
    if (fine && pending.temporaryName.isEmpty()) {
        const QByteArray self = ProcessTable::descriptorPath(pending.fd);
        pending.temporaryName = makeBeside(name, [&](const QByteArray& candidate) {
            return ::linkat(AT_FDCWD, self.constData(), folderFd, candidate.constData(), AT_SYMLINK_FOLLOW) == 0;
        });
        fine = !pending.temporaryName.isEmpty();
    }
    if (fine && ::renameat(folderFd, pending.temporaryName.constData(), folderFd, name.constData()) == 0) {
        pending.temporaryName.clear();
        return true;
    }
    const int error = errno;
    if (!pending.temporaryName.isEmpty())
        ::unlinkat(folderFd, pending.temporaryName.constData(), 0);
    pending.temporaryName.clear();
    errno = error;
    return false;
}

void discardPendingAt(int folderFd, Pending& pending)
{
    const int error = errno;
    if (!pending.temporaryName.isEmpty())
        ::unlinkat(folderFd, pending.temporaryName.constData(), 0);
    pending.temporaryName.clear();
    if (pending.fd >= 0)
        ::close(pending.fd);
    pending.fd = -1;
    errno = error;
}

bool replaceAt(
    int folderFd, const QByteArray& name, const QByteArray& content, std::optional<mode_t> mode, LinkAtName linkAtName)
{
    struct stat existing = {};
    const bool exists = ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return false;
    // A read-only file stays as it is (a link at the name is judged when the new file takes its place).
    if (exists && S_ISREG(existing.st_mode) && ::faccessat(folderFd, name.constData(), W_OK, AT_EACCESS) != 0)
        return false;
    const bool keepsMode = (exists && S_ISREG(existing.st_mode)) || mode;
    Pending pending;
    if (!createPendingAt(folderFd, name, keepsMode ? S_IRUSR | S_IWUSR : 0666, &pending))
        return false;
    // A short count means the volume filled up (or another error): that is no success, and the old content
    // must stay.
    const bool replaced = writeAll(pending.fd, content.constData(), size_t(content.size()))
        && commitPendingAt(folderFd, pending, name, mode, linkAtName);
    discardPendingAt(folderFd, pending);
    return replaced;
}

namespace {

const QByteArray journalSuffix = QByteArrayLiteral(".zkswap");
const QByteArray stagedSuffix = QByteArrayLiteral(".zkswap-new");
// A journal names four file names; anything far larger is none of ours.
constexpr qint64 maximumJournalSize = 64 * 1024;

// Names cut as makeBeside cuts them, so that they stay within the file system's bound.
QByteArray journalName(const QByteArray& firstName)
{
    return firstName.left(200) + journalSuffix;
}

QByteArray stagedName(const QByteArray& name)
{
    return name.left(200) + stagedSuffix;
}

// A name of an entry of the folder itself: no path, nothing that leads out of it.
bool isPlainName(const QByteArray& name)
{
    return !name.isEmpty() && !name.contains('/') && !name.contains('\0') && name != "." && name != "..";
}

int openFolder(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Syncs the content of the regular file `name` in the folder; false with errno set for anything else.
bool syncRegularFileAt(int folderFd, const QByteArray& name)
{
    // Without blocking, so that a fifo or a device put there is neither waited for nor used.
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    bool fine = ::fstat(fd, &status) == 0;
    if (fine && !S_ISREG(status.st_mode)) {
        errno = EINVAL;
        fine = false;
    }
    return closeKeepingError(fd, fine && ::fsync(fd) == 0);
}

// Puts the replacement's new content, complete and synced, under a name of its own beside the file; that name, or
// empty with errno set.
QByteArray stage(int folderFd, const Replacement& replacement)
{
    const QByteArray& name = replacement.name;
    struct stat existing = {};
    const bool exists = ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return QByteArray();
    if (exists && !S_ISREG(existing.st_mode)) {
        errno = S_ISLNK(existing.st_mode) ? ELOOP : EISDIR;
        return QByteArray();
    }
    if (!replacement.source.isEmpty()) {
        if (!isPlainName(replacement.source) || replacement.source == name) {
            errno = EINVAL;
            return QByteArray();
        }
        return syncRegularFileAt(folderFd, replacement.source) ? replacement.source : QByteArray();
    }
    // A file the caller may not write stays as it is, as with replaceAt.
    if (exists && ::faccessat(folderFd, name.constData(), W_OK, AT_EACCESS) != 0)
        return QByteArray();
    const QByteArray staged = stagedName(name);
    if (::unlinkat(folderFd, staged.constData(), 0) != 0 && errno != ENOENT)
        return QByteArray();
    const int fd = ::openat(folderFd,
        staged.constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
        exists ? S_IRUSR | S_IWUSR : 0666);
    if (fd < 0)
        return QByteArray();
    bool fine = true;
    if (exists) {
        (void)!::fchown(fd, existing.st_uid, existing.st_gid);
        fine = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    fine
        = fine && writeAll(fd, replacement.content.constData(), size_t(replacement.content.size())) && ::fsync(fd) == 0;
    if (closeKeepingError(fd, fine))
        return staged;
    const int error = errno;
    ::unlinkat(folderFd, staged.constData(), 0);
    errno = error;
    return QByteArray();
}

// The journal's renames, source and name in turn, when it is one of the pair's; errno set otherwise (ENOENT: there
// is none).
QByteArrayList readJournal(int folderFd, const QByteArray& firstName, const QByteArray& secondName)
{
    const int fd
        = ::openat(folderFd, journalName(firstName).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QFile file;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumJournalSize
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EINVAL;
        return {};
    }
    // "<source>\0<name>\0" twice: written whole before it got its name, so it is complete or absent.
    QByteArrayList entries = file.read(maximumJournalSize).split('\0');
    const bool valid = entries.size() == 5 && entries.takeLast().isEmpty() && entries.at(1) == firstName
        && entries.at(3) == secondName && std::all_of(entries.cbegin(), entries.cend(), isPlainName);
    if (!valid) {
        errno = EINVAL;
        return {};
    }
    return entries;
}

}

bool putInPlace(const QString& source, const QString& path)
{
    const QFileInfo from(source);
    const QFileInfo to(path);
    if (from.absolutePath() != to.absolutePath()) {
        errno = EXDEV;
        return false;
    }
    const int folder = openFolder(to.absolutePath());
    if (folder < 0)
        return false;
    const QByteArray sourceName = QFile::encodeName(from.fileName());
    const bool done = syncRegularFileAt(folder, sourceName)
        && ::renameat(folder, sourceName.constData(), folder, QFile::encodeName(to.fileName()).constData()) == 0;
    return closeKeepingError(folder, done);
}

bool settleBothAt(int folderFd, const QByteArray& firstName, const QByteArray& secondName)
{
    const QByteArrayList renames = readJournal(folderFd, firstName, secondName);
    if (renames.isEmpty()) {
        if (errno != ENOENT)
            return false;
        // No swap got as far as its journal: what one staged is no content of the pair.
        for (const QByteArray& name : { firstName, secondName }) {
            if (::unlinkat(folderFd, stagedName(name).constData(), 0) != 0 && errno != ENOENT)
                return false;
        }
        return true;
    }
    // A source that is gone was renamed before the writer ended.
    for (int i = 0; i < renames.size(); i += 2) {
        if (::renameat(folderFd, renames.at(i).constData(), folderFd, renames.at(i + 1).constData()) != 0
            && errno != ENOENT)
            return false;
    }
    // The renames are kept before the journal goes, and its going is kept before anything new may take the sources'
    // names: a journal that came back after a power cut would rename them again.
    return ::fsync(folderFd) == 0 && ::unlinkat(folderFd, journalName(firstName).constData(), 0) == 0
        && ::fsync(folderFd) == 0;
}

bool settleBoth(const QString& folder, const QByteArray& firstName, const QByteArray& secondName)
{
    const int folderFd = openFolder(folder);
    if (folderFd < 0)
        return false;
    return closeKeepingError(folderFd, settleBothAt(folderFd, firstName, secondName));
}

bool replaceBothAt(int folderFd, const Replacement& first, const Replacement& second)
{
    if (!isPlainName(first.name) || !isPlainName(second.name) || first.name == second.name) {
        errno = EINVAL;
        return false;
    }
    if (!settleBothAt(folderFd, first.name, second.name))
        return false;
    const QByteArray firstSource = stage(folderFd, first);
    const QByteArray secondSource = firstSource.isEmpty() ? QByteArray() : stage(folderFd, second);
    const QByteArray journal = firstSource + '\0' + first.name + '\0' + secondSource + '\0' + second.name + '\0';
    // The point of no return: once the journal has its name, the pair is replaced, now or by the next settle.
    if (secondSource.isEmpty() || !replaceAt(folderFd, journalName(first.name), journal, S_IRUSR | S_IWUSR)) {
        const int error = errno;
        for (const Replacement* replacement : { &first, &second }) {
            if (replacement->source.isEmpty())
                ::unlinkat(folderFd, stagedName(replacement->name).constData(), 0);
        }
        errno = error;
        return false;
    }
    // The staged files' names and the journal's reach the disk before any rename: a power cut then leaves a journal
    // whose sources are there. A failed sync leaves the journal in place all the same, so the swap goes on.
    ::fsync(folderFd);
    return settleBothAt(folderFd, first.name, second.name);
}

bool replaceBoth(const QString& folder, const Replacement& first, const Replacement& second)
{
    const int folderFd = openFolder(folder);
    if (folderFd < 0)
        return false;
    return closeKeepingError(folderFd, replaceBothAt(folderFd, first, second));
}

bool replace(const QString& path, const QByteArray& content, std::optional<mode_t> mode, LinkAtName linkAtName)
{
    const QFileInfo info(path);
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool replaced = replaceAt(folder, QFile::encodeName(info.fileName()), content, mode, linkAtName);
    return closeKeepingError(folder, replaced);
}

}
