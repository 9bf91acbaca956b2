#pragma once

#include "client/modules/patching/IPatchingModule.h"

#include <QPointer>
#include <QSet>

namespace Modules::Patching {

class PatchingEventEmitter;

// The patching engine as the rest of the client sees it: it hands each kind of work to its manager, passes the
// managers' reports on as its own signals (telling the game's job that it finished or failed where a report ends
// the work), and answers a game's update status from the platform's latest build.
//
// An update check whose request fails tells nothing about the game: the game stays startable and the check is
// asked again later. Only the platform's answer that the branch is missing counts as a missing branch; a refusal
// because the login expired does not, as it would reset the game's branch and download it anew.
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
    void checkForUpdate(IGame* game) override;
    QtPromise::Promise::Ptr fetchUpdateStatus(const IGame* game) override;
    void resetBranchInformation(IGame* game) override;

    PatchingEventEmitter* eventEmitter() const;
    void setUpdateCheckRetryInterval(int milliseconds);

private:
    // What the platform's answer tells; NotKnown when the request failed.
    enum class Answer {
        UpToDate = UpdateStatus::UpToDate,
        UpdateAvailable = UpdateStatus::UpdateAvailable,
        Unknown = UpdateStatus::Unknown,
        BranchMissing = UpdateStatus::BranchMissing,
        NotKnown,
    };

    // Resolves with the Answer as an int; never rejects.
    QtPromise::Promise::Ptr requestUpdateAnswer(const IGame* game);
    Answer answerOfFailure(const IGame* game, const QVariant& error);
    void applyUpdateAnswer(const QPointer<IGame>& game, Answer answer);
    void retryUpdateCheckLater(const QPointer<IGame>& game);
    // Work that the engine cannot take up: the game's job fails at once.
    [[noreturn]] void refuse(const IGame* game, const QString& work);

    PatchingEventEmitter* m_eventEmitter;
    int m_updateCheckRetryMilliseconds = defaultUpdateCheckRetryMilliseconds;
    // Games with a check waiting to be asked again, so that failures do not pile up checks.
    QSet<const IGame*> m_pendingUpdateChecks;
};

}
