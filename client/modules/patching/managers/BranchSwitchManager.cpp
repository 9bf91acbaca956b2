#include "client/modules/patching/managers/BranchSwitchManager.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/managers/RepairManager.h"
#include "client/modules/patching/managers/UpdateManager.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

namespace Modules::Patching {

BranchSwitchManager::BranchSwitchManager(QObject* eventEmitter, QObject* parent)
    : QObject(parent)
    , m_updateManager(new UpdateManager(this))
    , m_repairManager(new RepairManager(nullptr, this))
    , m_eventEmitter(eventEmitter)
{
    connect(m_updateManager, &UpdateManager::updateStarted, this, [this](const IGame* game) {
        // From here on the update may write the target branch's files.
        if (IGame* switching = switchingGame(game))
            m_switches[switching].filesChanged = true;
        emit branchSwitchStarted(game);
    });
    connect(m_updateManager,
        &UpdateManager::updateProgressChanged,
        this,
        &BranchSwitchManager::branchSwitchProgressChanged);
    connect(m_updateManager, &UpdateManager::updateCompleted, this, &BranchSwitchManager::completeBranchSwitch);
    connect(m_updateManager,
        &UpdateManager::updateFailed,
        this,
        [this](const IGame* game, FailureReason::Reason reason, const QVariantMap&) { onUpdateFailed(game, reason); });
    connect(m_repairManager, &IRepairManager::repairStarted, this, &BranchSwitchManager::branchSwitchStarted);
    connect(m_repairManager,
        &IRepairManager::repairProgressChanged,
        this,
        &BranchSwitchManager::branchSwitchProgressChanged);
    connect(m_repairManager, &IRepairManager::repairCompleted, this, &BranchSwitchManager::onRepairCompleted);
    connect(m_repairManager,
        &IRepairManager::repairFailed,
        this,
        [this](const IGame* game, FailureReason::Reason reason, const QVariantMap&) { onRepairFailed(game, reason); });
}

IGame* BranchSwitchManager::switchingGame(const IGame* game) const
{
    for (auto it = m_switches.cbegin(); it != m_switches.cend(); ++it) {
        if (it.key() == game)
            return it.key();
    }
    return nullptr;
}

void BranchSwitchManager::switchBranch(IGame* game, const QString& branch)
{
    // Stored before the update manager is asked: its answers for the same branch and a running game come back
    // inside the call.
    BranchSwitchRecord record;
    record.previousBranch = game->branch();
    record.targetBranch = branch;
    m_switches.insert(game, record);
    try {
        const QPointer<Updater> updater = m_updateManager->setupUpdater(game, branch);
        if (updater)
            m_updateManager->startBranchUpdater(updater, game, branch);
    } catch (const Exception& error) {
        LOG_ERROR("Cannot switch branches for game %1: %2", game->logIdentifier(), error.message());
        failBranchSwitch(game);
    }
}

void BranchSwitchManager::onUpdateFailed(const IGame* game, FailureReason::Reason reason)
{
    IGame* switching = switchingGame(game);
    if (!switching)
        return;
    m_switches[switching].failureReason = reason;
    fallBackToRepair(switching);
}

void BranchSwitchManager::fallBackToRepair(IGame* game)
{
    const BranchSwitchRecord record = m_switches.value(game);
    LOG_ERROR(
        "Could not update game %1 to branch %2, falling back to repair.", game->logIdentifier(), record.targetBranch);
    QPointer<BranchSwitchManager> self(this);
    const QtPromise::Promise::Ptr chain = fetchManifestFileNames(game, game->buildId(), record.previousBranch)
                                              ->then([self, game](const QVariant& files) {
                                                  if (!self || !self->m_switches.contains(game))
                                                      return;
                                                  BranchSwitchRecord& switching = self->m_switches[game];
                                                  switching.previousFiles = files.toStringList();
                                                  game->setBranch(switching.targetBranch);
                                                  // The repair reaches the branch's latest build and records it on the
                                                  // game once it has.
                                                  self->m_repairManager->startFullRepair(game);
                                              })
                                              ->fail([self, game](const QVariant&) {
                                                  if (self)
                                                      self->failBranchSwitch(game);
                                              });
    QtPromise::PromiseSitter::instance()->add(chain, this);
}

QtPromise::Promise::Ptr BranchSwitchManager::fetchManifestFileNames(IGame* game, int buildId, const QString& branch)
{
    QtPromise::Promise::Ptr manifest;
    try {
        manifest = ModuleRegistry::instance()->getModule<IPlatformModule>()->fetchInstallationManifest(
            game, buildId, branch);
    } catch (const Exception& error) {
        manifest = QtPromise::Promise::createRejected(error);
    }
    return manifest->then([](const QVariant& value) {
        QStringList names;
        for (const PatchEntry& entry : value.value<PatchingManifest>().entries)
            names << entry.filename;
        return QtPromise::Promise::createResolved(names);
    });
}

void BranchSwitchManager::onRepairCompleted(const IGame* game)
{
    IGame* switching = switchingGame(game);
    if (!switching)
        return;
    const QStringList previousFiles = m_switches.value(switching).previousFiles;
    if (previousFiles.isEmpty()) {
        completeBranchSwitch(switching);
        return;
    }
    // The repair has ended: the files it put in place are known, and nothing works on the folder any more.
    QPointer<BranchSwitchManager> self(this);
    const QtPromise::Promise::Ptr chain
        = fetchManifestFileNames(switching, switching->buildId(), QString())
              ->then([self, switching, previousFiles](const QVariant& files) {
                  if (self)
                      self->removeObsoleteFiles(switching, previousFiles, files.toStringList());
              })
              ->fail([this, self, switching](const QVariant&) {
                  if (self)
                      LOG_WARN("Not removing the files of the old build of game %1: the new build's list is not known",
                          switching->logIdentifier());
              })
              ->always([self, switching] {
                  if (self)
                      self->completeBranchSwitch(switching);
              });
    QtPromise::PromiseSitter::instance()->add(chain, this);
}

void BranchSwitchManager::removeObsoleteFiles(
    IGame* game, const QStringList& previousFiles, const QStringList& currentFiles)
{
    auto* fileSystem = ModuleRegistry::instance()->getModule<Modules::FileSystem::IFileSystemModule>();
    const QString folder = game->installationDirectory().canonicalPath();
    QStringList folders;
    for (const QString& name : previousFiles) {
        if (currentFiles.contains(name, Qt::CaseSensitive))
            continue;
        // Resolved on the folder as it is: no ".." and no link leads outside the installation.
        QString refusal;
        const QString path = ConfinedPath::resolve(folder, name, &refusal);
        if (path.isEmpty()) {
            LOG_WARN("Not removing %1: %2", name, refusal);
            continue;
        }
        if (fileSystem->isDirectory(path))
            folders << path;
        else
            fileSystem->remove(path);
    }
    for (const QString& path : qAsConst(folders)) {
        if (fileSystem->isDirectoryEmpty(path))
            fileSystem->removeDirectory(path);
    }
}

void BranchSwitchManager::onRepairFailed(const IGame* game, FailureReason::Reason reason)
{
    IGame* switching = switchingGame(game);
    if (!switching)
        return;
    m_switches[switching].failureReason = reason;
    // A repair refused because the game runs wrote nothing; any other may have written some files.
    if (reason != FailureReason::GameIsRunning)
        m_switches[switching].filesChanged = true;
    failBranchSwitch(switching);
}

void BranchSwitchManager::completeBranchSwitch(const IGame* game)
{
    IGame* switching = switchingGame(game);
    const BranchSwitchRecord record = switching ? m_switches.take(switching) : BranchSwitchRecord();
    if (m_eventEmitter
        && !QMetaObject::invokeMethod(m_eventEmitter,
            "branchSwitched",
            Qt::DirectConnection,
            Q_ARG(const IGame*, game),
            Q_ARG(QString, record.previousBranch)))
        LOG_WARN("The patching telemetry did not take the event branchSwitched");
    emit branchSwitchCompleted(game);
}

void BranchSwitchManager::failBranchSwitch(const IGame* game)
{
    IGame* switching = switchingGame(game);
    const BranchSwitchRecord record = switching ? m_switches.take(switching) : BranchSwitchRecord();
    if (switching && switching->branch() != record.previousBranch)
        switching->setBranch(record.previousBranch);
    // An update or repair that failed after writing files leaves a mixture of both branches' builds, which no
    // build id describes: the installation is recorded without one, so that the next check finds it out of date
    // and a repair brings it to a build again. The build whose files were there is kept as the last known one, so
    // that the uninstallation and the repair still remove what only it had. A switch refused before any file
    // changed keeps its build.
    if (switching && record.filesChanged)
        WorkerEnvironment::forgetInstalledBuild(switching);
    emit branchSwitchFailed(game, record.failureReason, QVariantMap());
}

}

#include "moc_BranchSwitchManager.cpp"
