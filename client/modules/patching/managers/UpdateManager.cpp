#include "client/modules/patching/managers/UpdateManager.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/patching/PatchingEventEmitter.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/module/ModuleRegistry.h"

namespace Modules::Patching {

UpdateManager::UpdateManager(QObject* parent)
    : QObject(parent)
{
}

QPointer<Updater> UpdateManager::setupUpdater(IGame* game, const QString& branch)
{
    if (!branch.isEmpty() && branch == game->branch()) {
        LOG_INFO("Ignoring switch branch request to same branch for game %1", game->logIdentifier());
        emit updateCompleted(game);
        return nullptr;
    }
    if (ModuleRegistry::instance()->getModule<IRunningGameModule>()->isGameRunning(game)) {
        LOG_WARN("Cannot switch branch for running game %1", game->logIdentifier());
        LOG_WARN("Cannot repair game <%1>, it's running.", game->logIdentifier());
        emit updateFailed(game, FailureReason::GameIsRunning, QVariantMap());
        return nullptr;
    }
    Updater* updater = createUpdater(game);
    connect(updater, &ActionExecutor::paused, this, [this, game] { emit updatePaused(game); });
    connect(updater,
        &ActionExecutor::progressChanged,
        this,
        [this, game](qlonglong current, qlonglong total, qlonglong speed) {
            emit updateProgressChanged(game, current, total, speed);
        });
    connect(updater, &ActionExecutor::failed, this, [this, game, updater] { onUpdaterFailed(game, updater); });
    connect(
        updater, &ActionExecutor::xdeltaFailed, this, [this, game, updater](int exitCode, const QString& patchEntry) {
            if (m_eventEmitter)
                m_eventEmitter->xdeltaFailed(game, updater, exitCode, patchEntry);
        });
    connect(updater, &ActionExecutor::completed, this, [this, game, updater] { onUpdaterCompleted(game, updater); });
    connect(updater, &ActionExecutor::resumed, this, &UpdateManager::emitUpdateResumedSignal);
    return updater;
}

void UpdateManager::startUpdater(const QPointer<Updater>& updater, IGame* game)
{
    LOG_INFO("Starting update for <%1>", game->logIdentifier());
    runUpdater(updater);
}

void UpdateManager::startBranchUpdater(const QPointer<Updater>& updater, IGame* game, const QString& branch)
{
    LOG_INFO("Starting update for <%1> - branch <%2>", game->logIdentifier(), branch);
    game->setBranch(branch);
    runUpdater(updater);
}

void UpdateManager::pauseUpdate(IGame* game)
{
    if (Updater* updater = m_updaters.value(game)) {
        LOG_INFO("Pausing update for game %1", game->logIdentifier());
        updater->pause();
    }
}

void UpdateManager::resumeUpdate(IGame* game)
{
    if (Updater* updater = m_updaters.value(game)) {
        LOG_INFO("Resuming update for game %1", game->logIdentifier());
        updater->resume();
    }
}

void UpdateManager::abortUpdate(IGame* game)
{
    Updater* updater = m_updaters.value(game);
    if (!updater)
        return;
    if (m_eventEmitter)
        m_eventEmitter->updateAborted(updater);
    pauseUpdate(game);
    dropUpdater(game);
    // The game's own abort may ask for this again; it finds no Updater then.
    game->abort();
}

bool UpdateManager::hasUpdater(IGame* game) const
{
    return m_updaters.contains(game);
}

void UpdateManager::setEventEmitter(PatchingEventEmitter* eventEmitter)
{
    m_eventEmitter = eventEmitter;
}

void UpdateManager::emitUpdateResumedSignal()
{
    const auto* updater = qobject_cast<const Updater*>(sender());
    if (!updater || !m_eventEmitter)
        return;
    if (updater->continuesEarlierUpdate())
        m_eventEmitter->updateResumed(updater);
    else
        m_eventEmitter->updateStarted(updater);
}

Updater* UpdateManager::createUpdater(IGame* game)
{
    auto* updater = new Updater(this);
    updater->setGame(game);
    updater->setClientIconUrl(game->clientIcon());
    // An Updater left over from an earlier set-up of the game would run on unseen: it goes.
    dropUpdater(game);
    m_updaters.insert(game, updater);
    return updater;
}

void UpdateManager::runUpdater(const QPointer<Updater>& updater)
{
    if (!updater)
        return;
    IGame* game = updater->game();
    emit updateStarted(game);
    try {
        updater->start();
    } catch (...) {
        // An Updater that never ran would be resumed by the next start, and nothing would ever run.
        dropUpdater(game);
        throw;
    }
}

void UpdateManager::onUpdaterFailed(IGame* game, Updater* updater)
{
    if (m_eventEmitter)
        m_eventEmitter->updateFailed(updater);
    const FailureReason::Reason reason = updater->failureReason();
    // Files of two builds may be there: the game stays marked, and, as after a failed repair, waits for the
    // player rather than being repaired at every start.
    if (updater->markedGame()) {
        const int state = GameStateSetting::read(game);
        if (GameStateSetting::hasFlag(state, GameStateSetting::RepairPending))
            GameStateSetting::write(game, state | GameStateSetting::RepairHeld);
    }
    dropUpdater(game);
    emit updateFailed(game, reason, QVariantMap());
}

void UpdateManager::onUpdaterCompleted(IGame* game, Updater* updater)
{
    // The list before the build, and the mark last: a client killed in between finds either the build the list
    // is not of yet, or the update's mark with the list of the build it brought.
    InstalledFileList::recordUpdate(game, updater->updateBase(), updater->update());
    WorkerEnvironment::recordInstalledBuild(game, updater->targetBuildId());
    game->setUpdatingFromBuildId(0);
    if (updater->markedGame() && !updater->foundMark()) {
        InstalledFileList::forgetRepairTarget(game);
        GameStateSetting::write(
            game, GameStateSetting::read(game) & ~(GameStateSetting::RepairPending | GameStateSetting::RepairHeld));
    }
    if (m_eventEmitter)
        m_eventEmitter->updateCompleted(updater);
    dropUpdater(game);
    emit updateCompleted(game);
}

void UpdateManager::dropUpdater(IGame* game)
{
    Updater* updater = m_updaters.take(game);
    if (!updater)
        return;
    // An Updater whose pause had to wait may still end its action; an update that was dropped reports nothing.
    disconnect(updater, nullptr, this, nullptr);
    updater->pause();
    updater->deleteLater();
}

}

#include "moc_UpdateManager.cpp"
