/*
 * Turns an installation manifest into a list of size checks and lets the base executor step
 * through them while the file reads run ahead on pool threads. makeAction() is the meeting point:
 * it starts batches past the current entry and makes each action wait for its outcome, which
 * handOutcome() delivers either at once or when onBatchDone() arrives. Batches, waiting actions
 * and outcomes are matched by entry index, so they are valid only for the current set of entries,
 * and dropBatches() must run before that set is replaced.
 */
#include "client/modules/patching/workers/Verifier.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/actions/FileSizeVerifyAction.h"
#include "client/modules/patching/actions/FileSystemPool.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <memory>

namespace Modules::Patching {

Verifier::Verifier(QObject* parent)
    : PatchEntryExecutor(parent)
{
}

Verifier::~Verifier()
{
    // Whoever tears the run down may go on with the game folder next.
    dropBatches();
}

// A negative size becomes 0, which turns batching off, and at least one batch is kept ahead.
// Entries already batched keep the batches they have.
void Verifier::setCheckBatches(int size, int ahead)
{
    m_batchSize = qMax(0, size);
    m_batchesAhead = qMax(1, ahead);
}

void Verifier::start()
{
    const QString location = WorkerEnvironment::installedGameLocation(game());
    if (location.isEmpty()) {
        failWith(FailureReason::GameNotFound);
        return;
    }
    setTargetDirectory(QDir(location));
    const QtPromise::Promise::Ptr chain
        = ModuleRegistry::instance()
              ->getModule<IPlatformModule>()
              ->fetchInstallationManifest(game(), targetBuildId(), QString())
              ->then([this](const QVariant& manifest) { return applyManifest(manifest); })
              ->fail([this](const QVariant& error) { onManifestFailed(error); });
    QtPromise::PromiseSitter::instance()->add(chain, { this, game() });
}

// Built anew from the base's failed entries on each call, so a caller asking during the run gets
// only the failures so far.
QStringList Verifier::failedFiles() const
{
    QStringList files;
    for (const PatchEntry& entry : failedEntries())
        files << entry.filename;
    return files;
}

void Verifier::resume()
{
    resumeOnceEntriesAreSet(m_manifestApplied);
}

QtPromise::Promise::Ptr Verifier::applyManifest(const QVariant& value)
{
    return applyManifestStep(
        [this, value] {
            const PatchingManifest manifest = value.value<PatchingManifest>();
            // Whoever completes the verification records the build: sizes alone do not make files a build's.
            if (targetBuildId() == 0)
                setTargetBuildId(manifest.buildId);
            markAllForSizeCheck(manifest.entries);
        },
        &m_manifestApplied);
}

void Verifier::markAllForSizeCheck(QList<PatchEntry> entries)
{
    // Only files have a size to compare; a folder entry would fail its check whatever is on disk.
    QList<PatchEntry> files;
    // The list was taken by value, so overwriting the operation leaves the caller's entries alone.
    // Every file kept gets the same operation, whatever the manifest asked for it.
    for (PatchEntry& entry : entries) {
        if (entry.isDirectory || entry.operation == PatchEntry::CreateDirectory
            || entry.operation == PatchEntry::Remove)
            continue;
        entry.operation = PatchEntry::VerifySize;
        files << entry;
    }
    // Has to come before setEntries(): it sets the batch position back to 0, and outcomes of the
    // old list would otherwise be matched to new entries with the same index.
    dropBatches();
    setEntries(files);
}

Action* Verifier::makeAction(int index)
{
    Action* action = PatchEntryExecutor::makeAction(index);
    auto* check = qobject_cast<FileWorkAction*>(action);
    if (!check || m_batchSize == 0)
        return action;
    // With batches of 16 and 8 ahead, index 0 asks for entries before 129, which starts nine
    // batches covering 0 to 143. The next one starts at index 16, when the end reaches 145.
    startBatchesBefore(index + 1 + m_batchSize * m_batchesAhead);
    // Only finished batches leave the queue. One still running stays, even when the run has passed
    // it, so that dropBatches() can wait for its work.
    while (!m_batches.empty() && m_batches.front().done && m_batches.front().first + m_batches.front().count <= index)
        m_batches.pop_front();
    for (const Batch& batch : m_batches) {
        if (index < batch.first || index >= batch.first + batch.count)
            continue;
        // The action is put in m_awaiting even when its batch is done, because handOutcome() finds
        // its receiver only there. An action whose index is in no queued batch is not told to
        // wait.
        check->awaitOutcome();
        m_awaiting.insert(index, check);
        if (batch.done)
            handOutcome(batch, index);
        break;
    }
    return action;
}

void Verifier::startBatchesBefore(int end)
{
    const QList<PatchEntry>& run = entries();
    // Clamped to the run, so the last batch may be short: 20 entries in batches of 16 give one of
    // 16 and one of 4.
    end = qMin(end, run.size());
    const QString root = targetDirectory().absolutePath();
    while (m_batchedUpTo < end) {
        Batch batch;
        batch.first = m_batchedUpTo;
        batch.count = qMin(m_batchSize, run.size() - batch.first);
        // The jobs are built here and copied into the worker's function, so the pool thread
        // touches neither the entries nor any member.
        QVector<FileWorkAction::Job> jobs;
        jobs.reserve(batch.count);
        for (int index = batch.first; index < batch.first + batch.count; ++index)
            jobs << FileSizeVerifyAction::jobFor(run.at(index), root);
        const int first = batch.first;
        const quint64 generation = m_generation;
        batch.work = runAndDeliver(
            QThreadPool::globalInstance(),
            this,
            [jobs] {
                QVector<FileWorkAction::Outcome> outcomes;
                outcomes.reserve(jobs.size());
                for (const FileWorkAction::Job& job : jobs)
                    outcomes << job.run();
                return outcomes;
            },
            [this, first, generation](const QVector<FileWorkAction::Outcome>& outcomes) {
                // A batch of entries set before the current ones is of no use.
                if (generation == m_generation)
                    onBatchDone(first, outcomes);
            });
        m_batchedUpTo += batch.count;
        m_batches.push_back(std::move(batch));
    }
}

// The first index identifies a batch, since batches of one set do not overlap. Entries whose
// action is not made yet are passed over here and served by makeAction() from the stored outcomes.
void Verifier::onBatchDone(int first, const QVector<FileWorkAction::Outcome>& outcomes)
{
    for (Batch& batch : m_batches) {
        if (batch.first != first)
            continue;
        batch.done = true;
        batch.outcomes = outcomes;
        for (int index = first; index < first + batch.count; ++index)
            handOutcome(batch, index);
        return;
    }
}

// take() removes the waiting action, so it gets its outcome once; an action deleted meanwhile
// leaves a null pointer and is skipped. Outcomes count from the batch's start: index 35 in a batch
// starting at 32 is outcome 3.
void Verifier::handOutcome(const Batch& batch, int index)
{
    if (const QPointer<FileWorkAction> check = m_awaiting.take(index))
        check->takeOutcome(batch.outcomes.at(index - batch.first));
}

// Blocks the calling thread until the jobs have finished reading. Their results may still be
// queued by then, and the raised generation makes them be ignored.
void Verifier::dropBatches()
{
    for (Batch& batch : m_batches)
        batch.work.waitForFinished();
    m_batches.clear();
    m_batchedUpTo = 0;
    m_awaiting.clear();
    ++m_generation;
}

// A missing branch is also announced through the game's state machine, but each path ends in the
// same failure reason.
void Verifier::onManifestFailed(const QVariant& error)
{
    if (ModuleRegistry::instance()->getModule<IPlatformModule>()->isMissingBranchError(error)) {
        emit game()->gameStateMachine()->detectedAsBranchMissing();
    } else {
        const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(error));
        if (exception && exception->inherits(Exceptions::Platform::InvalidBuildId::staticMetaObject))
            LOG_WARN("%1", exception->message());
    }
    failWith(FailureReason::ManifestFetchingFailed);
}

}

#include "moc_Verifier.cpp"
