/*
 * Runs one update as a chain of steps: start() prepares the game folder, the platform module's
 * promise brings the manifest, applyManifest() records what is about to happen and hands the
 * entries to the base executor. The steps share their findings through members that the getters
 * expose, so most of these values mean something only once the manifest has been applied. The
 * signals for completion and failure are tied to onRunEnded() only after the folder has been
 * accepted, so a run refused before that skips the clean-up of the work folder.
 */
#include "client/modules/patching/workers/Updater.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/patching/actions/UpdateAction.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QDirIterator>
#include <QFileInfo>

#include <memory>

namespace Modules::Patching {

Updater::Updater(QObject* parent)
    : UpdateEntryExecutor(parent)
{
}

Updater::~Updater() = default;

int Updater::fromBuildId() const
{
    return m_fromBuildId;
}

bool Updater::continuesEarlierUpdate() const
{
    return m_continuesEarlierUpdate;
}

const PatchingManifest& Updater::update() const
{
    return m_update;
}

int Updater::updateBase() const
{
    return m_updateBase;
}

bool Updater::markedGame() const
{
    return m_markedGame;
}

bool Updater::foundMark() const
{
    return m_foundMark;
}

void Updater::start()
{
    LOG_INFO("Starting update for <%1>", game()->logIdentifier());
    if (!setup())
        return;
    // Read once the preparation has passed and before the fetch begins, so it keeps the build the
    // run began with even if the game's own value changes later.
    m_fromBuildId = game()->buildId();
    const QtPromise::Promise::Ptr chain
        = ModuleRegistry::instance()
              ->getModule<IPlatformModule>()
              ->fetchUpdateManifest(game())
              ->then([this](const QVariant& manifest) { return applyManifest(manifest); })
              ->fail([this](const QVariant& error) { onManifestFailed(error); });
    QtPromise::PromiseSitter::instance()->add(chain, { this, game() });
}

// Returns false only after failWith() has reported the reason, so start() has nothing left to
// report.
bool Updater::setup()
{
    const QString location = WorkerEnvironment::installedGameLocation(game());
    if (location.isEmpty()) {
        failWith(FailureReason::GameNotFound);
        return false;
    }
    // The two handlers differ in where the reason comes from: a folder refused on the client's
    // side carries its own, while an error from the service has none and is reported as
    // FolderIsProtected.
    try {
        WorkerEnvironment::grantAccess(location);
    } catch (const Exceptions::Patching& refused) {
        LOG_ERROR("%1", refused.message());
        failWith(refused.reason());
        return false;
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("Error granting access to directory %1 - %2", location, error.message());
        failWith(FailureReason::FolderIsProtected);
        return false;
    }
    setTargetDirectory(QDir(location));
    WorkerEnvironment::completeExecutor(this);
    // Direct connections run onRunEnded() inside the emission, so the clean-up is done by the time
    // the emitting call returns and does not depend on the event loop.
    connect(this, &ActionExecutor::completed, this, &Updater::onRunEnded, Qt::DirectConnection);
    connect(this, &ActionExecutor::failed, this, &Updater::onRunEnded, Qt::DirectConnection);
    // Needs the target directory set above, because the path is resolved against it.
    const QString deltaFolder = deltaFolderPath();
    // Linux has no hidden attribute to set; the name alone marks the folder as the client's.
    if (!QFileInfo(deltaFolder).isDir())
        QDir().mkpath(deltaFolder);
    return true;
}

QtPromise::Promise::Ptr Updater::applyManifest(const QVariant& value)
{
    return applyManifestStep(
        [this, value] {
            const PatchingManifest manifest = value.value<PatchingManifest>();
            const qint64 needed = requiredDiskSpace(manifest);
            auto* fileSystem = ModuleRegistry::instance()->getModule<Modules::FileSystem::IFileSystemModule>();
            // Tested before anything is recorded: an update refused here has neither marked the
            // game nor set a target build or entries.
            if (!fileSystem->getAvailableSpace(targetDirectory(), needed)) {
                throw Exceptions::Patching(
                    QStringLiteral("Not enough disk space available to update %1.").arg(game()->logIdentifier()),
                    this,
                    ZK_SITE,
                    FailureReason::NotEnoughSpace);
            }
            // With build 40 installed and no update recorded, 40 is recorded and becomes the base.
            // If an unfinished run left 38 recorded, 38 stays and is the base, whatever buildId()
            // says now.
            setTargetBuildId(manifest.buildId);
            if (game()->updatingFromBuildId() != 0)
                m_continuesEarlierUpdate = true;
            else
                game()->setUpdatingFromBuildId(game()->buildId());
            // The platform gave the update from this build (see IPlatformModule::fetchUpdateManifest).
            m_updateBase = game()->updatingFromBuildId();
            m_update = manifest;
            // Before the first file is touched: an update cut short (the client killed, the update failed or was
            // stopped) leaves files of two builds, which are one build's again only once an update or a repair
            // completes. Until then the game is marked as a repair marks it, and what the update brings is known.
            m_foundMark = GameStateSetting::hasFlag(game(), GameStateSetting::RepairPending);
            // The earlier mark has to be read before this call, which sets the mark itself; read
            // afterwards, it would be found every time.
            InstalledFileList::recordUpdateTarget(game(), m_updateBase, manifest);
            m_markedGame = true;
            // Comes last, so the base build and the mark are in place before the executor has any
            // entry to run.
            setEntries(manifest.entries);
        },
        &m_manifestApplied);
}

// Stands after then() in the chain, so it receives rejections of the fetch and of the apply step
// alike. A patching exception keeps its own reason. Any other exception is logged inside a
// wrapper, but the run still fails with ManifestFetchingFailed, not with the wrapper's Unknown;
// the same reason is used when no exception can be made from the rejection.
void Updater::onManifestFailed(const QVariant& error)
{
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(error));
    FailureReason::Reason reason = FailureReason::ManifestFetchingFailed;
    if (exception && exception->inherits(Exceptions::Platform::MissingInfo::staticMetaObject)) {
        LOG_WARN("Invalid build ID for game %1", game()->logIdentifier());
        reason = FailureReason::InvalidBuildId;
    } else if (const auto* patching = dynamic_cast<const Exceptions::Patching*>(exception.get())) {
        reason = patching->reason();
    } else if (exception) {
        Exceptions::Patching wrapped(QStringLiteral("Could not start update"), this, ZK_SITE, FailureReason::Unknown);
        wrapped.setNestedException(*exception);
        LOG_ERROR("%1", wrapped.toString(true, true));
    }
    failWith(reason);
}

void Updater::resume()
{
    resumeOnceEntriesAreSet(m_manifestApplied);
}

// Serves both outcomes, so a failed run also clears the recorded starting build and the delta
// files.
void Updater::onRunEnded()
{
    // A game whose build became unknown keeps the build its files were, for the repair that follows.
    if (game()->buildId() != 0)
        game()->setUpdatingFromBuildId(0);
    removePatchFiles(targetDirectory());
}

// Static and dependent only on the folder passed in, so it can be called without a run.
void Updater::removePatchFiles(const QDir& gameFolder)
{
    const QString folder = gameFolder.absoluteFilePath(UpdateAction::workFolderName);
    // isDir() follows links, hence the separate link test: without it, a link in the work folder's
    // place would have matching files deleted wherever it points.
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return;
    QDir deltas(folder);
    for (const QString& name : deltas.entryList(
             { QLatin1Char('*') + UpdateAction::workFileSuffix }, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden))
        deltas.remove(name);
    // rmdir() removes only an empty folder, so one that still holds files without the work suffix
    // stays with them.
    QDir().rmdir(folder);
}

QString Updater::deltaFolderPath() const
{
    return targetDirectory().absoluteFilePath(UpdateAction::workFolderName);
}

}

#include "moc_Updater.cpp"
