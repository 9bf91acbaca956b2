#include "client/modules/patching/workers/Repairer.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/RemoveAction.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/Uninstaller.h"
#include "client/modules/patching/workers/Verifier.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QSet>

#include <memory>

namespace Modules::Patching {

Repairer::Repairer(QObject* parent)
    : UpdateEntryExecutor(parent)
{
}

Repairer::~Repairer() = default;

void Repairer::setFullRepair()
{
    m_fullRepair = true;
}

bool Repairer::isFullRepair() const
{
    return m_fullRepair;
}

void Repairer::setFilesToRepair(const QStringList& fileNames)
{
    m_filesToRepair = fileNames;
}

QStringList Repairer::filesToRepair() const
{
    return m_filesToRepair;
}

void Repairer::takeVerification(const Verifier& verifier)
{
    m_filesToRepair = verifier.failedFiles();
    if (verifier.failureReason() != FailureReason::PatchEntryFailed)
        m_verificationFailure = verifier.failureReason();
}

void Repairer::start()
{
    const QString location = WorkerEnvironment::installedGameLocation(game());
    if (location.isEmpty()) {
        failWith(FailureReason::GameNotFound);
        return;
    }
    // A quick repair without files comes from a verification that checked nothing: completing it would tell the
    // user that the game is whole.
    if (!m_fullRepair && m_filesToRepair.isEmpty()) {
        LOG_WARN("Nothing was verified for %1; not repairing", game()->logIdentifier());
        failWith(m_verificationFailure != FailureReason::None ? m_verificationFailure
                                                              : FailureReason::ManifestFetchingFailed);
        return;
    }
    try {
        WorkerEnvironment::grantAccess(location);
    } catch (const Exceptions::Patching& refused) {
        LOG_ERROR("%1", refused.message());
        failWith(refused.reason());
        return;
    } catch (const Exceptions::InternalError& error) {
        // Files the user cannot write fail one by one and are reported with their entries.
        LOG_ERROR("Error granting access to directory %1 - %2", location, error.message());
    }
    setTargetDirectory(QDir(location));
    WorkerEnvironment::completeExecutor(this);

    auto* platform = ModuleRegistry::instance()->getModule<IPlatformModule>();
    QtPromise::Promise::Ptr manifest = platform->fetchInstallationManifest(game(), targetBuildId(), QString());
    // Only a full repair may take the latest build instead: a quick repair that fetched another build's files
    // would leave a mixture of two builds.
    if (m_fullRepair) {
        manifest = manifest->fail([this](const QVariant&) {
            return ModuleRegistry::instance()->getModule<IPlatformModule>()->fetchInstallationManifest(game());
        });
    }
    const QtPromise::Promise::Ptr chain
        = manifest->then([this](const QVariant& value) { return applyWithReplacedBuild(value); })
              ->fail([this](const QVariant& error) { onManifestFailed(error); });
    QtPromise::PromiseSitter::instance()->add(chain, { this, game() });
}

const PatchingManifest& Repairer::repairedBuild() const
{
    return m_repairedBuild;
}

QList<PatchEntry> Repairer::entriesToRepair(const PatchingManifest& manifest) const
{
    if (m_fullRepair)
        return manifest.entries;
    QList<PatchEntry> chosen;
    for (const PatchEntry& entry : manifest.entries) {
        if (m_filesToRepair.contains(entry.filename, Qt::CaseSensitive))
            chosen << entry;
    }
    return chosen;
}

QtPromise::Promise::Ptr Repairer::applyWithReplacedBuild(const QVariant& value)
{
    const PatchingManifest manifest = value.value<PatchingManifest>();
    // Only a full repair brings every file to the build it fetched; a quick one stays on the installed build.
    if (!m_fullRepair)
        return applyManifest(manifest, {});
    // A repair that did not complete may have put files of the build it was bringing there too.
    const std::optional<PatchingManifest> interrupted = InstalledFileList::loadRepairTarget(game());
    const QList<PatchEntry> interruptedEntries = interrupted ? interrupted->entries : QList<PatchEntry>();
    const int replaced = WorkerEnvironment::lastKnownBuild(game());
    if (replaced == 0 || replaced == manifest.buildId)
        return applyManifest(manifest, staleEntries(manifest, interruptedEntries));
    LOG_INFO("Repairing %1 from build %2 to build %3", game()->logIdentifier(), replaced, manifest.buildId);
    return ModuleRegistry::instance()
        ->getModule<IPlatformModule>()
        ->fetchInstallationManifest(game(), replaced, QString())
        ->then(
            [this, manifest, interruptedEntries](const QVariant& replacedManifest) {
                return applyManifest(manifest,
                    staleEntries(manifest,
                        InstalledFileList::united(
                            replacedManifest.value<PatchingManifest>().entries, interruptedEntries)));
            },
            [this, manifest, replaced, interruptedEntries](const QVariant&) {
                if (const std::optional<PatchingManifest> kept = InstalledFileList::load(game(), replaced)) {
                    LOG_INFO("The platform no longer gives the file list of build %1 of %2; taking the one kept "
                             "when it was installed",
                        replaced,
                        game()->logIdentifier());
                    return applyManifest(
                        manifest, staleEntries(manifest, InstalledFileList::united(kept->entries, interruptedEntries)));
                }
                // The files only that build had cannot be told from the player's own: they stay.
                LOG_WARN("The file list of build %1 of %2 could not be fetched; files it alone had stay",
                    replaced,
                    game()->logIdentifier());
                return applyManifest(manifest, staleEntries(manifest, interruptedEntries));
            });
}

QList<PatchEntry> Repairer::staleEntries(const PatchingManifest& target, const QList<PatchEntry>& replaced)
{
    // Names as paths, so that two spellings of one file are one name; the folders above every listed name stay
    // too, as the build still needs them.
    QSet<QString> kept;
    for (const PatchEntry& entry : target.entries) {
        QStringList components = ConfinedPath::components(entry.filename);
        while (!components.isEmpty()) {
            kept.insert(components.join(QLatin1Char('/')));
            components.removeLast();
        }
    }
    QList<PatchEntry> gone;
    for (const PatchEntry& entry : replaced) {
        const QStringList components = ConfinedPath::components(entry.filename);
        if (!components.isEmpty() && !kept.contains(components.join(QLatin1Char('/'))))
            gone << entry;
    }
    // What the uninstallation would remove of those: what the build put there, a folder's contents first.
    return Uninstaller::toRemovalEntries(gone);
}

void Repairer::setUpAction(PatchEntryAction* action)
{
    // A folder of the replaced build that holds the player's own files stays, with them.
    if (auto* removal = qobject_cast<RemoveAction*>(action))
        removal->setKeepsFolderContents(true);
}

QtPromise::Promise::Ptr Repairer::applyManifest(const PatchingManifest& manifest, const QList<PatchEntry>& removals)
{
    return applyManifestStep(
        [this, manifest, removals] {
            // The replaced build's files go first: their room is the new files' room.
            const QList<PatchEntry> entries = removals + entriesToRepair(manifest);
            const qint64 needed = requiredDiskSpace(manifest);
            auto* fileSystem = ModuleRegistry::instance()->getModule<Modules::FileSystem::IFileSystemModule>();
            if (!fileSystem->getAvailableSpace(targetDirectory(), needed)) {
                throw Exceptions::Patching(
                    QStringLiteral("Not enough disk space available to repair %1.").arg(game()->logIdentifier()),
                    this,
                    ZK_SITE,
                    FailureReason::NotEnoughSpace);
            }
            setTargetBuildId(manifest.buildId);
            m_repairedBuild = manifest;
            // Before the first file is touched: whatever ends this run before it completes, the files it put
            // there are known.
            InstalledFileList::recordRepairTarget(game(), manifest);
            // Nothing goes on with the partial downloads of files that go, and their folders may go with them.
            WorkerEnvironment::removePartialDownloads(targetDirectory(), removals);
            setEntries(entries);
        },
        &m_manifestLoaded);
}

void Repairer::onManifestFailed(const QVariant& error)
{
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(error));
    FailureReason::Reason reason = FailureReason::ManifestFetchingFailed;
    if (exception && exception->inherits(Exceptions::Platform::MissingInfo::staticMetaObject)) {
        LOG_WARN("Invalid build ID for game %1", game()->logIdentifier());
        WorkerEnvironment::forgetInstalledBuild(game());
        reason = FailureReason::InvalidBuildId;
    } else if (const auto* patching = dynamic_cast<const Exceptions::Patching*>(exception.get())) {
        reason = patching->reason();
    } else if (exception && exception->inherits(Exceptions::Platform::InvalidBuildId::staticMetaObject)) {
        LOG_WARN("%1", exception->message());
    }
    failWith(reason);
}

void Repairer::resume()
{
    resumeOnceEntriesAreSet(m_manifestLoaded);
}

}

#include "moc_Repairer.cpp"
