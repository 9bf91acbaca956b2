#include "shared/utils/FileUtils.h"

#include "shared/platform/AtomicFile.h"
#include "shared/utils/FileEntry.h"
#include "shared/utils/IOExceptions.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Writing a file's content without being led elsewhere by a link on the way.
namespace FileUtils {

namespace {

const QString writeFailedMessage = QStringLiteral("Cannot write to file %1");

// Whether a symbolic link that lies in the folder may be followed: the link and the folder belong to the caller
// or to root, and nobody else can have put the link there (the folder is writable by no one else, or sticky, so
// that only the link's owner replaces it). Anyone else's link may lead anywhere, and what the caller writes
// through it would land there: root writing into a user's folder would write wherever that user points it.
bool isTrustedLink(int folderFd, const char* name)
{
    struct stat folder = {};
    struct stat link = {};
    if (::fstat(folderFd, &folder) != 0 || ::fstatat(folderFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const uid_t caller = ::geteuid();
    const auto trusted = [caller](uid_t owner) { return owner == caller || owner == 0; };
    const bool othersMayWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
    return S_ISLNK(link.st_mode) && trusted(link.st_uid) && trusted(folder.st_uid) && !othersMayWrite;
}

// Opens the folder at the absolute path one component at a time, never through a symbolic link that
// isTrustedLink refuses, and makes the folders that are missing (their paths go to `created`, outermost first).
// "." and ".." are taken where they stand. -1 when the folder cannot be reached.
int openFolderForWriting(const QByteArray& path, QByteArrayList* created)
{
    QByteArrayList pending = path.split('/');
    std::reverse(pending.begin(), pending.end());
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray walked; // "" stands for the root
    int detours = 0;
    while (fd >= 0 && !pending.isEmpty()) {
        const QByteArray name = pending.takeLast();
        if (name.isEmpty() || name == ".")
            continue;
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            ::close(fd);
            fd = next;
            walked = name == ".." ? walked.left(qMax(0, walked.lastIndexOf('/'))) : walked + '/' + name;
            continue;
        }
        const int code = errno;
        if (code == ENOENT && name != ".." && ++detours <= maximumLinksFollowed) {
            // Made here, or by someone else meanwhile: either way it is opened as any other folder next.
            const bool made = ::mkdirat(fd, name.constData(), 0777) == 0;
            if (made)
                created->append(walked + '/' + name);
            if (made || errno == EEXIST) {
                pending.append(name);
                continue;
            }
        } else if ((code == ELOOP || code == ENOTDIR) && ++detours <= maximumLinksFollowed
            && isTrustedLink(fd, name.constData())) {
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(fd, name.constData(), target, sizeof(target));
            if (size > 0 && size_t(size) < sizeof(target)) {
                QByteArrayList targetNames = QByteArray(target, int(size)).split('/');
                std::reverse(targetNames.begin(), targetNames.end());
                pending += targetNames;
                if (target[0] == '/') {
                    ::close(fd);
                    fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    walked.clear();
                }
                continue;
            }
        }
        ::close(fd);
        fd = -1;
    }
    return fd;
}

}

void writeContentToFile(const QByteArray& content, const QString& path)
{
    const QByteArray absolute
        = QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    const int slash = absolute.lastIndexOf('/');
    const QByteArray name = absolute.mid(slash + 1);
    QByteArrayList created;
    const int folder
        = name.isEmpty() || name == "." || name == ".." ? -1 : openFolderForWriting(absolute.left(slash), &created);
    const bool written = folder >= 0 && AtomicFile::replaceAt(folder, name, content, std::nullopt);
    if (folder >= 0)
        ::close(folder);
    if (written)
        return;
    // The file was not created, so the folders made for it go again.
    for (auto made = created.crbegin(); made != created.crend(); ++made)
        ::rmdir(made->constData());
    throw Exceptions::IO::File::Write(writeFailedMessage.arg(path), nullptr, ZK_SITE, QString());
}

}
