/*
 * Hands requests about a game to the manager for that kind of work and turns the managers' signals
 * back into the module's own, over connections made in the constructor. Reports that end a repair,
 * update, installation, uninstallation or branch switch also reach the game itself through
 * finished() or failed(). Update checks take another path: requestUpdateAnswer() reduces stored
 * repair flags, the build id and the platform's reply to one Answer, which checkForUpdate()
 * applies to the game's state machine and fetchUpdateStatus() returns to its caller.
 */
#include "client/modules/patching/PatchingModule.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/online/userSession/IUserSessionModule.h"
#include "client/modules/patching/PatchingEventEmitter.h"
#include "client/modules/patching/managers/BranchSwitchManager.h"
#include "client/modules/patching/managers/RepairManager.h"
#include "client/modules/patching/managers/UninstallationManager.h"
#include "client/modules/patching/managers/UpdateManager.h"
#include "client/modules/patching/workers/DownloadManager.h"
#include "client/modules/patching/workers/InstallManager.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace Modules::Patching {

using QtPromise::Promise;

// Members are initialised in the order the header declares them, so m_eventEmitter has to stay
// declared ahead of the managers that take it as a constructor argument.
PatchingModule::PatchingModule(QObject* parent)
    : IPatchingModule(parent)
    , m_eventEmitter(new PatchingEventEmitter(this))
    , m_repairManager(new RepairManager(m_eventEmitter, this))
    , m_updateManager(new UpdateManager(this))
    , m_downloadManager(new DownloadManager(this))
    , m_installManager(new InstallManager(m_eventEmitter, this))
    , m_uninstallationManager(new UninstallationManager(this))
    , m_branchSwitchManager(new BranchSwitchManager(m_eventEmitter, this))
{
    m_updateManager->setEventEmitter(m_eventEmitter);
    m_downloadManager->setEventEmitter(m_eventEmitter);
    m_uninstallationManager->setEventEmitter(m_eventEmitter);
    connectRepairManager();
    connectUpdateManager();
    connectDownloadManager();
    connectInstallManager();
    connectUninstallationManager();
    connectBranchSwitchManager();
}

void PatchingModule::startDownload(IGame* game)
{
    m_downloadManager->startDownload(game);
}

void PatchingModule::pauseDownload(IGame* game)
{
    m_downloadManager->pauseDownload(game);
}

void PatchingModule::abortDownload(IGame* game)
{
    m_downloadManager->abortDownload(game);
}

void PatchingModule::startInstallation(IGame* game, bool afterFullRepair)
{
    // The module raises this signal itself, as connectInstallManager() forwards no start report.
    // Raised before install(), it precedes any progress or end reported from inside that call.
    emit installationStarted(game);
    m_installManager->install(game, afterFullRepair);
}

void PatchingModule::startUpdate(IGame* game)
{
    // The lambda runs before startOrReport() returns, so the raw game pointer does not outlive
    // this call.
    startOrReport(game, "Could not update game %1: %2", [this, game] {
        if (m_updateManager->hasUpdater(game))
            m_updateManager->resumeUpdate(game);
        else
            startUpdateInternal(game);
    });
}

void PatchingModule::pauseUpdate(IGame* game)
{
    m_updateManager->pauseUpdate(game);
}

void PatchingModule::abortUpdate(IGame* game)
{
    m_updateManager->abortUpdate(game);
}

void PatchingModule::startFullRepair(IGame* game)
{
    startOrReport(game, "Could not repair game %1: %2", [this, game] {
        if (m_repairManager->isRepairing(game))
            m_repairManager->resume(game);
        else
            m_repairManager->startFullRepair(game);
    });
}

void PatchingModule::startQuickRepair(IGame* game)
{
    // A quick repair that was paused while it verified goes on with its Verifier: a new one would check the same
    // files beside it.
    if (m_repairManager->isRepairing(game) || m_repairManager->isVerifying(game))
        m_repairManager->resume(game);
    else
        m_repairManager->startQuickRepair(game);
}

void PatchingModule::pauseRepair(IGame* game)
{
    m_repairManager->pause(game);
}

void PatchingModule::abortRepair(IGame* game)
{
    m_repairManager->abort(game);
}

void PatchingModule::startBranchSwitch(IGame* game, const QString& branch)
{
    m_branchSwitchManager->switchBranch(game, branch);
}

void PatchingModule::startUninstallation(IGame* game)
{
    m_uninstallationManager->uninstall(game);
}

bool PatchingModule::isDownloading(IGame* game)
{
    return m_downloadManager->isDownloading(game);
}

bool PatchingModule::isDownloadPaused(IGame* game)
{
    return m_downloadManager->isDownloadPaused(game);
}

// The game is ignored: the answer is about the manager as a whole, so it is true for game B while
// game A installs. isUninstalling() works the same way.
bool PatchingModule::isInstalling(IGame*)
{
    return m_installManager->isInstalling();
}

bool PatchingModule::isUninstalling(IGame*)
{
    return m_uninstallationManager->isUninstalling();
}

bool PatchingModule::isPatching()
{
    // Every worker is a child of its manager, and every manager one of the module's; a worker that a manager
    // dropped is paused or has ended until it is deleted.
    const QList<ActionExecutor*> workers = findChildren<ActionExecutor*>();
    // A worker whose pause still waits for its current action counts as patching, as its state
    // stays Running until the pause takes effect.
    return std::any_of(workers.cbegin(), workers.cend(), [](const ActionExecutor* worker) {
        return worker->state() == ActionExecutor::Running;
    });
}

void PatchingModule::checkForUpdate(IGame* game)
{
    const QPointer<IGame> guard(game);
    const Promise::Ptr applied = requestUpdateAnswer(game)->then([this, guard](const QVariant& value) {
        const auto answer = static_cast<Answer>(value.toInt());
        auto* userSession = ModuleRegistry::instance()->getModule<IUserSessionModule>();
        if (userSession->isLoggedIn()) {
            applyUpdateAnswer(guard, answer);
            return;
        }
        // Nobody may act on the answer before a login; a logout first drops it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(userSession,
            &IUserSessionModule::loginStatusChanged,
            this,
            [this, guard, answer, connection](bool loggedIn) {
                // The first change of the login status uses the answer up, so a later login cannot
                // apply a stale one. The handle sits in a shared pointer because connect() returns
                // it after the lambda has already captured it.
                QObject::disconnect(*connection);
                if (loggedIn)
                    applyUpdateAnswer(guard, answer);
            });
    });
    QtPromise::PromiseSitter::instance()->add(applied, this);
}

Promise::Ptr PatchingModule::fetchUpdateStatus(const IGame* game)
{
    const Promise::Ptr status = requestUpdateAnswer(game)->then([](const QVariant& value) {
        // A status that is not known lets the game start: an unreachable platform must not keep anyone from
        // playing.
        const auto answer = static_cast<Answer>(value.toInt());
        // NotKnown and RepairHeld have no UpdateStatus of their own and are mapped by hand. The
        // other five Answer values are defined from their UpdateStatus counterparts, so the cast
        // is exact; a new Answer without a counterpart needs its own case here.
        const UpdateStatus status = answer == Answer::NotKnown ? UpToDate
            : answer == Answer::RepairHeld                     ? RepairPending
                                                               : static_cast<UpdateStatus>(answer);
        return Promise::createResolved(QVariant::fromValue(status));
    });
    QtPromise::PromiseSitter::instance()->add(status, this);
    return status;
}

void PatchingModule::resetBranchInformation(IGame* game)
{
    game->setInstalledBuildId(0);
    game->switchBranch(QStringLiteral("default"));
}

PatchingEventEmitter* PatchingModule::eventEmitter() const
{
    return m_eventEmitter;
}

void PatchingModule::setUpdateCheckRetryInterval(int milliseconds)
{
    m_updateCheckRetryMilliseconds = milliseconds;
}

// Looks at local facts first, the stored repair flags and then the build id, and asks the platform
// last. Failures of the request arrive as resolved values too, so callers attach a success handler
// alone.
Promise::Ptr PatchingModule::requestUpdateAnswer(const IGame* game)
{
    // The files of an interrupted repair are no build's until it completes; the platform need not be asked, and
    // no answer of its may let the game count as up to date.
    const int state = GameStateSetting::read(game);
    if (GameStateSetting::hasFlag(state, GameStateSetting::RepairPending)) {
        const bool held = GameStateSetting::hasFlag(state, GameStateSetting::RepairHeld);
        return Promise::createResolved(int(held ? Answer::RepairHeld : Answer::RepairPending));
    }
    const int installedBuildId = game->buildId();
    // 0 means that no build is known. applyUpdateAnswer() handles the resulting Unknown like an
    // available update, so such a game is not taken for current.
    if (installedBuildId == 0)
        return Promise::createResolved(int(Answer::Unknown));
    // The rejection handler may run after the game is gone, and answerOfFailure() copes with null.
    // The success handler needs just the build id copied above, so it compares with the build
    // known when the question was asked.
    const QPointer<const IGame> guard(game);
    Promise::Ptr request;
    try {
        request = ModuleRegistry::instance()->getModule<IPlatformModule>()->fetchLatestBuildId(game);
    } catch (const Exception& error) {
        LOG_WARN("Could not ask for the latest build of %1: %2", game->logIdentifier(), error.message());
        return Promise::createResolved(int(Answer::NotKnown));
    }
    return request->then(
        [installedBuildId](const QVariant& value) {
            // Without this flag, a reply that is no number would read as build 0 and pass for an
            // update.
            bool isNumber = false;
            const int latestBuildId = value.toInt(&isNumber);
            // Any difference counts as an update, a lower number too: with build 120 installed and
            // 118 live, the answer is UpdateAvailable. If no update leads there, onUpdaterFailed()
            // turns to a repair.
            const Answer answer = !isNumber         ? Answer::NotKnown
                : latestBuildId == installedBuildId ? Answer::UpToDate
                                                    : Answer::UpdateAvailable;
            return Promise::createResolved(int(answer));
        },
        [this, guard](const QVariant& error) { return Promise::createResolved(int(answerOfFailure(guard, error))); });
}

// Sorts a rejected request into BranchMissing, which applyUpdateAnswer() reports as a failed
// update, or NotKnown, which leads to another check later. The game may be null, as it serves the
// log text alone.
PatchingModule::Answer PatchingModule::answerOfFailure(const IGame* game, const QVariant& error)
{
    const QString name = game ? game->logIdentifier() : QString();
    bool missingBranch = false;
    // The platform module decides what counts as a missing branch; when looking it up or asking it
    // throws, the type carried by the error decides instead.
    try {
        missingBranch = ModuleRegistry::instance()->getModule<IPlatformModule>()->isMissingBranchError(error);
    } catch (const Exception&) {
        missingBranch = error.canConvert<Exceptions::Platform::MissingBranch>();
    }
    if (missingBranch)
        return Answer::BranchMissing;
    // The returned object is owned here. It is null for an error that yields no exception, and the
    // variant's own text is logged then.
    const std::unique_ptr<Exception> exception(Exception::fromVariant(error));
    const QString message = exception ? exception->message() : error.toString();
    if (error.canConvert<Exceptions::Platform::InvalidBuildId>())
        LOG_WARN("%1", message);
    else
        LOG_WARN("Could not ask for the latest build of %1: %2", name, message);
    return Answer::NotKnown;
}

void PatchingModule::applyUpdateAnswer(const QPointer<IGame>& game, Answer answer)
{
    if (!game)
        return;
    IGameStateMachine* machine = game->gameStateMachine();
    switch (answer) {
    case Answer::UpToDate:
        emit machine->detectedAsUpToDate();
        break;
    case Answer::UpdateAvailable:
    case Answer::Unknown:
        emit machine->detectedAsOutOfDate();
        break;
    case Answer::BranchMissing:
        // Listeners run inside this emit and may delete the game, so the pointer is tested again
        // before the state machine is used.
        emit updateFailed(game, FailureReason::InvalidBranch, QVariantMap());
        if (game)
            emit machine->detectedAsBranchMissing();
        break;
    case Answer::NotKnown:
        // The game may start as it is; whether it is up to date is asked again later.
        emit machine->detectedAsUpToDate();
        retryUpdateCheckLater(game);
        break;
    case Answer::RepairPending:
        LOG_INFO("A repair of %1 did not complete; repairing it again", game->logIdentifier());
        emit machine->repairNeeded();
        break;
    case Answer::RepairHeld:
        LOG_INFO("The repair of %1 failed; it waits for the player", game->logIdentifier());
        emit machine->detectedAsCorrupted();
        break;
    }
}

void PatchingModule::retryUpdateCheckLater(const QPointer<IGame>& game)
{
    // The raw address serves as the key, because the QPointer turns null when the game is deleted
    // and could no longer name its entry. The key is not dereferenced.
    const IGame* key = game;
    // A failure while a retry is pending adds no second timer: with the default interval, failures
    // at 0 s and 20 s lead to one check at 60 s.
    if (!key || m_pendingUpdateChecks.contains(key))
        return;
    m_pendingUpdateChecks.insert(key);
    QTimer::singleShot(m_updateCheckRetryMilliseconds, this, [this, game, key] {
        // Removed before the new check, so that its failure can schedule the next retry, and also
        // when the game is gone, so that another game at the same address is not held back.
        m_pendingUpdateChecks.remove(key);
        if (game)
            game->checkForUpdate();
    });
}

// Takes the signals as member pointers, so that managers with differently named reports share this
// code. Manager is deduced from the first argument as well as from the report pointers, so an
// IRepairManager pointer has to come with signals of IRepairManager.
template <typename Manager>
void PatchingModule::forwardEnds(Manager* manager,
    void (Manager::*completedReport)(const IGame*),
    void (IPatchingModule::*completedSignal)(const IGame*),
    void (Manager::*failedReport)(const IGame*, FailureReason::Reason, QVariantMap),
    void (IPatchingModule::*failedSignal)(const IGame*, FailureReason::Reason, QVariantMap))
{
    connect(manager, completedReport, this, [this, completedSignal](const IGame* game) {
        // The signal goes out before finished(), so whatever the end of the job sets off comes
        // after listeners have heard the result.
        emit(this->*completedSignal)(game);
        finished(game);
    });
    // The page learns the reason alone; what the manager had to say besides stays in the log.
    connect(manager, failedReport, this, [this, failedSignal](const IGame* game, FailureReason::Reason reason) {
        // The lambda takes two of the report's three arguments, which Qt allows, and the signal's
        // message values are filled with an empty map.
        emit(this->*failedSignal)(game, reason, QVariantMap());
        failed(game);
    });
}

void PatchingModule::connectRepairManager()
{
    IRepairManager* repair = m_repairManager;
    connect(repair, &IRepairManager::repairStarted, this, &IPatchingModule::repairStarted);
    connect(repair, &IRepairManager::repairPaused, this, &IPatchingModule::repairPaused);
    connect(repair, &IRepairManager::repairProgressChanged, this, &IPatchingModule::repairProgressChanged);
    forwardEnds(repair,
        &IRepairManager::repairCompleted,
        &IPatchingModule::repairCompleted,
        &IRepairManager::repairFailed,
        &IPatchingModule::repairFailed);
    connect(repair, &IRepairManager::verificationProgressChanged, this, &IPatchingModule::verificationProgressChanged);
    connect(repair, &IRepairManager::verificationCompleted, this, &IPatchingModule::verificationCompleted);
    // Passes the message values on and leaves the game's job alone; among these connections, only
    // the completed and failed repair reports end it.
    connect(repair,
        &IRepairManager::verificationFailed,
        this,
        [this](const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues) {
            emit verificationFailed(game, reason, messageValues);
        });
}

void PatchingModule::connectUpdateManager()
{
    UpdateManager* update = m_updateManager;
    connect(update, &UpdateManager::updateStarted, this, &IPatchingModule::updateStarted);
    connect(update, &UpdateManager::updatePaused, this, &IPatchingModule::updatePaused);
    connect(update, &UpdateManager::updateProgressChanged, this, &IPatchingModule::updateProgressChanged);
    forwardEnds(update,
        &UpdateManager::updateCompleted,
        &IPatchingModule::updateCompleted,
        &UpdateManager::updateFailed,
        &IPatchingModule::updateFailed);
}

void PatchingModule::connectDownloadManager()
{
    DownloadManager* download = m_downloadManager;
    connect(download, &DownloadManager::downloadStarted, this, &IPatchingModule::downloadStarted);
    connect(download, &DownloadManager::downloadPaused, this, &IPatchingModule::downloadPaused);
    connect(download, &DownloadManager::downloadProgressChanged, this, &IPatchingModule::downloadProgressChanged);
    // Unlike the ends passed through forwardEnds(), a failed, aborted or completed download calls
    // neither finished() nor failed() here.
    connect(download,
        &DownloadManager::downloadFailed,
        this,
        [this](const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues) {
            emit downloadFailed(game, reason, messageValues);
        });
    connect(download, &DownloadManager::downloadAborted, this, &IPatchingModule::downloadAborted);
    connect(download, &DownloadManager::downloadCompleted, this, [this](const IGame* game, bool needsToRepair) {
        // The repair is started ahead of the signal, so listeners of downloadCompleted run after
        // the attempt to take it up.
        if (needsToRepair)
            startFullRepair(const_cast<IGame*>(game));
        emit downloadCompleted(game);
    });
}

void PatchingModule::connectInstallManager()
{
    IInstallManager* install = m_installManager;
    connect(
        install, &IInstallManager::installationProgressChanged, this, &IPatchingModule::installationProgressChanged);
    connect(install, &IInstallManager::installationCompleted, this, [this](const IGame* game) {
        emit installationCompleted(game);
        finished(game);
    });
    // A prerequisite the game needs is missing: the installation failed, and the game must not count as
    // installed.
    connect(install,
        &IInstallManager::installationFailed,
        this,
        [this](const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues) {
            LOG_ERROR("Third party installation for game %1 failed for unknown reasons.", game->logIdentifier());
            emit installationFailed(game, reason, messageValues);
            failed(game);
        });
}

void PatchingModule::connectUninstallationManager()
{
    UninstallationManager* uninstallation = m_uninstallationManager;
    connect(
        uninstallation, &UninstallationManager::uninstallationStarted, this, &IPatchingModule::uninstallationStarted);
    forwardEnds(uninstallation,
        &UninstallationManager::uninstallationCompleted,
        &IPatchingModule::uninstallationCompleted,
        &UninstallationManager::uninstallationFailed,
        &IPatchingModule::uninstallationFailed);
}

void PatchingModule::connectBranchSwitchManager()
{
    BranchSwitchManager* branchSwitch = m_branchSwitchManager;
    connect(branchSwitch, &BranchSwitchManager::branchSwitchStarted, this, &IPatchingModule::branchSwitchStarted);
    connect(branchSwitch,
        &BranchSwitchManager::branchSwitchProgressChanged,
        this,
        &IPatchingModule::branchSwitchProgressChanged);
    forwardEnds(branchSwitch,
        &BranchSwitchManager::branchSwitchCompleted,
        &IPatchingModule::branchSwitchCompleted,
        &BranchSwitchManager::branchSwitchFailed,
        &IPatchingModule::branchSwitchFailed);
}

void PatchingModule::startUpdateInternal(IGame* game)
{
    const QPointer<Updater> updater = m_updateManager->setupUpdater(game, QString());
    if (!updater) {
        // The update manager reported why through its signals, which ended the game's job.
        LOG_ERROR("Could not update game %1: %2", game->logIdentifier(), QStringLiteral("Could not setup updater."));
        return;
    }
    // Connected before startUpdater(), since the updater may already fail inside that call. Qt
    // runs slots in connection order, so this handler comes after any that setupUpdater()
    // connected to the same signal. With the updater as context, the connection ends with it.
    connect(
        updater,
        &ActionExecutor::failed,
        updater,
        [this, game, updater] { onUpdaterFailed(game, updater); },
        Qt::DirectConnection);
    m_updateManager->startUpdater(updater, game);
}

void PatchingModule::onUpdaterFailed(IGame* game, Updater* updater)
{
    // The update manager's report of the failure has already failed the game's job.
    if (updater->failureReason() != FailureReason::InvalidBuildId)
        return;
    // No update leads from the installed build to the live one (the live build went back, or the installed one
    // was withdrawn): the files are whatever that build left, and a repair finds out which build they become.
    WorkerEnvironment::forgetInstalledBuild(game);
    // The repair is requested through the state machine, not by calling startQuickRepair(). The
    // build has to be forgotten before this, as slots may act on the request within the emit.
    emit game->gameStateMachine()->quickRepair();
}

// Whatever start() throws ends here: callers learn of the failure from the kept exception, not
// from a throw.
void PatchingModule::startOrReport(IGame* game, const char* failureFormat, const std::function<void()>& start)
{
    clearLastException();
    // Read before start() runs, so that the log line needs nothing from the game afterwards; a
    // null game gives an empty name.
    const QString name = game ? game->logIdentifier() : QString();
    try {
        start();
    } catch (const Exception& error) {
        LOG_ERROR(QString::fromLatin1(failureFormat), name, error.message());
        keepException(error);
    } catch (const std::exception& error) {
        LOG_ERROR(QString::fromLatin1(failureFormat), name, QString::fromLocal8Bit(error.what()));
        keepStdException(error);
    } catch (...) {
        keepUnknownException();
    }
}

void PatchingModule::finished(const IGame* game)
{
    // The reports carry the game as their listeners see it; its job is the game itself.
    const_cast<IGame*>(game)->processingFinished();
}

void PatchingModule::failed(const IGame* game)
{
    const_cast<IGame*>(game)->processingFailed();
}

}

#include "moc_PatchingModule.cpp"
