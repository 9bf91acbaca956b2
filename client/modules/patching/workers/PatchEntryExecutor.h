#pragma once

#include "client/modules/patching/FailureReason.h"
#include "client/modules/patching/PatchEntry.h"
#include "client/modules/patching/actions/ActionExecutor.h"
#include "client/modules/patching/actions/NetworkAction.h"
#include "shared/promise/Promise.h"
#include "shared/utils/ForbiddenFolders.h"

#include <QDir>
#include <QFutureWatcher>
#include <QList>
#include <QPair>
#include <QSet>

#include <functional>

#include <optional>

class IGame;

namespace Modules::Patching {

class FetchLane;
class PatchEntryAction;

// The action executor for patch entries: a worker sets the game, the target folder and the build id, then hands
// over a manifest's entries; each becomes one action. An entry whose path would leave the target folder gets no
// action. Afterwards the executor tells why the run failed and which entries failed. An entry's action is made
// when the run reaches it and goes when it has ended, so that a build of many files costs only its list.
class PatchEntryExecutor : public ActionExecutor
{
    Q_OBJECT
public:
    explicit PatchEntryExecutor(QObject* parent = nullptr);
    ~PatchEntryExecutor() override;

    IGame* game() const;
    void setGame(IGame* game);
    QDir targetDirectory() const;
    void setTargetDirectory(const QDir& directory);
    int targetBuildId() const;
    void setTargetBuildId(int buildId);
    FailureReason::Reason failureReason() const;
    // In the order of failure.
    QList<PatchEntry> failedEntries() const;
    // The content network's edge servers named in "X-Cache" and "X-Cache-Remote". Their names are looked up
    // without blocking, so an address may arrive after the action that brought it has ended.
    QPair<QString, QString> cdnEdgeAddresses() const;
    // Where and how the network actions of later setEntries() calls fetch, and how many of them at once. A run
    // fetches through managers made like the context's for the run (NetworkManager::createSibling), as many as its
    // transfers in flight need, with the light path on, and a lane (FetchLane) beside each; they go when the run ends.
    void setNetworkContext(const NetworkAction::Context& context);
    NetworkAction::Context networkContext() const;
    // The folders that removals of later setEntries() calls never touch; without it, those of this process's user.
    void setForbiddenFolders(const ForbiddenFolders& folders);
    // The content network's edge domain (CdnEdgeResolver::defaultEdgeDomain unless configured).
    void setCdnEdgeDomain(const QString& domain);

    // Builds the actions for the entries and hands them on; once per run, before resume().
    virtual void setEntries(const QList<PatchEntry>& entries);

protected slots:
    void onActionFailed() override;
    virtual void setFailureReason(FailureReason::Reason reason);

protected:
    // For a worker that fetches its manifest first: before the entries are set, a resume only takes back a pause
    // (the run starts when they arrive); afterwards it is the executor's own.
    void resumeOnceEntriesAreSet(bool entriesSet);
    // Ends a run that failed in a step of the worker's own, before or instead of the actions.
    void failWith(FailureReason::Reason reason);
    // Runs the step that hands a manifest's entries over, marks them set and starts the run unless it is paused.
    // An exception of the step rejects the promise (logged, unless it is a refusal of the patching engine) and
    // leaves the entries marked unset.
    QtPromise::Promise::Ptr applyManifestStep(const std::function<void()>& step, bool* entriesSet);
    // The last step before the run is set: the actions given, made now, follow those of the entries.
    virtual void prepareActions(QList<Action*> actions);
    // Sets an entry's action up as it is made, before it runs or works ahead.
    virtual void setUpAction(PatchEntryAction* action);
    Action* makeAction(int index) override;
    // The entries of the run, in its order: the action made at an index is that entry's.
    const QList<PatchEntry>& entries() const;
    // Whether the entry's file name, as text, would leave the target folder (logged). Links on the way are
    // refused by the action itself, on the file system as it is when it runs.
    bool isOutsideTargetDirectory(const PatchEntry& entry) const;
    // Syncs each folder that received a file of the run, and the folders above it up to the target folder (which
    // hold the names of folders the run created), once, before the run's end is reported: whoever records the
    // build on that report records it only once the files are there to stay.
    void settleRun(const std::function<void()>& done) override;

private:
    void recordFailedEntry();
    // Notes the folder of the file the ended action put in place, for the run's end.
    void notePlacedFile();
    // Asks the content network to name its edge servers in the answer to the action's download.
    void requestCdnDebugHeaders();
    // Reads the names from the ended action's download, until one address is known.
    void captureCdnEdgeAddresses();
    void resolveCdnEdgeAddress(const QString& headerValue, QString* address);
    // The managers the run's network actions take in turn: the context's, and as many made for the run as its
    // transfers in flight need at NetworkAction::transfersPerManager each.
    QList<NetworkManager*> runManagers();
    // The run's lanes: one for each of its managers, made like them.
    QList<FetchLane*> runLanes();
    // Lets go of the managers and lanes made for the run, and with them of their connections.
    void releaseRunManagers();

    IGame* m_game = nullptr;
    QDir m_targetDirectory;
    int m_targetBuildId = 0;
    FailureReason::Reason m_failureReason = FailureReason::None;
    QList<PatchEntry> m_failedEntries;
    QString m_cdnEdgeAddress;
    QString m_cdnRemoteEdgeAddress;
    QString m_cdnEdgeDomain;
    int m_cdnLookups = 0;
    NetworkAction::Context m_networkContext;
    QList<NetworkManager*> m_runManagers;
    QList<FetchLane*> m_runLanes;
    std::optional<ForbiddenFolders> m_forbiddenFolders;
    // The entries that get actions, in the order of the run, the bytes they count for, and the network context
    // their actions take.
    QList<PatchEntry> m_entries;
    qint64 m_entryBytes = 0;
    NetworkAction::Context m_runContext;
    // The folders that received a file of the run, and those above them up to the target folder.
    QSet<QString> m_placedFolders;
    // Answers the folders that could not be synced, with why.
    QFutureWatcher<QStringList> m_folderSync;
    std::function<void()> m_settled;
};

}
