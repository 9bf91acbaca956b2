#include "client/modules/patching/managers/RepairManager.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/patching/PatchingEventEmitter.h"
#include "client/modules/patching/workers/InstallManager.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/Repairer.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/Verifier.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/module/ModuleRegistry.h"

#include <QtGlobal>

#include <type_traits>

namespace Modules::Patching {

RepairManager::RepairManager(PatchingEventEmitter* eventEmitter, QObject* parent)
    : IRepairManager(parent)
    , m_eventEmitter(eventEmitter)
{
}

qint64 RepairManager::cappedProgress(qint64 current, qint64 total)
{
    return qBound(qint64(0), current, total * 99 / 100);
}

void RepairManager::startFullRepair(IGame* game)
{
    LOG_INFO("Starting full repair for <%1>", game->logIdentifier());
    if (!mayRepair(game))
        return;
    // The full repair takes the place of a quick repair's verification: two executors on one folder would work
    // against each other.
    dropVerifier(game);
    repairToLatestBuild(game, Kind::Full);
}

void RepairManager::startQuickRepair(IGame* game)
{
    LOG_INFO("Checking file integrity for game %1", game->logIdentifier());
    if (m_repairers.contains(game) || m_verifiers.contains(game)) {
        // A second verifier would check the same files beside the first and start a repair of its own.
        resume(game);
        return;
    }
    if (!mayRepair(game))
        return;
    if (game->buildId() == 0 || GameStateSetting::hasFlag(game, GameStateSetting::RepairPending)) {
        checkUnknownBuild(game);
        return;
    }
    auto* verifier = new Verifier(this);
    m_verifiers.insert(game, verifier);
    connect(verifier, &ActionExecutor::paused, this, [this, game] { emit repairPaused(game); });
    connect(verifier, &ActionExecutor::failed, this, [this, game, verifier] {
        triggerRepairAfterQuickVerify(game, verifier);
    });
    connect(verifier, &ActionExecutor::completed, this, [this, game, verifier] {
        onVerificationCompleted(game, verifier);
    });
    verifier->setGame(game);
    verifier->setTargetBuildId(game->buildId());
    emit repairStarted(game);
    startOrDrop(game, verifier);
    if (m_eventEmitter)
        m_eventEmitter->repairStarted(verifier);
}

void RepairManager::pause(IGame* game)
{
    if (Repairer* repairer = m_repairers.value(game)) {
        LOG_INFO("Pausing repair for game %1", game->logIdentifier());
        repairer->pause();
    } else if (Verifier* verifier = m_verifiers.value(game)) {
        LOG_INFO("Pausing verifier for game %1", game->logIdentifier());
        verifier->pause();
    }
}

void RepairManager::resume(IGame* game)
{
    if (Repairer* repairer = m_repairers.value(game)) {
        LOG_INFO("Resuming repair for game %1", game->logIdentifier());
        repairer->resume();
    } else if (Verifier* verifier = m_verifiers.value(game)) {
        LOG_INFO("Resuming verifier for game %1", game->logIdentifier());
        verifier->resume();
    }
}

void RepairManager::abort(IGame* game)
{
    if (Repairer* repairer = m_repairers.value(game)) {
        if (m_eventEmitter)
            m_eventEmitter->repairAborted(repairer);
        pause(game);
        dropRepairer(game);
    } else if (m_verifiers.contains(game)) {
        LOG_INFO("Aborting verifier for game %1", game->logIdentifier());
        pause(game);
        dropVerifier(game);
    }
}

bool RepairManager::isRepairing(IGame* game)
{
    return m_repairers.contains(game);
}

bool RepairManager::isVerifying(IGame* game)
{
    return m_verifiers.contains(game);
}

void RepairManager::triggerRepairAfterQuickVerify(IGame* game, Verifier* verifier)
{
    LOG_INFO("Starting quick repair for <%1>", game->logIdentifier());
    Repairer* repairer = createRepairer(game, Kind::Quick);
    // A verification that checked nothing fails the repair with its reason, rather than completing one that
    // repaired nothing.
    repairer->takeVerification(*verifier);
    dropVerifier(game);
    repairer->setTargetBuildId(game->buildId());
    startOrDrop(game, repairer);
}

void RepairManager::checkUnknownBuild(IGame* game)
{
    // Sizes say nothing about files of an unknown build, nor about those a repair left half mended: a file of the
    // same size may hold other bytes. Every file is checked by its content, against the latest build, before that
    // build is recorded.
    LOG_INFO("The files of %1 are not known to be those of a build; checking every file by its content",
        game->logIdentifier());
    repairToLatestBuild(game, Kind::Quick);
}

void RepairManager::repairToLatestBuild(IGame* game, Kind kind)
{
    Repairer* repairer = createRepairer(game, kind);
    repairer->setTargetBuildId(0);
    repairer->setFullRepair();
    emit repairStarted(game);
    startOrDrop(game, repairer);
    if (m_eventEmitter)
        m_eventEmitter->repairStarted(repairer);
}

void RepairManager::recordRepairedBuild(IGame* game, Repairer* repairer)
{
    // The list before the build, and the mark last: a client killed in between finds the build with its list, or
    // the build the list is not of yet beside the mark and the list of the build this repair brought.
    if (repairer->repairedBuild().buildId == repairer->targetBuildId())
        InstalledFileList::record(game, repairer->repairedBuild());
    WorkerEnvironment::recordInstalledBuild(game, repairer->targetBuildId());
    // Every file is the repaired build's now: what an update or an earlier build left is gone, the work files of
    // an update that did not complete with it.
    if (repairer->isFullRepair()) {
        game->setUpdatingFromBuildId(0);
        Updater::removePatchFiles(repairer->targetDirectory());
    }
    // Each file the repair needed is in place: a partial download of the repaired build's files, or of those an
    // earlier repair that did not complete was bringing, is one nothing will go on with (an interrupted repair's,
    // for a file that turned out right or is no longer the build's). Any other is not the client's to remove.
    QList<PatchEntry> repaired = repairer->repairedBuild().entries;
    if (const std::optional<PatchingManifest> interrupted = InstalledFileList::loadRepairTarget(game))
        repaired = InstalledFileList::united(repaired, interrupted->entries);
    WorkerEnvironment::removePartialDownloads(repairer->targetDirectory(), repaired);
    InstalledFileList::forgetRepairTarget(game);
    GameStateSetting::write(
        game, GameStateSetting::read(game) & ~(GameStateSetting::RepairPending | GameStateSetting::RepairHeld));
}

template <typename Executor> void RepairManager::startOrDrop(IGame* game, Executor* executor)
{
    try {
        executor->start();
    } catch (...) {
        // An executor that never ran would be resumed by the next start, and nothing would ever run.
        if constexpr (std::is_same_v<Executor, Repairer>)
            dropRepairer(game);
        else
            dropVerifier(game);
        throw;
    }
}

bool RepairManager::mayRepair(IGame* game)
{
    if (!ModuleRegistry::instance()->getModule<IRunningGameModule>()->isGameRunning(game))
        return true;
    emit repairStarted(game);
    LOG_WARN("Cannot repair game <%1>, it's running", game->logIdentifier());
    emit repairFailed(game, FailureReason::GameIsRunning, QVariantMap());
    return false;
}

Repairer* RepairManager::createRepairer(IGame* game, Kind kind)
{
    // The game is marked once the Repairer is about to touch its files (with its target list), not here: a repair
    // that fails before, as when the platform or the disk refuses it, leaves the game as it found it.
    auto* repairer = new Repairer(this);
    repairer->setGame(game);
    repairer->setClientIconUrl(game->clientIcon());
    dropRepairer(game);
    m_repairers.insert(game, repairer);
    connect(repairer, &ActionExecutor::paused, this, [this, game] { emit repairPaused(game); });
    connect(repairer,
        &ActionExecutor::progressChanged,
        this,
        [this, game, kind](qlonglong current, qlonglong total, qlonglong speed) {
            emit repairProgressChanged(
                game, kind == Kind::Full ? cappedProgress(current, total) : current, total, speed);
        });
    connect(repairer, &ActionExecutor::failed, this, [this, game, repairer] { onRepairerFailed(game, repairer); });
    connect(repairer, &ActionExecutor::completed, this, [this, game, repairer, kind] {
        if (kind == Kind::Full)
            onFullRepairCompleted(game, repairer);
        else
            onQuickRepairCompleted(game, repairer);
    });
    return repairer;
}

void RepairManager::onRepairerFailed(IGame* game, Repairer* repairer)
{
    if (m_eventEmitter)
        m_eventEmitter->repairFailed(repairer);
    const FailureReason::Reason reason = repairer->failureReason();
    dropRepairer(game);
    // The player hears why; a repair that would fail the same way is not started again at every start of the
    // client, only when the player asks for it.
    const int state = GameStateSetting::read(game);
    if (GameStateSetting::hasFlag(state, GameStateSetting::RepairPending))
        GameStateSetting::write(game, state | GameStateSetting::RepairHeld);
    emit repairFailed(game, reason, QVariantMap());
}

void RepairManager::onFullRepairCompleted(IGame* game, Repairer* repairer)
{
    if (m_eventEmitter)
        m_eventEmitter->repairCompleted(repairer);
    recordRepairedBuild(game, repairer);
    dropRepairer(game);
    installAfterFullRepair(game);
}

void RepairManager::onQuickRepairCompleted(IGame* game, Repairer* repairer)
{
    if (m_eventEmitter)
        m_eventEmitter->repairCompleted(repairer);
    recordRepairedBuild(game, repairer);
    dropRepairer(game);
    emit repairCompleted(game);
}

void RepairManager::onVerificationCompleted(IGame* game, Verifier* verifier)
{
    if (m_eventEmitter)
        m_eventEmitter->repairCompleted(verifier);
    if (verifier->targetBuildId() != 0)
        WorkerEnvironment::recordInstalledBuild(game, verifier->targetBuildId());
    dropVerifier(game);
    emit repairCompleted(game);
}

void RepairManager::installAfterFullRepair(IGame* game)
{
    emit game->gameStateMachine()->startInstallationAfterRepair();
    auto* installer = new InstallManager(m_eventEmitter, this);
    connect(installer, &IInstallManager::installationCompleted, this, [this, game, installer] {
        emit repairProgressChanged(game, 1, 1, 0);
        emit repairCompleted(game);
        installer->deleteLater();
    });
    // The files are back, but a prerequisite the game needs is not: the repair failed, and the player learns it
    // rather than starting a game that cannot run.
    connect(installer,
        &IInstallManager::installationFailed,
        this,
        [this, game, installer](const IGame*, FailureReason::Reason reason) {
            LOG_ERROR("Third party installation after full repair for game %1 failed for unknown reasons.",
                game->logIdentifier());
            emit repairFailed(game, reason, QVariantMap());
            installer->deleteLater();
        });
    installer->install(game, true);
}

void RepairManager::dropRepairer(IGame* game)
{
    if (Repairer* repairer = m_repairers.take(game)) {
        disconnect(repairer, nullptr, this, nullptr);
        repairer->pause();
        repairer->deleteLater();
    }
}

void RepairManager::dropVerifier(IGame* game)
{
    if (Verifier* verifier = m_verifiers.take(game)) {
        disconnect(verifier, nullptr, this, nullptr);
        verifier->pause();
        verifier->deleteLater();
    }
}

}

#include "moc_RepairManager.cpp"
