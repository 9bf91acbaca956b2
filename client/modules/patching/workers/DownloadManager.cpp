/*
 * Runs the first download of each game with one executor per game, kept in m_executors.
 * startDownload() registers the executor and requests the manifest; the folder and the free space
 * are checked once it arrives, then setUpExecutor() records what the folder holds and starts the
 * run. The executor's signals are passed on with the game attached. Completion, failure and abort
 * all end in removeExecutor(), and report() has to come before it because it looks the executor up
 * in the table.
 */
#include "client/modules/patching/workers/DownloadManager.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/UpdateEntryExecutor.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/logging/NDC.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/AtomicFile.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/FileUtils.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSet>

#include <algorithm>
#include <memory>

namespace Modules::Patching {

namespace {

Modules::FileSystem::IFileSystemModule* fileSystem()
{
    return ModuleRegistry::instance()->getModule<Modules::FileSystem::IFileSystemModule>();
}

// A first download runs only once it has its entries: a resume that comes while the manifest is still on its way
// would otherwise run the empty list and "complete" the download.
class FirstDownloadExecutor : public UpdateEntryExecutor
{
public:
    using UpdateEntryExecutor::UpdateEntryExecutor;

    void setEntries(const QList<PatchEntry>& entries) override
    {
        UpdateEntryExecutor::setEntries(entries);
        m_entriesSet = true;
    }
    void resume() override { resumeOnceEntriesAreSet(m_entriesSet); }

private:
    bool m_entriesSet = false;
};

// The entries below the folder, as paths relative to it, without following links.
QSet<QString> entriesBelow(const QString& folder)
{
    QSet<QString> entries;
    const QDir root(folder);
    // Hidden and system entries are listed as well: one missing here would count as created by the
    // download, and an abort could delete it.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.insert(root.relativeFilePath(it.next()));
    return entries;
}

}

// What the folder held when the download was set up, and which paths the download may create there.
struct DownloadManager::Download
{
    // Absolute, and kept from the set-up, so that an abort cleans the folder the download was set
    // up for.
    QString folder;
    // Relative to the folder, like manifestPaths, so that the two can be compared as text.
    QSet<QString> existedBefore;
    QStringList manifestPaths;
};

DownloadManager::DownloadManager(QObject* parent)
    : QObject(parent)
{
}

DownloadManager::~DownloadManager() = default;

void DownloadManager::setEventEmitter(QObject* eventEmitter)
{
    m_eventEmitter = eventEmitter;
}

// Null when the game has no download. The pointer is good only until the download ends, as
// removeExecutor() then schedules the executor's deletion.
UpdateEntryExecutor* DownloadManager::executor(const IGame* game) const
{
    return m_executors.value(game);
}

// Being in the table is not enough: an executor that is neither running nor paused does not count,
// though startDownload() will not add a second one beside it.
bool DownloadManager::isDownloading(IGame* game) const
{
    const UpdateEntryExecutor* executor = m_executors.value(game);
    return executor && (executor->state() == ActionExecutor::Running || executor->state() == ActionExecutor::Paused);
}

bool DownloadManager::isDownloadPaused(IGame* game) const
{
    const UpdateEntryExecutor* executor = m_executors.value(game);
    return executor && executor->state() == ActionExecutor::Paused;
}

void DownloadManager::startDownload(IGame* game)
{
    if (!acquireExecutor(game))
        return;
    // The handlers below test two things. The QPointer turns null once the executor is deleted,
    // but deleteLater() leaves it alive for a while, and a new start may have registered another
    // one meanwhile; the comparison with the table catches both.
    const QPointer<UpdateEntryExecutor> executor = m_executors.value(game);
    const QtPromise::Promise::Ptr chain
        = ModuleRegistry::instance()
              ->getModule<IPlatformModule>()
              ->fetchInstallationManifest(game)
              ->then([this, game, executor](const QVariant& manifest) -> QtPromise::Promise::Ptr {
                  // An abort while the manifest was on its way has reported the download's end already.
                  if (!executor || m_executors.value(game) != executor)
                      return QtPromise::Promise::createResolved();
                  return onManifest(game, manifest);
              })
              ->fail([this, game, executor](const QVariant& error) -> QtPromise::Promise::Ptr {
                  // The download's end has been reported already, so the error is passed on
                  // without another downloadFailed. Otherwise this handler also receives the
                  // refusals of onManifest(), such as a folder that is not empty.
                  if (!executor || m_executors.value(game) != executor)
                      return QtPromise::Promise::createRejected(error);
                  return onStartFailed(game, error);
              });
    QtPromise::PromiseSitter::instance()->add(chain, { this, game });
}

// True only when a new executor was registered, which tells startDownload() to fetch the manifest.
// With an executor already there, a start means resume when it is paused and nothing otherwise.
bool DownloadManager::acquireExecutor(IGame* game)
{
    if (UpdateEntryExecutor* executor = m_executors.value(game)) {
        if (executor->state() == ActionExecutor::Paused)
            executor->resume();
        return false;
    }
    m_executors.insert(game, createExecutor(game));
    return true;
}

// Connects everything but completed, whose handler needs the manifest and is connected in
// setUpExecutor().
UpdateEntryExecutor* DownloadManager::createExecutor(IGame* game)
{
    auto* executor = new FirstDownloadExecutor(this);
    executor->setGame(game);
    executor->setClientIconUrl(game->clientIcon());
    connect(executor,
        &ActionExecutor::progressChanged,
        this,
        [this, game](qlonglong current, qlonglong total, qlonglong speed) {
            emit downloadProgressChanged(game, current, total, speed);
        });
    // Of the executor's reasons only a server that could not be reached tells the player more than that the
    // download failed.
    connect(executor, &ActionExecutor::failed, this, [this, game, executor] {
        onDownloadFailed(game,
            executor->failureReason() == FailureReason::ServerUnreachable ? FailureReason::ServerUnreachable
                                                                          : FailureReason::Unknown);
    });
    connect(executor, &ActionExecutor::paused, this, [this, game] { emit downloadPaused(game); });
    // Every resume is passed on as downloadStarted, so listeners get it again after each pause.
    connect(executor, &ActionExecutor::resumed, this, [this, game] { emit downloadStarted(game); });
    return executor;
}

QtPromise::Promise::Ptr DownloadManager::onManifest(IGame* game, const QVariant& manifest)
{
    const QString folder = game->installationDirectory().absolutePath();
    // Only an installation marked as continued may go into a folder with content. The rejection
    // reaches onStartFailed() through the chain's fail handler and keeps its reason.
    if (!GameStateSetting::hasFlag(game, GameStateSetting::InstallationContinued)
        && !fileSystem()->isDirectoryEmpty(folder)) {
        return QtPromise::Promise::createRejected(
            Exceptions::Patching(QStringLiteral("Folder not empty."), this, ZK_SITE, FailureReason::FolderNotEmpty));
    }
    return startDownload(game, manifest.value<PatchingManifest>());
}

// The promise resolves once the download is set up, not when it has finished. Exceptions become
// rejections here, so they take the same way to onStartFailed() as a failed fetch.
QtPromise::Promise::Ptr DownloadManager::startDownload(IGame* game, const PatchingManifest& manifest)
{
    try {
        UpdateEntryExecutor* executor = m_executors.value(game);
        if (!executor) {
            throw Exceptions::Patching(
                QStringLiteral("Downloader object not available anymore."), this, ZK_SITE, FailureReason::GameNotFound);
        }
        const QDir folder(game->installationDirectory().absolutePath());
        if (!hasEnoughSpace(folder, manifest)) {
            throw Exceptions::Patching(QStringLiteral("Folder %1 has not enough space.").arg(folder.canonicalPath()),
                this,
                ZK_SITE,
                FailureReason::NotEnoughSpace);
        }
        setUpExecutor(game, executor, manifest);
        LOG_DEBUG("Game not installed yet. Downloading to %1", folder.absolutePath());
        report("downloadStarted", game);
        return QtPromise::Promise::createResolved();
    } catch (const Exception& error) {
        return QtPromise::Promise::createRejected(error);
    }
}

bool DownloadManager::hasEnoughSpace(const QDir& directory, const PatchingManifest& manifest) const
{
    return fileSystem()->getAvailableSpace(directory, manifest.downloadSize());
}

void DownloadManager::setUpExecutor(IGame* game, UpdateEntryExecutor* executor, const PatchingManifest& manifest)
{
    const QString folder = game->installationDirectory().absolutePath();
    auto download = QSharedPointer<Download>::create();
    download->folder = folder;
    // Has to be taken before the executor first runs: files it had already written would pass for
    // the user's own and survive an abort.
    download->existedBefore = entriesBelow(folder);
    const QString root = FileUtils::resolvedPath(folder);
    for (const PatchEntry& entry : manifest.entries) {
        // An entry that yields no path is left out of the record, so an abort does not try to
        // remove it.
        const QString path = ConfinedPath::resolveBelow(root, entry.filename);
        if (!path.isEmpty())
            download->manifestPaths << QDir(folder).relativeFilePath(path);
    }
    // Until this point the game has no record, which abortDownload() takes as nothing to remove.
    m_downloads.insert(game, download);

    executor->setTargetDirectory(QDir(folder));
    WorkerEnvironment::completeExecutor(executor);
    executor->setEntries(manifest.entries);
    executor->setTargetBuildId(manifest.buildId);
    // The handler holds its own copy of the manifest, since the reference does not outlive this
    // call.
    connect(
        executor, &ActionExecutor::completed, this, [this, game, manifest] { onDownloadCompleted(game, manifest); });
    // A download paused while its manifest was on the way stays paused; the next startDownload()
    // resumes it through acquireExecutor().
    if (executor->state() != ActionExecutor::Paused)
        executor->resume();
}

QtPromise::Promise::Ptr DownloadManager::onStartFailed(IGame* game, const QVariant& error)
{
    // Nothing has run, but listeners get downloadFailed only after a downloadStarted this way.
    emit downloadStarted(game);
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(error));
    // Refusals raised by this class, such as too little space, keep their own reason. Everything
    // else is reported as ManifestFetchingFailed, and the rejection is wrapped in a Patching
    // exception when it holds a text or an exception.
    if (const auto* refusal = dynamic_cast<const Exceptions::Patching*>(exception.get())) {
        onDownloadFailed(game, refusal->reason());
        return QtPromise::Promise::createRejected(error);
    }
    onDownloadFailed(game, FailureReason::ManifestFetchingFailed);
    if (error.canConvert<QString>() && !exception) {
        const Exceptions::Patching failure(error.toString(), this, ZK_SITE, FailureReason::Unknown);
        LOG_ERROR("%1", failure.toString(true, true));
        return QtPromise::Promise::createRejected(failure);
    }
    if (exception) {
        Exceptions::Patching failure(QStringLiteral("Could not start download"), this, ZK_SITE, FailureReason::Unknown);
        failure.setNestedException(*exception);
        LOG_ERROR("%1", failure.toString(true, true));
        return QtPromise::Promise::createRejected(failure);
    }
    return QtPromise::Promise::createRejected(error);
}

void DownloadManager::onDownloadCompleted(IGame* game, const PatchingManifest& build)
{
    WorkerEnvironment::recordInstalledBuild(game, build.buildId);
    InstalledFileList::record(game, build);
    report("downloadCompleted", game);
    // Removed before the signals, so a listener that asks finds the game no longer downloading.
    removeExecutor(game);
    emit downloadCompleted(game, false);
    emit game->gameStateMachine()->downloadFinished();
}

// The executor leaves the table last here, so executor() still returns it during downloadFailed
// and processingFailed().
void DownloadManager::onDownloadFailed(IGame* game, FailureReason::Reason reason)
{
    report("downloadFailed", game);
    emit downloadFailed(game, reason, QVariantMap());
    game->processingFailed();
    removeExecutor(game);
}

void DownloadManager::removeExecutor(const IGame* game)
{
    UpdateEntryExecutor* executor = m_executors.take(game);
    m_downloads.remove(game);
    if (!executor)
        return;
    // Nothing it does from here on is news: the download has ended for the listeners.
    disconnect(executor, nullptr, this, nullptr);
    executor->pause();
    // This may run inside the executor's own completed or failed signal, where deleting it at once
    // would destroy an object still at work.
    executor->deleteLater();
}

void DownloadManager::pauseDownload(IGame* game)
{
    if (UpdateEntryExecutor* executor = m_executors.value(game)) {
        executor->pause();
        return;
    }
    LOG_WARN("Could not pause downloading of %1 because there is no download in progress.", game->platformGameId());
}

void DownloadManager::abortDownload(IGame* game)
{
    const QString identifier = game->logIdentifier();
    std::unique_ptr<Logging::NDC> context;
    if (!identifier.isEmpty())
        context = std::make_unique<Logging::NDC>(identifier);
    UpdateEntryExecutor* executor = m_executors.value(game);
    if (!executor) {
        LOG_WARN("Could not abort downloading of %1 because there is no download in progress.", game->platformGameId());
        return;
    }
    // The executor is still connected, so a paused signal it sends now is passed on as
    // downloadPaused ahead of downloadAborted.
    executor->pause();
    // A file being put in place on another thread would otherwise take its name after the removal below.
    executor->waitForPlacing();
    report("downloadAborted", game);
    // removeDownloadedFiles() uses the record without a null check, and there is none before the
    // manifest has arrived. It must also run before removeExecutor(), which discards the record.
    if (m_downloads.contains(game) && !removeDownloadedFiles(game))
        LOG_ERROR("Already downloaded files are not deleted during abort.");
    removeExecutor(game);
    emit downloadAborted(game);
}

// Needs a record in m_downloads. False means that the folder is forbidden and was left untouched,
// or that some file could not be removed; a folder that stays does not count.
bool DownloadManager::removeDownloadedFiles(const IGame* game)
{
    const QSharedPointer<Download> download = m_downloads.value(game);
    const QDir folder(download->folder);
    if (fileSystem()->isDirectoryForbidden(folder) != Modules::FileSystem::IFileSystemModule::NotForbidden)
        return false;
    // Only the paths of the manifest, and the folders on their way, that were not there before: a download into
    // a folder the user continued into leaves the user's own files alone.
    QSet<QString> created;
    for (const QString& path : download->manifestPaths) {
        // What a file's download holds so far lies beside it under a name of its own, for a later run to go on
        // with. It is this download's work when it was not there before, or when the file was not: then an
        // earlier, killed run of this download left it.
        const QFileInfo file(path);
        // For a file directly in the folder, dir() is "." and the joined path starts with "./";
        // cleanPath() strips that, or the name would never match an entry of existedBefore.
        const QString partial = QDir::cleanPath(
            file.dir().filePath(QFile::decodeName(AtomicFile::partialName(QFile::encodeName(file.fileName())))));
        if (!download->existedBefore.contains(partial) || !download->existedBefore.contains(path))
            created.insert(partial);
        // Climbs from the file to the top: for "data/maps/a.pak" with "data" there before, the
        // file and "data/maps" are added, "data" is not, and "." ends the loop.
        for (QString part = path; !part.isEmpty() && part != QLatin1String("."); part = QFileInfo(part).path()) {
            if (!download->existedBefore.contains(part))
                created.insert(part);
        }
    }
    QStringList deepestFirst(created.cbegin(), created.cend());
    // More slashes means deeper: "data/maps/a.pak" has two, "data/maps" one. Files thus go before
    // their folders, which rmdir() removes only when empty.
    std::sort(deepestFirst.begin(), deepestFirst.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    // One failure makes this false for good, yet the loop goes on: QFile::remove() stands left of
    // the &&, so it is still called for the files that follow.
    bool removed = true;
    for (const QString& path : deepestFirst) {
        const QString absolute = ConfinedPath::resolve(download->folder, path);
        if (absolute.isEmpty())
            continue;
        // isDir() and exists() follow links. A link to a folder is therefore removed as a file,
        // without touching its target, and a link whose target is gone is found only by
        // isSymLink(). A folder that holds anything else stays, because rmdir() refuses it.
        const QFileInfo info(absolute);
        if (info.isDir() && !info.isSymLink())
            QDir().rmdir(absolute);
        else if (info.exists() || info.isSymLink())
            removed = QFile::remove(absolute) && removed;
    }
    // A folder the download found empty goes again once it is empty.
    if (download->existedBefore.isEmpty())
        QDir().rmdir(download->folder);
    return removed;
}

// Calls the emitter's method by name through Qt's meta-object system, so only signals, slots and
// invokable methods are found. The first match with exactly one parameter is used; without a match
// nothing happens.
void DownloadManager::report(const char* slot, const IGame* game) const
{
    const UpdateEntryExecutor* executor = m_executors.value(game);
    if (!m_eventEmitter || !executor)
        return;
    const QMetaObject* type = m_eventEmitter->metaObject();
    // The cast has to come before the pointer's type is lost in QGenericArgument. The type name
    // given there is copied from the method itself, so Qt cannot notice a mismatch: the emitter's
    // parameter has to be a PatchEntryExecutor pointer.
    const auto* argument = static_cast<const PatchEntryExecutor*>(executor);
    for (int index = 0; index < type->methodCount(); ++index) {
        const QMetaMethod method = type->method(index);
        if (method.name() == slot && method.parameterCount() == 1) {
            method.invoke(m_eventEmitter.data(),
                Qt::DirectConnection,
                QGenericArgument(method.parameterTypes().constFirst().constData(), &argument));
            return;
        }
    }
}

}

#include "moc_DownloadManager.cpp"
