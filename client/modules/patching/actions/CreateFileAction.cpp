#include "client/modules/patching/actions/CreateFileAction.h"

#include "client/modules/patching/actions/FileChecksumVerifier.h"
#include "shared/network/Download.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/PendingFile.h"
#include "shared/utils/FileUtils.h"

#include <QtConcurrent>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Modules::Patching {

CreateFileAction::CreateFileAction(QObject* parent)
    : NetworkAction(parent)
{
    connect(&m_inspection, &QFutureWatcher<Inspection>::finished, this, &CreateFileAction::onInspected);
    connect(&m_placing, &QFutureWatcher<QString>::finished, this, &CreateFileAction::onPlaced);
    connect(&m_syncing, &QFutureWatcher<void>::finished, this, &CreateFileAction::onSyncedAhead);
}

CreateFileAction::~CreateFileAction()
{
    // The pool's work uses the folder and the new file, which go with the action.
    m_inspection.waitForFinished();
    m_placing.waitForFinished();
    m_syncing.waitForFinished();
    if (m_phase == Phase::Inspecting && m_inspection.isFinished() && m_inspection.result().fd >= 0)
        ::close(m_inspection.result().fd);
}

void CreateFileAction::setUrlIsTrusted(bool trusted)
{
    m_urlIsTrusted = trusted;
}

void CreateFileAction::setMaximumSize(qint64 bytes)
{
    m_maximumSize = bytes;
}

bool CreateFileAction::isPaused() const
{
    return m_paused;
}

bool CreateFileAction::canPauseImmediately() const
{
    return true;
}

qint64 CreateFileAction::totalBytes() const
{
    return patchEntry().size;
}

CreateFileAction::KeepTest CreateFileAction::keepTest() const
{
    return {};
}

void CreateFileAction::onFileDownloaded(const QString& path)
{
    Q_UNUSED(path)
}

bool CreateFileAction::canPrepareAhead() const
{
    return isResumable() && !patchEntry().isDirectory;
}

void CreateFileAction::prepareAhead()
{
    // Work under way goes on by itself; only a pause stopped it.
    if (m_phase != Phase::Idle && !m_paused)
        return;
    m_ahead = true;
    m_paused = false;
    proceed();
}

void CreateFileAction::waitForPlacing()
{
    // A look at the file may create the folders on its way, and a placing names the file: work that has not
    // begun yet runs here and now, so either way it is over when this returns.
    m_inspection.waitForFinished();
    m_placing.waitForFinished();
}

void CreateFileAction::execute()
{
    const bool wasAhead = m_ahead;
    const bool wasPaused = m_paused;
    m_ahead = false;
    m_paused = false;
    // What arrived ahead of the turn counts for the run's progress from now on.
    if (wasAhead && m_pendingFile && m_pendingFile->isValid())
        emit progress(m_pendingFile->size(), patchEntry().size);
    if (m_phase == Phase::AwaitingTurn) {
        const std::function<void()> next = std::move(m_onTurn);
        m_onTurn = nullptr;
        next();
        return;
    }
    // Work begun ahead and never paused is still under way; its result now ends the action.
    if (wasAhead && !wasPaused && m_phase != Phase::Idle && m_phase != Phase::ReadyToFetch)
        return;
    proceed();
}

void CreateFileAction::proceed()
{
    switch (m_phase) {
    case Phase::Idle:
        inspect();
        return;
    case Phase::CheckingExisting:
    case Phase::CheckingDownload:
        // Goes on where the pause stopped it.
        m_verifier->start();
        return;
    case Phase::ReadyToFetch:
        startDownload();
        return;
    case Phase::Downloading:
        // A download that was paused goes on where it stopped.
        download()->start();
        return;
    case Phase::Inspecting:
    case Phase::SyncingAhead:
    case Phase::AwaitingTurn:
    case Phase::Placing:
    case Phase::Done:
        // Their result arrives and is acted on now that the action runs again.
        return;
    }
}

void CreateFileAction::pause()
{
    m_paused = true;
    switch (m_phase) {
    case Phase::CheckingExisting:
    case Phase::CheckingDownload:
        m_verifier->cancel();
        return;
    case Phase::Downloading:
        download()->pause();
        return;
    default:
        return;
    }
}

void CreateFileAction::awaitTurn(std::function<void()> next)
{
    m_phase = Phase::AwaitingTurn;
    m_onTurn = std::move(next);
    emit prepared();
}

void CreateFileAction::forgetAhead()
{
    if (m_verifier) {
        m_verifier->deleteLater();
        m_verifier = nullptr;
    }
    m_phase = Phase::Idle;
    emit prepared();
}

void CreateFileAction::inspect()
{
    LOG_INFO("Verifying file %1", QDir(baseDirectory()).filePath(patchEntry().filename));
    m_phase = Phase::Inspecting;
    const QString root = baseDirectory().absolutePath();
    const PatchEntry entry = patchEntry();
    const KeepTest keep = keepTest();
    const bool ahead = m_ahead;
    m_inspection.setFuture(QtConcurrent::run([root, entry, keep, ahead] {
        Inspection result;
        QString refusal;
        result.folder = ConfinedPath::openParentFolder(root, entry.filename, true, &refusal);
        const int folder = result.folder.descriptor();
        const QByteArray& name = result.folder.name;
        const QString& path = result.folder.path;
        struct stat status = {};
        bool exists = folder >= 0 && ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (folder >= 0 && exists && S_ISLNK(status.st_mode))
            refusal = QStringLiteral("\"%1\" is a symbolic link").arg(QFile::decodeName(name));
        if (folder < 0 || (exists && S_ISLNK(status.st_mode))) {
            result.logLevel = Logging::Error;
            result.logText = QStringLiteral("Refusing patch entry %1 below %2: %3").arg(entry.filename, root, refusal);
            return result;
        }
        if (entry.isDirectory) {
            // A folder entry never removes what lies at its name: a folder there is the entry's, anything else
            // (a file of the game or the player) keeps the folder from being made.
            if (exists && S_ISDIR(status.st_mode)) {
                result.outcome = Inspection::Keep;
                return result;
            }
            if (exists || ::mkdirat(folder, name.constData(), 0777) != 0) {
                result.logLevel = Logging::Error;
                result.logText = exists ? QStringLiteral("Cannot create directory %1: a file has its name").arg(path)
                                        : QStringLiteral("Cannot create directory %1: %2")
                                              .arg(path, QString::fromLocal8Bit(strerror(errno)));
                return result;
            }
            result.outcome = Inspection::Keep;
            return result;
        }
        if (entry.isUserConfig && exists && S_ISREG(status.st_mode)) {
            result.outcome = Inspection::Keep;
            result.logLevel = Logging::Info;
            result.logText
                = QStringLiteral("Skipping creating file %1 - already exists and entry is 'UserConfig'").arg(path);
            return result;
        }
        if (exists && S_ISDIR(status.st_mode) && ahead) {
            result.outcome = Inspection::Later;
            return result;
        }
        if (exists && S_ISDIR(status.st_mode)) {
            FileUtils::removeRecursively(path);
            exists = false;
        }
        const bool isFile = exists && S_ISREG(status.st_mode);
        if (isFile && keep && keep(path)) {
            result.outcome = Inspection::Keep;
            return result;
        }
        // A file whose size already differs is never hashed.
        if (isFile && status.st_size == entry.size) {
            result.fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (result.fd >= 0) {
                result.outcome = Inspection::Check;
                return result;
            }
        }
        result.outcome = Inspection::Fetch;
        return result;
    }));
}

void CreateFileAction::onInspected()
{
    const Inspection result = m_inspection.result();
    if (!result.logText.isEmpty())
        LOG_AT(result.logLevel, "%1", result.logText);
    m_folder = result.folder;
    switch (result.outcome) {
    case Inspection::Keep:
        if (m_ahead) {
            awaitTurn([this] { finish(true); });
            return;
        }
        // Also while paused: the action is over, and the executor stays paused.
        finish(true);
        return;
    case Inspection::Failed:
        if (m_ahead) {
            // What an earlier action of the run does may change this; the turn looks again.
            forgetAhead();
            return;
        }
        finish(false);
        return;
    case Inspection::Later:
        forgetAhead();
        return;
    case Inspection::Check:
        checkExistingFile(result.fd);
        return;
    case Inspection::Fetch:
        m_phase = Phase::ReadyToFetch;
        if (!m_paused)
            startDownload();
        return;
    }
}

void CreateFileAction::checkExistingFile(int fd)
{
    m_phase = Phase::CheckingExisting;
    m_verifier = new FileChecksumVerifier(this);
    m_verifier->setDescriptor(fd);
    m_verifier->setExpectedSize(patchEntry().size);
    // Compared as written: a manifest's upper-case checksum never matches.
    m_verifier->setExpectedChecksum(patchEntry().sha1);
    connect(m_verifier, &FileChecksumVerifier::verificationCompleted, this, [this] {
        const auto keep = [this] {
            // A download that an earlier run left unfinished is not needed any more. Removing the name never
            // follows what lies there.
            if (isResumable())
                ::unlinkat(m_folder.descriptor(), AtomicFile::partialName(m_folder.name).constData(), 0);
            finish(true);
        };
        if (m_ahead)
            awaitTurn(keep);
        else
            keep();
    });
    connect(m_verifier, &FileChecksumVerifier::verificationFailed, this, &CreateFileAction::onExistingFileDiffers);
    if (!m_paused)
        m_verifier->start();
}

void CreateFileAction::onExistingFileDiffers()
{
    m_verifier->deleteLater();
    m_verifier = nullptr;
    m_phase = Phase::ReadyToFetch;
    // A result that arrives during a pause starts nothing; the resume does.
    if (!m_paused)
        startDownload();
}

void CreateFileAction::startDownload()
{
    const PatchEntry entry = patchEntry();
    const QUrl url = downloadUrl(entry.url, m_urlIsTrusted);
    const bool resumable = isResumable();
    m_pendingFile = url.isValid() ? createPendingFile(m_folder, m_folder.name, nullptr, resumable) : nullptr;
    if (m_pendingFile && !m_pendingFile->isNew() && entry.size >= 0 && m_pendingFile->size() > entry.size) {
        LOG_INFO("The partial download of %1 is larger than the file; starting over", m_folder.path);
        m_pendingFile->discard();
        delete m_pendingFile;
        m_pendingFile = createPendingFile(m_folder, m_folder.name, nullptr, resumable);
    }
    if (!m_pendingFile) {
        finish(false);
        return;
    }
    const qint64 held = resumable ? m_pendingFile->size() : 0;
    m_resumed = held > 0;
    if (held > 0)
        LOG_INFO("Resuming the download of %1 from byte %2", m_folder.path, held);
    m_phase = Phase::Downloading;
    createDownload(url, m_pendingFile, held > 0);
    if (entry.size > 0)
        download()->setExpectedSize(entry.size);
    else if (m_maximumSize > 0)
        download()->setMaximumSize(m_maximumSize);
    connect(download(), &Download::completed, this, &CreateFileAction::onDownloadCompleted);
    connect(download(),
        &Download::failed,
        this,
        [this](Download::Error clientCode, QNetworkReply::NetworkError networkCode, const QString& message) {
            onDownloadFailed(int(clientCode), networkCode, message);
        });
    connect(download(), &Download::downloadProgress, this, &Action::progress);
    emit readyToStart();
    if (!m_paused)
        download()->start();
}

void CreateFileAction::onDownloadCompleted()
{
    if (m_phase != Phase::Downloading)
        return;
    const PatchEntry entry = patchEntry();
    // The client icon comes with neither size nor checksum; every manifest entry has both.
    if (entry.sha1.isEmpty() && entry.size <= 0) {
        onDownloadChecked();
        return;
    }
    // A download written whole from its first byte was hashed as it arrived; anything else (a file that went on
    // from an earlier run's bytes, or one that does not match) is read once more by the verifier.
    const QByteArray written = m_pendingFile->writtenSha1();
    if (!written.isEmpty() && entry.size >= 0 && m_pendingFile->size() == entry.size
        && QString::fromLatin1(written).compare(entry.sha1, Qt::CaseInsensitive) == 0) {
        onDownloadChecked();
        return;
    }
    m_phase = Phase::CheckingDownload;
    m_verifier = new FileChecksumVerifier(this);
    m_verifier->setDescriptor(::fcntl(m_pendingFile->descriptor(), F_DUPFD_CLOEXEC, 0));
    m_verifier->setExpectedSize(entry.size);
    m_verifier->setExpectedChecksum(entry.sha1);
    // The check of what arrived is one of content: a manifest that writes its checksum in capitals means the
    // same file.
    m_verifier->setIgnoresLetterCase(true);
    connect(m_verifier, &FileChecksumVerifier::verificationCompleted, this, &CreateFileAction::onDownloadChecked);
    connect(m_verifier, &FileChecksumVerifier::verificationFailed, this, &CreateFileAction::onDownloadWrong);
    if (!m_paused)
        m_verifier->start();
}

void CreateFileAction::onDownloadChecked()
{
    if (m_ahead) {
        // The sync is most of the cost of putting a file in place; done now, the turn only renames.
        m_phase = Phase::SyncingAhead;
        PendingFile* file = m_pendingFile;
        m_syncing.setFuture(QtConcurrent::run([file] { ::fdatasync(file->descriptor()); }));
        return;
    }
    place();
}

void CreateFileAction::onSyncedAhead()
{
    if (m_phase != Phase::SyncingAhead)
        return;
    if (m_ahead)
        awaitTurn([this] { place(); });
    else
        place();
}

void CreateFileAction::place()
{
    m_phase = Phase::Placing;
    PendingFile* file = m_pendingFile;
    // Syncing a large file takes a while: off the main thread.
    m_placing.setFuture(QtConcurrent::run([file] {
        return file->makeExecutableIfProgram() && file->commit() ? QString() : QString::fromLocal8Bit(strerror(errno));
    }));
}

void CreateFileAction::onPlaced()
{
    const QString error = m_placing.result();
    if (!error.isEmpty()) {
        raiseFailure(QStringLiteral("CreateFileAction could not put %1 in place: %2").arg(m_folder.path, error));
        finish(false);
        return;
    }
    setPlacedFile(m_folder.path);
    onFileDownloaded(m_folder.path);
    finish(true);
}

bool CreateFileAction::isResumable() const
{
    // Only what can be checked in the end is worth keeping across runs: a file with its SHA-1, whose size is
    // either given or not known at all (a negative size; the SHA-1 alone decides then).
    return patchEntry().size != 0 && !patchEntry().sha1.isEmpty();
}

void CreateFileAction::onDownloadWrong(const QString& error)
{
    m_verifier->deleteLater();
    m_verifier = nullptr;
    if (isResumable())
        m_pendingFile->discard();
    if (m_ahead) {
        // The turn fetches it once more, from the first byte, and reports what it meets.
        forgetAhead();
        return;
    }
    // Only a download that went on from an earlier run's bytes may be wrong for their sake; it is fetched once
    // more from the first byte. One that was whole from this server is not asked for again.
    if (m_resumed && !m_startedOver) {
        LOG_WARN("The download of %1 does not match its entry (%2); downloading it again", m_folder.path, error);
        m_startedOver = true;
        m_phase = Phase::ReadyToFetch;
        if (!m_paused)
            startDownload();
        return;
    }
    raiseFailure(
        QStringLiteral("CreateFileAction failed: the downloaded file does not match its entry: %1").arg(error));
    finish(false);
}

void CreateFileAction::onDownloadFailed(int clientCode, QNetworkReply::NetworkError networkCode, const QString& message)
{
    // What arrived stays for the next run to go on with; nothing is nothing to keep.
    if (isResumable() && m_pendingFile->size() == 0)
        m_pendingFile->discard();
    if (m_ahead) {
        // The turn goes on from what arrived, and reports the failure if it meets it again.
        forgetAhead();
        return;
    }
    raiseFailure(QStringLiteral("CreateFileAction failed: %1 (clientCode: %2, networkCode: %3)")
                     .arg(message)
                     .arg(clientCode)
                     .arg(int(networkCode)));
    finish(false);
}

void CreateFileAction::finish(bool succeeded)
{
    m_phase = Phase::Done;
    if (succeeded)
        emit completed();
    else
        emit failed();
}

}
