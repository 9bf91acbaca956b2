#include "client/modules/patching/workers/Uninstaller.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/actions/RemoveAction.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "client/modules/shell/gui/IGuiModule.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QPointer>

#include <memory>

namespace Modules::Patching {

Uninstaller::Uninstaller(QObject* parent)
    : PatchEntryExecutor(parent)
{
}

Uninstaller::~Uninstaller() = default;

QDir Uninstaller::installationDirectory() const
{
    return m_installationDirectory;
}

bool Uninstaller::keepsFiles() const
{
    return m_keepsFiles;
}

void Uninstaller::setKeepsFiles(bool keeps)
{
    m_keepsFiles = keeps;
}

void Uninstaller::start()
{
    if (!GameStateSetting::hasFlag(game(), GameStateSetting::InstalledMask)) {
        LOG_WARN("Game %1 is not installed", game()->logIdentifier());
        failWith(FailureReason::GameNotFound);
        return;
    }
    try {
        if (!loadInstallationDirectory()) {
            // Without a recorded folder there is nothing that could be removed; above all not below the client's
            // own folder, which a relative path would name.
            LOG_WARN("No installation folder of game %1 is recorded", game()->logIdentifier());
            failWith(FailureReason::GameNotFound);
            return;
        }
        if (isInstallationDirectoryForbidden()) {
            // The game must still be able to leave the launcher: its records go, its files stay where the client
            // may not touch them, and the player learns where they are.
            showCouldNotDeleteMessage();
            setKeepsFiles(true);
            emit completed();
            return;
        }
        if (!m_installationDirectory.exists()) {
            // The player removed the folder: nothing is left to remove, and the records may go.
            LOG_INFO("The installation folder %1 of game %2 is gone already",
                m_installationDirectory.absolutePath(),
                game()->logIdentifier());
            setTargetDirectory(m_installationDirectory);
            emit completed();
            return;
        }
        grantAccess();
    } catch (const Exceptions::Patching& error) {
        LOG_ERROR("%1", error.message());
        failWith(FailureReason::FolderIsForbidden);
        return;
    }
    fetchManifest();
}

bool Uninstaller::loadInstallationDirectory()
{
    const QString location = WorkerEnvironment::installationLocation(game());
    if (location.isEmpty())
        return false;
    m_installationDirectory = QDir(location);
    return true;
}

bool Uninstaller::isInstallationDirectoryForbidden()
{
    return ModuleRegistry::instance()->getModule<Modules::FileSystem::IFileSystemModule>()->isDirectoryForbidden(
               m_installationDirectory)
        != Modules::FileSystem::IFileSystemModule::NotForbidden;
}

void Uninstaller::showCouldNotDeleteMessage()
{
    LOG_WARN("Not removing game %1 from the forbidden folder %2",
        game()->logIdentifier(),
        m_installationDirectory.absolutePath());
    ModuleRegistry::instance()->getModule<IGuiModule>()->showFrontendMessage(Gui::Message::Api::Warning,
        Shared::Client::Message::CouldNotDeleteGameFiles,
        QVariantMap {
            { QStringLiteral("game"), game()->displayName() },
            { QStringLiteral("directory"), m_installationDirectory.absolutePath() },
        });
}

void Uninstaller::grantAccess()
{
    try {
        WorkerEnvironment::grantAccess(m_installationDirectory.absolutePath());
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR(
            "Error granting access to directory %1 - %2", m_installationDirectory.absolutePath(), error.message());
    }
}

void Uninstaller::fetchManifest()
{
    QPointer<Uninstaller> self(this);
    // A build the client forgot (no update or manifest led from it) is still the one whose files the folder
    // holds; asking for build 0 would name the live build's files instead.
    const int build = WorkerEnvironment::lastKnownBuild(game());
    QtPromise::Promise::Ptr chain;
    try {
        chain = ModuleRegistry::instance()->getModule<IPlatformModule>()->fetchInstallationManifest(
            game(), build, QString());
    } catch (const Exception& error) {
        chain = QtPromise::Promise::createRejected(error);
    }
    // The platform may no longer serve the installed build (the live build went back, or it was withdrawn): the
    // list kept when the client put that build there names the same files.
    chain = chain->fail([self, build](const QVariant& error) {
        if (!self)
            return QtPromise::Promise::createRejected(error);
        std::optional<PatchingManifest> kept = InstalledFileList::load(self->game(), build);
        // A run that completed may have recorded its build and not yet its list when the client ended: the list it
        // kept while it ran is that build's.
        if (!kept && build != 0) {
            kept = InstalledFileList::loadRepairTarget(self->game());
            if (kept && kept->buildId != build)
                kept.reset();
        }
        if (!kept)
            return QtPromise::Promise::createRejected(error);
        LOG_USE_LOGGER("Uninstaller");
        LOG_INFO("Removing the files of build %1 of %2 by the list kept when it was installed",
            kept->buildId,
            self->game()->logIdentifier());
        return QtPromise::Promise::createResolved(QVariant::fromValue(*kept));
    });
    chain = chain
                ->then([self](const QVariant& value) {
                    if (!self)
                        return;
                    const PatchingManifest manifest = value.value<PatchingManifest>();
                    self->m_removalEntries = toRemovalEntries(self->withInterruptedRepair(manifest.entries));
                    self->setTargetBuildId(manifest.buildId);
                })
                ->then([self]() -> QtPromise::Promise::Ptr {
                    if (!self)
                        return QtPromise::Promise::createResolved();
                    return self->applyManifest();
                })
                ->fail([self](const QVariant& error) {
                    if (self)
                        self->onManifestFailed(error);
                });
    QtPromise::PromiseSitter::instance()->add(chain, this);
}

QtPromise::Promise::Ptr Uninstaller::applyManifest()
{
    try {
        setTargetDirectory(m_installationDirectory);
        // The partial downloads of the build's files first (a later run would have gone on with them): a folder
        // that holds one would stay.
        WorkerEnvironment::removePartialDownloads(m_installationDirectory, m_removalEntries);
        setEntries(m_removalEntries);
        m_manifestApplied = true;
        if (state() != Paused)
            PatchEntryExecutor::resume();
        return QtPromise::Promise::createResolved();
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
        return QtPromise::Promise::createRejected(error);
    }
}

void Uninstaller::onManifestFailed(const QVariant& error)
{
    setState(Failed);
    m_manifestApplied = false;
    FailureReason::Reason reason = FailureReason::Unknown;
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(error));
    if (dynamic_cast<const Exceptions::Platform::MissingInfo*>(exception.get())) {
        LOG_WARN("Invalid build ID for game %1", game()->logIdentifier());
        reason = FailureReason::InvalidBuildId;
    } else if (dynamic_cast<const Exceptions::Platform::InvalidBuildId*>(exception.get())) {
        LOG_WARN("%1", exception->message());
        reason = FailureReason::InvalidBuildId;
    } else if (dynamic_cast<const Exceptions::Platform::MissingBranch*>(exception.get())
        || dynamic_cast<const Exceptions::Platform::Unauthorized*>(exception.get())) {
        LOG_WARN("%1", exception->message());
        reason = FailureReason::ManifestFetchingFailed;
    }
    setFailureReason(reason);
    emit failed();
}

void Uninstaller::failWith(FailureReason::Reason reason)
{
    setFailureReason(reason);
    setState(Failed);
    emit failed();
}

void Uninstaller::resume()
{
    if (m_manifestApplied) {
        PatchEntryExecutor::resume();
        return;
    }
    if (state() == Paused) {
        setState(Idle);
        emit resumed();
    }
}

QList<PatchEntry> Uninstaller::withInterruptedRepair(const QList<PatchEntry>& entries) const
{
    if (!GameStateSetting::hasFlag(game(), GameStateSetting::RepairPending))
        return entries;
    const std::optional<PatchingManifest> target = InstalledFileList::loadRepairTarget(game());
    if (!target)
        return entries;
    LOG_INFO("A repair of %1 to build %2 did not complete; removing what that build lists too",
        game()->logIdentifier(),
        target->buildId);
    return InstalledFileList::united(entries, target->entries);
}

QList<PatchEntry> Uninstaller::toRemovalEntries(const QList<PatchEntry>& entries)
{
    QList<PatchEntry> removals;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->operation != PatchEntry::CreateFile && it->operation != PatchEntry::CreateDirectory)
            continue;
        PatchEntry removal = *it;
        removal.operation = PatchEntry::Remove;
        removals.append(removal);
    }
    return removals;
}

void Uninstaller::setUpAction(PatchEntryAction* action)
{
    if (auto* removal = qobject_cast<RemoveAction*>(action))
        removal->setKeepsFolderContents(true);
}

}

#include "moc_Uninstaller.cpp"
