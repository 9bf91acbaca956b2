/*
 * Runs a list of patch entries as actions made from their index, and gathers what the run leaves
 * to tell: failed entries, a reason, edge server addresses and the folders that received files.
 * setEntries() fixes the network context and the accepted entries and hands their count and bytes
 * to the base class, which gets the actions from makeAction(). As each action ends, its placed
 * file and response headers are read through currentAction(). settleRun() then syncs the noted
 * folders on a pool thread before the end is reported. The target folder and the forbidden folders
 * are read anew for each action made, so they must stay the same during a run.
 */
#include "client/modules/patching/workers/PatchEntryExecutor.h"

#include "client/modules/patching/PatchingException.h"
#include "client/modules/patching/actions/ActionFactory.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/FetchLane.h"
#include "client/modules/patching/actions/FileSystemPool.h"
#include "client/modules/patching/actions/PatchEntryAction.h"
#include "client/modules/patching/actions/RemoveAction.h"
#include "client/modules/patching/workers/CdnEdgeResolver.h"
#include "shared/exceptions/InternalError.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/platform/AtomicFile.h"

#include <QFileInfo>
#include <QSet>
#include <QtConcurrent>

namespace Modules::Patching {

namespace {

const QByteArray pragmaHeader = QByteArrayLiteral("Pragma");
const QByteArray cdnDebugPragma = QByteArrayLiteral("akamai-x-cache-on, akamai-x-cache-remote-on");
const QByteArray cacheHeader = QByteArrayLiteral("X-Cache");
const QByteArray remoteCacheHeader = QByteArrayLiteral("X-Cache-Remote");

}

PatchEntryExecutor::PatchEntryExecutor(QObject* parent)
    : ActionExecutor(parent)
    , m_cdnEdgeDomain(CdnEdgeResolver::defaultEdgeDomain)
{
    // Both slots read currentAction(), so they have to run within the signal, while the ended
    // action is still the current one.
    connect(this, &ActionExecutor::actionFinished, this, &PatchEntryExecutor::captureCdnEdgeAddresses);
    connect(this, &ActionExecutor::actionFinished, this, &PatchEntryExecutor::notePlacedFile);
    connect(this, &ActionExecutor::completed, this, &PatchEntryExecutor::releaseRunManagers);
    connect(this, &ActionExecutor::failed, this, &PatchEntryExecutor::releaseRunManagers);
    // A folder that could not be synced is logged and does not fail the run. The callback is moved
    // out before it is called, so that it can settle a run again and store a new m_settled without
    // replacing the function that is running.
    connect(&m_folderSync, &QFutureWatcher<QStringList>::finished, this, [this] {
        for (const QString& failure : m_folderSync.result())
            LOG_WARN("Could not sync the folder %1", failure);
        if (const std::function<void()> settled = std::move(m_settled))
            settled();
    });
}

PatchEntryExecutor::~PatchEntryExecutor()
{
    // Destroying a QFutureWatcher does not wait for its job, so the wait is made here. The
    // finished signal would come through the event loop, so m_settled is not called from here.
    m_folderSync.waitForFinished();
}

IGame* PatchEntryExecutor::game() const
{
    return m_game;
}

void PatchEntryExecutor::setGame(IGame* game)
{
    m_game = game;
}

QDir PatchEntryExecutor::targetDirectory() const
{
    return m_targetDirectory;
}

void PatchEntryExecutor::setTargetDirectory(const QDir& directory)
{
    m_targetDirectory = directory;
}

int PatchEntryExecutor::targetBuildId() const
{
    return m_targetBuildId;
}

void PatchEntryExecutor::setTargetBuildId(int buildId)
{
    m_targetBuildId = buildId;
}

FailureReason::Reason PatchEntryExecutor::failureReason() const
{
    return m_failureReason;
}

QList<PatchEntry> PatchEntryExecutor::failedEntries() const
{
    return m_failedEntries;
}

QPair<QString, QString> PatchEntryExecutor::cdnEdgeAddresses() const
{
    return { m_cdnEdgeAddress, m_cdnRemoteEdgeAddress };
}

void PatchEntryExecutor::setNetworkContext(const NetworkAction::Context& context)
{
    // The run's managers are siblings of the old context's manager and would go on fetching its
    // way, so a different manager means making new ones. A change of the other settings keeps
    // them.
    if (context.manager != m_networkContext.manager)
        releaseRunManagers();
    m_networkContext = context;
    setParallelActions(context.parallelTransfers);
}

NetworkAction::Context PatchEntryExecutor::networkContext() const
{
    return m_networkContext;
}

void PatchEntryExecutor::setForbiddenFolders(const ForbiddenFolders& folders)
{
    m_forbiddenFolders = folders;
}

void PatchEntryExecutor::setCdnEdgeDomain(const QString& domain)
{
    m_cdnEdgeDomain = domain;
}

void PatchEntryExecutor::setFailureReason(FailureReason::Reason reason)
{
    m_failureReason = reason;
}

void PatchEntryExecutor::resumeOnceEntriesAreSet(bool entriesSet)
{
    // Going back to Idle is what lets applyManifestStep() start the run later, as it leaves a
    // paused one alone.
    if (entriesSet)
        ActionExecutor::resume();
    else if (state() == Paused)
        setState(Idle);
}

void PatchEntryExecutor::failWith(FailureReason::Reason reason)
{
    // State and reason are set before the signal, so that a listener reads the final values.
    setState(Failed);
    setFailureReason(reason);
    emit failed();
}

QtPromise::Promise::Ptr PatchEntryExecutor::applyManifestStep(const std::function<void()>& step, bool* entriesSet)
{
    try {
        // The flag is set before resume(), since a worker's resume() may depend on it to reach the
        // executor's own. resume() is inside the try as well: an exception from it also clears the
        // flag and rejects the promise.
        step();
        *entriesSet = true;
        if (state() != Paused)
            resume();
        return QtPromise::Promise::createResolved();
    } catch (const Exceptions::Patching& refusal) {
        *entriesSet = false;
        return QtPromise::Promise::createRejected(refusal);
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.toString(true, true));
        *entriesSet = false;
        return QtPromise::Promise::createRejected(error);
    }
}

bool PatchEntryExecutor::isOutsideTargetDirectory(const PatchEntry& entry) const
{
    // ConfinedPath answers a refused name with no components, and puts its reason into refusal.
    QString refusal;
    if (!ConfinedPath::components(entry.filename, &refusal).isEmpty())
        return false;
    LOG_WARN(
        "Patch entry for %1 would operate outside of %2, ignoring.", entry.filename, m_targetDirectory.absolutePath());
    LOG_DEBUG("%1", refusal);
    return true;
}

void PatchEntryExecutor::setEntries(const QList<PatchEntry>& entries)
{
    // The actions get this copy, so a later setNetworkContext() does not change the context of a
    // run already set. Without a context manager the list receives one null, which leaves each
    // download to make its own; with one, constFirst() below relies on parallelTransfers being at
    // least 1.
    m_runContext = m_networkContext;
    for (NetworkManager* manager : runManagers())
        m_runContext.managers << manager;
    // The run's downloads all go through its own managers.
    if (m_runContext.manager)
        m_runContext.manager = m_runContext.managers.constFirst();
    for (FetchLane* lane : runLanes())
        m_runContext.lanes << lane;
    // Normalized names of all entries that are not folders, gathered from the whole list before
    // any entry is left out. The shared pointer lets each action's context refer to one set
    // instead of copying it.
    auto gameFiles = QSharedPointer<QSet<QString>>::create();
    for (const PatchEntry& entry : entries) {
        if (!entry.isDirectory && entry.operation != PatchEntry::CreateDirectory)
            gameFiles->insert(ConfinedPath::components(entry.filename).join(QLatin1Char('/')));
    }
    m_runContext.gameFiles = gameFiles;
    // The list stays shared with the caller's unless entries are left out.
    QList<PatchEntry> accepted;
    bool leftOut = false;
    m_entryBytes = 0;
    for (int index = 0; index < entries.size(); ++index) {
        const PatchEntry& entry = entries.at(index);
        // An entry whose size cannot be worked out is left out like one outside the target folder.
        // The exception comes before the addition, so m_entryBytes counts accepted entries alone
        // and the progress total fits the actions made.
        bool accept = !isOutsideTargetDirectory(entry);
        if (accept) {
            try {
                m_entryBytes += ActionFactory::totalBytesOf(entry);
            } catch (const Exceptions::InternalError& error) {
                LOG_ERROR("%1", error.message());
                accept = false;
            }
        }
        // The copy begins at the first entry left out: of a, b, x, c with x refused at index 2,
        // mid(0, 2) gives a, b, and c is appended after it.
        if (!accept && !leftOut) {
            leftOut = true;
            accepted = entries.mid(0, index);
        } else if (accept && leftOut) {
            accepted << entry;
        }
    }
    m_entries = leftOut ? accepted : entries;
    m_placedFolders.clear();
    prepareActions({});
}

Action* PatchEntryExecutor::makeAction(int index)
{
    // The index counts accepted entries, so it can differ from the position in the caller's list.
    // The executor is the action's parent.
    PatchEntryAction* action = ActionFactory::fromPatchEntry(m_entries.at(index), m_targetDirectory, this);
    if (auto* networkAction = qobject_cast<NetworkAction*>(action)) {
        // Which actions fetch is known only once they look at their files: each download takes the least busy of
        // the run's managers when it starts.
        networkAction->setContext(m_runContext);
        connect(networkAction, &Action::readyToStart, this, &PatchEntryExecutor::requestCdnDebugHeaders);
    }
    auto* removal = qobject_cast<RemoveAction*>(action);
    if (removal && m_forbiddenFolders)
        removal->setForbiddenFolders(*m_forbiddenFolders);
    // Comes last, so a subclass can override what was set above.
    setUpAction(action);
    return action;
}

const QList<PatchEntry>& PatchEntryExecutor::entries() const
{
    return m_entries;
}

void PatchEntryExecutor::setUpAction(PatchEntryAction*)
{
}

QList<NetworkManager*> PatchEntryExecutor::runManagers()
{
    // Without a manager each download makes its own.
    if (!m_networkContext.manager)
        return { m_networkContext.manager };
    // Rounds up: were transfersPerManager 6, then 13 transfers would need (13 + 5) / 6 = 3
    // managers. The list grows and is not cut back until releaseRunManagers(), so later calls get
    // the same managers again.
    const int needed = (m_networkContext.parallelTransfers + NetworkAction::transfersPerManager - 1)
        / NetworkAction::transfersPerManager;
    while (m_runManagers.size() < needed) {
        NetworkManager* sibling = m_networkContext.manager->createSibling(this);
        // A run fetches thousands of small files over plain http, where Qt's stack spends more processor time per
        // file than the rest of the client does; the light path gives the same results for a fraction of it. The
        // shared manager keeps Qt's stack for everyone else.
        sibling->setLightPathEnabled(true);
        m_runManagers << sibling;
    }
    return m_runManagers;
}

QList<FetchLane*> PatchEntryExecutor::runLanes()
{
    if (!m_networkContext.manager || !FetchLane::isUsable())
        return {};
    // Goes by the managers that exist, not by the transfers, so the two lists keep the same length
    // when setEntries() puts them into the context.
    const int needed = runManagers().size();
    while (m_runLanes.size() < needed)
        m_runLanes << new FetchLane(m_networkContext.manager, this);
    return m_runLanes;
}

// Runs at completion, at failure and when the context's manager changes; with the lists cleared, a
// second call does nothing. m_runContext still points to what was released, so another run needs
// setEntries() first.
void PatchEntryExecutor::releaseRunManagers()
{
    // A lane never makes the main thread wait: it ends by itself once what still runs on it has cleaned up.
    for (FetchLane* lane : qAsConst(m_runLanes))
        lane->deleteLater();
    m_runLanes.clear();
    // Later: the run's end may be reported from inside a transfer's signal.
    for (NetworkManager* manager : qAsConst(m_runManagers))
        manager->deleteLater();
    m_runManagers.clear();
}

void PatchEntryExecutor::notePlacedFile()
{
    const Action* action = currentAction();
    if (!action || action->placedFile().isEmpty())
        return;
    QString folder = QFileInfo(action->placedFile()).absolutePath();
    // A folder noted before has its folders above it noted too.
    if (m_placedFolders.contains(folder))
        return;
    m_placedFolders.insert(folder);
    // Climbs to the target folder and includes it: with root /g and a file in /g/a/b, the set gets
    // /g/a/b, /g/a and /g, where the loop stops because /g does not start with "/g/". The slash
    // also keeps a neighbour such as /g2 out. The root has its links resolved, so the climb needs
    // a placed path spelled the same way; otherwise the file's own folder alone is noted.
    const QString root = m_targetDirectory.canonicalPath();
    while (!root.isEmpty() && folder.startsWith(root + QLatin1Char('/'))) {
        folder = QFileInfo(folder).absolutePath();
        m_placedFolders.insert(folder);
    }
}

void PatchEntryExecutor::settleRun(const std::function<void()>& done)
{
    // Also when a pause held the end back and the resume settles the run again: the sync that began then may not
    // be over.
    const QSet<QString>& folders = m_placedFolders;
    // With nothing placed, done runs at once, inside this call; otherwise it runs later, from the
    // watcher's signal.
    if (folders.isEmpty()) {
        done();
        return;
    }
    // A second call replaces the callback and has the watcher follow the new sync, so it is the
    // later done that runs.
    m_settled = done;
    // The job works on its own copy and touches no member, so the main thread may change
    // m_placedFolders meanwhile.
    const QStringList list(folders.cbegin(), folders.cend());
    m_folderSync.setFuture(QtConcurrent::run(syncingPool(), [list] {
        QStringList failures;
        for (const QString& folder : list) {
            // errno belongs to the thread and the next system call may change it, so it is read
            // here, right after the failure.
            if (!AtomicFile::syncFolder(folder))
                failures << QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        }
        return failures;
    }));
}

void PatchEntryExecutor::prepareActions(QList<Action*> actions)
{
    // Entries go in as a count and a byte total, to be made when the run reaches them; the actions
    // passed in exist already.
    setActions(m_entries.size(), m_entryBytes, actions);
}

void PatchEntryExecutor::onActionFailed()
{
    // The first failed entry says why the run failed; one that knows more than that it failed says that.
    const auto* action = qobject_cast<const PatchEntryAction*>(currentAction());
    const FailureReason::Reason known = action ? action->failureReason() : FailureReason::None;
    // An empty list of failed entries is the sign of the first failure, so recordFailedEntry() has
    // to come after this test. The base class is called last, once the failed action has been
    // read.
    if (m_failedEntries.isEmpty())
        m_failureReason = known != FailureReason::None ? known : FailureReason::PatchEntryFailed;
    recordFailedEntry();
    ActionExecutor::onActionFailed();
}

void PatchEntryExecutor::recordFailedEntry()
{
    if (const auto* action = qobject_cast<PatchEntryAction*>(currentAction()))
        m_failedEntries << action->patchEntry();
}

void PatchEntryExecutor::requestCdnDebugHeaders()
{
    // sender() is set because readyToStart calls this slot directly; called as a plain method it
    // would find no action and return.
    auto* action = qobject_cast<NetworkAction*>(sender());
    if (!m_cdnEdgeAddress.isEmpty() || !action)
        return;
    action->setRequestHeader(pragmaHeader, cdnDebugPragma);
    action->setResponseHeadersToRead({ cacheHeader, remoteCacheHeader });
}

void PatchEntryExecutor::captureCdnEdgeAddresses()
{
    const auto* action = qobject_cast<const NetworkAction*>(currentAction());
    // While names are being looked up, later answers wait: the first known address ends the diagnostics.
    if (!m_cdnEdgeAddress.isEmpty() || m_cdnLookups > 0 || !action)
        return;
    const QMap<QByteArray, QByteArray> headers = action->responseHeaders();
    if (headers.contains(cacheHeader))
        resolveCdnEdgeAddress(QString::fromLatin1(headers.value(cacheHeader)), &m_cdnEdgeAddress);
    if (headers.contains(remoteCacheHeader))
        resolveCdnEdgeAddress(QString::fromLatin1(headers.value(remoteCacheHeader)), &m_cdnRemoteEdgeAddress);
}

void PatchEntryExecutor::resolveCdnEdgeAddress(const QString& headerValue, QString* address)
{
    auto* resolver = new CdnEdgeResolver(this);
    resolver->setEdgeDomain(m_cdnEdgeDomain);
    // Counted and connected before resolve(), so an answer that came within that call would still
    // be handled. An empty result leaves the address as it was and lowers the count, so a later
    // download's headers are tried again. The address pointer is to a member of this executor,
    // which is also the connection's context, so the lambda cannot run after the member is gone.
    ++m_cdnLookups;
    connect(resolver, &CdnEdgeResolver::resolved, this, [this, resolver, address](const QString& found) {
        --m_cdnLookups;
        if (!found.isEmpty())
            *address = found;
        resolver->deleteLater();
    });
    resolver->resolve(headerValue);
}

}

#include "moc_PatchEntryExecutor.cpp"
