#include "client/modules/patching/PatchingModule.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/foundation/taskDialog/TaskDialogModule.h"
#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameInstallation/GameInstallationModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/GameManagerModule.h"
#include "client/modules/games/gameManager/GameStartChecks.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/games/processing/ProcessingModule.h"
#include "client/modules/ipc/commandLine/CommandLineModule.h"
#include "client/modules/online/platform/PlatformModule.h"
#include "client/modules/shell/shortcut/ShortcutModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/RegistryStore.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/client/modules/games/runningGame/TestRunningGameModule.h"
#include "tests/client/modules/online/userSession/TestUserSessionModule.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/NginxServer.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestPlatformServer.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <memory>

using Modules::GameInstallation::GameInstallationModule;
using Modules::Patching::PatchingModule;
using Resource = TestPlatformServer::Resource;

namespace {

const QString gameId = QStringLiteral("7e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b");
const QString internalName = QStringLiteral("zq-road");
const QString branch = QStringLiteral("default");
const QString gamesFolder = QStringLiteral("system/opt/Zerkanhq/Games");
// Only a bound for a step that went wrong: under load a step may take long.
constexpr int stepTimeoutMs = 180000;

}

// A game's road through the client's own modules, the game manager making the game and queueing its update, its
// state machine driving the patching module: the first download and installation of build 7 into a folder the
// real launcher service prepared, the update to build 8, a quick repair of a damaged file, a full repair of a
// missing one and the uninstallation, with the platform on loopback and nginx serving the builds' files.
class tst_PatchingRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void road();
    void installedAgainInOneSession();
    void liveBuildGoesBack_data();
    void liveBuildGoesBack();
    void interruptedRepairGoesOn_data();
    void interruptedRepairGoesOn();
    void unfinishedRepairCancelled();
    void failedRepairToANewBuildLeavesNothing();
    void folderMovedBehindALink();
    void failedVerifyLeavesAnIntactGame_data();
    void failedVerifyLeavesAnIntactGame();

private:
    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }
    QString file(const QString& name) const { return m_game->installationDirectory().filePath(name); }
    QByteArray content(const QString& name) const { return FileUtils::readFileContent(file(name)); }
    QString state() const { return m_game->stateIdString(); }
    // Every file and folder below the game's folder, relative to it, sorted.
    QStringList remaining(const QDir& folder) const
    {
        QStringList entries;
        for (QDirIterator it(folder.path(),
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                 QDirIterator::Subdirectories);
             it.hasNext();)
            entries << folder.relativeFilePath(it.next());
        entries.sort();
        return entries;
    }
    // What the machine is told by the update check that a start of the client runs.
    QStringList answerOfTheNextStart()
    {
        QStringList told;
        IGameStateMachine* machine = m_game->gameStateMachine();
        const QMetaObject::Connection needed
            = connect(machine, &IGameStateMachine::repairNeeded, this, [&told] { told << "repairNeeded"; });
        const QMetaObject::Connection corrupted = connect(
            machine, &IGameStateMachine::detectedAsCorrupted, this, [&told] { told << "detectedAsCorrupted"; });
        ModuleRegistry::instance()->getModule<Modules::Patching::IPatchingModule>()->checkForUpdate(m_game);
        // An empty answer fails the comparison that follows.
        (void)QTest::qWaitFor([&told] { return !told.isEmpty(); }, stepTimeoutMs);
        disconnect(needed);
        disconnect(corrupted);
        return told;
    }
    void installAndWait(QStringList& states, int build)
    {
        states.clear();
        auto* installation
            = ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>();
        QVERIFY(installation->installGame(m_game, path(gamesFolder), Locale(), false));
        QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE") && m_game->buildId() == build,
            qPrintable(states.join(", ")),
            stepTimeoutMs);
    }
    void uninstallAndWait(QStringList& states)
    {
        states.clear();
        emit m_game->gameStateMachine()->uninstallationStarted();
        // A failed uninstallation leaves the game installed, and marked as needing a repair.
        QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("ENABLED") || state() == QLatin1String("FILES_CORRUPTED"),
            qPrintable(states.join(", ")),
            stepTimeoutMs);
        QCOMPARE(state(), QStringLiteral("ENABLED"));
        QVERIFY2(states.contains("UNINSTALLING"), qPrintable(states.join(", ")));
    }
    // A full repair that the player asks for fails, once, with the reason of a patch entry.
    void failFullRepair(QStringList& states)
    {
        QList<FailureReason::Reason> failures;
        const QMetaObject::Connection failing
            = connect(ModuleRegistry::instance()->getModule<Modules::Patching::IPatchingModule>(),
                &Modules::Patching::IPatchingModule::repairFailed,
                this,
                [&failures](const IGame*, FailureReason::Reason reason) { failures << reason; });
        states.clear();
        emit m_game->gameStateMachine()->fullRepair();
        QTRY_VERIFY2_WITH_TIMEOUT(
            state() == QLatin1String("INSTALLED_ERROR"), qPrintable(states.join(", ")), stepTimeoutMs);
        disconnect(failing);
        QCOMPARE(failures, QList<FailureReason::Reason> { FailureReason::PatchEntryFailed });
    }
    // A build of the program and the readme, whose program the content server serves; its manifest.
    QJsonObject programBuild(int build, const QByteArray& program)
    {
        const QString served = QStringLiteral("%1/zq.exe").arg(build);
        FileUtils::writeContentToFile(program, m_content.filePath(served));
        return WorkerFixture::manifest(build,
            { WorkerFixture::fileEntry("zq.exe", program, served),
                WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt") });
    }
    void publish(int build, const QJsonObject& manifest)
    {
        m_server.setContent(Resource::InstallationManifest, { internalName, branch, QString::number(build) }, manifest);
        m_server.setLatestBuildId(internalName, branch, build);
        m_server.setContent(Resource::LatestInstallationManifest, { internalName, branch }, manifest);
    }
    // Records the game's states in the list until the test function ends.
    void followStates(QStringList& states)
    {
        connect(m_game, &IGame::stateChanged, this, [this, &states] { states << state(); });
    }

    const QString m_root = qEnvironmentVariable("ZK_TEST_ROOT");
    LauncherServiceFixture m_service;
    QTemporaryDir m_content;
    std::unique_ptr<NginxServer> m_nginx;
    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_platformModules;
    QList<QPointer<QObject>> m_modules;
    TestUserSessionModule* m_userSession = nullptr;
    QPointer<Game> m_game;
    QByteArray m_program7, m_program8, m_program9, m_readme, m_news;
    QJsonObject m_build8;
};

void tst_PatchingRoad::initTestCase()
{
    Logging::ensureInitialized();
    if (NginxServer::program().isEmpty())
        QSKIP("nginx is not installed");
    if (!m_service.startOrSkip(ModuleRegistry::instance().data()))
        return;
    QDir(path(gamesFolder)).removeRecursively();
    QVERIFY(QDir().mkpath(path(gamesFolder)));

    m_program7 = QByteArray(150000, 'a') + "build 7";
    m_program8 = QByteArray(160000, 'b') + "build 8";
    m_readme = "Zerk Quest, build 7";
    m_news = "New in build 8";
    const auto put = [this](const QString& name, const QByteArray& bytes) {
        FileUtils::writeContentToFile(bytes, m_content.filePath(name));
    };
    put("7/zq.exe", m_program7);
    put("7/readme.txt", m_readme);
    put("8/zq.exe", m_program8);
    put("8/news.txt", m_news);
    m_nginx = std::make_unique<NginxServer>(m_content.path());
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->error()));
    QVERIFY(m_server.listen());

    const QJsonArray build7 { WorkerFixture::fileEntry("zq.exe", m_program7, "7/zq.exe"),
        WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt") };
    m_build8 = WorkerFixture::manifest(8,
        { WorkerFixture::fileEntry("zq.exe", m_program8, "8/zq.exe"),
            WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt"),
            WorkerFixture::fileEntry("news.txt", m_news, "8/news.txt") });
    m_server.setContent(
        Resource::LatestInstallationManifest, { internalName, branch }, WorkerFixture::manifest(7, build7));
    m_server.setContent(
        Resource::InstallationManifest, { internalName, branch, "7" }, WorkerFixture::manifest(7, build7));
    m_server.setContent(Resource::InstallationManifest, { internalName, branch, "8" }, m_build8);
    m_server.setContent(Resource::UpdateManifest,
        { internalName, branch, "7" },
        WorkerFixture::manifest(8,
            { WorkerFixture::fileEntry("zq.exe", m_program8, "8/zq.exe"),
                WorkerFixture::fileEntry("news.txt", m_news, "8/news.txt") },
            "newBuild"));
    m_server.setLatestBuildId(internalName, branch, 7);
    m_server.setContent(Resource::Redistributables, {}, QJsonObject {});
    m_server.setContent(Resource::ProductData,
        { gameId },
        QJsonObject { { "shown_in_library", true },
            { "game_internal_name", internalName },
            { "display_name", QJsonObject { { "default", "Zerk Quest" } } } });
    m_server.setContent(Resource::GameConfig,
        { internalName, branch },
        QJsonObject { { "enabled", true },
            { "installDir", "ZqRoad" },
            { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "zq.exe" } } } } });

    m_platformModules = std::make_unique<TestPlatformModules>(m_server.origin());
    m_platformModules->switchFile->setEnvironment(
        QSharedPointer<const PatchesElsewhere>::create(m_server.origin(), m_nginx->url("/")));
    QObject* registry = ModuleRegistry::instance().data();
    m_userSession = new TestUserSessionModule(registry);
    m_userSession->setLoggedIn(true);
    // The per-game files (the installed build's file list among them) are encrypted for this installation.
    auto* encryption = new EncryptionModule(registry);
    encryption->setInstallationIdSource([] { return QStringLiteral("3c2b1a09-8f7e-4d6c-9b5a-4f3e2d1c0b9a"); });
    encryption->initialize();
    m_modules << encryption;
    auto* processing = new ProcessingModule(registry);
    m_modules << m_userSession << new PlatformModule(registry) << new Modules::FileSystem::FileSystemModule(registry)
              << new GameSettingModule(registry) << new TaskDialogModule(registry) << new ShortcutModule(registry)
              << new TestMonitoringModule(registry) << new TestRunningGameModule(registry) << processing
              << new GameInstallationModule(registry) << new PatchingModule(registry)
              << new CommandLineModule(registry);
    auto* manager = new GameManagerModule(registry);
    m_modules << manager;
    processing->setupConnections();
    processing->setHeld(false);
    manager->setupConnections();

    const auto made = PromiseOutcome::watch(manager->getOrCreateGame(gameId, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(made->settled, stepTimeoutMs);
    m_game = made->resolvedAs<Game*>();
    QVERIFY(m_game);
}

void tst_PatchingRoad::cleanupTestCase()
{
    // The manager goes first: it owns the game, which the other modules know.
    std::reverse(m_modules.begin(), m_modules.end());
    for (const QPointer<QObject>& module : qAsConst(m_modules))
        delete module.data();
    m_platformModules.reset();
    m_service.stop();
}

void tst_PatchingRoad::cleanup()
{
    if (m_game)
        disconnect(m_game, &IGame::stateChanged, this, nullptr);
}

void tst_PatchingRoad::road()
{
    auto* installation = ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>();
    // The game manager found the game enabled and not installed.
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);

    // Install: download, installation of the (no) prerequisites, the update check.
    QStringList states;
    followStates(states);
    QVERIFY(installation->installGame(m_game, path(gamesFolder), Locale(), false));
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE"), qPrintable(states.join(", ")), stepTimeoutMs);
    QVERIFY2(states.contains("DOWNLOADING") && states.contains("INSTALLING"), qPrintable(states.join(", ")));
    QCOMPARE(m_game->buildId(), 7);
    QCOMPARE(content("zq.exe"), m_program7);
    QCOMPARE(content("readme.txt"), m_readme);
    QVERIFY(RegistryStore().keyExists(m_game->uninstallRegistryKey()));
    QVERIFY(GameStateSetting::hasFlag(m_game, GameStateSetting::InstalledMask));

    // A newer build appears: the periodic check finds it, and the game manager queues the update, as the game's
    // policy says.
    m_server.setLatestBuildId(internalName, branch, 8);
    m_server.setContent(Resource::LatestInstallationManifest, { internalName, branch }, m_build8);
    states.clear();
    m_game->checkForUpdate();
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE"), qPrintable(states.join(", ")), stepTimeoutMs);
    QVERIFY2(states.contains("UPDATE_AVAILABLE") && states.contains("UPDATING"), qPrintable(states.join(", ")));
    QCOMPARE(m_game->buildId(), 8);
    QCOMPARE(content("zq.exe"), m_program8);
    QCOMPARE(content("news.txt"), m_news);

    // A damaged file: the quick repair finds it and brings it back.
    FileUtils::writeContentToFile("broken", file("news.txt"));
    states.clear();
    emit m_game->gameStateMachine()->quickRepair();
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE"), qPrintable(states.join(", ")), stepTimeoutMs);
    QVERIFY2(states.contains("QUICK_REPAIRING"), qPrintable(states.join(", ")));
    QCOMPARE(content("news.txt"), m_news);

    // A missing file: the full repair brings the latest build back, its progress short of the end until the
    // prerequisites' installers have run.
    QVERIFY(QFile::remove(file("zq.exe")));
    QList<QPair<qlonglong, qlonglong>> progress;
    auto* patching = ModuleRegistry::instance()->getModule<Modules::Patching::IPatchingModule>();
    const QMetaObject::Connection following = connect(patching,
        &Modules::Patching::IPatchingModule::repairProgressChanged,
        this,
        [&progress](const IGame*, qlonglong current, qlonglong total) {
            progress.append({ current, total });
        });
    states.clear();
    emit m_game->gameStateMachine()->fullRepair();
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE"), qPrintable(states.join(", ")), stepTimeoutMs);
    disconnect(following);
    QVERIFY2(states.contains("FULL_REPAIRING") && states.contains("INSTALLING_AFTER_FULL_REPAIR"),
        qPrintable(states.join(", ")));
    QCOMPARE(content("zq.exe"), m_program8);
    QCOMPARE(m_game->buildId(), 8);
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.takeLast(), (QPair<qlonglong, qlonglong>(1, 1)));
    for (const auto& [current, total] : qAsConst(progress))
        QVERIFY2(current * 100 <= total * 99, qPrintable(QStringLiteral("%1 of %2").arg(current).arg(total)));

    // Uninstall: the files and the records go.
    states.clear();
    const QDir folder = m_game->installationDirectory();
    emit m_game->gameStateMachine()->uninstallationStarted();
    // The game manager finds the game not installed any more.
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("ENABLED"), qPrintable(states.join(", ")), stepTimeoutMs);
    QVERIFY2(states.contains("UNINSTALLING") && states.contains("INITIAL"), qPrintable(states.join(", ")));
    QVERIFY2(!folder.exists(), qPrintable(folder.path()));
    QVERIFY(!RegistryStore().keyExists(m_game->uninstallRegistryKey()));
    QVERIFY(!GameStateSetting::hasFlag(m_game, GameStateSetting::InstalledMask));
}

void tst_PatchingRoad::installedAgainInOneSession()
{
    auto* installation = ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>();
    auto* settings = ModuleRegistry::instance()->getModule<IGameSettingModule>();
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);
    QStringList states;
    followStates(states);
    const auto install = [&] {
        states.clear();
        QVERIFY(installation->installGame(m_game, path(gamesFolder), Locale(), false));
        QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE"), qPrintable(states.join(", ")), stepTimeoutMs);
    };
    const auto uninstall = [&] {
        states.clear();
        const QDir folder = m_game->installationDirectory();
        emit m_game->gameStateMachine()->uninstallationStarted();
        QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("ENABLED"), qPrintable(states.join(", ")), stepTimeoutMs);
        QVERIFY2(!folder.exists(), qPrintable(folder.path()));
    };

    // The same build installed, uninstalled and installed again, in one session of the client.
    install();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_game->buildId(), 8);
    uninstall();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_game->buildId(), 0);
    install();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_game->buildId(), 8);
    // What the next start of the client reads.
    QCOMPARE(settings->loadBuildId(m_game), 8);

    // Build 9 changes the program (to one of the same size) and drops the news.
    m_program9 = QByteArray(160000, 'b') + "build 9";
    FileUtils::writeContentToFile(m_program9, m_content.filePath("9/zq.exe"));
    const QJsonObject build9 = WorkerFixture::manifest(9,
        { WorkerFixture::fileEntry("zq.exe", m_program9, "9/zq.exe"),
            WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt") });
    m_server.setContent(Resource::InstallationManifest, { internalName, branch, "9" }, build9);
    m_server.setContent(Resource::UpdateManifest,
        { internalName, branch, "8" },
        WorkerFixture::manifest(9,
            { WorkerFixture::fileEntry("zq.exe", m_program9, "9/zq.exe"),
                QJsonObject { { "file", "news.txt" }, { "status", "D" } } },
            "newBuild"));
    m_server.setLatestBuildId(internalName, branch, 9);
    m_server.setContent(Resource::LatestInstallationManifest, { internalName, branch }, build9);
    states.clear();
    m_game->checkForUpdate();
    QTRY_VERIFY2_WITH_TIMEOUT(
        state() == QLatin1String("UP_TO_DATE") && m_game->buildId() == 9, qPrintable(states.join(", ")), stepTimeoutMs);
    QVERIFY2(states.contains("UPDATING"), qPrintable(states.join(", ")));
    QCOMPARE(content("zq.exe"), m_program9);
    QCOMPARE(content("readme.txt"), m_readme);
    QVERIFY(!QFileInfo::exists(file("news.txt")));

    // The uninstallation leaves nothing, and the game installs anew.
    uninstall();
    if (QTest::currentTestFailed())
        return;
    install();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_game->buildId(), 9);
    QCOMPARE(content("zq.exe"), m_program9);
    uninstall();
    if (QTest::currentTestFailed())
        return;
}

void tst_PatchingRoad::liveBuildGoesBack_data()
{
    QTest::addColumn<bool>("replacedListServed");
    QTest::newRow("the platform serves the file list of the build that goes") << true;
    // The client kept that build's list when it updated to it.
    QTest::newRow("the platform no longer serves it") << false;
}

void tst_PatchingRoad::liveBuildGoesBack()
{
    QFETCH(bool, replacedListServed);
    auto* installation = ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>();
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);
    QStringList states;
    followStates(states);

    // Build 21 changes the program at the same size and brings a file and a folder of its own; build 20 comes
    // back after it.
    const QByteArray program20 = QByteArray(170000, 'c') + "build 20";
    const QByteArray program21 = QByteArray(170000, 'c') + "build 21";
    const QByteArray map21 = "a map of build 21";
    const QByteArray notes21 = "notes of build 21";
    FileUtils::writeContentToFile(program20, m_content.filePath("20/zq.exe"));
    FileUtils::writeContentToFile(program21, m_content.filePath("21/zq.exe"));
    FileUtils::writeContentToFile(map21, m_content.filePath("21/maps/new.map"));
    FileUtils::writeContentToFile(notes21, m_content.filePath("21/notes.txt"));
    const QJsonObject mapsFolder { { "file", "maps" }, { "flags", 2 } };
    const QJsonObject build20 = WorkerFixture::manifest(20,
        { WorkerFixture::fileEntry("zq.exe", program20, "20/zq.exe"),
            WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt") });
    const QJsonObject build21 = WorkerFixture::manifest(21,
        { WorkerFixture::fileEntry("zq.exe", program21, "21/zq.exe"),
            WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt"),
            mapsFolder,
            WorkerFixture::fileEntry("maps/new.map", map21, "21/maps/new.map"),
            WorkerFixture::fileEntry("notes.txt", notes21, "21/notes.txt") });
    m_server.setContent(Resource::InstallationManifest, { internalName, branch, "20" }, build20);
    m_server.setContent(Resource::InstallationManifest, { internalName, branch, "21" }, build21);
    m_server.setContent(Resource::UpdateManifest,
        { internalName, branch, "20" },
        WorkerFixture::manifest(21,
            { WorkerFixture::fileEntry("zq.exe", program21, "21/zq.exe"),
                mapsFolder,
                WorkerFixture::fileEntry("maps/new.map", map21, "21/maps/new.map"),
                WorkerFixture::fileEntry("notes.txt", notes21, "21/notes.txt") },
            "newBuild"));
    // No update leads back.
    m_server.setFailure(
        Resource::UpdateManifest, { internalName, branch, "21" }, TestPlatformServer::Failure::NotFound);
    const auto publish = [this](int build, const QJsonObject& manifest) {
        m_server.setLatestBuildId(internalName, branch, build);
        m_server.setContent(Resource::LatestInstallationManifest, { internalName, branch }, manifest);
    };
    const auto waitForBuild = [&](int build) {
        QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE") && m_game->buildId() == build,
            qPrintable(QStringLiteral("build %1: %2").arg(m_game->buildId()).arg(states.join(", "))),
            stepTimeoutMs);
    };

    publish(20, build20);
    QVERIFY(installation->installGame(m_game, path(gamesFolder), Locale(), false));
    waitForBuild(20);
    if (QTest::currentTestFailed())
        return;
    publish(21, build21);
    states.clear();
    m_game->checkForUpdate();
    waitForBuild(21);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(content("zq.exe"), program21);
    QCOMPARE(content("maps/new.map"), map21);
    // The player's own files, in the game's folder and in a folder of build 21.
    FileUtils::writeContentToFile("slot 1", file("saves/slot1.sav"));
    FileUtils::writeContentToFile("my map", file("maps/mine.map"));

    // The live build goes back: the game ends on exactly build 20, by content, with the player's files.
    if (!replacedListServed)
        m_server.setFailure(
            Resource::InstallationManifest, { internalName, branch, "21" }, TestPlatformServer::Failure::NotFound);
    publish(20, build20);
    states.clear();
    m_game->checkForUpdate();
    waitForBuild(20);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(states.contains("UPDATING") && states.contains("QUICK_REPAIRING"), qPrintable(states.join(", ")));
    QCOMPARE(content("zq.exe"), program20);
    QCOMPARE(content("readme.txt"), m_readme);
    QVERIFY(!QFileInfo::exists(file("notes.txt")));
    QVERIFY(!QFileInfo::exists(file("maps/new.map")));
    QCOMPARE(content("saves/slot1.sav"), QByteArray("slot 1"));
    QCOMPARE(content("maps/mine.map"), QByteArray("my map"));
    QCOMPARE(m_game->updatingFromBuildId(), 0);
    QCOMPARE(ModuleRegistry::instance()->getModule<IGameSettingModule>()->loadBuildId(m_game), 20);

    // Without the player's files nothing is left of build 21 either.
    QVERIFY(QFile::remove(file("maps/mine.map")));
    QVERIFY(QDir(file("saves")).removeRecursively());
    states.clear();
    const QDir folder = m_game->installationDirectory();
    emit m_game->gameStateMachine()->uninstallationStarted();
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("ENABLED"), qPrintable(states.join(", ")), stepTimeoutMs);
    QVERIFY2(!folder.exists(), qPrintable(folder.path()));
    m_server.setContent(Resource::InstallationManifest, { internalName, branch, "21" }, build21);
}

void tst_PatchingRoad::interruptedRepairGoesOn_data()
{
    QTest::addColumn<bool>("byTheNextStart");
    QTest::newRow("the next start goes on with it") << true;
    // The player asks for one before: sizes alone would pass the files.
    QTest::newRow("a verification of the player's") << false;
}

// A repair that the client's end cut short left a file damaged at its own size and the partial download of its
// repair: the repair is done again, by content, with that work file, which does not stay.
void tst_PatchingRoad::interruptedRepairGoesOn()
{
    QFETCH(bool, byTheNextStart);
    auto* installation = ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>();
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);
    QStringList states;
    followStates(states);

    const QByteArray program = QByteArray(180000, 'e') + "build 30";
    publish(30, programBuild(30, program));
    QVERIFY(installation->installGame(m_game, path(gamesFolder), Locale(), false));
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE") && m_game->buildId() == 30,
        qPrintable(states.join(", ")),
        stepTimeoutMs);
    if (QTest::currentTestFailed())
        return;

    // What the killed run left: the mark of its repair, a damaged program and the first part of its download.
    QByteArray damaged = program;
    damaged.replace(1000, 6, "damage");
    FileUtils::writeContentToFile(damaged, file("zq.exe"));
    const QString partial = file(QString::fromUtf8(AtomicFile::partialName("zq.exe")));
    FileUtils::writeContentToFile(program.left(4096), partial);
    // And one of a file that is right: nothing goes on with it.
    const QString unused = file(QString::fromUtf8(AtomicFile::partialName("readme.txt")));
    FileUtils::writeContentToFile(m_readme.left(5), unused);
    GameStateSetting::write(m_game, GameStateSetting::read(m_game) | GameStateSetting::RepairPending);

    states.clear();
    if (byTheNextStart)
        m_game->checkForUpdate();
    else
        emit m_game->gameStateMachine()->quickRepair();
    QTRY_VERIFY2_WITH_TIMEOUT(
        (states.contains("FULL_REPAIRING") || states.contains("QUICK_REPAIRING")) && state() == "UP_TO_DATE",
        qPrintable(states.join(", ")),
        stepTimeoutMs);
    QCOMPARE(content("zq.exe"), program);
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(!QFileInfo::exists(unused));
    QVERIFY(!GameStateSetting::hasFlag(m_game, GameStateSetting::RepairPending));
    QCOMPARE(m_game->buildId(), 30);

    states.clear();
    emit m_game->gameStateMachine()->uninstallationStarted();
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("ENABLED"), qPrintable(states.join(", ")), stepTimeoutMs);
}

// A repair that did not complete keeps its mark through what the player cancels: an uninstallation, then the
// repair itself while it waits in the queue. The cancel holds, and the game waits for the player's repair, which
// takes the mark back.
void tst_PatchingRoad::unfinishedRepairCancelled()
{
    auto* installation = qobject_cast<GameInstallationModule*>(
        ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>());
    auto* processing = qobject_cast<ProcessingModule*>(ModuleRegistry::instance()->getModule<IProcessingModule>());
    QVERIFY(installation && processing);
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);
    QStringList states;
    followStates(states);
    const auto settled = [&](const QStringList& passing) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            !states.isEmpty() && !passing.contains(states.last()), qPrintable(states.join(", ")), stepTimeoutMs);
    };

    m_server.setLatestBuildId(internalName, branch, 8);
    m_server.setContent(Resource::LatestInstallationManifest, { internalName, branch }, m_build8);
    QVERIFY(installation->installGame(m_game, path(gamesFolder), Locale(), false));
    QTRY_VERIFY2_WITH_TIMEOUT(
        state() == QLatin1String("UP_TO_DATE") && m_game->buildId() == 8, qPrintable(states.join(", ")), stepTimeoutMs);
    if (QTest::currentTestFailed())
        return;

    // What a repair that a killed run cut short left: its mark and a damaged file.
    FileUtils::writeContentToFile("broken", file("news.txt"));
    const int marked = GameStateSetting::Installed | GameStateSetting::RepairPending;
    GameStateSetting::write(m_game, marked);
    // Every job waits in the queue, as behind another game's.
    processing->setHeld(true);
    const auto release = qScopeGuard([processing] { processing->setHeld(false); });

    installation->setUninstallConfirmation([](const IGame*) { return true; });
    QVERIFY(installation->uninstallGame(m_game));
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("QUEUED_FOR_UNINSTALLATION"), stepTimeoutMs);
    states.clear();
    QVERIFY(processing->abort(m_game));
    // The game is found installed again, and its check goes on with the repair first.
    settled({ "INITIAL", "INSTALLED", "CHECKING_FOR_UPDATE" });
    QCOMPARE(state(), QStringLiteral("QUEUED_FOR_FULL_REPAIR"));
    QCOMPARE(GameStateSetting::read(m_game), marked);

    states.clear();
    QVERIFY(processing->abort(m_game));
    settled({ "CHECKING_FOR_UPDATE" });
    QCOMPARE(states, QStringList { "INSTALLED_ERROR" });
    QCOMPARE(GameStateSetting::read(m_game), marked);
    QVERIFY(processing->waitingJobs().isEmpty());
    const QVariantList actions = m_game->gameStateMachine()->availableActions();
    QVERIFY(actions.contains(QByteArray("fullRepair()")));
    QVERIFY(!actions.contains(QByteArray("executePrimaryAction()")));

    // Nothing starts by itself; the player's repair mends the file and takes the mark back.
    processing->setHeld(false);
    QCOMPARE(state(), QStringLiteral("INSTALLED_ERROR"));
    states.clear();
    emit m_game->gameStateMachine()->fullRepair();
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("UP_TO_DATE"), qPrintable(states.join(", ")), stepTimeoutMs);
    QCOMPARE(content("news.txt"), m_news);
    QCOMPARE(GameStateSetting::read(m_game), int(GameStateSetting::Installed));

    states.clear();
    QVERIFY(installation->uninstallGame(m_game));
    QTRY_VERIFY2_WITH_TIMEOUT(state() == QLatin1String("ENABLED"), qPrintable(states.join(", ")), stepTimeoutMs);
}

// A full repair to a newer build fails on one of its files, with others of that build in place and a partial
// download of it left (as a run killed in the middle leaves them). The failed repair waits for the player instead of
// starting again at the next start, and the uninstallation removes what both builds put there; the player's own
// files that only look like the client's partial downloads stay, after the repairs and after the uninstallation.
void tst_PatchingRoad::failedRepairToANewBuildLeavesNothing()
{
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);
    QStringList states;
    followStates(states);

    const QByteArray program40 = QByteArray(150000, 'f') + "build 40";
    const QByteArray program41 = QByteArray(150000, 'f') + "build 41";
    FileUtils::writeContentToFile(program40, m_content.filePath("40/zq.exe"));
    FileUtils::writeContentToFile(program41, m_content.filePath("41/zq.exe"));
    QJsonArray entries41 { WorkerFixture::fileEntry("zq.exe", program41, "41/zq.exe"),
        WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt"),
        QJsonObject { { "file", "new" }, { "flags", 2 } } };
    for (int index = 0; index < 4; ++index) {
        const QByteArray content = QByteArray(20000 + index, char('0' + index));
        const QString name = QStringLiteral("new/n%1.bin").arg(index);
        // The last one cannot be had.
        if (index < 3)
            FileUtils::writeContentToFile(content, m_content.filePath("41/" + name));
        entries41.append(WorkerFixture::fileEntry(name, content, "41/" + name));
    }
    const QJsonObject build40 = WorkerFixture::manifest(40,
        { WorkerFixture::fileEntry("zq.exe", program40, "40/zq.exe"),
            WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt") });
    const QJsonObject build41 = WorkerFixture::manifest(41, entries41);
    publish(40, build40);
    installAndWait(states, 40);
    if (QTest::currentTestFailed())
        return;
    const QDir folder = m_game->installationDirectory();

    // The player's files named like partial downloads, one in a game folder nested inside, and a partial download
    // of the game's own that an earlier run left.
    const QStringList players {
        "Other Game", "Other Game/data.pak.zkpartial", "notes.zkpartial", "saves", "saves/slot1.zkpartial"
    };
    for (const QString& name : players) {
        if (name.endsWith(QLatin1String(".zkpartial")))
            FileUtils::writeContentToFile("the player's", file(name));
    }
    const QString leftOver = file(QString::fromUtf8(AtomicFile::partialName("readme.txt")));
    FileUtils::writeContentToFile(m_readme.left(4), leftOver);
    states.clear();
    emit m_game->gameStateMachine()->fullRepair();
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains("FULL_REPAIRING") && state() == QLatin1String("UP_TO_DATE"),
        qPrintable(states.join(", ")),
        stepTimeoutMs);
    QVERIFY(!QFileInfo::exists(leftOver));
    QCOMPARE(remaining(folder),
        QStringList({ "Other Game",
            "Other Game/data.pak.zkpartial",
            "notes.zkpartial",
            "readme.txt",
            "saves",
            "saves/slot1.zkpartial",
            "zq.exe" }));

    // Build 41 appears and a full repair brings it, but fails on its last file.
    publish(41, build41);
    failFullRepair(states);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(content("zq.exe"), program41);
    QVERIFY(QFileInfo::exists(file("new/n0.bin")));
    QCOMPARE(GameStateSetting::read(m_game) & ~GameStateSetting::InstalledMask,
        GameStateSetting::RepairPending | GameStateSetting::RepairHeld);
    // The next start shows that the game needs a repair; it does not fail the same repair again by itself.
    QCOMPARE(answerOfTheNextStart(), QStringList { "detectedAsCorrupted" });
    FileUtils::writeContentToFile("part", file("new/" + QString::fromUtf8(AtomicFile::partialName("n3.bin"))));

    uninstallAndWait(states);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(remaining(folder).join(", "), players.join(", "));
    QVERIFY(QDir(folder.path()).removeRecursively());
}

// The player moved a folder of the game to another disk and left a link in its place. A repair cannot write
// through it: it fails once with its reason, and waits for the player. The uninstallation removes nothing through
// it, leaves the link and completes.
void tst_PatchingRoad::folderMovedBehindALink()
{
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);
    QStringList states;
    followStates(states);

    const QByteArray program = QByteArray(150000, 'g') + "build 60";
    const QByteArray level = QByteArray(30000, 'l') + "level 1";
    FileUtils::writeContentToFile(program, m_content.filePath("60/zq.exe"));
    FileUtils::writeContentToFile(level, m_content.filePath("60/levels/level1.dat"));
    publish(60,
        WorkerFixture::manifest(60,
            { WorkerFixture::fileEntry("zq.exe", program, "60/zq.exe"),
                QJsonObject { { "file", "levels" }, { "flags", 2 } },
                WorkerFixture::fileEntry("levels/level1.dat", level, "60/levels/level1.dat") }));
    installAndWait(states, 60);
    if (QTest::currentTestFailed())
        return;
    const QDir folder = m_game->installationDirectory();

    QTemporaryDir otherDisk(path("other-disk-XXXXXX"));
    QVERIFY(otherDisk.isValid());
    const QString moved = otherDisk.filePath("levels");
    QVERIFY(QDir().rename(file("levels"), moved));
    QVERIFY(QFile::link(moved, file("levels")));
    // Damaged there: the repair would have to write through the link.
    FileUtils::writeContentToFile("damaged", moved + "/level1.dat");

    failFullRepair(states);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(FileUtils::readFileContent(moved + "/level1.dat"), QByteArray("damaged"));
    QCOMPARE(answerOfTheNextStart(), QStringList { "detectedAsCorrupted" });

    uninstallAndWait(states);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(remaining(folder), QStringList { "levels" });
    QVERIFY(QFileInfo(folder.filePath("levels")).isSymLink());
    QCOMPARE(FileUtils::readFileContent(moved + "/level1.dat"), QByteArray("damaged"));
    QVERIFY(!GameStateSetting::hasFlag(m_game, GameStateSetting::InstalledMask));
    QVERIFY(QDir(folder.path()).removeRecursively());
}

void tst_PatchingRoad::failedVerifyLeavesAnIntactGame_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("platformDown");
    QTest::newRow("verify, the manifest refused") << false << false;
    QTest::newRow("full repair, the manifest refused") << true << false;
    QTest::newRow("verify, the platform refusing everything") << false << true;
}

// A verify or a full repair of an intact game fails before it touches a file: the platform answers 500 for the
// manifest (and, in one row, for everything). The failure is reported with its reason, the game keeps its records
// and its state, and it may be started: by the client's check as by the next start's.
void tst_PatchingRoad::failedVerifyLeavesAnIntactGame()
{
    QFETCH(bool, full);
    QFETCH(bool, platformDown);
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("ENABLED"), stepTimeoutMs);
    QStringList states;
    followStates(states);

    const QByteArray program = QByteArray(150000, 'h') + "build 70";
    const QJsonObject build70 = programBuild(70, program);
    publish(70, build70);
    installAndWait(states, 70);
    if (QTest::currentTestFailed())
        return;
    const QDir folder = m_game->installationDirectory();
    const int recorded = GameStateSetting::read(m_game);
    QCOMPARE(recorded, int(GameStateSetting::Installed));

    using Failure = TestPlatformServer::Failure;
    m_server.setFailure(Resource::InstallationManifest, { internalName, branch, "70" }, Failure::ServerError);
    m_server.setFailure(Resource::LatestInstallationManifest, { internalName, branch }, Failure::ServerError);
    if (platformDown)
        m_server.setFailure(Resource::LatestBuildId, { internalName, branch }, Failure::ServerError);
    const auto restore = qScopeGuard([this, build70] { publish(70, build70); });
    QList<FailureReason::Reason> failures;
    const QMetaObject::Connection failing
        = connect(ModuleRegistry::instance()->getModule<Modules::Patching::IPatchingModule>(),
            &Modules::Patching::IPatchingModule::repairFailed,
            this,
            [&failures](const IGame*, FailureReason::Reason reason) { failures << reason; });
    const auto disconnectFailing = qScopeGuard([failing] { disconnect(failing); });
    states.clear();
    if (full)
        emit m_game->gameStateMachine()->fullRepair();
    else
        emit m_game->gameStateMachine()->quickRepair();
    const QStringList passing { "QUEUED_FOR_QUICK_REPAIR", "QUICK_REPAIRING", "QUEUED_FOR_FULL_REPAIR",
        "FULL_REPAIRING", "CHECKING_FOR_UPDATE" };
    QTRY_VERIFY2_WITH_TIMEOUT(
        !failures.isEmpty() && !passing.contains(state()), qPrintable(states.join(", ")), stepTimeoutMs);
    QCOMPARE(state(), QStringLiteral("UP_TO_DATE"));
    QCOMPARE(failures, QList<FailureReason::Reason> { FailureReason::ManifestFetchingFailed });
    QVERIFY2(states.contains(full ? "FULL_REPAIRING" : "QUICK_REPAIRING"), qPrintable(states.join(", ")));
    QVERIFY2(!states.contains("INSTALLED_ERROR"), qPrintable(states.join(", ")));
    QCOMPARE(GameStateSetting::read(m_game), recorded);
    QCOMPARE(m_game->buildId(), 70);
    QCOMPARE(content("zq.exe"), program);

    // The start checks let it start, offline too; so does the next start's check, which finds it up to date.
    GameStartChecks checks;
    const auto checked = PromiseOutcome::watch(
        checks.checkGameCanBeStarted(m_game, m_game->resolvedGameConfiguration().getDefaultStartOption()));
    QTRY_VERIFY_WITH_TIMEOUT(checked->settled, stepTimeoutMs);
    QCOMPARE(checked->resolvedAs<GameStart::RequestResult>(), GameStart::GameCanBeStarted);
    states.clear();
    emit m_game->gameStateMachine()->checkingForUpdate();
    QTRY_VERIFY2_WITH_TIMEOUT(
        states.contains("CHECKING_FOR_UPDATE") && state() == QLatin1String("UP_TO_DATE"),
        qPrintable(states.join(", ")),
        stepTimeoutMs);

    publish(70, build70);
    uninstallAndWait(states);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QDir(folder.path()).removeRecursively());
}

QTEST_MAIN(tst_PatchingRoad)
#include "tst_PatchingRoad.moc"
