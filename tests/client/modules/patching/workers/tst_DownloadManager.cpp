/*
 * Runs whole installs through a DownloadManager against local HTTP servers and compares what it
 * signals, which events it sends and what it leaves on disk. Before each row a new WorkerFixture
 * serves a manifest of build 7 with two files; a test changes the answers or the game's state
 * first and then calls startDownload. The signals and events are collected in lists that belong to
 * the test object, outlive each manager and are emptied between rows. As answers arrive through
 * the event loop, the tests wait for a condition and then mostly compare the full list, so that an
 * extra or misplaced signal fails them.
 */
#include "client/modules/patching/workers/DownloadManager.h"

#include "client/modules/online/network/NetworkModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/patching/actions/CreateFileAction.h"
#include "client/modules/patching/actions/FileSystemPool.h"
#include "client/modules/patching/workers/UpdateEntryExecutor.h"
#include "shared/logging/Logging.h"
#include "shared/network/Download.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"
#include "tests/common/SyscallTrace.h"
#include "tests/common/TestHttpServer.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

using namespace Modules::Patching;
using Failure = TestPlatformServer::Failure;

// Test data columns are kept as QVariants, so a Response needs a metatype before failures_data can
// use it as a column.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

const QByteArray first = "first file";
const QByteArray second = "the second file";
// 10 + 15 = 25 bytes, the amount the manager is expected to ask free space for.
const qint64 need = first.size() + second.size();

}

// Stands where the patching event emitter stands: records the events it is asked to send.
class RecordingEmitter : public QObject
{
    Q_OBJECT
public:
    QStringList events;
    const PatchEntryExecutor* executor = nullptr;

public slots:
    // moc keeps the argument type as it is spelled here, and a connection made by name compares
    // that text, so the namespaces belong in these signatures.
    void downloadStarted(const Modules::Patching::PatchEntryExecutor* e) { record("started", e); }
    void downloadCompleted(const Modules::Patching::PatchEntryExecutor* e) { record("completed", e); }
    void downloadFailed(const Modules::Patching::PatchEntryExecutor* e) { record("failed", e); }
    void downloadAborted(const Modules::Patching::PatchEntryExecutor* e) { record("aborted", e); }

private:
    void record(const QString& event, const PatchEntryExecutor* e)
    {
        events << event;
        executor = e;
    }
};

// The first download of a game against the platform server on loopback: the start checks in their order, the
// signals of every outcome, double starts, pauses and aborts while the manifest is on its way, and an abort that
// takes back only what the download created, also while a file is being put in place; a completed download's
// files are there to stay before the build is recorded.
class tst_DownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startChecks_data();
    void startChecks();
    void failures_data();
    void failures();
    void doubleStartFetchesOneManifest();
    void pauseBeforeTheManifest_data();
    void pauseBeforeTheManifest();
    void abortBeforeTheManifestReportsOneOutcome();
    void abortRemovesOnlyWhatTheDownloadCreated_data();
    void abortRemovesOnlyWhatTheDownloadCreated();
    void abortWaitsForAFileBeingPutInPlace();
    void foldersAreSyncedBeforeTheBuildIsRecorded();
    void withoutDownload();
    void installUnderALowSpeedLimit();
    void unreachableContentServer_data();
    void unreachableContentServer();

private:
    // The manager's signals as names, in order.
    QStringList& watch(DownloadManager& manager);
    // Names are relative to the installation folder, such as "saves/b.bin".
    QString file(const QString& name) const { return m_fixture->installationFolder() + QLatin1Char('/') + name; }
    // Traced calls are matched against this path, so links in it are resolved. Take it while the
    // folder exists: for a missing one the result is empty, and every text contains the empty
    // string.
    QString canonicalFolder() const { return QFileInfo(m_fixture->installationFolder()).canonicalFilePath(); }

    std::unique_ptr<WorkerFixture> m_fixture;
    QStringList m_signals;
    RecordingEmitter m_emitter;
};

void tst_DownloadManager::initTestCase()
{
    Logging::ensureInitialized();
}

// Runs before every row. When a check fails here, Qt Test does not run the test function, so the
// tests can use m_fixture without checking it.
void tst_DownloadManager::init()
{
    m_fixture = std::make_unique<WorkerFixture>();
    QVERIFY(m_fixture->ok);
    m_fixture->servePatch("7/a.bin", first);
    m_fixture->servePatch("7/b.bin", second);
    m_fixture->serveLatest(WorkerFixture::manifest(7,
        { WorkerFixture::fileEntry("a.bin", first, "7/a.bin"),
            WorkerFixture::fileEntry("saves/b.bin", second, "7/b.bin") }));
    // One test object serves all rows, so the lists would otherwise still hold the previous row's
    // entries.
    m_signals.clear();
    m_emitter.events.clear();
}

void tst_DownloadManager::cleanup()
{
    // The managers are locals of the test functions, so they are gone before the game and the
    // modules they work with are destroyed here.
    m_fixture.reset();
}

// Call it once per manager and before startDownload: some signals are sent from inside the
// manager's calls, and a second call for the same game would record its processingFailed twice.
QStringList& tst_DownloadManager::watch(DownloadManager& manager)
{
    manager.setEventEmitter(&m_emitter);
    const IGame* game = m_fixture->game.get();
    // Builds one handler per signal. A signal about some other game gets a suffix, so it cannot
    // pass for the expected entry. Only the pointer to the name is captured, which is fine for
    // string literals.
    const auto add = [this, game](const char* name) {
        return [this, game, name](const IGame* about) {
            m_signals << QString::fromLatin1(name) + (about == game ? QString() : QStringLiteral(" (another game)"));
        };
    };
    connect(&manager, &DownloadManager::downloadStarted, this, add("started"));
    connect(&manager, &DownloadManager::downloadPaused, this, add("paused"));
    connect(&manager, qOverload<const IGame*, bool>(&DownloadManager::downloadCompleted), this, add("completed"));
    connect(&manager, &DownloadManager::downloadAborted, this, add("aborted"));
    // Details sent along with a failure show up as " with values". The expected lists never
    // contain that suffix, so they also demand an empty map.
    connect(&manager,
        qOverload<const IGame*, FailureReason::Reason, QVariantMap>(&DownloadManager::downloadFailed),
        this,
        [this](const IGame*, FailureReason::Reason reason, const QVariantMap& values) {
            m_signals << QStringLiteral("failed ") + FailureReason::toString(reason)
                    + (values.isEmpty() ? QString() : QStringLiteral(" with values"));
        });
    // This one comes from the game, not the manager, and follows the manager's own "failed" entry
    // in the expected lists.
    connect(m_fixture->game.get(), &IProcessable::processingFailed, this, [this] { m_signals << "processing failed"; });
    return m_signals;
}

void tst_DownloadManager::startChecks_data()
{
    QTest::addColumn<bool>("manifestMissing");
    QTest::addColumn<bool>("userFile");
    QTest::addColumn<bool>("continued");
    // Free bytes beyond need + margin.
    QTest::addColumn<qint64>("spare");
    QTest::addColumn<QStringList>("signalled");
    QTest::addColumn<QStringList>("events");
    // Tells how far the checks got: a missing manifest or a folder that is not empty must end the
    // start before the free space is asked for.
    QTest::addColumn<bool>("spaceAsked");

    const QStringList failedEvents { "failed" };
    const QStringList done { "started", "completed" };
    const auto failure = [](const QString& reason) {
        return QStringList { "started", "failed " + reason, "processing failed" };
    };
    QTest::newRow("manifest not found") << true << false << false << qint64(1) << failure("ManifestFetchingFailed")
                                        << failedEvents << false;
    QTest::newRow("folder not empty") << false << true << false << qint64(1) << failure("FolderNotEmpty")
                                      << failedEvents << false;
    QTest::newRow("folder not empty, installation continued")
        << false << true << true << qint64(1) << QStringList { "started", "completed" } << done << true;
    // The free space has to exceed need plus margin. With need at 25, a disk with margin + 25
    // bytes is refused and one with margin + 26 is accepted.
    QTest::newRow("free space exactly at the margin")
        << false << false << false << qint64(0) << failure("NotEnoughSpace") << failedEvents << true;
    QTest::newRow("one byte past the margin")
        << false << false << false << qint64(1) << QStringList { "started", "completed" } << done << true;
}

void tst_DownloadManager::startChecks()
{
    QFETCH(bool, manifestMissing);
    QFETCH(bool, userFile);
    QFETCH(bool, continued);
    QFETCH(qint64, spare);
    QFETCH(QStringList, signalled);
    QFETCH(QStringList, events);
    QFETCH(bool, spaceAsked);

    if (manifestMissing) {
        m_fixture->server.setFailure(TestPlatformServer::Resource::LatestInstallationManifest,
            { WorkerFixture::internalName, WorkerFixture::branch },
            Failure::NotFound);
    }
    // The user's file lies in a folder the manifest also writes to, so the continued row shows
    // that both files end up side by side.
    if (userFile)
        FileUtils::writeContentToFile("mine", file("saves/mine.sav"));
    if (continued)
        m_fixture->setGameState(GameStateSetting::InstallationPending | GameStateSetting::InstallationContinued);
    // Set for every row, so that only the rows about space depend on it; the others have one byte
    // to spare.
    m_fixture->fileSystem->available = need + Modules::FileSystem::FileSystemModule::requiredSpaceMargin + spare;

    DownloadManager manager;
    watch(manager);
    IGame* game = m_fixture->game.get();
    manager.startDownload(game);
    QTRY_COMPARE_WITH_TIMEOUT(m_signals.size(), signalled.size(), 30000);
    QCOMPARE(m_signals, signalled);
    QCOMPARE(m_emitter.events, events);
    // One question for exactly 25 bytes, or none at all; asking again would fail the comparison.
    QCOMPARE(m_fixture->fileSystem->askedFor, spaceAsked ? QList<qint64>({ need }) : QList<qint64>());
    // The executor is dropped after a failure as well as after a completed install.
    QCOMPARE(manager.executor(game), nullptr);
    QVERIFY(!manager.isDownloading(game));
    const bool completed = signalled.contains("completed");
    // Build 0 is what the game keeps when nothing was installed, so a failed start must not leave
    // 7 behind.
    QCOMPARE(game->buildId(), completed ? 7 : 0);
    QCOMPARE(WorkerFixture::contentOf(file("saves/b.bin")), completed ? second : QByteArray());
    if (userFile)
        QCOMPARE(WorkerFixture::contentOf(file("saves/mine.sav")), QByteArray("mine"));
}

void tst_DownloadManager::failures_data()
{
    QTest::addColumn<TestHttpServer::Response>("manifest");
    QTest::addColumn<FailureReason::Reason>("reason");

    QTest::newRow("missing branch") << TestPlatformServer::failure(Failure::MissingBranch)
                                    << FailureReason::ManifestFetchingFailed;
    QTest::newRow("unauthorised") << TestPlatformServer::failure(Failure::Unauthorized)
                                  << FailureReason::ManifestFetchingFailed;
    // Well-formed JSON, yet refused: 0 is also the value of a game without an installed build.
    QTest::newRow("build 0") << TestPlatformServer::json(WorkerFixture::manifest(0, {}))
                             << FailureReason::ManifestFetchingFailed;
    QTest::newRow("no JSON") << TestHttpServer::Response::file("not JSON") << FailureReason::ManifestFetchingFailed;
    // The executor's own reason is not passed on.
    QTest::newRow("a file that cannot be fetched") << TestPlatformServer::json(
        WorkerFixture::manifest(7, { WorkerFixture::fileEntry("c.bin", "missing", "7/c.bin") }))
                                                   << FailureReason::Unknown;
    // A valid manifest that is held back, so that only the time-out set in failures() can end the
    // wait.
    TestHttpServer::Response silent = TestPlatformServer::json(WorkerFixture::manifest(7, {}));
    silent.silent = true;
    QTest::newRow("a manifest that never comes") << silent << FailureReason::ManifestFetchingFailed;
    // The first file can be fetched and the second stalls: one good file must not turn the run
    // into a completed one.
    QTest::newRow("a file whose server stops sending") << TestPlatformServer::json(WorkerFixture::manifest(7,
        { WorkerFixture::fileEntry("a.bin", first, "7/a.bin"),
            WorkerFixture::fileEntry("c.bin", "stalled", "7/stalled.bin") }))
                                                       << FailureReason::Unknown;
}

void tst_DownloadManager::failures()
{
    QFETCH(TestHttpServer::Response, manifest);
    QFETCH(FailureReason::Reason, reason);

    m_fixture->server.setResponses(TestPlatformServer::Resource::LatestInstallationManifest,
        { WorkerFixture::internalName, WorkerFixture::branch },
        { manifest });
    // Registered for every row, though only the manifest with c.bin at this path asks for it.
    TestHttpServer::Response stalled = TestHttpServer::Response::file("stalled");
    stalled.silent = true;
    m_fixture->server.http().setResponse("/patch/7/stalled.bin", stalled);
    // Servers that stop sending are given up on soon.
    for (const bool withoutCache : { false, true })
        m_fixture->platformModules->network->getNetworkAccessManager(withoutCache)->setTransferTimeout(500);
    // Connections that were left hanging are closed on every way out, including the early return
    // of a failed check.
    const auto release = qScopeGuard([&] { m_fixture->server.http().closeConnections(); });
    DownloadManager manager;
    watch(manager);
    manager.startDownload(m_fixture->game.get());
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains("processing failed"), 60000);
    QCOMPARE(m_signals, QStringList({ "started", "failed " + FailureReason::toString(reason), "processing failed" }));
    // Only the last event is compared, because a run that gets past the manifest may have sent
    // "started" before it fails, while one without a manifest sends "failed" alone.
    QCOMPARE(m_emitter.events.last(), QStringLiteral("failed"));
    QCOMPARE(m_fixture->game->buildId(), 0);
    QCOMPARE(manager.executor(m_fixture->game.get()), nullptr);
}

void tst_DownloadManager::doubleStartFetchesOneManifest()
{
    DownloadManager manager;
    watch(manager);
    // Both calls are made before the event loop runs, so the second one finds the first still
    // waiting for its manifest.
    manager.startDownload(m_fixture->game.get());
    manager.startDownload(m_fixture->game.get());
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains("completed"), 30000);
    QCOMPARE(m_fixture->manifestRequests(), 1);
    QCOMPARE(m_signals, QStringList({ "started", "completed" }));
}

void tst_DownloadManager::pauseBeforeTheManifest_data()
{
    // Decides whether the second start comes while the manifest is still on its way or after the
    // run has been set up in its paused state.
    QTest::addColumn<bool>("resumeEarly");
    QTest::newRow("started again after the manifest") << false;
    QTest::newRow("started again before the manifest") << true;
}

void tst_DownloadManager::pauseBeforeTheManifest()
{
    QFETCH(bool, resumeEarly);

    DownloadManager manager;
    watch(manager);
    IGame* game = m_fixture->game.get();
    manager.startDownload(game);
    // The manifest's answer cannot arrive before the event loop runs again.
    manager.pauseDownload(game);
    // A paused download still counts as downloading; the two states do not exclude each other.
    QVERIFY(manager.isDownloadPaused(game));
    QVERIFY(manager.isDownloading(game));
    if (resumeEarly) {
        // The early start must wait for the entries, not "complete" the empty run it finds.
        manager.startDownload(game);
        QVERIFY(!manager.isDownloadPaused(game));
    } else {
        // Set up once the event is sent; it stays paused and fetches nothing.
        QTRY_COMPARE(m_emitter.events, QStringList({ "started" }));
        QVERIFY(manager.isDownloadPaused(game));
        QCOMPARE(m_fixture->patchRequests(), 0);
        // Resuming goes on with the manifest already received, which is why the request count
        // below stays at 1.
        manager.startDownload(game);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains("completed"), 30000);
    // The "started" signal follows "paused" in both rows: the first start was paused before it
    // could report itself, so only the second one does. The event of the same name is separate and
    // is sent while the run is still paused.
    QCOMPARE(m_signals, QStringList({ "paused", "started", "completed" }));
    QCOMPARE(m_fixture->manifestRequests(), 1);
    QCOMPARE(WorkerFixture::contentOf(file("a.bin")), first);
    QCOMPARE(WorkerFixture::contentOf(file("saves/b.bin")), second);
    QCOMPARE(game->buildId(), 7);
}

void tst_DownloadManager::abortBeforeTheManifestReportsOneOutcome()
{
    DownloadManager manager;
    watch(manager);
    IGame* game = m_fixture->game.get();
    manager.startDownload(game);
    manager.abortDownload(game);
    // Compared without waiting, so both signals must have been sent by the time abortDownload
    // returns. No "started" is among them, as the run was never set up.
    QCOMPARE(m_signals, QStringList({ "paused", "aborted" }));
    QCOMPARE(m_emitter.events, QStringList({ "aborted" }));
    // Every promise chain has settled once the sitter holds none: the manifest has come and gone.
    QTRY_COMPARE(m_fixture->manifestRequests(), 1);
    QTRY_COMPARE(QtPromise::PromiseSitter::instance()->count(), 0);
    // Checked again now that the manifest has been dealt with: its late arrival must add neither a
    // start nor a failure to the aborted download.
    QCOMPARE(m_signals, QStringList({ "paused", "aborted" }));
    // This download had put nothing into the folder, so it stays. An abort with files under way
    // does take an empty-found folder along, as the next test shows.
    QVERIFY(QFileInfo(m_fixture->installationFolder()).isDir());
    QCOMPARE(m_fixture->patchRequests(), 0);
}

void tst_DownloadManager::abortRemovesOnlyWhatTheDownloadCreated_data()
{
    QTest::addColumn<bool>("continued");
    QTest::newRow("into an empty folder") << false;
    QTest::newRow("into a folder the user continued into") << true;
}

void tst_DownloadManager::abortRemovesOnlyWhatTheDownloadCreated()
{
    QFETCH(bool, continued);

    if (continued) {
        m_fixture->setGameState(GameStateSetting::InstallationPending | GameStateSetting::InstallationContinued);
        FileUtils::writeContentToFile("mine", file("saves/mine.sav"));
    }
    // The second file never comes, so the abort meets the download under way.
    TestHttpServer::Response hanging = TestHttpServer::Response::file(second);
    // Four of the 15 bytes are sent and then nothing more, which is the size expected of the
    // partial file below.
    hanging.stopAfter = 4;
    m_fixture->server.http().setResponse("/patch/7/b.bin", hanging);
    DownloadManager manager;
    watch(manager);
    IGame* game = m_fixture->game.get();
    manager.startDownload(game);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture->server.http().requestCount("/patch/7/b.bin") > 0, 30000);
    QCOMPARE(WorkerFixture::contentOf(file("a.bin")), first);
    // What arrived of the second file waits beside it for a later run.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(file("saves/b.bin.zkpartial")).size(), qint64(4), 30000);
    // The files are checked right after this call without waiting, so the removal has to be
    // finished when it returns.
    manager.abortDownload(game);
    m_fixture->server.http().closeConnections();
    QCOMPARE(m_signals, QStringList({ "started", "paused", "aborted" }));
    QVERIFY(!QFileInfo::exists(file("a.bin")));
    QVERIFY(!QFileInfo::exists(file("saves/b.bin")));
    QVERIFY(!QFileInfo::exists(file("saves/b.bin.zkpartial")));
    if (continued) {
        // Had the whole folder been deleted instead of the download's own files, the user's file
        // would be gone too.
        QCOMPARE(WorkerFixture::contentOf(file("saves/mine.sav")), QByteArray("mine"));
    } else {
        // The folder the download found empty goes with it.
        QVERIFY(!QFileInfo::exists(m_fixture->installationFolder()));
    }
    QCOMPARE(manager.executor(game), nullptr);
}

void tst_DownloadManager::abortWaitsForAFileBeingPutInPlace()
{
    const QString folder = canonicalFolder();
    // Renames put files in place; unlinks and rmdir take them away. Each is listed in its
    // variants, as the library in between decides which one is used.
    SyscallTrace trace({ "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir" });
    if (!trace.start())
        QSKIP(qPrintable(trace.why()));
    // One thread of the pool that puts files in place, held by the test once the first file has been asked for:
    // its placing then waits in the pool's queue when the abort comes, and the action, which the run lets go of
    // once it has ended, is still there.
    QThreadPool* pool = fileSystemPool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // Two pairs of signals between threads: asked and answer hold back the reply for a.bin, held
    // and release keep the pool's only thread busy.
    QSemaphore asked;
    QSemaphore answer;
    QSemaphore held;
    QSemaphore release;
    // A failed check returns early, so this guard frees both waiting threads, lets the pool finish
    // and restores its size. It is declared after the semaphores and therefore runs before they
    // are destroyed, while the waiting code still refers to them.
    const auto restore = qScopeGuard([&] {
        answer.release();
        release.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    });
    // Blocks until the test releases the answer, so it must not run on the main thread, which is
    // waiting in the event loop meanwhile. The limit of 60 seconds keeps a failed test from
    // hanging.
    m_fixture->server.http().setHandler("/patch/7/a.bin", [&](const TestHttpServer::Request&) {
        asked.release();
        answer.tryAcquire(1, 60000);
        return TestHttpServer::Response::file(first);
    });
    DownloadManager manager;
    watch(manager);
    IGame* game = m_fixture->game.get();
    manager.startDownload(game);
    QTRY_VERIFY_WITH_TIMEOUT(asked.available() > 0, 30000);
    // Takes the only thread. The test waits for held before it lets the reply go, as otherwise the
    // placing of a.bin could reach the thread first.
    QtConcurrent::run(pool, [&] {
        held.release();
        release.tryAcquire(1, 60000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(held.available() > 0, 30000);
    answer.release();
    // Becomes null when the action is destroyed, which is how the checks below notice that it
    // ended too early.
    QPointer<CreateFileAction> placing;
    for (CreateFileAction* action : manager.executor(game)->findChildren<CreateFileAction*>()) {
        if (action->patchEntry().filename == QLatin1String("a.bin"))
            placing = action;
    }
    QVERIFY(placing);
    // A destroyed action ends the wait as well, so the check after it fails at once instead of
    // after 30 seconds, and no null pointer is followed.
    QTRY_VERIFY_WITH_TIMEOUT(
        !placing || (placing->download() && placing->download()->state() == Download::COMPLETED), 30000);
    // Neither put in place nor over: the abort meets the placing in the queue.
    QVERIFY(placing);
    QVERIFY(!QFileInfo::exists(file("a.bin")));

    // Splits the trace: only calls after this mark are examined.
    SyscallTrace::mark("abort");
    manager.abortDownload(game);
    // The thread is let go only once abortDownload has returned, so a placing that still went
    // ahead would show up in the trace after the removal.
    release.release();
    // Work left in the pool has to finish before the trace is stopped, or a late rename would go
    // unrecorded.
    QVERIFY(pool->waitForDone(60000));
    QCOMPARE(m_signals, QStringList({ "started", "paused", "aborted" }));
    const QList<SyscallTrace::Call> calls = trace.stop();
    const int abort = SyscallTrace::indexOfMark(calls, "abort");
    QVERIFY(abort >= 0);
    // Index of the first removal inside the folder, -1 until one is seen. A rename before it is
    // allowed, one after it fails the test: rename, unlink, rmdir passes, while unlink, rename
    // does not.
    int removal = -1;
    for (int index = abort; index < calls.size(); ++index) {
        const SyscallTrace::Call& call = calls.at(index);
        if (call.name.startsWith(QLatin1String("unlink")) || call.name == QLatin1String("rmdir")) {
            if (removal < 0 && call.arguments.contains(folder))
                removal = index;
        } else if (removal >= 0 && call.arguments.contains(folder)) {
            QFAIL(qPrintable(QStringLiteral("Renamed after the removal began: %1(%2").arg(call.name, call.arguments)));
        }
    }
    // Without a removal the loop has compared nothing, so its silence would prove nothing.
    QVERIFY(removal >= 0);
    QVERIFY(!QFileInfo::exists(file("a.bin")));
    QVERIFY(!QFileInfo::exists(m_fixture->installationFolder()));
}

void tst_DownloadManager::foldersAreSyncedBeforeTheBuildIsRecorded()
{
    const QString folder = canonicalFolder();
    SyscallTrace trace({ "rename", "renameat", "renameat2", "fsync" });
    if (!trace.start())
        QSKIP(qPrintable(trace.why()));
    DownloadManager manager;
    IGame* game = m_fixture->game.get();
    QSignalSpy completed(&manager, qOverload<const IGame*, bool>(&DownloadManager::downloadCompleted));
    manager.startDownload(game);
    // Before the manager's own handler, which records the build.
    connect(manager.executor(game), &ActionExecutor::completed, this, [] { SyscallTrace::mark("completed"); });
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
    QCOMPARE(m_fixture->game->buildId(), 7);
    const QList<SyscallTrace::Call> calls = trace.stop();
    // Calls from the mark onwards do not count: a sync that comes after the run has reported
    // completion is too late.
    const int end = SyscallTrace::indexOfMark(calls, "completed");
    QVERIFY(end >= 0);
    // Each folder that received a file, with the index of its last rename.
    QMap<QString, int> renamedInto;
    for (int index = 0; index < end; ++index) {
        const QStringList paths = calls.at(index).descriptorPaths();
        // The last descriptor of a rename is the destination's folder, as the source is named
        // first. Inserting again replaces the index, so each folder ends up with its latest
        // rename. Calls without descriptors are passed over.
        if (calls.at(index).name.startsWith(QLatin1String("rename")) && !paths.isEmpty())
            renamedInto.insert(paths.last(), index);
    }
    // Both folders must have been seen, or the loop below could pass over an empty map.
    QVERIFY(renamedInto.contains(folder));
    QVERIFY(renamedInto.contains(folder + QStringLiteral("/saves")));
    // A rename is sure to survive a crash only once its folder has been synced. The sync must
    // follow the last rename: with renames into one folder at 4 and 9, an fsync at 6 is not
    // enough, but one at 11 is.
    for (auto it = renamedInto.cbegin(); it != renamedInto.cend(); ++it) {
        bool synced = false;
        for (int index = it.value() + 1; index < end && !synced; ++index) {
            synced = calls.at(index).name == QLatin1String("fsync")
                && calls.at(index).descriptorPaths().value(0) == it.key();
        }
        QVERIFY2(synced, qPrintable(it.key()));
    }
}

// Pausing and aborting a game that has no download must change nothing: no signal, no event, no
// state.
void tst_DownloadManager::withoutDownload()
{
    DownloadManager manager;
    watch(manager);
    IGame* game = m_fixture->game.get();
    manager.pauseDownload(game);
    manager.abortDownload(game);
    QVERIFY(!manager.isDownloading(game));
    QVERIFY(!manager.isDownloadPaused(game));
    QVERIFY(m_signals.isEmpty());
    QVERIFY(m_emitter.events.isEmpty());
    // The folder is empty here, just like one that an abort under way would remove, so this shows
    // that an abort without a download leaves it alone.
    QVERIFY(QFileInfo(m_fixture->installationFolder()).isDir());
}

void tst_DownloadManager::installUnderALowSpeedLimit()
{
    // The player's limit of 1 KiB/s, shared by the run's transfers; the time-outs as shipped.
    constexpr qint64 limit = 1024;
    // A dozen files larger than a reply buffers under a limit, each held back far longer than the stall time-out,
    // first, so that they share the limit; then small ones.
    QJsonArray entries;
    QMap<QString, QByteArray> contents;
    // 12 files of 8448 bytes and 24 of 96 make 103680 bytes, or about 101 seconds at 1024 bytes a
    // second.
    for (int index = 0; index < 36; ++index) {
        const QString name = QStringLiteral("slow/%1.bin").arg(index);
        QByteArray content(index < 12 ? 8 * 1024 + 256 : 96, Qt::Uninitialized);
        // The bytes depend on file and position, so mixed-up files or misplaced blocks are
        // noticed. The first term repeats every 256 bytes, which the shifted position breaks up;
        // index * 7 stays below 256 and so differs for each file.
        for (int at = 0; at < content.size(); ++at)
            content[at] = char((at * 31 + index * 7) ^ (at >> 8));
        const QString path = QStringLiteral("7/slow/%1.bin").arg(index);
        m_fixture->servePatch(path, content);
        entries.append(WorkerFixture::fileEntry(name, content, path));
        contents.insert(name, content);
    }
    // Replaces the manifest from init, so a.bin and saves/b.bin are not part of this install.
    m_fixture->serveLatest(WorkerFixture::manifest(7, entries));
    SettingModule* settings = m_fixture->platformModules->settings;
    settings->setMaximumDownloadSpeedInBytesPerSecond(limit);
    // Sets the limit back to 0, which means none, even when a check returns early.
    const auto unlimited = qScopeGuard([settings] { settings->setMaximumDownloadSpeedInBytesPerSecond(0); });

    DownloadManager manager;
    watch(manager);
    manager.startDownload(m_fixture->game.get());
    // About a hundred seconds at the limit; the rest is for a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains("completed") || m_signals.contains("processing failed"), 280000);
    QCOMPARE(m_signals, QStringList({ "started", "completed" }));
    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        QVERIFY2(WorkerFixture::contentOf(file(it.key())) == it.value(), qPrintable(it.key()));
    // No transfer was cut short and fetched again.
    QCOMPARE(m_fixture->patchRequests(), int(contents.size()));
}

void tst_DownloadManager::unreachableContentServer_data()
{
    // Whether the content server starts listening a while after the install's first refused connection.
    QTest::addColumn<bool>("comesBack");

    QTest::newRow("back after an outage") << true;
    QTest::newRow("never back") << false;
}

// The content server refuses every connection for a while: an install rides out an outage of a second and a half
// and completes; one that never ends fails the install with the reason that the server could not be reached.
void tst_DownloadManager::unreachableContentServer()
{
    QFETCH(bool, comesBack);

    // Nothing listens on this port yet, so connections are refused. It is chosen up front because
    // the patch address needs it now and the server takes it over later.
    const quint16 port = TestHttpServer::unusedPort();
    QVERIFY(port != 0);
    TestHttpServer content;
    content.setResponse("/patch/7/a.bin", TestHttpServer::Response::file(first));
    content.setResponse("/patch/7/b.bin", TestHttpServer::Response::file(second));
    QUrl patches(QStringLiteral("http://127.0.0.1/patch/"));
    patches.setPort(port);
    // Only the files move to the other server; the manifest still comes from the fixture's, so the
    // install gets as far as its downloads.
    m_fixture->setPatchBaseUrl(patches);

    DownloadManager manager;
    // The outage ends a second and a half after the first refused connection of the install's downloads.
    bool listening = false;
    // Declared after the server and the flag its handler uses, so the timer is destroyed before
    // them.
    QTimer outage;
    outage.setSingleShot(true);
    connect(&outage, &QTimer::timeout, this, [&] { listening = content.listen(port); });
    // The poll below sees the same downloads again and again; the set makes sure each is connected
    // only once.
    QSet<Download*> watched;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (auto* action : manager.findChildren<CreateFileAction*>()) {
            Download* download = action->download();
            if (!download || watched.contains(download))
                continue;
            watched.insert(download);
            // The timer is the context object, so the connection ends with it and the handler
            // cannot run on locals that are gone.
            connect(download, &Download::errorSignal, &outage, [&] {
                // Later refusals must not restart a running timer, or repeated attempts would keep
                // pushing back the end of the outage. Once the server listens, there is nothing
                // left to start.
                if (comesBack && !outage.isActive() && !listening)
                    outage.start(1500);
            });
        }
    });
    // Downloads appear only while the install runs, so they are looked for every 10 ms, soon
    // enough to catch an early refusal.
    watcher.start(10);

    watch(manager);
    manager.startDownload(m_fixture->game.get());
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains("completed") || m_signals.contains("processing failed"), 120000);
    if (comesBack) {
        // The install can only have completed through this server, so the outage must have begun
        // and ended on the way.
        QVERIFY(listening);
        QCOMPARE(m_signals, QStringList({ "started", "completed" }));
        QCOMPARE(WorkerFixture::contentOf(file("a.bin")), first);
        QCOMPARE(WorkerFixture::contentOf(file("saves/b.bin")), second);
        return;
    }
    QCOMPARE(m_signals, QStringList({ "started", "failed ServerUnreachable", "processing failed" }));
}

QTEST_GUILESS_MAIN(tst_DownloadManager)
#include "tst_DownloadManager.moc"
