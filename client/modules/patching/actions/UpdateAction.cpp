#include "client/modules/patching/actions/UpdateAction.h"

#include "client/modules/patching/actions/CreateFileAction.h"
#include "client/modules/patching/actions/DeltaProcess.h"
#include "client/modules/patching/actions/FileChecksumVerifier.h"
#include "client/modules/patching/actions/FileSystemPool.h"
#include "shared/exceptions/Exception.h"
#include "shared/network/Download.h"
#include "shared/platform/PendingFile.h"
#include "shared/platform/ProcessTable.h"
#include "shared/utils/HashGenerator.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Modules::Patching {

const QString UpdateAction::workFolderName = QStringLiteral("DCB829B853EA18E5771308AC1C7DB709");
const QString UpdateAction::workFileSuffix = QStringLiteral(".zkpatch");
const QString UpdateAction::defaultDeltaProgram = QStringLiteral("/usr/bin/xdelta3");

namespace {

// What the delta program wrote to its error channel that goes to the log at most.
constexpr int maximumProcessOutput = 4096;

// The SHA-1 of an open file as lower-case text; a null string when it cannot be read.
QString sha1Of(int fd)
{
    try {
        return QString::fromLatin1(
            HashGenerator::getFileHash(QFile::decodeName(ProcessTable::descriptorPath(fd)), QCryptographicHash::Sha1));
    } catch (const Exception&) {
        return QString();
    }
}

// A checksum is the file's content whatever the letter case of its text.
bool isResultSha1(const QString& sha1, const PatchEntry& entry)
{
    return !sha1.isNull() && sha1.compare(entry.resultSha1, Qt::CaseInsensitive) == 0;
}

qint64 sizeOf(int fd)
{
    struct stat status = {};
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

}

UpdateAction::UpdateAction(QObject* parent)
    : NetworkAction(parent)
    , m_deltaProgram(defaultDeltaProgram)
{
    connect(&m_settling, &QFutureWatcher<Settlement>::finished, this, &UpdateAction::onSettled);
}

UpdateAction::~UpdateAction()
{
    if (m_process) {
        // The program must not go on writing into a file that vanishes with the action.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished();
    }
    m_inspection.waitForFinished();
    m_settling.waitForFinished();
    // A look that is over may not have been delivered yet; its future knows.
    if (m_phase == Phase::Inspecting && m_inspection.isFinished() && m_inspection.resultCount() > 0
        && m_inspection.result().fd >= 0)
        ::close(m_inspection.result().fd);
    if (m_sourceFd >= 0)
        ::close(m_sourceFd);
}

void UpdateAction::setDeltaProgram(const QString& program)
{
    m_deltaProgram = program;
}

void UpdateAction::setDeltaTimeout(int milliseconds)
{
    m_deltaTimeout = milliseconds;
}

bool UpdateAction::canPauseImmediately() const
{
    return m_process == nullptr;
}

qint64 UpdateAction::totalBytes() const
{
    return patchEntry().size;
}

QString UpdateAction::targetFilePath() const
{
    return baseDirectory().absoluteFilePath(patchEntry().filename);
}

QString UpdateAction::createWorkFileName()
{
    // "{xxxxxxxx-...}": the six characters after the brace.
    return QUuid::createUuid().toString().mid(1, 6) + workFileSuffix;
}

void UpdateAction::execute()
{
    m_paused = false;
    if (m_ahead) {
        m_ahead = false;
        // The turn takes its own look, with the work folder.
        if (m_fetch == Fetch::OpeningFolder)
            m_fetch = Fetch::None;
        // What arrived ahead of the turn counts for the run's progress from now on.
        if (m_patchFile && m_patchFile->isValid())
            emit progress(m_patchFile->size(), patchEntry().size);
    }
    // A fetch begun ahead goes on while the turn looks at the target.
    if (m_fetch == Fetch::Running)
        resumePatchDownload();
    switch (m_phase) {
    case Phase::Idle:
        inspect(false);
        return;
    case Phase::CheckingTarget:
        m_verifier->start();
        return;
    case Phase::AwaitingDelta:
        useDelta();
        return;
    case Phase::DownloadingCompleteFile:
        if (m_completeFileAction->isPaused())
            m_completeFileAction->execute();
        return;
    case Phase::Inspecting:
    case Phase::Applying:
    case Phase::Settling:
    case Phase::Done:
        return;
    }
}

void UpdateAction::pause()
{
    m_paused = true;
    if (m_fetch == Fetch::Running)
        download()->pause();
    switch (m_phase) {
    case Phase::CheckingTarget:
        m_verifier->cancel();
        return;
    case Phase::DownloadingCompleteFile:
        if (m_completeFileAction->canPauseImmediately())
            m_completeFileAction->pause();
        return;
    default:
        return;
    }
}

UpdateAction::Inspection UpdateAction::look(const QString& root, const PatchEntry& entry, bool ahead)
{
    Inspection result;
    result.ahead = ahead;
    QString refusal;
    bool atLink = false;
    if (ConfinedPath::resolve(root, entry.filename, &refusal, &atLink).isEmpty()) {
        result.logText = QStringLiteral("Refusing patch entry %1 below %2: %3").arg(entry.filename, root, refusal);
        // The target as a link of the player's leads to it: already updated, it needs nothing written through the
        // link. Ahead, the turn looks again.
        if (atLink && !ahead) {
            const int fd = ConfinedPath::openForReading(root, entry.filename);
            struct stat status = {};
            if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == entry.resultSize) {
                result.fd = fd;
                result.throughLink = true;
                result.outcome = Inspection::Check;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        return result;
    }
    // Without its folder the target is missing too.
    result.folder = ConfinedPath::openParentFolder(root, entry.filename, false);
    const int folder = result.folder.descriptor();
    struct stat status = {};
    const bool exists
        = folder >= 0 && ::fstatat(folder, result.folder.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(status.st_mode)) {
        result.logText = QStringLiteral("Refusing patch entry %1 below %2: \"%3\" is a symbolic link")
                             .arg(entry.filename, root, QFile::decodeName(result.folder.name));
        return result;
    }
    if (!exists || !S_ISREG(status.st_mode)) {
        result.outcome = Inspection::Missing;
        return result;
    }
    result.workFolder = ConfinedPath::openParentFolder(
        root, UpdateAction::workFolderName + QLatin1Char('/') + UpdateAction::createWorkFileName(), true, &refusal);
    if (result.workFolder.descriptor() < 0) {
        result.logText = QStringLiteral("Cannot use the delta work folder below %1: %2").arg(root, refusal);
        return result;
    }
    // Ahead, only the delta is fetched: whether the target needs it is for the turn to find out.
    if (!ahead && status.st_size == entry.resultSize) {
        result.fd = ::openat(folder, result.folder.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (result.fd >= 0) {
            result.outcome = Inspection::Check;
            return result;
        }
    }
    result.outcome = Inspection::Download;
    return result;
}

void UpdateAction::inspect(bool ahead)
{
    if (ahead)
        m_fetch = Fetch::OpeningFolder;
    else
        m_phase = Phase::Inspecting;
    const QString root = baseDirectory().absolutePath();
    const PatchEntry entry = patchEntry();
    // Every look that may still deliver to the action is one its destructor waits for (the turn's look may
    // follow one ahead that is still under way).
    m_inspection.waitForFinished();
    const quint64 ticket = ++m_inspectionTicket;
    m_inspection = runAndDeliver(
        QThreadPool::globalInstance(),
        this,
        [root, entry, ahead] { return look(root, entry, ahead); },
        [this, ticket](const Inspection& result) { onInspected(result, ticket); });
}

void UpdateAction::onInspected(const Inspection& result, quint64 ticket)
{
    if (ticket != m_inspectionTicket) {
        // A look let go of: nothing takes what it opened.
        if (result.fd >= 0)
            ::close(result.fd);
        return;
    }
    if (result.ahead) {
        if (!m_ahead || m_fetch != Fetch::OpeningFolder)
            return;
        // Many actions may wait for their turn with their deltas: none holds more folders open than it needs.
        m_inspection = QFuture<Inspection>();
        if (result.outcome != Inspection::Download) {
            // A target that is missing or refused needs no delta, or the turn reports why.
            m_fetch = Fetch::Failed;
            emit prepared();
            return;
        }
        m_workFolder = result.workFolder;
        m_fetch = Fetch::Ready;
        if (!m_paused)
            startPatchDownload();
        return;
    }
    if (m_phase != Phase::Inspecting)
        return;
    m_folder = result.folder;
    m_workFolder = result.workFolder;
    switch (result.outcome) {
    case Inspection::Failed:
        raiseFailure(result.logText);
        finish(false);
        return;
    case Inspection::Missing:
        downloadCompleteFile(targetMissingCode);
        return;
    case Inspection::Check:
        if (result.throughLink)
            m_linkRefusal = result.logText;
        m_phase = Phase::CheckingTarget;
        m_verifier = new FileChecksumVerifier(this);
        m_verifier->setDescriptor(result.fd);
        m_verifier->setExpectedSize(patchEntry().resultSize);
        m_verifier->setExpectedChecksum(patchEntry().resultSha1);
        connect(m_verifier, &FileChecksumVerifier::verificationCompleted, this, [this] { finish(true); });
        connect(m_verifier, &FileChecksumVerifier::verificationFailed, this, &UpdateAction::onTargetDiffers);
        if (!m_paused)
            m_verifier->start();
        return;
    case Inspection::Download:
        useDelta();
        return;
    }
}

void UpdateAction::onTargetDiffers()
{
    m_verifier->deleteLater();
    m_verifier = nullptr;
    if (!m_linkRefusal.isEmpty()) {
        raiseFailure(m_linkRefusal);
        finish(false);
        return;
    }
    useDelta();
}

void UpdateAction::useDelta()
{
    m_phase = Phase::AwaitingDelta;
    // A result that arrives during a pause starts nothing; the resume does.
    if (m_paused)
        return;
    switch (m_fetch) {
    case Fetch::Fetched:
        applyDelta();
        return;
    case Fetch::Running:
        // Its end goes on from here.
        return;
    case Fetch::None:
    case Fetch::OpeningFolder:
    case Fetch::Ready:
    case Fetch::Failed:
        startPatchDownload();
        return;
    }
}

void UpdateAction::startPatchDownload()
{
    // Ahead of the turn, a refusal or a file that cannot be made is left to the turn, which meets it again and
    // reports it.
    const bool report = !m_ahead;
    if (report)
        LOG_INFO("Patching file %1", patchEntry().filename);
    const QUrl url = downloadUrl(patchEntry().url, false, report);
    m_patchFile = url.isValid()
        ? createPendingFile(m_workFolder, QFile::encodeName(createWorkFileName()), nullptr, false, report)
        : nullptr;
    if (!m_patchFile) {
        m_fetch = Fetch::Failed;
        if (report)
            finish(false);
        else
            emit prepared();
        return;
    }
    m_fetch = Fetch::Running;
    m_fetchBeganAhead = m_ahead;
    // The delta's file holds its folder; the turn opens the work folder again, should it fetch once more.
    if (m_ahead)
        m_workFolder.fd.reset();
    createDownload(url, m_patchFile);
    if (patchEntry().size > 0)
        download()->setExpectedSize(patchEntry().size);
    connect(download(), &Download::completed, this, &UpdateAction::onPatchDownloadCompleted);
    connect(download(),
        &Download::failed,
        this,
        [this](Download::Error clientCode, QNetworkReply::NetworkError networkCode, const QString& message) {
            onPatchDownloadFailed(int(clientCode), networkCode, message);
        });
    connect(download(), &Download::downloadProgress, this, &Action::progress);
    emit readyToStart();
    if (!m_paused)
        download()->start();
}

void UpdateAction::resumePatchDownload()
{
    const Download::State state = download()->state();
    if (!m_paused && (state == Download::IDLE || state == Download::PAUSED)) {
        if (!m_ahead)
            LOG_INFO("Resuming patching file %1", patchEntry().filename);
        download()->start();
    }
}

void UpdateAction::onPatchDownloadCompleted()
{
    if (m_fetch != Fetch::Running)
        return;
    m_fetch = Fetch::Fetched;
    if (m_ahead)
        emit prepared();
    else if (m_phase == Phase::AwaitingDelta)
        applyDelta();
}

void UpdateAction::onPatchDownloadFailed(
    int clientCode, QNetworkReply::NetworkError networkCode, const QString& message)
{
    if (m_fetch != Fetch::Running)
        return;
    setFailureReason(clientCode == Download::NETWORK_ERROR && Download::isUnreachable(networkCode)
            ? FailureReason::ServerUnreachable
            : FailureReason::None);
    const QString failure
        = QStringLiteral("UpdateAction failed to fetch the delta: %1 (clientCode: %2, networkCode: %3)")
              .arg(message)
              .arg(clientCode)
              .arg(int(networkCode));
    if (!m_fetchBeganAhead) {
        raiseFailure(failure);
        finish(false);
        return;
    }
    // The download owns the delta's file, and a new fetch comes with a new file.
    m_patchFile = nullptr;
    m_fetch = Fetch::Failed;
    LOG_WARN("%1 (ahead of its turn; the turn fetches it once more)", failure);
    if (m_ahead)
        emit prepared();
    else if (m_phase == Phase::AwaitingDelta)
        useDelta();
}

void UpdateAction::dropDelta()
{
    if (m_fetch == Fetch::Running)
        download()->pause();
    // The download owns the delta's file; it stays for the response headers the run reads after the action's end.
    if (download())
        download()->setTarget(nullptr);
    m_patchFile = nullptr;
    m_fetch = Fetch::None;
}

void UpdateAction::applyDelta()
{
    m_phase = Phase::Applying;
    m_sourceFd = ::openat(m_folder.descriptor(), m_folder.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_sourceFd < 0) {
        // The file went away while its delta came: the complete file takes its place.
        downloadCompleteFile(targetMissingCode);
        return;
    }
    m_output = createPendingFile(m_folder, m_folder.name, this);
    if (!m_output) {
        finish(false);
        return;
    }
    const QStringList arguments { QStringLiteral("-f"),
        QStringLiteral("-d"),
        QStringLiteral("-s"),
        DeltaProcess::descriptorName(m_sourceFd),
        DeltaProcess::descriptorName(m_patchFile->descriptor()),
        DeltaProcess::descriptorName(m_output->descriptor()) };
    m_process = new DeltaProcess(this);
    m_process->setInheritedDescriptors({ m_sourceFd, m_patchFile->descriptor(), m_output->descriptor() });
    m_process->setWorkingDirectory(QCoreApplication::applicationDirPath());
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        m_processOutput = (m_processOutput + m_process->readAllStandardOutput()).right(maximumProcessOutput);
    });
    connect(m_process,
        QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
        this,
        &UpdateAction::onPatchProcessFinished);
    connect(m_process, &QProcess::errorOccurred, this, &UpdateAction::onPatchProcessError);
    m_processTimer = new QTimer(this);
    m_processTimer->setSingleShot(true);
    connect(m_processTimer, &QTimer::timeout, this, &UpdateAction::onPatchProcessTimedOut);
    m_processTimer->start(m_deltaTimeout);
    m_process->start(m_deltaProgram, arguments, QIODevice::ReadWrite);
}

void UpdateAction::onPatchProcessError(QProcess::ProcessError error)
{
    // Only a failed start ends the action here; every other error is followed by finished().
    if (error != QProcess::FailedToStart || m_phase != Phase::Applying)
        return;
    m_processTimer->stop();
    LOG_ERROR("Could not start xdelta with command: xdelta3 -f -d -s %1 %2 %3",
        targetFilePath(),
        QFile::decodeName(m_patchFile->name()),
        m_folder.path);
    raiseFailure(QStringLiteral("Could not start %1: %2").arg(m_deltaProgram, m_process->errorString()));
    finish(false);
}

void UpdateAction::onPatchProcessTimedOut()
{
    LOG_ERROR("xdelta took longer than %1 ms for %2; stopping it", m_deltaTimeout, patchEntry().filename);
    m_timedOut = true;
    m_process->kill();
}

void UpdateAction::onPatchProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_phase != Phase::Applying)
        return;
    m_processTimer->stop();
    m_processOutput += m_process->readAllStandardOutput();
    ::close(m_sourceFd);
    m_sourceFd = -1;
    // The delta has served; its space is given back now rather than with the action.
    (void)!::ftruncate(m_patchFile->descriptor(), 0);
    int code = exitCode;
    if (exitStatus == QProcess::CrashExit)
        code = m_timedOut ? timedOutCode : crashedCode;
    if (code != 0)
        LOG_WARN("xdelta failed on %1 with %2: %3",
            patchEntry().filename,
            code,
            QString::fromLocal8Bit(m_processOutput.right(maximumProcessOutput)).trimmed());
    settle(code);
}

void UpdateAction::settle(int code)
{
    m_phase = Phase::Settling;
    const PatchEntry entry = patchEntry();
    const ConfinedPath::Folder folder = m_folder;
    PendingFile* output = m_output;
    // Hashing and syncing take a while: off the main thread, with the files it was given.
    m_settling.setFuture(QtConcurrent::run(fileSystemPool(), [code, entry, folder, output] {
        Settlement settlement;
        settlement.code = code;
        if (code == 0) {
            const qint64 size = sizeOf(output->descriptor());
            const QString sha1 = sha1Of(output->descriptor());
            if (size == entry.resultSize && isResultSha1(sha1, entry)) {
                if (output->commit()) {
                    settlement.outcome = Settlement::Replaced;
                    return settlement;
                }
                settlement.outcome = Settlement::NotReplaced;
                settlement.detail = QString::fromLocal8Bit(strerror(errno));
                return settlement;
            }
            settlement.code = wrongResultCode;
            settlement.detail = QStringLiteral("the result has %1 bytes and SHA-1 %2").arg(size).arg(sha1);
        }
        const int target = ::openat(folder.descriptor(), folder.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (target >= 0) {
            const QString sha1 = sha1Of(target);
            ::close(target);
            if (entry.isUserConfig)
                settlement.outcome = Settlement::KeptUserConfig;
            else if (isResultSha1(sha1, entry))
                settlement.outcome = Settlement::AlreadyUpdated;
        }
        return settlement;
    }));
}

void UpdateAction::onSettled()
{
    const Settlement settlement = m_settling.result();
    switch (settlement.outcome) {
    case Settlement::Replaced:
        setPlacedFile(m_folder.path);
        finish(true);
        return;
    case Settlement::KeptUserConfig:
        LOG_INFO("Skipping update of %1 since it is userconfig and has been modified", patchEntry().filename);
        finish(true);
        return;
    case Settlement::AlreadyUpdated:
        LOG_INFO("Ignoring XDelta error as sha1 of file %1 matches the one of the patch entry", m_folder.path);
        finish(true);
        return;
    case Settlement::NotReplaced:
        raiseFailure(
            QStringLiteral("UpdateAction could not put %1 in place: %2").arg(m_folder.path, settlement.detail));
        finish(false);
        return;
    case Settlement::NeedsCompleteFile:
        if (settlement.code == wrongResultCode)
            LOG_WARN("xdelta did not produce %1: %2", patchEntry().filename, settlement.detail);
        downloadCompleteFile(settlement.code);
        return;
    }
}

void UpdateAction::downloadCompleteFile(int xdeltaExitCode)
{
    // The delta is of no use to the complete file, nor is a fetch of it still under way.
    dropDelta();
    const PatchEntry own = patchEntry();
    if (own.resultUrl.isEmpty()) {
        LOG_ERROR("No complete file to fall back to for %1 (code %2)", own.filename, xdeltaExitCode);
        finish(false);
        return;
    }
    PatchEntry entry;
    entry.filename = own.filename;
    entry.sha1 = own.resultSha1;
    entry.size = own.resultSize;
    entry.url = QUrl(own.resultUrl);
    entry.operation = own.isDirectory ? PatchEntry::CreateDirectory : PatchEntry::CreateFile;
    entry.isInstallationScript = own.isInstallationScript;
    entry.isDirectory = own.isDirectory;
    entry.isUserConfig = own.isUserConfig;

    m_phase = Phase::DownloadingCompleteFile;
    m_completeFileAction = new CreateFileAction(this);
    m_completeFileAction->setBaseDirectory(baseDirectory());
    m_completeFileAction->setPatchEntry(entry);
    m_completeFileAction->setContext(context());
    const QString ownJson = own.toJson();
    connect(
        m_completeFileAction,
        &Action::completed,
        this,
        [this, xdeltaExitCode, ownJson] {
            setPlacedFile(m_completeFileAction->placedFile());
            emit xdeltaFailed(xdeltaExitCode, ownJson);
            finish(true);
        },
        Qt::QueuedConnection);
    // The complete file fills the delta's share of the run's progress; without a size it adds nothing until it
    // is done.
    const double ratio = own.resultSize > 0 ? double(own.size) / double(own.resultSize) : 0.0;
    connect(m_completeFileAction, &Action::progress, this, [this, ratio](qlonglong current, qlonglong total) {
        emit progress(qlonglong(double(current) * ratio), qlonglong(double(total) * ratio));
    });
    connect(m_completeFileAction, &Action::failed, this, [this] {
        setFailureReason(m_completeFileAction->failureReason());
        finish(false);
    });
    connect(m_completeFileAction, &ThrowingObject::exception, this, [this] {
        if (const Exception* error = m_completeFileAction->lastException())
            guarded([error] { error->raise(); });
    });
    m_completeFileAction->execute();
    if (m_paused)
        m_completeFileAction->pause();
}

bool UpdateAction::canPrepareAhead() const
{
    return true;
}

void UpdateAction::prepareAhead()
{
    if (m_phase != Phase::Idle)
        return;
    m_ahead = true;
    m_paused = false;
    switch (m_fetch) {
    case Fetch::None:
        inspect(true);
        return;
    case Fetch::Ready:
        startPatchDownload();
        return;
    case Fetch::Running:
        resumePatchDownload();
        return;
    case Fetch::OpeningFolder:
        // The look's result starts the fetch.
        return;
    case Fetch::Fetched:
    case Fetch::Failed:
        emit prepared();
        return;
    }
}

void UpdateAction::waitForPlacing()
{
    m_settling.waitForFinished();
    if (m_completeFileAction)
        m_completeFileAction->waitForPlacing();
}

qint64 UpdateAction::diskSpaceNeeded(qint64 allocationUnit) const
{
    if (m_phase == Phase::Done)
        return 0;
    // The rest of the delta and the new file beside the old one.
    const qint64 held = bytesOnDisk(m_patchFile);
    return qMax<qint64>(0, inWholeUnits(patchEntry().size, allocationUnit) - inWholeUnits(held, allocationUnit))
        + inWholeUnits(patchEntry().resultSize, allocationUnit);
}

void UpdateAction::finish(bool succeeded)
{
    if (m_phase == Phase::Done)
        return;
    m_phase = Phase::Done;
    release();
    if (succeeded)
        emit completed();
    else
        emit failed();
}

void UpdateAction::release()
{
    if (m_sourceFd >= 0)
        ::close(m_sourceFd);
    m_sourceFd = -1;
    dropDelta();
    delete m_output;
    m_output = nullptr;
    if (m_process) {
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_folder.fd.reset();
    m_workFolder.fd.reset();
    // The look's result holds the folders open too; one still under way is waited for when the action goes.
    if (m_inspection.isFinished())
        m_inspection = QFuture<Inspection>();
    ++m_inspectionTicket;
}

}

#include "moc_UpdateAction.cpp"
