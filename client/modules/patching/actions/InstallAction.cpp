/*
 * Runs an installer from the game folder through the launcher service and turns its end into the
 * action's result. For an elevated start a signature is fetched first; then a pool thread copies
 * and hashes the installer, the checksum is compared, and the copy is started instead of the
 * original. The action ends when the service reports the end of the process tree, or when the tree
 * watch finds it gone. Members carry the state from one step to the next, so the steps must run in
 * this order, and the copy is removed on failure as well as on success.
 */
#include "client/modules/patching/actions/InstallAction.h"

#include "client/modules/ipc/clientService/ElevationRefused.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/ipc/clientService/ProcessNotificationService.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/network/SignatureDownload.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/utils/HashGenerator.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Modules::Patching {

namespace {

// Read and run by its owner alone: the installer lies in the owner's private folder.
constexpr mode_t installerMode = S_IRUSR | S_IXUSR;
// The copy lies beside its source: "setup" is copied to "setup.run".
const QByteArray copySuffix(".run");
constexpr size_t copyBlockBytes = 256 * 1024;

// The default argument is evaluated at the call, so call this before anything else can overwrite
// errno.
QString systemError(int error = errno)
{
    return QString::fromLocal8Bit(strerror(error));
}

// Goes through the decoded name because the signature's path is worked out on a QString, then back
// to bytes for the calls that take a folder descriptor.
QByteArray signatureName(const QByteArray& name)
{
    return QFile::encodeName(SignatureCheck::signatureFilePath(QFile::decodeName(name)));
}

// Copies the open installer into a new file of the folder and hashes exactly what it wrote. Closes the source.
QString copyAndHash(int source, int folder, const QByteArray& name, QString* error)
{
    // With O_EXCL a file or link already at this name makes the copy fail instead of being written
    // to. The owner may write only until the mode is changed below.
    const int target
        = openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (target < 0) {
        *error = QStringLiteral("Could not create a copy to run: %1").arg(systemError());
        ::close(source);
        return QString();
    }
    HashGenerator::Digest digest(QCryptographicHash::Sha1);
    std::vector<char> block(copyBlockBytes);
    bool failed = false;
    while (!failed) {
        const ssize_t count = ::read(source, block.data(), block.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            *error = QStringLiteral("Could not read the installer: %1").arg(systemError());
            failed = true;
            break;
        }
        if (count == 0)
            break;
        // The digest takes the same buffer that is written out, so it describes the copy's content
        // even if the source changes during the read.
        digest.addData(block.data(), count);
        // A write may take less than it was given. Of 262144 bytes read, a first step of 200000
        // leaves 62144, which the next pass writes from position 200000.
        for (ssize_t written = 0; written < count && !failed;) {
            const ssize_t step = ::write(target, block.data() + written, size_t(count - written));
            if (step < 0 && errno == EINTR)
                continue;
            // Zero counts as a failure too, since a write that makes no progress would repeat
            // without end.
            if (step <= 0) {
                *error = QStringLiteral("Could not write the copy to run: %1").arg(systemError());
                failed = true;
            } else {
                written += step;
            }
        }
    }
    ::close(source);
    if (!failed && ::fchmod(target, installerMode) != 0) {
        *error = QStringLiteral("Could not make the copy to run executable: %1").arg(systemError());
        failed = true;
    }
    // No descriptor open for writing may be left when the program starts.
    if (::close(target) != 0 && !failed) {
        *error = QStringLiteral("Could not write the copy to run: %1").arg(systemError());
        failed = true;
    }
    // An empty result means failure, with the reason in error.
    return failed ? QString() : QString::fromLatin1(digest.hexResult());
}

}

InstallAction::InstallAction(QObject* parent)
    : PatchEntryAction(parent)
{
    connect(&m_copy, &QFutureWatcherBase::finished, this, &InstallAction::onCopied);
    connect(&m_treeWatch, &ProcessTreeWatch::treeGone, this, &InstallAction::onTreeGone);
}

InstallAction::~InstallAction()
{
    // Waits first, because work still running could create the copy after removeCopy() had looked
    // for it.
    m_copy.waitForFinished();
    stopListening();
    removeCopy();
}

bool InstallAction::canPauseImmediately() const
{
    return false;
}

QString InstallAction::changedPath() const
{
    return QString();
}

qint64 InstallAction::totalBytes() const
{
    return 0;
}

QString InstallAction::startParameters() const
{
    return m_startParameters;
}

void InstallAction::setStartParameters(const QString& parameters)
{
    m_startParameters = parameters;
}

bool InstallAction::requiresElevation() const
{
    return m_requiresElevation;
}

void InstallAction::setRequiresElevation(bool requiresElevation)
{
    m_requiresElevation = requiresElevation;
}

qint64 InstallAction::rootProcessId() const
{
    return m_rootProcessId;
}

void InstallAction::setTreeCheckInterval(std::chrono::milliseconds interval)
{
    m_treeWatch.setInterval(interval);
}

void InstallAction::execute()
{
    const PatchEntry entry = patchEntry();
    LOG_INFO("Installing file %1", entry.filename);
    // Clears what an earlier execution of this action left. It has to come before the signature is
    // fetched, since removeCopy() deletes the installer's signature as well.
    removeCopy();
    if (!m_requiresElevation) {
        copyInstaller();
        return;
    }
    // The service starts only a program that carries the publisher's signature beside it.
    if (entry.url.isEmpty()) {
        // Logged but not fatal here: the copy and its checksum test go on without a signature.
        LOG_ERROR("Installer %1 has no address its signature could be fetched from", entry.filename);
        copyInstaller();
        return;
    }
    auto* signature = new SignatureDownload(entry.url, baseDirectory().absoluteFilePath(entry.filename), nullptr, this);
    // The handler does not ask how the download ended; a signature that is not there shows up when
    // placeSignatureBesideCopy() cannot link it.
    connect(signature, &SignatureDownload::finished, this, [this, signature] {
        // Deferred, because the object is still emitting the signal that led here.
        signature->deleteLater();
        copyInstaller();
    });
    signature->start();
}

void InstallAction::copyInstaller()
{
    const PatchEntry entry = patchEntry();
    QString refusal;
    // Opening, copying, linking and removing name their files relative to this folder's
    // descriptor, so they stay in the folder opened here even if its path comes to lead elsewhere.
    m_folder = ConfinedPath::openParentFolder(baseDirectory().absolutePath(), entry.filename, false, &refusal);
    if (m_folder.descriptor() < 0) {
        fail(QStringLiteral("Not installing %1: %2").arg(entry.filename, refusal));
        return;
    }
    const int source = openat(m_folder.descriptor(), m_folder.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) {
        fail(QStringLiteral("Could not open installer %1: %2").arg(m_folder.path, systemError()));
        return;
    }
    // A name set here tells removeCopy() that there may be something to remove. The failures above
    // come before it, so fail() then deletes nothing.
    m_copyName = m_folder.name + copySuffix;
    const ConfinedPath::Folder folder = m_folder;
    const QByteArray name = m_copyName;
    // The source descriptor passes to the work, and copyAndHash() closes it whether or not the
    // copy succeeds. The other values are captured by value, so the pool thread does not read the
    // action's members.
    m_copy.setFuture(QtConcurrent::run([source, folder, name] {
        Copy copy;
        copy.sha1 = copyAndHash(source, folder.descriptor(), name, &copy.error);
        return copy;
    }));
}

void InstallAction::onCopied()
{
    const Copy copy = m_copy.result();
    if (!copy.error.isEmpty()) {
        fail(QStringLiteral("Not installing %1: %2").arg(m_folder.path, copy.error));
        return;
    }
    // As the download's own check: a list that writes its checksums in capitals means the same file.
    if (copy.sha1.compare(patchEntry().sha1, Qt::CaseInsensitive) != 0) {
        fail(QStringLiteral("Not installing %1: its checksum %2 is not the expected %3")
                 .arg(m_folder.path, copy.sha1, patchEntry().sha1));
        return;
    }
    // Opened anew for reading, as the copying closed its own descriptor. This one goes to
    // startInstaller(), which closes it.
    const int fd = openat(m_folder.descriptor(), m_copyName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened
    {
    };
    struct stat named
    {
    };
    // The name must still lead to the file just opened: if the descriptor gives inode 41 and the
    // name gives 42, the file was replaced in between. AT_SYMLINK_NOFOLLOW makes a link at that
    // name count as itself, so it does not match either.
    if (fd < 0 || fstat(fd, &opened) != 0
        || fstatat(m_folder.descriptor(), m_copyName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("Not installing %1: it is no longer the file that was checked").arg(m_folder.path));
        return;
    }
    // Done before the start, because the service looks for the signature beside the program it is
    // given.
    if (m_requiresElevation)
        placeSignatureBesideCopy();
    startInstaller(fd);
}

void InstallAction::placeSignatureBesideCopy()
{
    // A link, not a copy: the copy to run and the signature the installer came with stay one file each.
    const QByteArray signature = signatureName(m_folder.name);
    // A failed link is only logged, and the start is still attempted.
    if (::linkat(m_folder.descriptor(),
            signature.constData(),
            m_folder.descriptor(),
            signatureName(m_copyName).constData(),
            0)
        != 0)
        LOG_ERROR("Installer %1 has no signature of the publisher beside it: %2", m_folder.path, systemError());
}

void InstallAction::startInstaller(int fd)
{
    ProcessLaunchInfo launchInfo;
    launchInfo.executablePath = QFileInfo(m_folder.path).dir().filePath(QString::fromLocal8Bit(m_copyName));
    // The parameters are the installer's one argument, as the platform wrote them.
    launchInfo.arguments = QStringList { m_startParameters };
    launchInfo.workingDirectory = QDir(QFileInfo(m_folder.path).path());

    m_endsDuringStart.clear();
    // Until the start call returns, the process id is unknown, so an end reported meanwhile cannot
    // be matched. This flag makes onProcessTerminated() store such ends for the loop below.
    m_starting = true;
    // Reset so that the test after the call can tell a refusal noted in the handler from a start
    // that failed for another reason.
    setFailureReason(FailureReason::None);
    qint64 processId = 0;
    guarded([&] {
        try {
            auto* service = ModuleRegistry::instance()->getModule<IClientServiceModule>();
            // Listening before the start: the tree may end before the start call has returned.
            m_notifications = service->getProcessNotificationService();
            // The unique connection keeps a repeated execution from handling one end twice.
            connect(m_notifications,
                &ProcessNotificationService::processChainTerminated,
                this,
                &InstallAction::onProcessTerminated,
                Qt::UniqueConnection);
            // The copy lies where the user may change it: the service runs its own copy of it, checked against the
            // hash the platform gave.
            processId = m_requiresElevation ? service->startStagedElevatedProcess(launchInfo, patchEntry().sha1)
                                            : service->startProcess(launchInfo);
        } catch (const Exceptions::ElevationRefused&) {
            // The reason is noted before the exception goes on to guarded(), which records it.
            // processId then stays 0, and the branch below ends the action with this reason.
            setFailureReason(FailureReason::PrerequisiteRefused);
            throw;
        }
    });
    m_starting = false;
    // Held open until here so that the checked file cannot go away and another take its name and place.
    ::close(fd);
    if (processId <= 0) {
        if (failureReason() == FailureReason::None)
            setFailureReason(FailureReason::PrerequisiteNotStarted);
        const Exception* error = lastException();
        LOG_ERROR("Installer %1 was not started (%2): %3",
            patchEntry().filename,
            FailureReason::toString(failureReason()),
            error ? error->message() : QStringLiteral("the launcher service named no process"));
        stopListening();
        removeCopy();
        emit failed();
        return;
    }
    // Must be set before the stored ends are replayed, since onProcessTerminated() compares
    // against it.
    m_rootProcessId = processId;
    for (const auto& end : qAsConst(m_endsDuringStart)) {
        // If ends of processes 700 and 812 were stored and the call returned 812, the first is
        // passed over and the second is handled with its exit code. The tree watch is then not
        // started at all.
        if (end.first == processId) {
            onProcessTerminated(end.first, end.second);
            return;
        }
    }
    // Covers an end whose notification never arrives: the watch then leads to onTreeGone() instead
    // of leaving the action waiting.
    m_treeWatch.start(processId);
}

// Without an exit code success cannot be told from failure, so the action fails and records no
// installation.
void InstallAction::onTreeGone(const QString& answer)
{
    LOG_ERROR("The end of installer %1 (process %2) was never reported, and the launcher service knows no process "
              "of it (%3); its outcome is not known",
        patchEntry().filename,
        m_rootProcessId,
        answer);
    stopListening();
    removeCopy();
    failWith(FailureReason::PrerequisiteFailed);
}

void InstallAction::onProcessTerminated(qlonglong rootProcessId, int exitCode)
{
    if (m_starting) {
        m_endsDuringStart.append({ rootProcessId, exitCode });
        return;
    }
    // The service's signal is not specific to this action, so ends of other process trees are
    // ignored.
    if (m_rootProcessId == 0 || rootProcessId != m_rootProcessId)
        return;
    // Stops the watch and the notifications before anything is signalled, so that the same end
    // cannot be reported a second time by the other route.
    stopListening();
    removeCopy();
    if (exitCode != 0) {
        LOG_ERROR("Installer %1 ended with exit code %2", patchEntry().filename, exitCode);
        failWith(FailureReason::PrerequisiteFailed);
        return;
    }
    // Runs under guarded(), so an exception while recording does not keep the action from
    // completing.
    recordInstallation();
    emit completed();
}

void InstallAction::recordInstallation()
{
    guarded(
        [this] { ModuleRegistry::instance()->getModule<ISettingModule>()->addExternalGamePath(patchEntry().sha1); });
}

// Also called when nothing was started, from the destructor for one, hence the test of
// m_notifications.
void InstallAction::stopListening()
{
    m_treeWatch.stop();
    if (m_notifications)
        disconnect(m_notifications,
            &ProcessNotificationService::processChainTerminated,
            this,
            &InstallAction::onProcessTerminated);
}

// The way out for failures before the service is asked to start anything. Throwing inside
// guarded() records the message as the action's exception; control then comes back to set the
// reason and signal.
void InstallAction::fail(const QString& message)
{
    removeCopy();
    guarded([&] { throw Exceptions::InternalError(message, this, ZK_SITE); });
    failWith(FailureReason::PrerequisiteNotStarted);
}

void InstallAction::failWith(FailureReason::Reason reason)
{
    setFailureReason(reason);
    emit failed();
}

// May be called repeatedly: clearing the name at the end turns the next call into a no-op.
// Failures to remove are logged and change nothing in the action's result.
void InstallAction::removeCopy()
{
    if (m_copyName.isEmpty() || m_folder.descriptor() < 0)
        return;
    if (::unlinkat(m_folder.descriptor(), m_copyName.constData(), 0) != 0 && errno != ENOENT)
        LOG_WARN("Could not remove %1: %2", QString::fromLocal8Bit(m_copyName), systemError());
    // The signature fetched for this run goes with the copy; the installer itself is the removal action's.
    for (const QByteArray& signature : { signatureName(m_copyName), signatureName(m_folder.name) }) {
        // After placeSignatureBesideCopy() both names are links to one file, so both must be
        // unlinked for it to go. A missing name is normal, as when no signature was fetched.
        if (::unlinkat(m_folder.descriptor(), signature.constData(), 0) != 0 && errno != ENOENT)
            LOG_WARN("Could not remove %1: %2", QString::fromLocal8Bit(signature), systemError());
    }
    m_copyName.clear();
}

}

#include "moc_InstallAction.cpp"
