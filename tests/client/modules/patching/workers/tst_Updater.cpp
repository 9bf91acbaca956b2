/*
 * Runs a real Updater against a local platform server and compares the reason it ends with, the
 * files it leaves and the build numbers the game keeps. The init step builds a fresh fixture for
 * each data row and serves an update from build 7 to build 8, so a test only records an installed
 * game, changes what its case needs and starts the worker. Tests hand the start to
 * WorkerFixture::finish and compare the reason it returns, or watch signals where they pause
 * midway. The last test swaps in a fixture wired to a started launcher service, which stays up
 * across rows until the very end.
 */
#include "client/modules/patching/workers/Updater.h"

#include "client/modules/patching/actions/UpdateAction.h"
#include "shared/logging/Logging.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/patching/FetchPaths.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"
#include "tests/common/LauncherServiceFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Modules::Patching;
using Failure = TestPlatformServer::Failure;

// Lets a Response travel through a QVariant, which addColumn and QFETCH in manifestFailures need;
// the macro must stand outside any namespace and before that use.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

const QByteArray first = "first file";
const QByteArray second = "the second file";
// The space the served update asks for: 10 + 15 = 25 bytes. It must follow both contents, because
// constants of one file are initialised in the order they are written.
const qint64 need = first.size() + second.size();
// Marks the real volume in the tables.
constexpr qint64 realVolume = std::numeric_limits<qint64>::min();

}

// The update worker against the platform server on loopback: its start checks in their order, the failures of
// the manifest request, a pause before the manifest, and an update that an earlier run of the client began.
class tst_Updater : public QObject
{
    Q_OBJECT

private slots:
    // Rows added here are global data: Qt Test repeats each test function, with all its own rows,
    // for each of them.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void startChecks_data();
    void startChecks();
    void manifestFailures_data();
    void manifestFailures();
    void pauseBeforeTheManifest_data();
    void pauseBeforeTheManifest();
    void continuesAnInterruptedUpdate();
    void failedEntryRemovesOnlyDeltaFiles();
    void grantsThroughTheLauncherService_data();
    void grantsThroughTheLauncherService();
    void cleanupTestCase();

private:
    void serveUpdate();
    // Follows the current fixture's installation folder, so it may be called only between init and
    // cleanup.
    QString deltaFolder() const
    {
        return m_fixture->installationFolder() + QLatin1Char('/') + UpdateAction::workFolderName;
    }

    // Owns the game that each test's Updater points to. The updaters are locals of the test
    // functions, so they are gone before cleanup resets this.
    std::unique_ptr<WorkerFixture> m_fixture;
    LauncherServiceFixture m_launcherService;
    // Outlives the single rows, so the service is started once and not again for each row.
    bool m_serviceStarted = false;
};

void tst_Updater::initTestCase_data()
{
    FetchPaths::addRows();
}

void tst_Updater::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_Updater::init()
{
    FetchPaths::apply();
    m_fixture = std::make_unique<WorkerFixture>();
    QVERIFY(m_fixture->ok);
    serveUpdate();
}

void tst_Updater::serveUpdate()
{
    // The path on the server and the path in the game differ: 8/b.bin is installed as sub/b.bin,
    // so the update has to create a folder too. The manifest is served for a game that comes from
    // build 7, which is why the tests record 7 as installed.
    m_fixture->servePatch("8/a.bin", first);
    m_fixture->servePatch("8/b.bin", second);
    m_fixture->serveUpdate(7,
        WorkerFixture::manifest(8,
            { WorkerFixture::fileEntry("a.bin", first, "8/a.bin"),
                WorkerFixture::fileEntry("sub/b.bin", second, "8/b.bin") },
            "newBuild"));
}

void tst_Updater::cleanup()
{
    m_fixture.reset();
}

void tst_Updater::startChecks_data()
{
    QTest::addColumn<int>("gameState");
    // "game": the game's own folder; "unrecorded": no uninstall entry; else the recorded text.
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("grantRefused");
    // Free bytes beyond need + margin.
    QTest::addColumn<qint64>("spare");
    QTest::addColumn<FailureReason::Reason>("reason");
    // The grants asked of the launcher service.
    QTest::addColumn<QStringList>("granted");
    QTest::addColumn<int>("manifestRequests");

    // A data function runs before init, when no fixture and no folder exist yet. The rows
    // therefore carry this word, and startChecks puts the real folder in its place, also inside
    // the expected grant call.
    const QString game = QStringLiteral("game");
    const QStringList grant { "grantFullAccessPermissions(game)" };
    QTest::newRow("not installed") << 0 << game << false << realVolume << FailureReason::GameNotFound << QStringList()
                                   << 0;
    QTest::newRow("installation pending only") << int(GameStateSetting::InstallationPending) << game << false
                                               << realVolume << FailureReason::GameNotFound << QStringList() << 0;
    QTest::newRow("installed by the second bit")
        << 2 << game << false << realVolume << FailureReason::None << grant << 1;
    QTest::newRow("no location recorded")
        << 1 << "Games" << false << realVolume << FailureReason::GameNotFound << QStringList() << 0;
    QTest::newRow("no uninstall entry") << 1 << "unrecorded" << false << realVolume << FailureReason::GameNotFound
                                        << QStringList() << 0;
    // No grant is expected here: a forbidden folder has to be turned down before the launcher
    // service is asked.
    QTest::newRow("a forbidden folder") << 1 << "/usr/share" << false << realVolume
                                        << FailureReason::FolderTreeIsForbidden << QStringList() << 0;
    // The refused call still counts as asked, but the start ends there, before a manifest request.
    QTest::newRow("grant refused") << 1 << game << true << realVolume << FailureReason::FolderIsProtected << grant << 0;
    QTest::newRow("a folder that is gone")
        << 1 << "/nonexistent/zq" << false << realVolume << FailureReason::FolderDoesNotExist << QStringList() << 0;
    // Exactly enough is not enough: with need + margin bytes free the update fails, and one more
    // byte lets it pass. The manifest is requested in both rows, since the sizes to compare come
    // from it.
    QTest::newRow("free space exactly at the margin")
        << 1 << game << false << qint64(0) << FailureReason::NotEnoughSpace << grant << 1;
    QTest::newRow("one byte past the margin") << 1 << game << false << qint64(1) << FailureReason::None << grant << 1;
}

void tst_Updater::startChecks()
{
    QFETCH(int, gameState);
    QFETCH(QString, location);
    QFETCH(bool, grantRefused);
    QFETCH(qint64, spare);
    QFETCH(FailureReason::Reason, reason);
    QFETCH(QStringList, granted);
    QFETCH(int, manifestRequests);

    const QString folder = m_fixture->installationFolder();
    m_fixture->recordInstalled(7, location == "game" ? folder : location);
    // Comes after recordInstalled, which would otherwise put an entry back.
    if (location == "unrecorded")
        m_fixture->settings->locations.clear();
    m_fixture->setGameState(gameState);
    if (grantRefused)
        m_fixture->clientService->refuse("grantFullAccessPermissions", 1);
    // With spare 1 the volume reports 25 + margin + 1 free bytes. Rows with realVolume skip this,
    // as the marker is no amount to add.
    if (spare != realVolume)
        m_fixture->fileSystem->available = need + Modules::FileSystem::FileSystemModule::requiredSpaceMargin + spare;

    Updater updater;
    updater.setGame(m_fixture->game.get());
    QCOMPARE(WorkerFixture::finish(updater, [&] { updater.start(); }), reason);
    QCOMPARE(m_fixture->clientService->calls, granted.replaceInStrings("game", folder));
    QCOMPARE(m_fixture->manifestRequests(), manifestRequests);
    // Once the manifest is there, the space is asked for once and for the 25 bytes of both files,
    // also when the answer then fails the start.
    if (manifestRequests > 0)
        QCOMPARE(m_fixture->fileSystem->askedFor, QList<qint64>({ need }));
    // A file that was not written reads as empty content, so one comparison covers both outcomes.
    QCOMPARE(WorkerFixture::contentOf(folder + "/sub/b.bin"), reason == FailureReason::None ? second : QByteArray());
    // A failure before the manifest request leaves the folder as it was; afterwards the work folder goes.
    QCOMPARE(QFileInfo::exists(deltaFolder()), false);
    QCOMPARE(m_fixture->game->updatingFromBuildId(), 0);
    // Holds for the successful rows as well: the worker installs the files of build 8 but leaves
    // recording the new build to others.
    QCOMPARE(m_fixture->game->buildId(), 7);
}

void tst_Updater::manifestFailures_data()
{
    QTest::addColumn<TestHttpServer::Response>("answer");
    QTest::addColumn<FailureReason::Reason>("reason");

    // Only this answer means that the installed build itself is unknown; the other failed requests
    // end in ManifestFetchingFailed.
    QTest::newRow("no update for the installed build")
        << TestPlatformServer::failure(Failure::NotFound) << FailureReason::InvalidBuildId;
    QTest::newRow("missing branch") << TestPlatformServer::failure(Failure::MissingBranch)
                                    << FailureReason::ManifestFetchingFailed;
    QTest::newRow("unauthorised") << TestPlatformServer::failure(Failure::Unauthorized)
                                  << FailureReason::ManifestFetchingFailed;
    QTest::newRow("server error") << TestPlatformServer::failure(Failure::ServerError)
                                  << FailureReason::ManifestFetchingFailed;
    // Well-formed JSON, yet refused because of its build number.
    QTest::newRow("build 0") << TestPlatformServer::json(WorkerFixture::manifest(0, {}, "newBuild"))
                             << FailureReason::ManifestFetchingFailed;
    QTest::newRow("no JSON") << TestHttpServer::Response::file("not JSON") << FailureReason::ManifestFetchingFailed;
    // The manifest is fine here and the update begins, but nothing is served at 8/c.bin, so the
    // failure comes from the entry.
    QTest::newRow("an entry that cannot be fetched") << TestPlatformServer::json(
        WorkerFixture::manifest(8, { WorkerFixture::fileEntry("c.bin", "missing", "8/c.bin") }, "newBuild"))
                                                     << FailureReason::PatchEntryFailed;
}

void tst_Updater::manifestFailures()
{
    QFETCH(TestHttpServer::Response, answer);
    QFETCH(FailureReason::Reason, reason);

    // Replaces the manifest that init served for the same game, branch and starting build.
    m_fixture->server.setResponses(TestPlatformServer::Resource::UpdateManifest,
        { WorkerFixture::internalName, WorkerFixture::branch, "7" },
        { answer });
    m_fixture->recordInstalled(7);
    FileUtils::writeContentToFile("kept", deltaFolder() + "/notes.txt");
    Updater updater;
    updater.setGame(m_fixture->game.get());
    QCOMPARE(WorkerFixture::finish(updater, [&] { updater.start(); }), reason);
    // Also checked for the row that fails after its manifest was accepted: a failed update must
    // not look like an interrupted one.
    QCOMPARE(m_fixture->game->updatingFromBuildId(), 0);
    // A file of another kind keeps the work folder.
    QCOMPARE(WorkerFixture::contentOf(deltaFolder() + "/notes.txt"), QByteArray("kept"));
}

void tst_Updater::pauseBeforeTheManifest_data()
{
    QTest::addColumn<bool>("resumeEarly");
    QTest::newRow("resumed after the manifest") << false;
    QTest::newRow("resumed before the manifest") << true;
}

void tst_Updater::pauseBeforeTheManifest()
{
    QFETCH(bool, resumeEarly);

    m_fixture->recordInstalled(7);
    Updater updater;
    updater.setGame(m_fixture->game.get());
    QSignalSpy completed(&updater, &ActionExecutor::completed);
    updater.start();
    // The manifest's answer cannot arrive before the event loop runs again.
    updater.pause();
    QCOMPARE(updater.state(), ActionExecutor::Paused);
    if (resumeEarly) {
        // There is nothing to run yet, so resuming leads back to Idle; the manifest's arrival then
        // carries the update on by itself, with one patch request for each of the two files.
        updater.resume();
        QCOMPARE(updater.state(), ActionExecutor::Idle);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
        QCOMPARE(m_fixture->patchRequests(), 2);
        return;
    }
    // The manifest is applied when the update records where it started from; nothing is fetched while paused.
    QTRY_COMPARE(m_fixture->game->updatingFromBuildId(), 7);
    QCOMPARE(updater.state(), ActionExecutor::Paused);
    QCOMPARE(m_fixture->patchRequests(), 0);
    updater.resume();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
    QCOMPARE(WorkerFixture::contentOf(m_fixture->installationFolder() + "/a.bin"), first);
}

void tst_Updater::continuesAnInterruptedUpdate()
{
    // An earlier run of the client began an update from build 5 and ended before it; the platform leads from the
    // build the update began at.
    m_fixture->serveUpdate(5,
        WorkerFixture::manifest(8,
            { WorkerFixture::fileEntry("a.bin", first, "8/a.bin"),
                WorkerFixture::fileEntry("sub/b.bin", second, "8/b.bin") },
            "newBuild"));
    m_fixture->recordInstalled(7);
    // Set before the spy exists, so this change is not counted below.
    m_fixture->game->setUpdatingFromBuildId(5);
    FileUtils::writeContentToFile("a.zkpatch left", deltaFolder() + "/0a1b2c.zkpatch");
    Updater updater;
    updater.setGame(m_fixture->game.get());
    QSignalSpy recorded(m_fixture->game.get(), &IGame::updatingFromBuildIdChanged);
    QCOMPARE(WorkerFixture::finish(updater, [&] { updater.start(); }), FailureReason::None);
    QVERIFY(updater.continuesEarlierUpdate());
    QCOMPARE(updater.fromBuildId(), 7);
    QCOMPARE(updater.targetBuildId(), 8);
    // The record stayed until the end, and only then went.
    QCOMPARE(m_fixture->manifestRequests(), 1);
    // One change, from 5 to 0. Had the start overwritten the record with the installed build 7,
    // there would be two: 5 to 7 and 7 to 0.
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(m_fixture->game->updatingFromBuildId(), 0);
    QVERIFY(!QFileInfo::exists(deltaFolder()));
}

void tst_Updater::failedEntryRemovesOnlyDeltaFiles()
{
    // Only a.bin has a patch on the server. It must stay installed although gone.bin fails, and
    // the leftover delta file must go along with its folder.
    m_fixture->serveUpdate(7,
        WorkerFixture::manifest(8,
            { WorkerFixture::fileEntry("a.bin", first, "8/a.bin"),
                WorkerFixture::fileEntry("gone.bin", "gone", "8/gone.bin") },
            "newBuild"));
    m_fixture->recordInstalled(7);
    FileUtils::writeContentToFile("delta", deltaFolder() + "/0a1b2c.zkpatch");
    Updater updater;
    updater.setGame(m_fixture->game.get());
    QCOMPARE(WorkerFixture::finish(updater, [&] { updater.start(); }), FailureReason::PatchEntryFailed);
    QCOMPARE(updater.failedEntries().size(), 1);
    QCOMPARE(updater.failedEntries().first().filename, QStringLiteral("gone.bin"));
    QCOMPARE(WorkerFixture::contentOf(m_fixture->installationFolder() + "/a.bin"), first);
    QVERIFY(!QFileInfo::exists(deltaFolder()));
}

void tst_Updater::grantsThroughTheLauncherService_data()
{
    QTest::addColumn<bool>("belowGameFolder");
    QTest::addColumn<FailureReason::Reason>("reason");
    QTest::newRow("a folder below the machine's game folder") << true << FailureReason::None;
    // Not forbidden to the client, but no place for games: the service refuses it.
    QTest::newRow("a folder outside the service's allowed roots") << false << FailureReason::FolderIsProtected;
}

void tst_Updater::grantsThroughTheLauncherService()
{
    QFETCH(bool, belowGameFolder);
    QFETCH(FailureReason::Reason, reason);

    if (!m_serviceStarted) {
        // A skip or failed check inside a called function leaves only that function, so the test
        // has to return by itself. The flag is set after success only, so a later row tries again.
        if (!m_launcherService.startOrSkip())
            return;
        m_serviceStarted = true;
    }
    // Destroys the fixture from init first; assigning alone would build the new one while the old
    // one still lives. The new fixture has its own server, so the update is served again.
    m_fixture.reset();
    m_fixture = std::make_unique<WorkerFixture>(m_launcherService.module());
    QVERIFY(m_fixture->ok);
    serveUpdate();
    // QTemporaryDir does not create missing parent folders.
    QVERIFY(QDir().mkpath(StatePaths::machineGameFolder()));
    QTemporaryDir games(StatePaths::machineGameFolder() + QStringLiteral("/zq-XXXXXX"));
    QVERIFY(games.isValid());
    const QString folder = belowGameFolder ? games.path() : m_fixture->installationFolder();
    m_fixture->recordInstalled(7, folder);
    Updater updater;
    updater.setGame(m_fixture->game.get());
    QCOMPARE(WorkerFixture::finish(updater, [&] { updater.start(); }), reason);
    QCOMPARE(WorkerFixture::contentOf(folder + "/sub/b.bin"), reason == FailureReason::None ? second : QByteArray());
}

void tst_Updater::cleanupTestCase()
{
    // Runs even if the service was never started. By now cleanup has released the last fixture
    // that used its module.
    m_launcherService.stop();
}

QTEST_GUILESS_MAIN(tst_Updater)
#include "tst_Updater.moc"
