/*
 * Switches a game between two branches and checks what is left: the order of the signals, the
 * recorded branch and build, and the files on disk. The servers, the modules and the manifests of
 * both builds are set up once, while each test gets its own game folder, game object and registry
 * entry. The rows steer the outcome from outside, by what the platform answers and by which files
 * nginx can deliver. A second test carries on from a failed switch to an uninstallation, which has
 * to work out whose files are lying there.
 */
#include "client/modules/patching/managers/BranchSwitchManager.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/PlatformModule.h"
#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/managers/UninstallationManager.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/client/modules/games/runningGame/TestRunningGameModule.h"
#include "tests/client/modules/online/userSession/TestUserSessionModule.h"
#include "tests/client/modules/patching/ManifestJson.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestGameInstallationModule.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestPlatformServer.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Modules::Patching::BranchSwitchManager;
using Resource = TestPlatformServer::Resource;

namespace {

const QString gameId = QStringLiteral("3d4e5f6a-7b8c-4d9e-8f0a-1b2c3d4e5f6a");
const QString internalName = QStringLiteral("zq-branches");
const QString stable = QStringLiteral("default");
const QString beta = QStringLiteral("beta");
constexpr int switchTimeoutMs = 60000;

// An environment of the platform server whose patches lie on nginx.
class PatchesOnNginx : public TestEnvironmentSwitchFile
{
public:
    PatchesOnNginx(const QUrl& origin, const QUrl& patches)
        : TestEnvironmentSwitchFile(origin)
        , m_patches(patches)
    {
    }
    QUrl getPatchBaseUrl() const override { return m_patches; }

private:
    QUrl m_patches;
};

using ManifestJson::fileEntry;
using ManifestJson::manifest;

// What telemetry hears of a switch.
class RecordingEmitter : public QObject
{
    Q_OBJECT
public slots:
    void branchSwitched(const IGame*, const QString& oldBranch) { switchedFrom << oldBranch; }

public:
    QStringList switchedFrom;
};

}

// Branch switches of a game installed from build 7 of the default branch to build 9 of the beta branch, through the
// real update and repair managers, with the platform on loopback, nginx serving the builds' files and the real
// launcher service recording the game's folder: by update, by the repair that replaces a failed update, and the
// failures that leave the game as it was.
class tst_BranchSwitchManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void switchesBranches_data();
    void switchesBranches();
    void uninstallAfterAFailedSwitch_data();
    void uninstallAfterAFailedSwitch();

private:
    // Writes below the folder that nginx serves; the name is the same relative path that the
    // manifests give, such as "7/zq.exe".
    void put(const QString& name, const QByteArray& bytes)
    {
        FileUtils::writeContentToFile(bytes, m_content.filePath(name));
    }
    QString file(const QString& name) const { return QDir(m_folder).filePath(name); }
    QStringList files() const;

    LauncherServiceFixture m_service;
    QTemporaryDir m_content;
    std::unique_ptr<NginxServer> m_nginx;
    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_platformModules;
    // Guarded pointers: a module already deleted elsewhere reads as null here, and deleting null
    // does nothing.
    QList<QPointer<QObject>> m_modules;
    // Also listed in m_modules, which deletes it; this pointer only lets the tests set the running
    // flag.
    TestRunningGameModule* m_running = nullptr;
    std::unique_ptr<QTemporaryDir> m_games;
    QString m_folder;
    std::unique_ptr<Game> m_game;
    QByteArray m_program7, m_program9, m_readme, m_old, m_beta;
    QJsonObject m_build7;
};

void tst_BranchSwitchManager::initTestCase()
{
    // QSignalSpy stores the arguments of signals as variants, so the types that the failure
    // signals carry have to be known to the meta-type system first.
    qRegisterMetaType<const IGame*>("const IGame*");
    qRegisterMetaType<FailureReason::Reason>();
    Logging::ensureInitialized();
    if (NginxServer::program().isEmpty())
        QSKIP("nginx is not installed");
    // When the service does not start, nothing below is set up, and init() then skips each test by
    // the missing module.
    if (!m_service.startOrSkip(ModuleRegistry::instance().data()))
        return;

    // The programs of the two builds differ in bytes and in length (150007 and 160007), so the
    // content of zq.exe tells which build it came from.
    m_program7 = QByteArray(150000, 'a') + "build 7";
    m_program9 = QByteArray(160000, 'b') + "build 9";
    m_readme = "Zerk Quest";
    m_old = "only in build 7";
    m_beta = "only on beta";
    put("7/zq.exe", m_program7);
    put("7/readme.txt", m_readme);
    put("7/old.dat", m_old);
    put("9/zq.exe", m_program9);
    put("9/beta.txt", m_beta);
    m_nginx = std::make_unique<NginxServer>(m_content.path());
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->error()));
    QVERIFY(m_server.listen());

    const QJsonArray build7 { fileEntry("zq.exe", m_program7, "7/zq.exe"),
        fileEntry("readme.txt", m_readme, "7/readme.txt"),
        fileEntry("old.dat", m_old, "7/old.dat") };
    // readme.txt is the same in both builds and is served from build 7's folder. old.dat is
    // missing here and beta.txt is new, so the names in the game folder show how far a switch got.
    const QJsonArray build9 { fileEntry("zq.exe", m_program9, "9/zq.exe"),
        fileEntry("readme.txt", m_readme, "7/readme.txt"),
        fileEntry("beta.txt", m_beta, "9/beta.txt") };
    m_build7 = manifest(7, build7);
    // Each manifest is served both under its build id and as the latest of its branch, so either
    // kind of request gets the same answer.
    m_server.setContent(Resource::InstallationManifest, { internalName, stable, "7" }, m_build7);
    m_server.setContent(Resource::LatestInstallationManifest, { internalName, stable }, m_build7);
    m_server.setLatestBuildId(internalName, stable, 7);
    m_server.setContent(Resource::InstallationManifest, { internalName, beta, "9" }, manifest(9, build9));
    m_server.setContent(Resource::LatestInstallationManifest, { internalName, beta }, manifest(9, build9));
    m_server.setLatestBuildId(internalName, beta, 9);
    m_server.setContent(Resource::Redistributables, {}, QJsonObject {});

    m_platformModules = std::make_unique<TestPlatformModules>(m_server.origin());
    // Replaces the environment made for the platform's origin, so that patches are fetched from
    // nginx.
    m_platformModules->switchFile->setEnvironment(
        QSharedPointer<const PatchesOnNginx>::create(m_server.origin(), m_nginx->url("/")));
    QObject* registry = ModuleRegistry::instance().data();
    // The per-game files (the installed build's file list among them) are encrypted for this installation.
    auto* encryption = new EncryptionModule(registry);
    // A fixed id, set before initialize(), makes the encryption independent of the machine the
    // test runs on.
    encryption->setInstallationIdSource([] { return QStringLiteral("5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e"); });
    encryption->initialize();
    auto* userSession = new TestUserSessionModule(registry);
    userSession->setLoggedIn(true);
    m_running = new TestRunningGameModule(registry);
    m_modules << userSession << m_running << new PlatformModule(registry)
              << new Modules::FileSystem::FileSystemModule(registry) << new GameSettingModule(registry)
              << new TestMonitoringModule(registry) << encryption << new TestGameInstallationModule(registry);
}

// The modules go first, then the platform modules, and the service last, so nothing is deleted
// after the service it could still use has stopped.
void tst_BranchSwitchManager::cleanupTestCase()
{
    for (const QPointer<QObject>& module : qAsConst(m_modules))
        delete module.data();
    m_platformModules.reset();
    m_service.stop();
}

// Puts build 7 on disk by hand and describes it to a new Game, so that each row starts from an
// installed game and no installation has to run.
void tst_BranchSwitchManager::init()
{
    if (!m_service.module())
        QSKIP("The launcher service does not run here");
    m_running->running = false;
    const QString gameFolder = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    m_games = std::make_unique<QTemporaryDir>(gameFolder + QStringLiteral("/branches-XXXXXX"));
    QVERIFY(m_games->isValid());
    // The folder's name matches installDir in the game configuration below.
    m_folder = m_games->filePath(QStringLiteral("ZqBranches"));
    QVERIFY(QDir().mkpath(m_folder));
    FileUtils::writeContentToFile(m_program7, file("zq.exe"));
    FileUtils::writeContentToFile(m_readme, file("readme.txt"));
    FileUtils::writeContentToFile(m_old, file("old.dat"));
    // No manifest names this file, so it stands for what the player made; it has to outlive
    // switches, repairs and the uninstallation.
    FileUtils::writeContentToFile("the player's", file("save.dat"));

    m_game = std::make_unique<Game>();
    m_game->setPlatformGameId(gameId);
    m_game->setProductConfiguration(
        { { "game_internal_name", internalName }, { "display_name", QVariantMap { { "default", "Zerk Quest" } } } });
    m_game->setGameConfiguration(GameConfiguration::fromJson(QJsonObject {
        { "installDir", "ZqBranches" },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "zq.exe" } } } },
    }));
    m_game->setInstallationDirectory(QDir(m_folder));
    m_game->setBranch(stable);
    m_game->setInstalledBuildId(7);
    // The branch, the build id and this state together make the game count as installed from build
    // 7.
    GameStateSetting::write(m_game.get(), GameStateSetting::Installed);
    // Records the folder through the service, under the game's own key, as the place where the
    // game is installed.
    m_service.module()->writeRegistryKey(
        Constants::uninstallRegistryPathLocalMachine + '{' + m_game->idString() + QStringLiteral("}\\InstallLocation"),
        m_folder);
}

void tst_BranchSwitchManager::cleanup()
{
    // After a skipped init() there may be no service or no game, and then there is no key to
    // remove either.
    if (m_service.module() && m_game) {
        try {
            // Removes the game's whole key, not just the location. A test such as the
            // uninstallation may have removed it already, so a failure here is passed over.
            m_service.module()->deleteRegistryKey(
                Constants::uninstallRegistryPathLocalMachine + '{' + m_game->idString() + '}');
        } catch (const Exception&) {
        }
    }
    m_game.reset();
    m_games.reset();
}

// Looks only at the top level of the folder. The names are sorted because the iterator promises no
// order and the tests compare whole lists.
QStringList tst_BranchSwitchManager::files() const
{
    QStringList names;
    QDirIterator it(m_folder, QDir::Files);
    while (it.hasNext())
        names << QFileInfo(it.next()).fileName();
    names.sort();
    return names;
}

void tst_BranchSwitchManager::switchesBranches_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("updateAvailable");
    QTest::addColumn<bool>("repairFilesThere");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<int>("build");
    QTest::addColumn<QStringList>("files");
    // The game's program afterwards: which build's it is, whatever the build id says.
    QTest::addColumn<QByteArray>("program");

    const QStringList asBefore { "old.dat", "readme.txt", "save.dat", "zq.exe" };
    // A switch to the current branch completes without having started, and nothing changes.
    QTest::newRow("same branch") << stable << true << true << false << QStringList { "completed" } << 0 << stable << 7
                                 << asBefore << m_program7;
    // The update delivers zq.exe and beta.txt only, so old.dat stays behind although build 9 does
    // not list it.
    QTest::newRow("update") << beta << true << true << false << QStringList { "started", "completed" } << 0 << beta << 9
                            << QStringList { "beta.txt", "old.dat", "readme.txt", "save.dat", "zq.exe" } << m_program9;
    // The old build's own file goes once the repair has put the new build in place; the player's stays.
    QTest::newRow("update fails, repair")
        << beta << false << true << false << QStringList { "started", "started", "completed" } << 0 << beta << 9
        << QStringList { "beta.txt", "readme.txt", "save.dat", "zq.exe" } << m_program9;
    // The repair put the beta program in place before it failed: the files are no build's, and the game records
    // none, so that the next check finds it out of date.
    QTest::newRow("update fails, repair fails")
        << beta << false << false << false << QStringList { "started", "started", "failed" }
        << int(FailureReason::PatchEntryFailed) << stable << 0
        << QStringList { "old.dat", "readme.txt", "save.dat", "zq.exe" } << m_program9;
    // The switch is announced and then refused before a file is touched, so branch, build and
    // files stay those of build 7.
    QTest::newRow("running game") << beta << true << true << true << QStringList { "started", "failed" }
                                  << int(FailureReason::GameIsRunning) << stable << 7 << asBefore << m_program7;
}

void tst_BranchSwitchManager::switchesBranches()
{
    QFETCH(QString, target);
    QFETCH(bool, updateAvailable);
    QFETCH(bool, repairFilesThere);
    QFETCH(bool, running);
    QFETCH(QStringList, events);
    QFETCH(int, reason);
    QFETCH(QString, branch);
    QFETCH(int, build);
    QFETCH(QStringList, files);
    QFETCH(QByteArray, program);

    if (updateAvailable) {
        // The update is looked up under the target branch and the build installed now: from 7 to
        // the newest of beta.
        m_server.setContent(Resource::UpdateManifest,
            { internalName, beta, "7" },
            manifest(9,
                { fileEntry("zq.exe", m_program9, "9/zq.exe"), fileEntry("beta.txt", m_beta, "9/beta.txt") },
                "newBuild"));
    } else {
        // Without an update manifest the update cannot run, and the manager goes on to the repair,
        // which sends a second "started".
        m_server.setFailure(
            Resource::UpdateManifest, { internalName, beta, "7" }, TestPlatformServer::Failure::NotFound);
    }
    // The content folder is shared by all rows, so a row that needs beta.txt writes it again in
    // case an earlier row removed it. Without it nginx cannot deliver that one file, and the
    // repair fails partway.
    if (repairFilesThere)
        put("9/beta.txt", m_beta);
    else
        QVERIFY(QFile::remove(m_content.filePath("9/beta.txt")));
    m_running->running = running;

    // Declared before the manager, so it is destroyed after it.
    RecordingEmitter emitter;
    BranchSwitchManager manager(&emitter);
    QStringList seen;
    int failureReason = 0;
    connect(&manager, &BranchSwitchManager::branchSwitchStarted, this, [&seen] { seen << "started"; });
    connect(&manager, &BranchSwitchManager::branchSwitchCompleted, this, [&seen] { seen << "completed"; });
    connect(&manager,
        &BranchSwitchManager::branchSwitchFailed,
        this,
        [&seen, &failureReason](const IGame*, FailureReason::Reason why, const QVariantMap&) {
            seen << "failed";
            failureReason = int(why);
        });
    manager.switchBranch(m_game.get(), target);
    // Ends on success or failure alike; the comparison of the events below then tells which one
    // was wanted.
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("completed") || seen.contains("failed"), switchTimeoutMs);
    QCOMPARE(seen, events);
    QCOMPARE(failureReason, reason);
    QCOMPARE(m_game->branch(), branch);
    QCOMPARE(m_game->buildId(), build);
    // The fetched list hides the method of the same name, hence the explicit this.
    QCOMPARE(this->files(), files);
    QCOMPARE(FileUtils::readFileContent(file("zq.exe")), program);
    QCOMPARE(FileUtils::readFileContent(file("save.dat")), QByteArray("the player's"));
    // A completed switch is told to the emitter once, with the branch it left, and that holds for
    // the row "same branch" too. A failed one is not told at all.
    QCOMPARE(emitter.switchedFrom, seen.contains("completed") ? QStringList { stable } : QStringList());
}

void tst_BranchSwitchManager::uninstallAfterAFailedSwitch_data()
{
    QTest::addColumn<bool>("served");
    QTest::newRow("the platform still serves the build") << true;
    QTest::newRow("the build was withdrawn, its list was kept") << false;
}

// A switch whose update and then repair fail (the platform refuses the beta build's manifest) leaves the game
// without a build. The build whose files are there stays known: the uninstallation removes its own files (old.dat)
// by its list, not by that of the live build, which no longer has them; the player's file stays.
void tst_BranchSwitchManager::uninstallAfterAFailedSwitch()
{
    QFETCH(bool, served);
    // Stores build 7's file list for the game before anything fails; in the second row this is the
    // only place left that names old.dat.
    Modules::Patching::InstalledFileList::record(
        m_game.get(), PatchingManifest::fromInstallationManifestJson(m_build7));
    using Failure = TestPlatformServer::Failure;
    // The update fails for want of a manifest. The repair then gets errors for beta's manifest by
    // build id and as latest, so it fails before it can replace a file.
    m_server.setFailure(Resource::UpdateManifest, { internalName, beta, "7" }, Failure::NotFound);
    m_server.setFailure(Resource::InstallationManifest, { internalName, beta, "9" }, Failure::ServerError);
    m_server.setFailure(Resource::LatestInstallationManifest, { internalName, beta }, Failure::ServerError);
    // The server is shared with the other tests. The guard runs however the function is left, also
    // when a failed check returns early, and puts back the manifests and the build id changed
    // here.
    const auto restore = qScopeGuard([this] {
        const QJsonObject build9 = manifest(9,
            { fileEntry("zq.exe", m_program9, "9/zq.exe"),
                fileEntry("readme.txt", m_readme, "7/readme.txt"),
                fileEntry("beta.txt", m_beta, "9/beta.txt") });
        m_server.setContent(Resource::InstallationManifest, { internalName, beta, "9" }, build9);
        m_server.setContent(Resource::LatestInstallationManifest, { internalName, beta }, build9);
        m_server.setContent(Resource::InstallationManifest, { internalName, stable, "7" }, m_build7);
        m_server.setContent(Resource::LatestInstallationManifest, { internalName, stable }, m_build7);
        m_server.setLatestBuildId(internalName, stable, 7);
    });

    BranchSwitchManager switches(nullptr);
    QSignalSpy switchFailed(&switches, &BranchSwitchManager::branchSwitchFailed);
    switches.switchBranch(m_game.get(), beta);
    QTRY_COMPARE_WITH_TIMEOUT(switchFailed.count(), 1, switchTimeoutMs);
    QCOMPARE(m_game->branch(), stable);
    // The game records no build although its files are still those of build 7, as the program's
    // bytes show below. The uninstallation can therefore not go by the build id alone.
    QCOMPARE(m_game->buildId(), 0);
    QCOMPARE(files(), QStringList({ "old.dat", "readme.txt", "save.dat", "zq.exe" }));
    QCOMPARE(FileUtils::readFileContent(file("zq.exe")), m_program7);

    // The live build of the branch moves on without build 7's own file.
    const QJsonObject build8 = manifest(8,
        { fileEntry("zq.exe", m_program7, "7/zq.exe"), fileEntry("readme.txt", m_readme, "7/readme.txt") });
    m_server.setContent(Resource::LatestInstallationManifest, { internalName, stable }, build8);
    m_server.setLatestBuildId(internalName, stable, 8);
    // With build 7's manifest withdrawn, the kept list has to be enough.
    if (!served)
        m_server.setFailure(Resource::InstallationManifest, { internalName, stable, "7" }, Failure::NotFound);

    Modules::Patching::UninstallationManager uninstallation;
    QSignalSpy completed(&uninstallation, &Modules::Patching::UninstallationManager::uninstallationCompleted);
    QSignalSpy failed(&uninstallation, &Modules::Patching::UninstallationManager::uninstallationFailed);
    uninstallation.uninstall(m_game.get());
    // One ending of either kind stops the wait; the next check then demands that it was the
    // completion.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count() + failed.count(), 1, switchTimeoutMs);
    QCOMPARE(completed.count(), 1);
    // All three files of build 7 are gone, old.dat included, and only the file that no list names
    // is left.
    QCOMPARE(files(), QStringList { "save.dat" });
    QCOMPARE(FileUtils::readFileContent(file("save.dat")), QByteArray("the player's"));
}

QTEST_MAIN(tst_BranchSwitchManager)
#include "tst_BranchSwitchManager.moc"
