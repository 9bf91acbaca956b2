#pragma once

#include "client/modules/patching/IPatchingModule.h"

#include <QPointer>
#include <QSet>

#include <functional>

namespace Modules::Patching {

class BranchSwitchManager;
class DownloadManager;
class IInstallManager;
class IRepairManager;
class PatchingEventEmitter;
class UninstallationManager;
class UpdateManager;
class Updater;

// The patching engine as the rest of the client sees it: it hands each kind of work to its manager, passes the
// managers' reports on as its own signals (telling the game's job that it finished or failed where a report ends
// the work), and answers a game's update status from the platform's latest build.
//
// An update check whose request fails tells nothing about the game: the game stays startable and the check is
// asked again later. Only the platform's answer that the branch is missing counts as a missing branch; a refusal
// because the login expired does not, as it would reset the game's branch and download it anew. A prerequisite
// that could not be installed fails the installation, and a start that cannot be taken up (an update or a full
// repair whose set-up throws) is reported through ThrowingObject::exception, so that the game's job fails
// instead of waiting for work that never runs.
class PatchingModule : public IPatchingModule
{
    Q_OBJECT
public:
    // How long after a failed update check the game checks again.
    static constexpr int defaultUpdateCheckRetryMilliseconds = 60000;

    explicit PatchingModule(QObject* parent = nullptr);

    void startDownload(IGame* game) override;
    void pauseDownload(IGame* game) override;
    void abortDownload(IGame* game) override;
    void startInstallation(IGame* game, bool afterFullRepair) override;
    void startUpdate(IGame* game) override;
    void pauseUpdate(IGame* game) override;
    void abortUpdate(IGame* game) override;
    void startFullRepair(IGame* game) override;
    void startQuickRepair(IGame* game) override;
    void pauseRepair(IGame* game) override;
    void abortRepair(IGame* game) override;
    void startBranchSwitch(IGame* game, const QString& branch) override;
    void startUninstallation(IGame* game) override;
    bool isDownloading(IGame* game) override;
    bool isDownloadPaused(IGame* game) override;
    bool isInstalling(IGame* game) override;
    bool isUninstalling(IGame* game) override;
    bool isPatching() override;
    void checkForUpdate(IGame* game) override;
    QtPromise::Promise::Ptr fetchUpdateStatus(const IGame* game) override;
    void resetBranchInformation(IGame* game) override;

    PatchingEventEmitter* eventEmitter() const;
    void setUpdateCheckRetryInterval(int milliseconds);

private:
    // Passes the manager's report of completed or failed work on, and ends the game's job with it.
    template <typename Manager>
    void forwardEnds(Manager* manager,
        void (Manager::*completedReport)(const IGame*),
        void (IPatchingModule::*completedSignal)(const IGame*),
        void (Manager::*failedReport)(const IGame*, FailureReason::Reason, QVariantMap),
        void (IPatchingModule::*failedSignal)(const IGame*, FailureReason::Reason, QVariantMap));
    void connectRepairManager();
    void connectUpdateManager();
    void connectDownloadManager();
    void connectInstallManager();
    void connectUninstallationManager();
    void connectBranchSwitchManager();
    void startUpdateInternal(IGame* game);
    void onUpdaterFailed(IGame* game, Updater* updater);
    // Runs a start whose failure must end the game's job: the job would otherwise wait for work that never runs,
    // and the processing queue behind it.
    void startOrReport(IGame* game, const char* failureFormat, const std::function<void()>& start);
    // After a report that ends the game's work.
    static void finished(const IGame* game);
    static void failed(const IGame* game);

    // What the platform's answer tells; NotKnown when the request failed.
    enum class Answer {
        UpToDate = UpdateStatus::UpToDate,
        UpdateAvailable = UpdateStatus::UpdateAvailable,
        Unknown = UpdateStatus::Unknown,
        BranchMissing = UpdateStatus::BranchMissing,
        // A repair that an earlier run started did not complete: it goes on before anything else.
        RepairPending = UpdateStatus::RepairPending,
        NotKnown,
        // A repair that did not complete failed: the player starts the next one.
        RepairHeld,
    };

    // Resolves with the Answer as an int; never rejects. A game whose repair did not complete has no build to
    // ask about.
    QtPromise::Promise::Ptr requestUpdateAnswer(const IGame* game);
    Answer answerOfFailure(const IGame* game, const QVariant& error);
    void applyUpdateAnswer(const QPointer<IGame>& game, Answer answer);
    void retryUpdateCheckLater(const QPointer<IGame>& game);

    PatchingEventEmitter* m_eventEmitter;
    IRepairManager* m_repairManager;
    UpdateManager* m_updateManager;
    DownloadManager* m_downloadManager;
    IInstallManager* m_installManager;
    UninstallationManager* m_uninstallationManager;
    BranchSwitchManager* m_branchSwitchManager;
    int m_updateCheckRetryMilliseconds = defaultUpdateCheckRetryMilliseconds;
    // Games with a check waiting to be asked again, so that failures do not pile up checks.
    QSet<const IGame*> m_pendingUpdateChecks;
};

}
