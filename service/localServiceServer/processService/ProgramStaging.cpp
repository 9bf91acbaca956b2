#include "service/localServiceServer/processService/ProgramStaging.h"

#include "service/impersonation/WindowsExceptions.h"
#include "shared/platform/RootOwnedPath.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/UserAccount.h"
#include "shared/platform/SharedMemoryChild.h"
#include "shared/platform/UserFileReader.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKService {

namespace ProgramStaging {

namespace {

const QString stagingFolderName = QStringLiteral("staging");
const QString refusalMessage = QStringLiteral("Refusing to start %1 with administrator rights: %2");
const QString unsignedReason = QStringLiteral("it carries no valid signature of the publisher");
constexpr mode_t privateFolderMode = 0700;
constexpr int copyChunkSize = 1024 * 1024;
// As long as the check of a program's image before its start may take.
constexpr qint64 signatureCheckTimeoutMs = 60 * 1000;
// A piece of a user's file comes at once from any file system that answers.
constexpr int chunkReadTimeoutMs = 30 * 1000;

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int descriptor = -1)
        : m_descriptor(descriptor)
    {
    }
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

[[noreturn]] void refuse(const QString& path, const QString& why, int error = EPERM)
{
    throw Exceptions::Windows::Elevation(refusalMessage.arg(path, why), nullptr, ZK_SITE, quint64(error));
}

QCryptographicHash::Algorithm algorithmOf(const QString& hash)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (hex.match(hash).hasMatch()) {
        switch (hash.size()) {
        case 40:
            return QCryptographicHash::Sha1;
        case 64:
            return QCryptographicHash::Sha256;
        case 128:
            return QCryptographicHash::Sha512;
        default:
            break;
        }
    }
    return QCryptographicHash::Md4;
}

// Opens the file with the rights of the user whose file it must be, in a process of its own (the file may lie on a
// file system of the user's that never answers): never through a link at its end, never waiting on a pipe. Only a
// regular file of the user's, at most maximumSize bytes, is kept.
std::unique_ptr<UserFileReader> openUsersFile(const UserAccount& user,
    const QString& requested,
    const QString& path,
    qint64 maximumSize,
    const QString& missingReason = QString())
{
    auto file = std::make_unique<UserFileReader>(QFile::encodeName(path), user);
    const int error = file->error();
    if (error == ENOENT && !missingReason.isEmpty())
        refuse(requested, missingReason, error);
    if (error == ELOOP)
        refuse(requested, QStringLiteral("%1 is a symbolic link").arg(path), error);
    if (error == ETIMEDOUT)
        refuse(requested, QStringLiteral("%1 does not answer").arg(path), error);
    if (error == EAGAIN || error == ENFILE) {
        refuse(requested,
            QStringLiteral("%1 reads of files of %2 hang where they do not answer")
                .arg(error == EAGAIN ? SharedMemoryChild::maximumStuckPerUser : SharedMemoryChild::maximumStuck)
                .arg(error == EAGAIN ? QStringLiteral("user %1").arg(user.userId()) : QStringLiteral("all users")),
            error);
    }
    if (error != 0)
        refuse(requested, QStringLiteral("%1 cannot be opened: %2").arg(path, qt_error_string(error)), error);
    const struct stat& status = file->status();
    if (!S_ISREG(status.st_mode))
        refuse(requested, QStringLiteral("%1 is not a regular file").arg(path));
    if (status.st_uid != uid_t(user.userId()))
        refuse(requested, QStringLiteral("%1 belongs to another user").arg(path));
    if (status.st_size > maximumSize) {
        refuse(requested,
            QStringLiteral("%1 is larger than the %2 bytes a staged file may have").arg(path).arg(maximumSize));
    }
    return file;
}

// The room the copies take, by their folders: each with its user and its size.
struct StagedSpace
{
    QMutex mutex;
    QHash<QString, QPair<uint, qint64>> byFolder;
};

StagedSpace& stagedSpace()
{
    static StagedSpace space;
    return space;
}

// Makes the folder of a new copy of that size, when the user's copies leave room for it.
QString makeCopyFolder(uint userId, const QString& userStaging, qint64 size, const QString& requested)
{
    StagedSpace& space = stagedSpace();
    const QMutexLocker lock(&space.mutex);
    qint64 taken = 0;
    for (const auto& [owner, bytes] : qAsConst(space.byFolder)) {
        if (owner == userId)
            taken += bytes;
    }
    if (size > maximumStagedBytesPerUser - taken) {
        refuse(requested,
            QStringLiteral("user %1 has %2 of the %3 bytes one user's staged programs may take already")
                .arg(userId)
                .arg(taken)
                .arg(maximumStagedBytesPerUser),
            ENOSPC);
    }
    QByteArray folderTemplate = QFile::encodeName(userStaging + QStringLiteral("/XXXXXX"));
    if (!::mkdtemp(folderTemplate.data()))
        refuse(requested, QStringLiteral("no folder for its copy can be made: %1").arg(qt_error_string(errno)), errno);
    const QString folder = QFile::decodeName(folderTemplate);
    space.byFolder.insert(folder, { userId, size });
    return folder;
}

void freeCopyFolder(const QString& folder)
{
    StagedSpace& space = stagedSpace();
    const QMutexLocker lock(&space.mutex);
    space.byFolder.remove(folder);
}

// Copies at most maximumSize bytes from the user's file into a new file of root's, adding them to the hash when
// one is given. A file that grew past the bound meanwhile is refused, once it did.
void copyInto(UserFileReader& source,
    const QString& target,
    mode_t mode,
    qint64 maximumSize,
    const QString& requested,
    QCryptographicHash* hash)
{
    const Descriptor copy(
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (copy.get() < 0)
        refuse(requested, QStringLiteral("its copy %1 cannot be made: %2").arg(target, qt_error_string(errno)), errno);
    QByteArray chunk(copyChunkSize, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 got = source.read(chunk.data(), chunk.size(), QDeadlineTimer(chunkReadTimeoutMs));
        if (got < 0)
            refuse(requested, QStringLiteral("it cannot be read, or its file system does not answer"), EIO);
        if (got == 0)
            break;
        copied += got;
        if (copied > maximumSize)
            refuse(requested, QStringLiteral("it grew past its %1 bytes while it was copied").arg(maximumSize));
        if (hash)
            hash->addData(chunk.constData(), int(got));
        for (qint64 written = 0; written < got;) {
            const ssize_t put = ::write(copy.get(), chunk.constData() + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                refuse(requested, QStringLiteral("its copy cannot be written: %1").arg(qt_error_string(errno)), errno);
            written += put;
        }
    }
}

// The user's staging folder, made when missing; refused when it is not root's alone.
QString ensureUserFolder(uint userId, const QString& requested)
{
    const QString folder = userFolder(userId);
    QDir().mkpath(stagingFolder());
    ::chmod(QFile::encodeName(stagingFolder()).constData(), privateFolderMode);
    ::mkdir(QFile::encodeName(folder).constData(), privateFolderMode);
    struct stat status = {};
    const bool rootsAlone = ::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == 0 && (status.st_mode & 077) == 0;
    const QString why = rootsAlone ? RootOwnedPath::whyNotFolder(folder) : QString();
    if (!rootsAlone || !why.isEmpty()) {
        refuse(requested,
            QStringLiteral("the staging folder %1 is not root's alone%2")
                .arg(folder, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }
    return folder;
}

}

QString stagingFolder()
{
    return StatePaths::systemStateDir() + QLatin1Char('/') + stagingFolderName;
}

QString userFolder(uint userId)
{
    return stagingFolder() + QLatin1Char('/') + QString::number(userId);
}

void clearStale()
{
    QDir folder(stagingFolder());
    if (folder.exists())
        folder.removeRecursively();
    StagedSpace& space = stagedSpace();
    const QMutexLocker lock(&space.mutex);
    space.byFolder.clear();
}

QString stage(uint userId, const QString& path, const QString& expectedHash)
{
    const QCryptographicHash::Algorithm algorithm = algorithmOf(expectedHash);
    if (algorithm == QCryptographicHash::Md4)
        refuse(path, QStringLiteral("the expected hash is no SHA-1, SHA-256 or SHA-512 in hexadecimal"), EINVAL);
    if (!QDir::isAbsolutePath(path))
        refuse(path, QStringLiteral("%1 is not an absolute path").arg(path), EINVAL);
    const UserAccount user = UserAccount::fromUserId(userId);
    if (!user.isValid())
        refuse(path, QStringLiteral("user %1 has no account").arg(userId), ENOENT);

    const std::unique_ptr<UserFileReader> program = openUsersFile(user, path, path, maximumFileSize);
    const std::unique_ptr<UserFileReader> signature = openUsersFile(
        user, path, SignatureCheck::signatureFilePath(path), maximumSignatureSize, unsignedReason);
    const qint64 size = program->status().st_size;
    const qint64 signatureSize = signature->status().st_size;

    const QString userStaging = ensureUserFolder(userId, path);
    // The room is taken for the sizes the files have now: one that grows past them while it is copied is refused.
    const QString folder = makeCopyFolder(userId, userStaging, size + signatureSize, path);
    const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    try {
        QCryptographicHash hash(algorithm);
        copyInto(*program, copy, 0700, size, path, &hash);
        // Compared before anything more is done for it.
        if (QString::fromLatin1(hash.result().toHex()) != expectedHash.toLower())
            refuse(path, QStringLiteral("its hash is not the one expected"));
        copyInto(*signature, SignatureCheck::signatureFilePath(copy), 0600, signatureSize, path, nullptr);
        // Checked on the copy, which nobody but root can change: what passes here is what runs.
        const Descriptor copied(::open(QFile::encodeName(copy).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        SignatureCheck::ReadOptions options;
        options.deadline = QDeadlineTimer(signatureCheckTimeoutMs);
        if (copied.get() < 0 || !AuthenticodeVerifier::verifyOpenFile(copied.get(), copy, QString(), options))
            refuse(path, unsignedReason);
    } catch (...) {
        QDir(folder).removeRecursively();
        freeCopyFolder(folder);
        throw;
    }
    return copy;
}

void remove(const QString& stagedProgram)
{
    const QString folder = QFileInfo(stagedProgram).path();
    // Only ever a folder of the staging folder's.
    if (QFileInfo(folder).path().startsWith(stagingFolder() + QLatin1Char('/')))
        QDir(folder).removeRecursively();
    freeCopyFolder(folder);
}

}

}
