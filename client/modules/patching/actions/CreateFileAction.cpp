#include "client/modules/patching/actions/CreateFileAction.h"

#include "client/modules/patching/actions/FileChecksumVerifier.h"
#include "client/modules/patching/actions/FileSystemPool.h"
#include "client/modules/patching/actions/LaneFetch.h"
#include "shared/network/Download.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/PendingFile.h"

#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Modules::Patching {

namespace {

// Goes through everything below the open folder (at relative below the game folder), never following a link, and
// tells whether it is all folders and files the game lists; the first thing that is not in *foreign. Removing, it
// also removes those files and the folders that are then empty, and leaves anything else (which may have come
// since a check).
bool visitGameFiles(int fd, const QString& relative, const QSet<QString>& gameFiles, bool remove, QString* foreign)
{
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        *foreign = relative;
        return false;
    }
    // A copy of the descriptor shares its place in the listing with every other: from the start.
    ::rewinddir(dir);
    // Read whole before anything goes: removals change what the listing shows.
    QList<QByteArray> names;
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    const bool listed = errno == 0;
    ::closedir(dir);
    if (!listed) {
        *foreign = relative;
        return false;
    }
    bool only = true;
    for (const QByteArray& name : qAsConst(names)) {
        const QString path = relative + QLatin1Char('/') + QFile::decodeName(name);
        struct stat status = {};
        bool ours = ::fstatat(fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (ours && S_ISDIR(status.st_mode)) {
            const int sub = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ours = sub >= 0 && visitGameFiles(sub, path, gameFiles, remove, foreign);
            if (sub >= 0)
                ::close(sub);
            if (remove)
                ::unlinkat(fd, name.constData(), AT_REMOVEDIR);
        } else if (ours && S_ISREG(status.st_mode) && gameFiles.contains(path)) {
            if (remove)
                ::unlinkat(fd, name.constData(), 0);
        } else {
            ours = false;
        }
        if (!ours) {
            if (foreign->isEmpty())
                *foreign = path;
            only = false;
            if (!remove)
                return false;
        }
    }
    return only;
}

}

CreateFileAction::CreateFileAction(QObject* parent)
    : NetworkAction(parent)
{
}

CreateFileAction::~CreateFileAction()
{
    // The pool's work uses the folder and the new file, which go with the action.
    m_inspection.waitForFinished();
    m_placing.waitForFinished();
    m_syncing.waitForFinished();
    // A look that is over may not have been delivered yet; its future knows.
    if (m_phase == Phase::Inspecting && m_inspection.isFinished() && m_inspection.resultCount() > 0) {
        const Inspection result = m_inspection.result();
        if (result.fd >= 0)
            ::close(result.fd);
        dropMadeFile(result.made);
    }
    dropMadeFile(m_madeFile);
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
    // A look at the file may create the folders on its way and put a file checked ahead in place, and a placing
    // names the file: work that has not begun yet runs here and now, so either way it is over when this returns.
    m_inspection.waitForFinished();
    m_placing.waitForFinished();
}

qint64 CreateFileAction::diskSpaceNeeded(qint64 allocationUnit) const
{
    if (m_phase == Phase::Done || m_downloadReady || m_verdict == Verdict::Matches)
        return 0;
    // A file not begun yet takes its first unit for its first byte: a new file of a few bytes takes a whole one.
    const qint64 held = laneFetch() ? laneFetch()->bytesOnDisk() : bytesOnDisk(m_pendingFile);
    return qMax<qint64>(0, inWholeUnits(patchEntry().size, allocationUnit) - inWholeUnits(held, allocationUnit));
}

void CreateFileAction::execute()
{
    const bool wasPaused = m_paused;
    m_ahead = false;
    m_paused = false;
    // What arrived ahead of the turn counts for the run's progress from now on: a file checked ahead is the
    // entry's whole file.
    if (!m_turnDecided && m_downloadReady)
        emit progress(patchEntry().size, patchEntry().size);
    else if (!m_turnDecided && m_pendingFile && m_pendingFile->isValid())
        emit progress(m_pendingFile->size(), patchEntry().size);
    else if (!m_turnDecided && laneFetch())
        emit progress(laneFetch()->bytesOnDisk(), patchEntry().size);
    // Nothing reports the end of a sync ahead: the turn looks, and waits for one that is not over.
    if (m_phase == Phase::SyncingAhead && m_syncing.isFinished())
        m_phase = Phase::AwaitingTurn;
    if (m_phase == Phase::Idle || m_phase == Phase::AwaitingTurn) {
        beginTurn();
        return;
    }
    if (m_phase == Phase::SyncingAhead) {
        awaitSync();
        return;
    }
    // Work under way (begun ahead, or the turn's own) goes on by itself, and its result now serves the turn.
    if (wasPaused)
        proceed();
}

void CreateFileAction::proceed()
{
    switch (m_phase) {
    case Phase::Idle:
        if (m_ahead)
            inspect(true);
        else
            beginTurn();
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
        // A download paused on a lane hands its file back, and goes on from there when it arrives.
        if (laneFetch())
            return;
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
        if (laneFetch())
            laneFetch()->pause();
        else
            download()->pause();
        return;
    default:
        return;
    }
}

void CreateFileAction::reachTurn()
{
    if (m_ahead) {
        m_phase = Phase::AwaitingTurn;
        emit prepared();
        return;
    }
    beginTurn();
}

void CreateFileAction::beginTurn()
{
    inspect(false);
    // Once the look has begun: the run waits for it, not for the log. What it finds is logged when it is back.
    LOG_INFO("Verifying file %1", QDir(baseDirectory()).filePath(patchEntry().filename));
}

bool CreateFileAction::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified
        && changed == other.changed;
}

namespace {

// Whether the volume of the descriptor keeps a change time of its own, to the nanosecond, for every file: on these
// no one can give a file its earlier change time back. A volume shared with Windows (exFAT, NTFS, FAT) keeps no
// such time, or seconds, and a FUSE volume's times are what its driver says.
bool keepsChangeTimes(int fd)
{
    struct statfs volume = {};
    if (::fstatfs(fd, &volume) != 0)
        return false;
    switch (volume.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

}

bool CreateFileAction::isSameFolder(int first, int second)
{
    struct stat one = {};
    struct stat other = {};
    return ::fstat(first, &one) == 0 && ::fstat(second, &other) == 0 && one.st_dev == other.st_dev
        && one.st_ino == other.st_ino;
}

CreateFileAction::Identity CreateFileAction::identityOf(const struct stat& status)
{
    const auto nanoseconds
        = [](const struct timespec& time) { return qint64(time.tv_sec) * 1000000000 + time.tv_nsec; };
    Identity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = nanoseconds(status.st_mtim);
    identity.changed = nanoseconds(status.st_ctim);
    return identity;
}

void CreateFileAction::inspect(bool ahead)
{
    m_phase = Phase::Inspecting;
    LookInput input;
    input.root = baseDirectory().absolutePath();
    input.entry = patchEntry();
    input.keep = keepTest();
    input.gameFiles = context().gameFiles;
    input.ahead = ahead;
    input.checked = m_checked;
    input.verdict = m_verdict;
    input.aheadFolder = m_pendingFolder;
    input.ready = m_downloadReady ? m_pendingFile : nullptr;
    input.makeFile = !m_pendingFile && !m_madeFile && isResumable() && !input.entry.isDirectory
        && m_aheadFailure.isEmpty() && downloadUrl(input.entry.url, m_urlIsTrusted, false).isValid();
    input.home = thread();
    // Every look that may still deliver to the action is one its destructor waits for.
    m_inspection.waitForFinished();
    const quint64 ticket = ++m_inspectionTicket;
    m_inspection = runAndDeliver(
        fileSystemPool(),
        this,
        [input] { return look(input); },
        [this, ticket](const Inspection& result) { onInspected(result, ticket); },
        // The turns run one after another: the run waits for this one's look, the work ahead does not.
        ahead ? Delivery::InOrder : Delivery::AheadOfQueue);
}

CreateFileAction::Inspection CreateFileAction::look(const LookInput& input)
{
    Inspection result;
    result.ahead = input.ahead;
    const PatchEntry& entry = input.entry;
    // Taken before the file is looked at: a change after the look gets a change time of this tick or later.
    struct timespec lookBegan = {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &lookBegan);
    QString refusal;
    bool atLink = false;
    result.folder = ConfinedPath::openParentFolder(input.root, entry.filename, true, &refusal, &atLink);
    const int folder = result.folder.descriptor();
    const QByteArray& name = result.folder.name;
    const QString& path = result.folder.path;
    struct stat status = {};
    bool exists = folder >= 0 && ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (folder >= 0 && exists && S_ISLNK(status.st_mode)) {
        refusal = QStringLiteral("\"%1\" is a symbolic link").arg(QFile::decodeName(name));
        atLink = true;
    }
    if (folder < 0 || atLink) {
        result.errorText
            = QStringLiteral("Refusing patch entry %1 below %2: %3").arg(entry.filename, input.root, refusal);
        // Ahead, the turn looks again.
        if (atLink && !input.ahead)
            lookThroughLink(input, result);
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
            result.errorText = exists
                ? QStringLiteral("Cannot create directory %1: a file has its name").arg(path)
                : QStringLiteral("Cannot create directory %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
            return result;
        }
        result.outcome = Inspection::Keep;
        return result;
    }
    if (entry.isUserConfig && exists && S_ISREG(status.st_mode)) {
        result.outcome = Inspection::Keep;
        if (!input.ahead) {
            result.logLevel = Logging::Info;
            result.logText
                = QStringLiteral("Skipping creating file %1 - already exists and entry is 'UserConfig'").arg(path);
        }
        return result;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        // What lies at the name goes only in the turn; ahead, the new file can be fetched all the same.
        if (input.ahead) {
            result.outcome = Inspection::Fetch;
            makeFileForFetch(input, result);
            return result;
        }
        // Only a folder of the game's goes: one that holds anything else keeps the file from being made.
        const QString relative = ConfinedPath::components(entry.filename).join(QLatin1Char('/'));
        const QSet<QString> none;
        const QSet<QString>& gameFiles = input.gameFiles ? *input.gameFiles : none;
        const int found = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        QString foreign;
        if (found >= 0 && visitGameFiles(found, relative, gameFiles, false, &foreign))
            visitGameFiles(found, relative, gameFiles, true, &foreign);
        if (found >= 0)
            ::close(found);
        if (found < 0 || !foreign.isEmpty() || ::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0) {
            result.errorText = foreign.isEmpty()
                ? QStringLiteral("Cannot create file %1: the folder there cannot be removed: %2")
                      .arg(path, QString::fromLocal8Bit(strerror(errno)))
                : QStringLiteral("Cannot create file %1: the folder there holds %2, which is not the game's")
                      .arg(path, foreign);
            return result;
        }
        exists = false;
    }
    const bool isFile = exists && S_ISREG(status.st_mode);
    if (isFile && input.keep && input.keep(path)) {
        result.outcome = Inspection::Keep;
        return result;
    }
    if (isFile) {
        result.identity = identityOf(status);
        result.identity.showsLaterChanges = input.ahead
            && (status.st_ctim.tv_sec < lookBegan.tv_sec
                || (status.st_ctim.tv_sec == lookBegan.tv_sec && status.st_ctim.tv_nsec < lookBegan.tv_nsec))
            && keepsChangeTimes(folder);
    }
    // A file checked ahead needs no second check while it is still that very file, untouched.
    const bool checked = isFile && input.checked.isValid() && result.identity == input.checked;
    if (checked && input.verdict == Verdict::Matches) {
        result.outcome = Inspection::KeepChecked;
        return result;
    }
    // A file whose size already differs is never hashed.
    if (isFile && status.st_size == entry.size && !(checked && input.verdict == Verdict::Differs)) {
        result.fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (result.fd >= 0) {
            result.outcome = Inspection::Check;
            return result;
        }
    }
    result.outcome = Inspection::Fetch;
    if (!input.ready || input.ahead) {
        makeFileForFetch(input, result);
        return result;
    }
    // The new file checked ahead goes in place now, unless its folder is no longer the one at its path.
    if (!isSameFolder(input.aheadFolder.descriptor(), folder)) {
        result.readyIsElsewhere = true;
        return result;
    }
    if (input.ready->makeExecutableIfProgram() && input.ready->commit()) {
        result.outcome = Inspection::Placed;
        return result;
    }
    result.outcome = Inspection::PlaceFailed;
    result.errorText = QString::fromLocal8Bit(strerror(errno));
    return result;
}

void CreateFileAction::lookThroughLink(const LookInput& input, Inspection& result)
{
    const PatchEntry& entry = input.entry;
    const int fd = ConfinedPath::openForReading(input.root, entry.filename);
    struct stat status = {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    result.folder = ConfinedPath::Folder();
    const bool keep = entry.isDirectory ? S_ISDIR(status.st_mode) : entry.isUserConfig && S_ISREG(status.st_mode);
    if (keep || (S_ISREG(status.st_mode) && status.st_size == entry.size)) {
        result.logLevel = Logging::Info;
        result.logText = QStringLiteral("Reading patch entry %1 through a link of the player's").arg(entry.filename);
    }
    if (keep) {
        ::close(fd);
        result.outcome = Inspection::Keep;
        return;
    }
    // A file that reads right through the link needs nothing; any other needs a write through it, refused.
    if (S_ISREG(status.st_mode) && status.st_size == entry.size) {
        result.fd = fd;
        result.throughLink = true;
        result.outcome = Inspection::Check;
        return;
    }
    ::close(fd);
}

void CreateFileAction::makeFileForFetch(const LookInput& input, Inspection& result)
{
    if (!input.makeFile)
        return;
    PendingFile* file = makePendingFile(result.folder.descriptor(), result.folder.name, true);
    if (!file->isValid()) {
        delete file;
        return;
    }
    file->moveToThread(input.home);
    result.made = file;
}

void CreateFileAction::dropMadeFile(PendingFile* file)
{
    if (file && file->isNew())
        file->discard();
    delete file;
}

void CreateFileAction::onInspected(const Inspection& result, quint64 ticket)
{
    if (ticket != m_inspectionTicket) {
        // A look let go of: nothing takes what it opened or made.
        if (result.fd >= 0)
            ::close(result.fd);
        dropMadeFile(result.made);
        return;
    }
    // Only a Fetch makes one; the download takes it, or the action lets go of it.
    if (result.made)
        dropMadeFile(std::exchange(m_madeFile, result.made));
    if (m_phase != Phase::Inspecting)
        return;
    if (!result.logText.isEmpty())
        LOG_AT(result.logLevel, "%1", result.logText);
    if (result.ahead) {
        // Only what was found counts: what happens at the name waits for the turn, which may have begun meanwhile.
        switch (result.outcome) {
        case Inspection::Check:
            m_folder = result.folder;
            // A file whose identity would not show a change is checked again in the turn.
            m_checked = result.identity.showsLaterChanges ? result.identity : Identity();
            checkExistingFile(result.fd);
            return;
        case Inspection::Fetch:
            m_folder = result.folder;
            m_phase = Phase::ReadyToFetch;
            if (!m_paused)
                startDownload();
            return;
        default:
            // Kept or refused: the turn looks again, and decides or reports.
            reachTurn();
            return;
        }
    }
    m_turnDecided = true;
    m_folder = result.folder;
    switch (result.outcome) {
    case Inspection::Failed:
        // What was fetched ahead for a name the turn refuses goes, as a run one file at a time never fetches it.
        if (m_pendingFile)
            m_pendingFile->discard();
        raiseFailure(result.errorText);
        finish(false);
        return;
    case Inspection::Keep:
        // A file fetched ahead is not needed: what lies at the name stays. Also while paused: the action is over,
        // and the executor stays paused.
        if (m_pendingFile)
            m_pendingFile->discard();
        finish(true);
        return;
    case Inspection::KeepChecked:
        keepExisting();
        return;
    case Inspection::Check:
        if (result.throughLink)
            m_linkRefusal = result.errorText;
        checkExistingFile(result.fd);
        return;
    case Inspection::Fetch:
        if (result.readyIsElsewhere)
            dropFileMadeElsewhere();
        fetchInTurn();
        return;
    case Inspection::Placed:
        placed({});
        return;
    case Inspection::PlaceFailed:
        placed({ result.errorText });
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
    connect(m_verifier, &FileChecksumVerifier::verificationCompleted, this, &CreateFileAction::onExistingFileMatches);
    connect(m_verifier, &FileChecksumVerifier::verificationFailed, this, &CreateFileAction::onExistingFileDiffers);
    if (!m_paused)
        m_verifier->start();
}

void CreateFileAction::onExistingFileMatches()
{
    m_verifier->deleteLater();
    m_verifier = nullptr;
    if (m_turnDecided) {
        keepExisting();
        return;
    }
    m_verdict = Verdict::Matches;
    reachTurn();
}

void CreateFileAction::onExistingFileDiffers()
{
    m_verifier->deleteLater();
    m_verifier = nullptr;
    if (m_turnDecided && !m_linkRefusal.isEmpty()) {
        raiseFailure(m_linkRefusal);
        finish(false);
        return;
    }
    if (m_turnDecided) {
        fetchInTurn();
        return;
    }
    m_verdict = Verdict::Differs;
    m_phase = Phase::ReadyToFetch;
    // A result that arrives during a pause starts nothing; the resume does.
    if (!m_paused)
        startDownload();
}

void CreateFileAction::keepExisting()
{
    // A download that an earlier run left unfinished, or that was fetched ahead, is not needed any more. Removing
    // the name never follows what lies there.
    if (m_pendingFile)
        m_pendingFile->discard();
    else if (isResumable() && m_folder.descriptor() >= 0)
        ::unlinkat(m_folder.descriptor(), AtomicFile::partialName(m_folder.name).constData(), 0);
    finish(true);
}

void CreateFileAction::fetchInTurn()
{
    if (m_downloadReady) {
        place();
        return;
    }
    if (!m_aheadFailure.isEmpty()) {
        raiseFailure(m_aheadFailure);
        finish(false);
        return;
    }
    m_phase = Phase::ReadyToFetch;
    if (!m_paused)
        startDownload();
}

void CreateFileAction::startDownload()
{
    const PatchEntry entry = patchEntry();
    // Before the turn, a refusal or a file that cannot be made is left to the turn, which meets it again (an
    // earlier action may have changed what made it fail) and reports it.
    const bool report = m_turnDecided;
    const QUrl url = downloadUrl(entry.url, m_urlIsTrusted, report);
    const bool resumable = isResumable();
    // A file fetched on a lane is the action's own, not a download's: one fetched anew replaces it.
    if (!download())
        delete std::exchange(m_pendingFile, nullptr);
    PendingFile* made = std::exchange(m_madeFile, nullptr);
    if (made && url.isValid() && resumable)
        m_pendingFile = made;
    else {
        dropMadeFile(made);
        m_pendingFile
            = url.isValid() ? createPendingFile(m_folder, m_folder.name, nullptr, resumable, report) : nullptr;
    }
    if (m_pendingFile && !m_pendingFile->isNew() && entry.size >= 0 && m_pendingFile->size() > entry.size) {
        LOG_INFO("The partial download of %1 is larger than the file; starting over", m_folder.path);
        m_pendingFile->discard();
        delete m_pendingFile;
        m_pendingFile = createPendingFile(m_folder, m_folder.name, nullptr, resumable, report);
    }
    if (!m_pendingFile) {
        if (report)
            finish(false);
        else
            reachTurn();
        return;
    }
    m_pendingFolder = m_folder;
    const qint64 held = resumable ? m_pendingFile->size() : 0;
    // A download paused on a lane goes on from its own bytes, hashed as they came, as a paused download does.
    m_resumed = held > 0 && !std::exchange(m_goesOnFromLane, false);
    if (m_resumed)
        LOG_INFO("Resuming the download of %1 from byte %2", m_folder.path, held);
    m_phase = Phase::Downloading;
    // Ahead of the turn a new file goes to a lane when it can: its arrival then costs the main thread next to
    // nothing. Everything else here stays as it is.
    if (m_ahead && !m_turnDecided && held == 0 && entry.size > 0 && !m_paused && canFetchOnLane(url)) {
        emit readyToStart();
        LaneFetch* fetch
            = fetchOnLane(url, std::exchange(m_pendingFile, nullptr), entry.size, [entry](const PendingFile& file) {
                  return isWrittenWhole(file, entry);
              });
        connect(fetch, &LaneFetch::progress, this, &Action::progress);
        connect(fetch, &LaneFetch::ended, this, &CreateFileAction::onLaneFetchEnded);
        return;
    }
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
    if (isWrittenWhole(*m_pendingFile, entry)) {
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

bool CreateFileAction::isWrittenWhole(const PendingFile& file, const PatchEntry& entry)
{
    // A download written whole from its first byte was hashed as it arrived; anything else (a file that went on
    // from an earlier run's bytes, or one that does not match) is read once more by the verifier.
    const QByteArray written = file.writtenSha1();
    return !written.isEmpty() && entry.size >= 0 && file.size() == entry.size
        && QString::fromLatin1(written).compare(entry.sha1, Qt::CaseInsensitive) == 0;
}

void CreateFileAction::onLaneFetchEnded()
{
    LaneFetch* fetch = laneFetch();
    const LaneFetch::Outcome outcome = fetch->outcome();
    const int clientCode = fetch->clientCode();
    const QNetworkReply::NetworkError networkCode = fetch->networkCode();
    const QString message = fetch->message();
    PendingFile* file = fetch->takeFile();
    endLaneFetch();
    switch (outcome) {
    case LaneFetch::Outcome::Ready:
        // Checked on the lane as written: what follows is a download's that was.
        m_pendingFile = file;
        onDownloadChecked();
        return;
    case LaneFetch::Outcome::Completed:
        m_pendingFile = file;
        onDownloadCompleted();
        return;
    case LaneFetch::Outcome::Failed:
        m_pendingFile = file;
        onDownloadFailed(clientCode, networkCode, message);
        return;
    case LaneFetch::Outcome::Paused:
    case LaneFetch::Outcome::Running:
        // The download goes on here, from what the file holds, as the look's new file would.
        file->setWriteBehind(true);
        dropMadeFile(std::exchange(m_madeFile, file));
        m_goesOnFromLane = true;
        m_phase = Phase::ReadyToFetch;
        if (!m_paused)
            startDownload();
        return;
    }
}

void CreateFileAction::onDownloadChecked()
{
    if (m_verifier) {
        m_verifier->deleteLater();
        m_verifier = nullptr;
    }
    if (m_turnDecided) {
        place();
        return;
    }
    m_downloadReady = true;
    if (m_ahead) {
        // The sync is most of the cost of putting a file in place; done now, the turn only renames (turns come one
        // after another, and even a sync that finds nothing to write waits for the disk's cache to be flushed).
        m_phase = Phase::SyncingAhead;
        PendingFile* file = m_pendingFile;
        m_syncing.waitForFinished();
        // Nothing comes back from it: the turn asks whether it is over (it mostly is by then), so that the main
        // thread handles no event for it.
        m_syncing = QtConcurrent::run(syncingPool(), [file] { file->sync(); });
        // The sync only waits for the disk: it takes no place among the actions working ahead, which may go on
        // fetching meanwhile. The turn waits for it when it comes first.
        emit prepared();
        return;
    }
    reachTurn();
}

void CreateFileAction::awaitSync()
{
    if (m_syncWatcher)
        return;
    m_syncWatcher = new QFutureWatcher<void>(this);
    connect(m_syncWatcher, &QFutureWatcherBase::finished, this, &CreateFileAction::onSyncedAhead);
    m_syncWatcher->setFuture(m_syncing);
}

void CreateFileAction::onSyncedAhead()
{
    if (m_phase == Phase::SyncingAhead)
        reachTurn();
}

void CreateFileAction::place()
{
    m_phase = Phase::Placing;
    PendingFile* file = m_pendingFile;
    // A file made before the turn lies in the folder that was at the path then; the turn's look opened the one
    // there now.
    const ConfinedPath::Folder made = m_pendingFolder.fd != m_folder.fd ? m_pendingFolder : ConfinedPath::Folder();
    const ConfinedPath::Folder here = m_folder;
    m_placing.waitForFinished();
    // Syncing a large file takes a while: off the main thread.
    m_placing = runAndDeliver(
        fileSystemPool(),
        this,
        [file, made, here] {
            if (made.fd && !isSameFolder(made.descriptor(), here.descriptor()))
                return Placement { QString(), true };
            return file->makeExecutableIfProgram() && file->commit()
                ? Placement()
                : Placement { QString::fromLocal8Bit(strerror(errno)), false };
        },
        [this](const Placement& placement) { placed(placement); },
        Delivery::AheadOfQueue);
}

void CreateFileAction::dropFileMadeElsewhere()
{
    LOG_INFO("The folder of %1 was replaced since its file was fetched; fetching it again", m_folder.path);
    m_downloadReady = false;
    m_pendingFile->discard();
}

void CreateFileAction::placed(const Placement& placement)
{
    if (placement.elsewhere) {
        dropFileMadeElsewhere();
        fetchInTurn();
        return;
    }
    if (!placement.error.isEmpty()) {
        raiseFailure(
            QStringLiteral("CreateFileAction could not put %1 in place: %2").arg(m_folder.path, placement.error));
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
    fail(QStringLiteral("CreateFileAction failed: the downloaded file does not match its entry: %1").arg(error));
}

void CreateFileAction::onDownloadFailed(int clientCode, QNetworkReply::NetworkError networkCode, const QString& message)
{
    // What arrived stays for the next run to go on with; nothing is nothing to keep.
    if (isResumable() && m_pendingFile->size() == 0)
        m_pendingFile->discard();
    if (clientCode == Download::NETWORK_ERROR && Download::isUnreachable(networkCode))
        setFailureReason(FailureReason::ServerUnreachable);
    fail(QStringLiteral("CreateFileAction failed: %1 (clientCode: %2, networkCode: %3)")
             .arg(message)
             .arg(clientCode)
             .arg(int(networkCode)));
}

void CreateFileAction::fail(const QString& message)
{
    if (m_turnDecided) {
        raiseFailure(message);
        finish(false);
        return;
    }
    // The transfer is not tried again in the turn: a host that failed it once is not asked twice for one file.
    LOG_WARN("%1 (to be reported in its turn)", message);
    m_aheadFailure = message;
    reachTurn();
}

void CreateFileAction::finish(bool succeeded)
{
    m_phase = Phase::Done;
    release();
    if (succeeded)
        emit completed();
    else
        emit failed();
}

void CreateFileAction::release()
{
    if (m_verifier) {
        m_verifier->deleteLater();
        m_verifier = nullptr;
    }
    endLaneFetch();
    // The download owns its file; it stays for the response headers the run reads after the action's end.
    if (download())
        download()->setTarget(nullptr);
    else
        delete m_pendingFile;
    m_pendingFile = nullptr;
    dropMadeFile(std::exchange(m_madeFile, nullptr));
    m_folder.fd.reset();
    m_pendingFolder.fd.reset();
    // The looks' results hold the folder open too; one still under way is waited for when the action goes.
    if (m_inspection.isFinished())
        m_inspection = QFuture<Inspection>();
    ++m_inspectionTicket;
}

}

#include "moc_CreateFileAction.cpp"
