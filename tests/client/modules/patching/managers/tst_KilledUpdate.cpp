#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/patching/managers/RepairManager.h"
#include "client/modules/patching/managers/UninstallationManager.h"
#include "client/modules/patching/managers/UpdateManager.h"
#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/games/runningGame/TestRunningGameModule.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/TestGameInstallationModule.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Resource = TestPlatformServer::Resource;

namespace {

const QString gameId = QStringLiteral("6f5e4d3c-2b1a-4098-8f7e-6d5c4b3a2918");
const QString internalName = QStringLiteral("zq-killed");
const QString branch = QStringLiteral("live");
// The per-game files are encrypted for this installation, in the test and in its children alike.
const QString installationId = QStringLiteral("9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d");
// Only a bound for a step that went wrong: under load a step may take long.
constexpr int stepTimeoutMs = 120000;

// The client's modules that an update, a repair and an uninstallation reach, as the client has them: the per-game
// records kept through the launcher service and in the encrypted file store, so that a client started after one
// was killed finds what that one recorded; the platform on loopback, its patches at the address given. The game is
// read from the records as the game manager reads it at a start, and writes its build back as the client's does.
// The installation and running-game modules stand in.
class ClientModules
{
public:
    ClientModules(const QUrl& origin, const QUrl& patches)
    {
        QObject* registry = ModuleRegistry::instance().data();
        platformModules = std::make_unique<TestPlatformModules>(origin);
        platformModules->switchFile->setEnvironment(QSharedPointer<const PatchesElsewhere>::create(origin, patches));
        auto* encryption = new EncryptionModule(registry);
        encryption->setInstallationIdSource([] { return installationId; });
        encryption->initialize();
        settings = new GameSettingModule(registry);
        modules << encryption << settings << new PlatformModule(registry)
                << new Modules::FileSystem::FileSystemModule(registry) << new TestRunningGameModule(registry);
        installation = new TestGameInstallationModule(registry);
        game = std::make_unique<Game>();
        game->setPlatformGameId(gameId);
        game->setProductConfiguration({ { QStringLiteral("game_internal_name"), internalName } });
        game->setBranch(branch);
        game->setInstalledBuildId(settings->loadBuildId(game.get()));
        QObject::connect(game.get(), &IGame::installedBuildIdChanged, settings, &IGameSettingModule::saveBuildId);
        QObject::connect(
            game.get(), &IGame::updatingFromBuildIdChanged, settings, &IGameSettingModule::saveUpdatingFromBuildId);
    }

    ~ClientModules()
    {
        game.reset();
        delete installation;
        std::reverse(modules.begin(), modules.end());
        qDeleteAll(modules);
        platformModules.reset();
    }

    ClientModules(const ClientModules&) = delete;
    ClientModules& operator=(const ClientModules&) = delete;

    std::unique_ptr<TestPlatformModules> platformModules;
    QList<QObject*> modules;
    GameSettingModule* settings = nullptr;
    TestGameInstallationModule* installation = nullptr;
    std::unique_ptr<Game> game;
};

// A client that updates the recorded game through the update manager, with the number of transfers given, until
// the update ends or the client is killed.
//
// <program> --child update <platform origin> <patch address> <transfers>
int updateUntilKilled(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Logging::ensureInitialized();
    const QStringList arguments = ChildProcess::ownArguments();
    if (arguments.size() != 3)
        return ChildProcess::cannotSetUp;
    auto* service = new ClientServiceModule(ModuleRegistry::instance().data());
    service->initialize();
    ClientModules client { QUrl(arguments.at(0)), QUrl(arguments.at(1)) };
    Modules::Patching::UpdateManager manager;
    QObject::connect(&manager, &Modules::Patching::UpdateManager::updateCompleted, [] { QCoreApplication::exit(0); });
    QObject::connect(&manager, &Modules::Patching::UpdateManager::updateFailed, [] { QCoreApplication::exit(1); });
    const QPointer<Modules::Patching::Updater> updater = manager.setupUpdater(client.game.get(), QString());
    if (!updater)
        return ChildProcess::cannotSetUp;
    Modules::Patching::NetworkAction::Context context = Modules::Patching::WorkerEnvironment::networkContext();
    context.parallelTransfers = arguments.at(2).toInt();
    updater->setNetworkContext(context);
    manager.startUpdater(updater, client.game.get());
    const int exitCode = application.exec();
    delete service;
    return exitCode;
}

}

// A client killed while it updates a game from build 1 to build 2, with some files of build 2 in place, one half
// downloaded and a file of build 1 removed, with one transfer at a time and with twelve. The next client (this
// test) takes the game for one that needs a repair until a run completes; its uninstallation, through the real
// uninstallation manager and uninstaller, or a full repair to the build the platform serves then, leaves nothing
// of the update behind but the player's own files. The launcher service records the game, as for the client.
class tst_KilledUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void uninstallAfterAKilledUpdate_data();
    void uninstallAfterAKilledUpdate();
    void fullRepairAfterAKilledUpdateToAWithdrawnBuild_data();
    void fullRepairAfterAKilledUpdateToAWithdrawnBuild();
    void failedUpdateLeavesTheGameNeedingARepair();

private:
    void addTransfers();
    QUrl patches() const { return m_server.origin().resolved(QUrl(QStringLiteral("/patch/"))); }
    QString file(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    QStringList remaining() const;
    // Puts build 1 in the folder and records it as a completed installation does, the player's own file beside.
    void installBuild1();
    // Then runs the update to build 2 in a client that is killed once it has placed some files of build 2 and holds
    // a part of the next one, and starts the client again.
    void killUpdate(int transfers);

    LauncherServiceFixture m_launcherService;
    std::unique_ptr<QTemporaryDir> m_programData;
    std::unique_ptr<QTemporaryDir> m_games;
    QString m_folder;
    TestPlatformServer m_server;
    std::unique_ptr<ClientModules> m_client;
    const QByteArray m_program1 = QByteArray(40000, '1') + "build 1";
    const QByteArray m_program2 = QByteArray(40000, '2') + "build 2";
    const QByteArray m_program3 = QByteArray(40000, '3') + "build 3";
    const QByteArray m_readme = "Zerk Quest";
    const QByteArray m_old = "only in build 1";
    // The last new file of build 2 never comes whole.
    const QList<QByteArray> m_new { QByteArray(30000, 'a'), QByteArray(30000, 'b'), QByteArray(300000, 'c') };
};

void tst_KilledUpdate::initTestCase()
{
    qRegisterMetaType<PatchingManifest>();
    qRegisterMetaType<const IGame*>("const IGame*");
    qRegisterMetaType<FailureReason::Reason>();
    Logging::ensureInitialized();
    if (!m_launcherService.startOrSkip(ModuleRegistry::instance().data(),
            QStringLiteral("The game is recorded by the launcher service, which only root installs")))
        return;
    QVERIFY(m_server.listen());
}

void tst_KilledUpdate::cleanupTestCase()
{
    m_launcherService.stop();
}

void tst_KilledUpdate::init()
{
    if (!m_launcherService.module())
        QSKIP("The launcher service does not run here");
    // Where the per-game files go, for the children too.
    m_programData = std::make_unique<QTemporaryDir>();
    qputenv("programdata", m_programData->path().toLocal8Bit());
    const QString gameFolder = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    m_games = std::make_unique<QTemporaryDir>(gameFolder + QStringLiteral("/killed-update-XXXXXX"));
    QVERIFY(m_games->isValid());
    m_folder = m_games->filePath(QStringLiteral("Game"));
    QVERIFY(QDir().mkpath(m_folder));
    m_client = std::make_unique<ClientModules>(m_server.origin(), patches());
    // Where the installation records the game's folder: its uninstall entry.
    m_launcherService.module()->writeRegistryKey(Constants::uninstallRegistryPathLocalMachine + '{'
            + m_client->game->idString() + QStringLiteral("}\\InstallLocation"),
        m_folder);
    const auto serve = [this](const QString& path, const QByteArray& content) {
        m_server.http().setResponse("/patch/" + path.toUtf8(), TestHttpServer::Response::file(content));
    };
    serve("1/zq.exe", m_program1);
    serve("1/readme.txt", m_readme);
    serve("1/old.txt", m_old);
    serve("2/zq.exe", m_program2);
    serve("3/zq.exe", m_program3);
    serve("3/data/level.dat", m_new.at(0));
    serve("2/new/a.bin", m_new.at(0));
    serve("2/new/b.bin", m_new.at(1));
    // The server stops in the middle of the last one and keeps the connection.
    TestHttpServer::Response stalled = TestHttpServer::Response::file(m_new.at(2));
    stalled.servesRanges = true;
    stalled.stopAfter = m_new.at(2).size() / 3;
    m_server.http().setResponse("/patch/2/new/c.bin", stalled);

    const QJsonObject build1 = WorkerFixture::manifest(1,
        { WorkerFixture::fileEntry("zq.exe", m_program1, "1/zq.exe"),
            WorkerFixture::fileEntry("readme.txt", m_readme, "1/readme.txt"),
            WorkerFixture::fileEntry("old.txt", m_old, "1/old.txt") });
    m_server.setContent(Resource::InstallationManifest, { internalName, branch, "1" }, build1);
    m_server.setContent(Resource::UpdateManifest,
        { internalName, branch, "1" },
        WorkerFixture::manifest(2,
            { QJsonObject { { "file", "new" }, { "flags", 2 } },
                WorkerFixture::fileEntry("new/a.bin", m_new.at(0), "2/new/a.bin"),
                QJsonObject { { "file", "old.txt" }, { "status", "D" } },
                WorkerFixture::fileEntry("new/b.bin", m_new.at(1), "2/new/b.bin"),
                WorkerFixture::fileEntry("new/c.bin", m_new.at(2), "2/new/c.bin"),
                WorkerFixture::fileEntry("zq.exe", m_program2, "2/zq.exe") },
            "newBuild"));
    m_server.setLatestBuildId(internalName, branch, 2);
    m_server.setContent(Resource::Redistributables, {}, QJsonObject {});
}

void tst_KilledUpdate::cleanup()
{
    // The machine's records outlive a test.
    if (m_launcherService.module() && m_client) {
        try {
            m_launcherService.module()->deleteRegistryKey(
                Constants::uninstallRegistryPathLocalMachine + '{' + m_client->game->idString() + '}');
        } catch (const Exception&) {
        }
    }
    m_client.reset();
    m_games.reset();
    qunsetenv("programdata");
    m_programData.reset();
}

QStringList tst_KilledUpdate::remaining() const
{
    QStringList entries;
    for (QDirIterator it(m_folder,
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
             QDirIterator::Subdirectories);
         it.hasNext();)
        entries << QDir(m_folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

void tst_KilledUpdate::addTransfers()
{
    QTest::addColumn<int>("transfers");
    QTest::newRow("one transfer at a time") << 1;
    QTest::newRow("twelve transfers") << 12;
}

void tst_KilledUpdate::installBuild1()
{
    IGame* game = m_client->game.get();
    FileUtils::writeContentToFile(m_program1, file("zq.exe"));
    FileUtils::writeContentToFile(m_readme, file("readme.txt"));
    FileUtils::writeContentToFile(m_old, file("old.txt"));
    // The player's own file that only looks like a partial download.
    FileUtils::writeContentToFile("the player's", file("notes.zkpartial"));
    GameStateSetting::write(game, GameStateSetting::Installed);
    Modules::Patching::WorkerEnvironment::recordInstalledBuild(m_client->game.get(), 1);
    PatchingManifest build1;
    build1.buildId = 1;
    for (const char* name : { "zq.exe", "readme.txt", "old.txt" }) {
        PatchEntry entry;
        entry.filename = QString::fromLatin1(name);
        build1.entries << entry;
    }
    Modules::Patching::InstalledFileList::record(game, build1);
}

void tst_KilledUpdate::killUpdate(int transfers)
{
    installBuild1();
    ChildProcess::Options options;
    options.channels = QProcess::ForwardedErrorChannel;
    const std::unique_ptr<QProcess> client = ChildProcess::start(QStringLiteral("update"),
        { m_server.origin().toString(), patches().toString(), QString::number(transfers) },
        options);
    const QString partial = file("new/" + QString::fromUtf8(AtomicFile::partialName("c.bin")));
    QTRY_VERIFY2_WITH_TIMEOUT((QFileInfo(partial).size() > 0 && QFileInfo::exists(file("new/b.bin")))
            || client->state() == QProcess::NotRunning,
        qPrintable(remaining().join(", ")),
        stepTimeoutMs);
    QVERIFY2(client->state() != QProcess::NotRunning, client->readAllStandardOutput().constData());
    client->kill();
    QVERIFY(ChildProcess::waitForEnd(*client, stepTimeoutMs));
    QVERIFY(!QFileInfo::exists(file("old.txt")));

    // The client is started again: it reads the game from its records.
    m_client.reset();
    m_client = std::make_unique<ClientModules>(m_server.origin(), patches());
    QCOMPARE(m_client->game->buildId(), 1);
    // The files are no build's: the game is not up to date, it needs a repair.
    QCOMPARE(GameStateSetting::read(m_client->game.get()) & ~GameStateSetting::InstalledMask,
        int(GameStateSetting::RepairPending));
}

void tst_KilledUpdate::uninstallAfterAKilledUpdate_data()
{
    addTransfers();
}

void tst_KilledUpdate::uninstallAfterAKilledUpdate()
{
    QFETCH(int, transfers);
    killUpdate(transfers);
    if (QTest::currentTestFailed())
        return;

    Modules::Patching::UninstallationManager manager;
    QSignalSpy completed(&manager, &Modules::Patching::UninstallationManager::uninstallationCompleted);
    QSignalSpy failed(&manager, &Modules::Patching::UninstallationManager::uninstallationFailed);
    manager.uninstall(m_client->game.get());
    QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !failed.isEmpty(), stepTimeoutMs);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(remaining(), QStringList { "notes.zkpartial" });
}

void tst_KilledUpdate::fullRepairAfterAKilledUpdateToAWithdrawnBuild_data()
{
    addTransfers();
}

void tst_KilledUpdate::fullRepairAfterAKilledUpdateToAWithdrawnBuild()
{
    QFETCH(int, transfers);
    killUpdate(transfers);
    if (QTest::currentTestFailed())
        return;

    // Build 2 is withdrawn; build 3 is the live one.
    m_server.setFailure(Resource::UpdateManifest, { internalName, branch, "1" }, TestPlatformServer::Failure::NotFound);
    const QJsonObject build3 = WorkerFixture::manifest(3,
        { WorkerFixture::fileEntry("zq.exe", m_program3, "3/zq.exe"),
            WorkerFixture::fileEntry("readme.txt", m_readme, "1/readme.txt"),
            QJsonObject { { "file", "data" }, { "flags", 2 } },
            WorkerFixture::fileEntry("data/level.dat", m_new.at(0), "3/data/level.dat") });
    m_server.setContent(Resource::InstallationManifest, { internalName, branch, "3" }, build3);
    m_server.setContent(Resource::LatestInstallationManifest, { internalName, branch }, build3);
    m_server.setLatestBuildId(internalName, branch, 3);

    Modules::Patching::RepairManager manager(nullptr);
    QSignalSpy completed(&manager, &Modules::Patching::IRepairManager::repairCompleted);
    QSignalSpy failed(&manager, &Modules::Patching::IRepairManager::repairFailed);
    manager.startFullRepair(m_client->game.get());
    QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !failed.isEmpty(), stepTimeoutMs);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(m_client->game->buildId(), 3);
    // The build's files, the player's, and nothing of the update: neither its files, nor its partial download,
    // nor its work folder.
    QCOMPARE(remaining(), QStringList({ "data", "data/level.dat", "notes.zkpartial", "readme.txt", "zq.exe" }));
    QCOMPARE(FileUtils::readFileContent(file("zq.exe")), m_program3);
    QCOMPARE(GameStateSetting::read(m_client->game.get()), int(GameStateSetting::Installed));
}

// The content server refuses a file of build 2 after the update removed a file of build 1: the game needs a
// repair, and waits for the player's rather than failing the same way at every start.
void tst_KilledUpdate::failedUpdateLeavesTheGameNeedingARepair()
{
    installBuild1();
    m_server.http().setResponse("/patch/2/new/c.bin", TestHttpServer::Response::withStatus(403));
    Modules::Patching::UpdateManager manager;
    QSignalSpy completed(&manager, &Modules::Patching::UpdateManager::updateCompleted);
    QSignalSpy failed(&manager, &Modules::Patching::UpdateManager::updateFailed);
    manager.startUpdater(manager.setupUpdater(m_client->game.get(), QString()), m_client->game.get());
    QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !failed.isEmpty(), stepTimeoutMs);
    QCOMPARE(completed.size(), 0);
    QVERIFY(!QFileInfo::exists(file("old.txt")));
    QCOMPARE(m_client->game->buildId(), 1);
    QCOMPARE(GameStateSetting::read(m_client->game.get()),
        GameStateSetting::Installed | GameStateSetting::RepairPending | GameStateSetting::RepairHeld);
}

int main(int argc, char** argv)
{
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "update", updateUntilKilled } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_KilledUpdate test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_KilledUpdate.moc"
