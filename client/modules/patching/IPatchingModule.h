#pragma once

#include "client/modules/patching/FailureReason.h"
#include "shared/module/Module.h"
#include "shared/promise/Promise.h"

#include <QString>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

// How the game state machines, the game objects and the page drive the patching of games: first download,
// installation of prerequisites, update, full and quick repair, branch switch, uninstallation and the update
// check. Every operation takes its game and returns at once; how the work goes is reported only through the
// signals. Each kind of work exists at most once per game; work for different games runs side by side.
// Its operations are called and its signals emitted on the main thread; work that runs on other threads hands
// its results back there.
//
// An operation that cannot take up its work throws, or reports the failure through ThrowingObject::exception
// before it returns; work that fails later, on a worker thread or after a step of its own, reports through
// operationFailed unless a signal of its kind (downloadFailed, updateFailed, ...) tells it. The game's state
// machine then fails the game's job. A failure that is only logged would leave the job running with no work
// behind it, and the processing queue blocked.
class IPatchingModule : public Module
{
    Q_OBJECT
public:
    // What fetchUpdateStatus answers.
    enum UpdateStatus : int {
        // The platform's latest build of the game's branch is installed; also the answer when asking the
        // platform failed for any other reason than those of BranchMissing.
        UpToDate = 0,
        UpdateAvailable = 1,
        // Nothing is installed (build id 0); the platform is not asked.
        Unknown = 2,
        // The platform knows no such branch for the game, or refused the request as unauthorised.
        BranchMissing = 3,
        // A repair of the game did not complete: its files are no build's until one does; the platform is not
        // asked.
        RepairPending = 4,
    };

    using Module::Module;

    // A first download of a game that is not installed, into its installation folder.
    virtual void startDownload(IGame* game) = 0;
    virtual void pauseDownload(IGame* game) = 0;
    virtual void abortDownload(IGame* game) = 0;
    // Runs the installers of the game's prerequisites; always ends in installationCompleted.
    virtual void startInstallation(IGame* game, bool afterFullRepair) = 0;
    // Resumes the game's paused update, else starts one to the latest build of its branch.
    virtual void startUpdate(IGame* game) = 0;
    virtual void pauseUpdate(IGame* game) = 0;
    // Pauses the update on the way (updatePaused) and drops it; updateAborted is not emitted.
    virtual void abortUpdate(IGame* game) = 0;
    // Resumes the game's repair where one is held, else repairs every file of the installation.
    virtual void startFullRepair(IGame* game) = 0;
    // Resumes the game's repair where one is held, else verifies the installed files and repairs those that
    // failed.
    virtual void startQuickRepair(IGame* game) = 0;
    virtual void pauseRepair(IGame* game) = 0;
    virtual void abortRepair(IGame* game) = 0;
    virtual void startBranchSwitch(IGame* game, const QString& branch) = 0;
    virtual void startUninstallation(IGame* game) = 0;
    // Running or paused.
    virtual bool isDownloading(IGame* game) = 0;
    virtual bool isDownloadPaused(IGame* game) = 0;
    // For all games together: the argument is not consulted.
    virtual bool isInstalling(IGame* game) = 0;
    virtual bool isUninstalling(IGame* game) = 0;
    // For all games together: a first download, an update, a repair (its verification included) or a branch
    // switch runs, not paused.
    virtual bool isPatching() = 0;
    // Asks for the update status and moves the game's state machine accordingly, once a user is logged in.
    virtual void checkForUpdate(IGame* game) = 0;
    // Resolves with a QVariant holding an UpdateStatus; never rejects.
    virtual QtPromise::Promise::Ptr fetchUpdateStatus(const IGame* game) = 0;
    // Forgets the installed build (0) and switches the game back to the branch "default".
    virtual void resetBranchInformation(IGame* game) = 0;

signals:
    // Work taken up earlier for the game could not go on; message says why.
    void operationFailed(const IGame* game, const QString& message);
    void updateStarted(const IGame* game);
    void updatePaused(const IGame* game);
    void updateCompleted(const IGame* game);
    // Declared for listeners; not emitted.
    void updateAborted(const IGame* game);
    void updateFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void updateProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void repairStarted(const IGame* game);
    void repairPaused(const IGame* game);
    void repairCompleted(const IGame* game);
    void repairFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void repairProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    // The verification of a quick repair reports through the repair signals; these four are declared for
    // listeners.
    void verificationStarted(const IGame* game);
    void verificationCompleted(const IGame* game);
    void verificationFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void verificationProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void installationStarted(const IGame* game);
    // Also when an installer failed: a failed installation of prerequisites is no failure of the game.
    void installationCompleted(const IGame* game);
    // Declared for listeners; not emitted.
    void installationFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void installationProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void uninstallationStarted(const IGame* game);
    void uninstallationCompleted(const IGame* game);
    void uninstallationFailed(
        const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void downloadStarted(const IGame* game);
    void downloadPaused(const IGame* game);
    void downloadCompleted(const IGame* game);
    void downloadFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void downloadAborted(const IGame* game);
    void downloadProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void branchSwitchStarted(const IGame* game);
    void branchSwitchCompleted(const IGame* game);
    void branchSwitchFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void branchSwitchProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
};

}

Q_DECLARE_METATYPE(Modules::Patching::IPatchingModule::UpdateStatus)
