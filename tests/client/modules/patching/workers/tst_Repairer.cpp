/*
 * Lets real repairs run to their end against a server on loopback and judges them by what is left
 * behind: files on disk, requests the server logged, and the game's recorded state and build. A
 * new fixture before each test serves build 8 as the installed build and build 9 as the latest,
 * with the same three files in both, so the build number in a request or in the target tells which
 * manifest was taken. A test records the installed build, changes what the server or the disk
 * holds, then starts a repairer and waits for its outcome. The repairer needs its game and either
 * the full mode or a file list and target build before it starts.
 */
#include "client/modules/patching/workers/Repairer.h"

#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/Verifier.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/logging/Logging.h"
#include "shared/platform/AtomicFile.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/patching/FetchPaths.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Modules::Patching;
using Failure = TestPlatformServer::Failure;

namespace {

// The contents are 10, 15 and 15 bytes long. The space check counts bytes, so a repair that lacks
// just the last two needs 30, not 40.
const QByteArray first = "first file";
const QByteArray second = "the second file";
const QByteArray third = "and a third one";
// Marks the real volume in the tables.
constexpr qint64 realVolume = std::numeric_limits<qint64>::min();

}

// The repair worker against the platform server on loopback: its start checks in their order, which manifest a
// full and a quick repair take and what they do when it is missing, which files they fetch, and a pause before
// the manifest.
class tst_Repairer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void startChecks_data();
    void startChecks();
    void manifests_data();
    void manifests();
    void quickRepairTakesOnlyListedFiles_data();
    void quickRepairTakesOnlyListedFiles();
    void quickRepairAfterAVerificationThatCheckedNothing();
    void pauseBeforeTheManifest_data();
    void pauseBeforeTheManifest();
    void rollbackRemovesWhatOnlyTheInstalledBuildHad_data();
    void rollbackRemovesWhatOnlyTheInstalledBuildHad();
    void repairAfterOneThatDidNotCompleteRemovesWhatItBrought();

private:
    // Takes a name relative to the installation folder, with forward slashes, as the manifest
    // entries give it.
    QString file(const QString& name) const { return m_fixture->installationFolder() + QLatin1Char('/') + name; }
    // Both builds hold the same names and contents; what differs is the build number and the patch
    // path, as in "8/a.bin" against "9/a.bin". The path on the server is also not the path on
    // disk: "sub/c.bin" is fetched from "8/c.bin".
    static QJsonObject build(int buildId)
    {
        const QString folder = QString::number(buildId) + QLatin1Char('/');
        return WorkerFixture::manifest(buildId,
            { WorkerFixture::fileEntry("a.bin", first, folder + "a.bin"),
                WorkerFixture::fileEntry("b.bin", second, folder + "b.bin"),
                WorkerFixture::fileEntry("sub/c.bin", third, folder + "c.bin") });
    }

    // Made anew by init() and destroyed by cleanup(), so server failures, request logs and files
    // of one test don't reach the next.
    std::unique_ptr<WorkerFixture> m_fixture;
};

// Rows added here are global data to Qt Test: each test function below runs once for each of them,
// combined with its own rows. A test must therefore hold for every fetch path, not just for one.
void tst_Repairer::initTestCase_data()
{
    FetchPaths::addRows();
}

void tst_Repairer::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_Repairer::init()
{
    // init() runs again for each combination of rows, so the row's fetch path is applied anew each
    // time, before the fixture exists.
    FetchPaths::apply();
    m_fixture = std::make_unique<WorkerFixture>();
    QVERIFY(m_fixture->ok);
    // The patch files of both builds are there for every test, so a repair that picks the wrong
    // build doesn't fail on a missing file; the checks on build numbers and paths have to catch
    // it.
    for (const QString buildId : { "8", "9" }) {
        m_fixture->servePatch(buildId + "/a.bin", first);
        m_fixture->servePatch(buildId + "/b.bin", second);
        m_fixture->servePatch(buildId + "/c.bin", third);
    }
    // Build 8 can be asked for by its number, build 9 as the latest one. Tests that roll back
    // replace the latest manifest with build 8's.
    m_fixture->serveInstallation(8, build(8));
    m_fixture->serveLatest(build(9));
}

void tst_Repairer::cleanup()
{
    m_fixture.reset();
}

// The rows follow the order of the checks. The first three end before the permission grant and the
// manifest, so both "asked" columns are false; the space rows need the manifest first, because the
// size to fetch comes from it.
void tst_Repairer::startChecks_data()
{
    QTest::addColumn<int>("gameState");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("grantRefused");
    // Free bytes beyond need + margin.
    QTest::addColumn<qint64>("spare");
    QTest::addColumn<FailureReason::Reason>("reason");
    QTest::addColumn<bool>("grantAsked");
    QTest::addColumn<bool>("manifestAsked");

    QTest::newRow("not installed") << 0 << "game" << false << realVolume << FailureReason::GameNotFound << false
                                   << false;
    QTest::newRow("no location recorded")
        << 1 << "Games" << false << realVolume << FailureReason::GameNotFound << false << false;
    QTest::newRow("a forbidden folder") << 1 << "/usr/share" << false << realVolume
                                        << FailureReason::FolderTreeIsForbidden << false << false;
    QTest::newRow("grant refused: the repair goes on")
        << 1 << "game" << true << realVolume << FailureReason::None << true << true;
    // The free space has to exceed need plus margin: with a need of 30 bytes, 30 + margin is
    // refused and 31 + margin is enough.
    QTest::newRow("free space exactly at the margin")
        << 1 << "game" << false << qint64(0) << FailureReason::NotEnoughSpace << true << true;
    QTest::newRow("one byte past the margin")
        << 1 << "game" << false << qint64(1) << FailureReason::None << true << true;
}

void tst_Repairer::startChecks()
{
    QFETCH(int, gameState);
    QFETCH(QString, location);
    QFETCH(bool, grantRefused);
    QFETCH(qint64, spare);
    QFETCH(FailureReason::Reason, reason);
    QFETCH(bool, grantAsked);
    QFETCH(bool, manifestAsked);

    // One of the three files is right already, so that the need is what is missing.
    FileUtils::writeContentToFile(first, file("a.bin"));
    // The two files not on disk add up to 15 + 15 = 30 bytes.
    const qint64 need = second.size() + third.size();
    // "game" in a row means the fixture's own folder. Data functions run before init() has made
    // the fixture, so a row can't hold the real path.
    m_fixture->recordInstalled(8, location == "game" ? m_fixture->installationFolder() : location);
    m_fixture->setGameState(gameState);
    if (grantRefused)
        m_fixture->clientService->refuse("grantFullAccessPermissions", 1);
    // The smallest qint64 can't be meant as a spare amount, so it serves as the mark for "leave
    // the volume alone". Zero could not, since it is itself a case: it sets the free space to
    // exactly 30 + margin.
    if (spare != realVolume)
        m_fixture->fileSystem->available = need + Modules::FileSystem::FileSystemModule::requiredSpaceMargin + spare;

    Repairer repairer;
    repairer.setGame(m_fixture->game.get());
    repairer.setFullRepair();
    QCOMPARE(WorkerFixture::finish(repairer, [&] { repairer.start(); }), reason);
    // A refused grant still counts as one call, so this expects 1 for the refused row too.
    QCOMPARE(m_fixture->clientService->calls.size(), grantAsked ? 1 : 0);
    QCOMPARE(m_fixture->manifestRequests() > 0, manifestAsked);
    // The volume is asked once, with the size of the missing files. A repair that counted the
    // correct a.bin as well would ask with 40 here instead of 30.
    if (manifestAsked)
        QCOMPARE(m_fixture->fileSystem->askedFor, QList<qint64>({ need }));
    // The file was not there at the start, so its content shows whether the repair went on to
    // fetch. A missing file reads as empty.
    QCOMPARE(WorkerFixture::contentOf(file("sub/c.bin")), reason == FailureReason::None ? third : QByteArray());
    // A repair that ended before it touched a file leaves the game's records as it found them; one that went on
    // marked the game until its manager records the completed repair.
    const int marked = gameState | GameStateSetting::RepairPending;
    // With too little space the manifest was fetched already, yet the state is still the plain 1:
    // the mark is set after the space check, not when the repair starts.
    QCOMPARE(GameStateSetting::read(m_fixture->game.get()), reason == FailureReason::None ? marked : gameState);
}

void tst_Repairer::manifests_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("buildMissing");
    QTest::addColumn<bool>("latestMissing");
    QTest::addColumn<FailureReason::Reason>("reason");
    // The build repaired to, and the installed build afterwards.
    QTest::addColumn<int>("targetBuildId");
    QTest::addColumn<int>("installedBuildId");

    // The target becomes 9 while the game still says 8: the worker itself does not record the new
    // build as installed.
    QTest::newRow("full: the latest build") << true << false << false << FailureReason::None << 9 << 8;
    // When the platform doesn't know the build, the game's recorded build drops to 0. The target
    // stays as it was: 0 for a full repair that never learned one, 8 for a quick repair whose
    // caller had set it.
    QTest::newRow("full: no latest build") << true << false << true << FailureReason::InvalidBuildId << 0 << 0;
    QTest::newRow("quick: the installed build") << false << false << false << FailureReason::None << 8 << 8;
    // Another build's files would mix two builds in the folder.
    QTest::newRow("quick: the installed build is missing, no other build is taken")
        << false << true << false << FailureReason::InvalidBuildId << 8 << 0;
}

void tst_Repairer::manifests()
{
    QFETCH(bool, full);
    QFETCH(bool, buildMissing);
    QFETCH(bool, latestMissing);
    QFETCH(FailureReason::Reason, reason);
    QFETCH(int, targetBuildId);
    QFETCH(int, installedBuildId);

    // The failure is bound to build 8's manifest alone. The latest manifest is still served, so a
    // quick repair that fell back to it would end without an error and be noticed.
    if (buildMissing) {
        m_fixture->server.setFailure(TestPlatformServer::Resource::InstallationManifest,
            { WorkerFixture::internalName, WorkerFixture::branch, "8" },
            Failure::NotFound);
    }
    if (latestMissing) {
        m_fixture->server.setFailure(TestPlatformServer::Resource::LatestInstallationManifest,
            { WorkerFixture::internalName, WorkerFixture::branch },
            Failure::NotFound);
    }
    m_fixture->recordInstalled(8);
    Repairer repairer;
    repairer.setGame(m_fixture->game.get());
    if (full) {
        repairer.setFullRepair();
    } else {
        // A quick repair takes its target from the caller, together with the list; a full one
        // learns it from the latest manifest.
        repairer.setFilesToRepair({ "b.bin" });
        repairer.setTargetBuildId(8);
    }
    QCOMPARE(WorkerFixture::finish(repairer, [&] { repairer.start(); }), reason);
    QCOMPARE(repairer.targetBuildId(), targetBuildId);
    QCOMPARE(m_fixture->game->buildId(), installedBuildId);
    // The request is logged even when the server answers that nothing was found, so the full
    // repair is expected to have asked in both of its rows, and the quick one in neither.
    QCOMPARE(m_fixture->server
                 .requests(TestPlatformServer::Resource::LatestInstallationManifest,
                     { WorkerFixture::internalName, WorkerFixture::branch })
                 .isEmpty(),
        !full);
}

void tst_Repairer::quickRepairTakesOnlyListedFiles_data()
{
    QTest::addColumn<QStringList>("filesToRepair");
    QTest::addColumn<QStringList>("fetched");

    // The list names sub/c.bin first, but the files are fetched in the manifest's order, a.bin
    // before c.bin.
    QTest::newRow("two files") << QStringList { "sub/c.bin", "a.bin" }
                               << QStringList { "/patch/8/a.bin", "/patch/8/c.bin" };
    // Names are matched by exact case, so "B.BIN" finds nothing, and a name without an entry is
    // passed over without failing the repair.
    QTest::newRow("names the manifest does not hold")
        << QStringList { "b.bin", "B.BIN", "zz.bin" } << QStringList { "/patch/8/b.bin" };
}

void tst_Repairer::quickRepairTakesOnlyListedFiles()
{
    QFETCH(QStringList, filesToRepair);
    QFETCH(QStringList, fetched);

    // No file is written to the folder, so all three are missing. A repair that looked beyond its
    // list would fetch the others as well and lengthen the request list.
    m_fixture->recordInstalled(8);
    Repairer repairer;
    repairer.setGame(m_fixture->game.get());
    repairer.setFilesToRepair(filesToRepair);
    repairer.setTargetBuildId(8);
    QCOMPARE(WorkerFixture::finish(repairer, [&] { repairer.start(); }), FailureReason::None);
    QStringList requested;
    // The server's log holds the manifest requests too; the path prefix leaves the patch files, in
    // the order they were asked for.
    for (const TestHttpServer::Request& request : m_fixture->server.http().requests()) {
        if (request.path().startsWith("/patch/"))
            requested << QString::fromUtf8(request.path());
    }
    QCOMPARE(requested, fetched);
}

void tst_Repairer::quickRepairAfterAVerificationThatCheckedNothing()
{
    // The verification cannot start: the game is not recorded as installed.
    m_fixture->recordInstalled(8);
    m_fixture->setGameState(0);
    Verifier verifier;
    verifier.setGame(m_fixture->game.get());
    verifier.setTargetBuildId(8);
    QCOMPARE(WorkerFixture::finish(verifier, [&] { verifier.start(); }), FailureReason::GameNotFound);

    // The game counts as installed again, so the repair's own start check would pass. The
    // GameNotFound expected below can then come only from the verification it took over.
    m_fixture->setGameState(1);
    Repairer repairer;
    repairer.setGame(m_fixture->game.get());
    repairer.takeVerification(verifier);
    repairer.setTargetBuildId(8);
    QCOMPARE(WorkerFixture::finish(repairer, [&] { repairer.start(); }), FailureReason::GameNotFound);
    QCOMPARE(m_fixture->manifestRequests(), 0);

    // Given only the empty list, the repair cannot tell why, and still does not pass for done.
    Repairer listed;
    listed.setGame(m_fixture->game.get());
    listed.setFilesToRepair(verifier.failedFiles());
    listed.setTargetBuildId(8);
    QCOMPARE(WorkerFixture::finish(listed, [&] { listed.start(); }), FailureReason::ManifestFetchingFailed);
}

void tst_Repairer::pauseBeforeTheManifest_data()
{
    QTest::addColumn<bool>("resumeEarly");
    QTest::newRow("resumed after the manifest") << false;
    QTest::newRow("resumed before the manifest") << true;
}

void tst_Repairer::pauseBeforeTheManifest()
{
    QFETCH(bool, resumeEarly);

    m_fixture->recordInstalled(8);
    Repairer repairer;
    repairer.setGame(m_fixture->game.get());
    repairer.setFullRepair();
    // Connected before the start, so that a completion can't be missed.
    QSignalSpy completed(&repairer, &ActionExecutor::completed);
    repairer.start();
    // Start and pause happen without a return to the event loop between them, so the manifest's
    // answer can't have been handled yet.
    repairer.pause();
    if (resumeEarly) {
        repairer.resume();
        // The manifest is still on its way, so resuming goes back to Idle and the repair continues
        // when the answer arrives.
        QCOMPARE(repairer.state(), ActionExecutor::Idle);
    } else {
        // Every promise chain has settled once the sitter holds none: the manifest is applied, nothing fetched.
        QTRY_COMPARE(QtPromise::PromiseSitter::instance()->count(), 0);
        QCOMPARE(repairer.state(), ActionExecutor::Paused);
        QCOMPARE(m_fixture->patchRequests(), 0);
        repairer.resume();
    }
    // The default wait of QTRY_COMPARE is 5 seconds; a whole repair with its downloads gets 30.
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 30000);
    QCOMPARE(WorkerFixture::contentOf(file("sub/c.bin")), third);
}

void tst_Repairer::rollbackRemovesWhatOnlyTheInstalledBuildHad_data()
{
    QTest::addColumn<bool>("listKept");
    // The build whose files are there is recorded, or became unknown when no update led from it to the live one.
    QTest::addColumn<bool>("buildForgotten");

    QTest::newRow("the list kept, the build recorded") << true << false;
    QTest::newRow("the list kept, the build forgotten") << true << true;
    // Without a list nothing tells that build's files from the player's: they stay.
    QTest::newRow("no list kept") << false << false;
}

// Build 9 is installed and the live build goes back to 8; the platform no longer serves build 9's file list. A full
// repair leaves exactly build 8, and the player's own file, when the client kept build 9's list.
void tst_Repairer::rollbackRemovesWhatOnlyTheInstalledBuildHad()
{
    QFETCH(bool, listKept);
    QFETCH(bool, buildForgotten);

    const QByteArray level = "a level only build 9 has";
    QJsonObject installed = build(9);
    QJsonArray entries = installed.value("entries").toArray();
    // The folder has an entry of its own, ahead of its file. The checks at the end expect both to
    // be gone, not just the file.
    entries.append(QJsonObject { { "file", "levels" }, { "flags", 2 } });
    entries.append(WorkerFixture::fileEntry("levels/level2.dat", level, "9/level2.dat"));
    // toArray() returned a copy, so the longer list has to be put back into the manifest.
    installed.insert("entries", entries);
    // Each file that build 8 shares with build 9 is already right, so what the repair changes on
    // disk is what it removes.
    for (const QString name : { "a.bin", "b.bin" })
        FileUtils::writeContentToFile(name == "a.bin" ? first : second, file(name));
    FileUtils::writeContentToFile(third, file("sub/c.bin"));
    FileUtils::writeContentToFile(level, file("levels/level2.dat"));
    // Lies in a folder that the builds use too, so removing by folder instead of by listed name
    // would take it along.
    FileUtils::writeContentToFile("the player's", file("sub/player.sav"));

    m_fixture->serveLatest(build(8));
    m_fixture->server.setFailure(TestPlatformServer::Resource::InstallationManifest,
        { WorkerFixture::internalName, WorkerFixture::branch, "9" },
        Failure::NotFound);
    m_fixture->recordInstalled(9);
    if (listKept)
        InstalledFileList::record(m_fixture->game.get(), PatchingManifest::fromInstallationManifestJson(installed));
    // Has to come after the list is recorded. The game's build is 0 from here on, yet the request
    // for build 9 is still expected below, so the number must outlive the forgetting.
    if (buildForgotten)
        WorkerEnvironment::forgetInstalledBuild(m_fixture->game.get());

    Repairer repairer;
    repairer.setGame(m_fixture->game.get());
    repairer.setFullRepair();
    QCOMPARE(WorkerFixture::finish(repairer, [&] { repairer.start(); }), FailureReason::None);
    QCOMPARE(repairer.targetBuildId(), 8);
    // The platform was asked first.
    QVERIFY(!m_fixture->server
                 .requests(TestPlatformServer::Resource::InstallationManifest,
                     { WorkerFixture::internalName, WorkerFixture::branch, "9" })
                 .isEmpty());
    // Without a list the level and its folder both stay, and the repair still completes: files it
    // can't place are no error.
    QCOMPARE(QFileInfo::exists(file("levels/level2.dat")), !listKept);
    QCOMPARE(QFileInfo::exists(file("levels")), !listKept);
    QCOMPARE(WorkerFixture::contentOf(file("sub/player.sav")), QByteArray("the player's"));
    QCOMPARE(WorkerFixture::contentOf(file("sub/c.bin")), third);
    QCOMPARE(WorkerFixture::contentOf(file("a.bin")), first);
}

// A repair to build 9, which adds a level in a folder of its own, was cut short with part of that level
// downloaded; the live build is 8 again. The next full repair leaves exactly build 8: the cut repair's level, its
// partial download and its folder go, the player's file named like a partial download stays.
void tst_Repairer::repairAfterOneThatDidNotCompleteRemovesWhatItBrought()
{
    QJsonObject brought = build(9);
    QJsonArray entries = brought.value("entries").toArray();
    entries.append(QJsonObject { { "file", "levels" }, { "flags", 2 } });
    entries.append(WorkerFixture::fileEntry("levels/level2.dat", "a level of build 9", "9/level2.dat"));
    brought.insert("entries", entries);
    FileUtils::writeContentToFile(first, file("a.bin"));
    FileUtils::writeContentToFile(second, file("b.bin"));
    FileUtils::writeContentToFile(third, file("sub/c.bin"));
    // The partial name is taken from AtomicFile, so the test follows its naming. The finished
    // level2.dat is never written: the cut repair got no further than this part.
    const QString partial = file("levels/" + QString::fromUtf8(AtomicFile::partialName("level2.dat")));
    FileUtils::writeContentToFile("a level", partial);
    FileUtils::writeContentToFile("the player's", file("notes.zkpartial"));

    m_fixture->serveLatest(build(8));
    m_fixture->recordInstalled(8);
    m_fixture->setGameState(GameStateSetting::Installed | GameStateSetting::RepairPending);
    // Two lists are kept side by side: build 8's as installed and build 9's as the target of the
    // cut repair. Only the second one names the level, so without it nothing would tell that the
    // folder is to go.
    InstalledFileList::record(m_fixture->game.get(), PatchingManifest::fromInstallationManifestJson(build(8)));
    InstalledFileList::recordRepairTarget(
        m_fixture->game.get(), PatchingManifest::fromInstallationManifestJson(brought));

    Repairer repairer;
    repairer.setGame(m_fixture->game.get());
    repairer.setFullRepair();
    QCOMPARE(WorkerFixture::finish(repairer, [&] { repairer.start(); }), FailureReason::None);
    QCOMPARE(repairer.targetBuildId(), 8);
    // The partial file is in no manifest under this name; the repair has to derive it from the
    // entry for level2.dat. That is also why notes.zkpartial stays: no entry leads to it.
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(!QFileInfo::exists(file("levels")));
    QCOMPARE(WorkerFixture::contentOf(file("notes.zkpartial")), QByteArray("the player's"));
    QCOMPARE(WorkerFixture::contentOf(file("sub/c.bin")), third);
}

// Creates a QCoreApplication, which gives the workers an event loop without needing a display. The
// moc file is included because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_Repairer)
#include "tst_Repairer.moc"
