#pragma once

#include "client/modules/patching/actions/FileWorkAction.h"
#include "client/modules/patching/workers/PatchEntryExecutor.h"
#include "shared/promise/Promise.h"

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <deque>

namespace Modules::Patching {

// The check of a quick repair: fetches the installation manifest of the game's installed build and compares the
// size of every file it lists with the file in the installation folder; it changes nothing. Folder entries are
// not checked. completed() means every file has its size; failed() with PatchEntryFailed names the files that
// do not in failedFiles(); any other reason means nothing was checked, and failedFiles() is empty.
//
// The repair manager creates it, sets the game and, as target build, the game's installed build, and calls
// start(). Main thread only.
class Verifier : public PatchEntryExecutor
{
    Q_OBJECT
public:
    explicit Verifier(QObject* parent = nullptr);
    ~Verifier() override;

    void start();
    // The file names of the entries whose check failed, in the order of failure.
    QStringList failedFiles() const;
    // How the checks run, for the entries set after the call: in batches of that many entries, as many batches
    // past the current entry at once, each batch on a thread of the global pool (the default: checksPerBatch,
    // batchesAhead); with a size of 0, each entry's action checks its file itself.
    void setCheckBatches(int size, int ahead);

public slots:
    // Before the manifest is applied, only takes back a pause: the checks start when it arrives.
    void resume() override;

protected:
    Action* makeAction(int index) override;

private:
    // Size checks only read, and nothing of the run changes a file, so they run ahead of their turns, a batch of
    // entries in one job: one after another, each check would wait for a pool thread and back, and each action's
    // own trip to the pool and back costs the main thread more than the check costs the disk. Each action
    // reports what its entry's check found in its turn.
    static constexpr int checksPerBatch = 16;
    static constexpr int batchesAhead = 8;

    // The checks of the entries from first on, and what they found once done.
    struct Batch
    {
        int first = 0;
        int count = 0;
        bool done = false;
        QVector<FileWorkAction::Outcome> outcomes;
        QFuture<QVector<FileWorkAction::Outcome>> work;
    };

    QtPromise::Promise::Ptr applyManifest(const QVariant& value);
    void onManifestFailed(const QVariant& error);
    void fail(FailureReason::Reason reason);
    void markAllForSizeCheck(QList<PatchEntry> entries);
    // Starts batches until the entries before end have one.
    void startBatchesBefore(int end);
    void onBatchDone(int first, const QVector<FileWorkAction::Outcome>& outcomes);
    // Gives the action made for the entry at the index, if it waits, what the done batch found for it.
    void handOutcome(const Batch& batch, int index);
    void dropBatches();

    bool m_manifestApplied = false;
    int m_batchSize = checksPerBatch;
    int m_batchesAhead = batchesAhead;
    // The batches from the current entry's on, in the order of the run; the entries before this index have one.
    std::deque<Batch> m_batches;
    int m_batchedUpTo = 0;
    // The actions made before their batch was done, by index.
    QHash<int, QPointer<FileWorkAction>> m_awaiting;
    // Counts the sets of batches dropped: what a batch found arrives queued, maybe after its set was dropped.
    quint64 m_generation = 0;
};

}
