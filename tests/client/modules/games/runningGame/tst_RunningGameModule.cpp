/*
 * Drives games through a complete start and follows them until their process trees are gone. For
 * each test, init() builds fresh client modules around one game whose program is a copied probe,
 * while the launcher service is shared by all tests. A start normally goes from the game manager
 * to the running-game module and on to the probe, which writes launch.json into the game's folder.
 * Holds named in the plan keep probe processes alive, so a test can check the running state
 * without a race and then release them one by one. Checks compare the launch record, the session,
 * the whitelist, the state machine, the signals and the telemetry.
 */
#include "client/modules/games/runningGame/RunningGameModule.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/GameManagerModule.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "client/modules/games/gameSession/GameSessionModule.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/ipc/clientService/ClientServiceModule.h"
#include "client/modules/ipc/jsonRpc/JsonRpcModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/ServiceManager.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/games/gameManager/TransitionRows.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestGameInstallationModule.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"
#include "tests/common/TreeProbe.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <log4cxx/logger.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;
using M = IGameStateMachine;

namespace {

const QString gameId = QStringLiteral("6f5e4d3c-2b1a-4098-8765-43210fedcba9");
// The start option's own arguments: a quoted pair of words stays one argument, and nothing is run by a shell.
const QString optionArguments = QStringLiteral("-opt \"two words\" $(id) --");
// The same arguments after splitting: four words, with the quotes gone and $(id) still literal.
// Launch records must begin with these, and the words of the launch options follow where they are
// passed on.
const QStringList optionWords { "-opt", "two words", "$(id)", "--" };
// Limit for waits that depend on real processes, which may need longer than the five seconds that
// the plain QTRY macros allow.
constexpr int treeTimeoutMs = 30000;

// The session module that keeps the ids of the sessions it made, so that a test can tell which are left.
class RecordingSessionModule : public GameSessionModule
{
public:
    using GameSessionModule::GameSessionModule;

    // Leaves the making of the session to the base class and notes its id on the way out, so the
    // behaviour under test is unchanged.
    GameSession* createUnclaimedSession() override
    {
        GameSession* session = GameSessionModule::createUnclaimedSession();
        // The id is kept rather than the pointer, because a test looks it up after the session may
        // have gone.
        created << session->id();
        return session;
    }

    // Ids in order of creation. An id stays here when its session ends; the list starts empty for
    // each test because init() builds a new module.
    QStringList created;
};

}

// Games started through the running-game module and the real launcher service, from the game manager's start
// checks on: the program the service starts (a probe that records how it was started and then builds the
// process tree a row asks for), the tree followed to its end, the game's state machine, the session, the
// whitelist of the client's own server and the telemetry of the start.
class tst_RunningGameModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void playsAGameToTheEndOfItsTree_data();
    void playsAGameToTheEndOfItsTree();
    void failedSecondStartLeavesTheFirstRunning();
    void startThatThrowsLeavesNothingBehind();
    void countsConcurrentInstances();
    void elevatedStartTakesNoLaunchOptions();

private:
    // Builds a complete start request for m_game. The account id is the one part that varies, and
    // it is what hasRunningInstance() is tested with.
    GameStartParameters parameters(const QString& accountId = QStringLiteral("account")) const;
    // The record the probe wrote when it started; empty until then.
    QJsonObject launchRecord() const;
    QString installation() const { return m_games->filePath(QStringLiteral("Game")); }
    // Symbolic links are resolved because the whitelist and the probe's working directory are
    // compared as plain strings. QDir returns an empty string for a folder that does not exist, so
    // this needs the folder that init() makes.
    QString canonicalInstallation() const { return QDir(installation()).canonicalPath(); }
    // Number of whitelist entries for the game's folder, not a yes or no: two running instances
    // give 2, and the end of one brings it down to 1.
    int whitelisted() const;
    bool sessionExists(const QString& id) const;
    void startWithPlan(const QString& plan, bool tracked = true);

    // Started once for all tests, unlike the members below that init() builds anew.
    LauncherServiceFixture m_launcherService;
    ClientServiceModule* m_clientService = nullptr;
    // Modules in the order of their creation, which cleanup() reverses to delete them. m_manager
    // and m_game are not in the list and are deleted on their own.
    QList<QObject*> m_owned;
    std::unique_ptr<QTemporaryDir> m_programData;
    std::unique_ptr<QTemporaryDir> m_games;
    // Its folder lies inside m_games, so it has to be released before that one.
    std::unique_ptr<TreeProbe::Holds> m_holds;
    Game* m_game = nullptr;
    GameManagerModule* m_manager = nullptr;
    RunningGameModule* m_running = nullptr;
    RecordingSessionModule* m_sessions = nullptr;
    JsonRpcModule* m_jsonRpc = nullptr;
    TestMonitoringModule* m_monitoring = nullptr;
    TestGameInstallationModule* m_installation = nullptr;
    // Optional so that the capture can begin at the end of init() and end as the first step of
    // cleanup(), which gives each test its own lines.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_RunningGameModule::initTestCase()
{
    // QSignalSpy can record just those argument types that the meta-type system knows, so the
    // pointer type is registered before a spy is made.
    qRegisterMetaType<const IGame*>("const IGame*");
    Logging::ensureInitialized();
    // Lets messages of all levels through, since tests look for particular WARN and ERROR lines
    // and a stricter root level could keep lines from the capture.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
    // A skip inside a helper leaves just the helper, so this function has to return by itself.
    // m_clientService is set after a successful start and is needed by init().
    if (!m_launcherService.startOrSkip(ModuleRegistry::instance().data(),
            QStringLiteral("Games are started by the launcher service, which only root installs and controls")))
        return;
    m_clientService = m_launcherService.module();
}

void tst_RunningGameModule::cleanupTestCase()
{
    m_launcherService.stop();
}

// Order matters here: the environment comes first, then the modules, the files on disk, the game
// with its settings, and at last the manager and the log capture.
void tst_RunningGameModule::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    m_programData = std::make_unique<QTemporaryDir>();
    // Set before any module is built, so that what is looked up through this variable leads to the
    // test's own temporary folder.
    qputenv("programdata", m_programData->path().toLocal8Bit());
    m_owned << new SettingModule(registry);
    auto* encryption = new EncryptionModule(registry);
    // A fixed id, given before initialize(), keeps the module from depending on the installation
    // id of the machine that runs the test.
    encryption->setInstallationIdSource([] { return QStringLiteral("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d"); });
    encryption->initialize();
    m_owned << encryption;
    m_owned << new GameSettingModule(registry);
    m_owned << new TestPatchingModule(registry);
    m_monitoring = new TestMonitoringModule(registry);
    m_installation = new TestGameInstallationModule(registry);
    // Not listening: the test reads its whitelist.
    m_jsonRpc = new JsonRpcModule(registry);
    // The callback decides whether a process belongs to a session. It finds the running-game
    // module through the registry at the time of the call, because that module is created after
    // this one.
    m_sessions = new RecordingSessionModule(
        [](const GameSession& session, qint64 processId) {
            return ModuleRegistry::instance()->getModule<IRunningGameModule>()->isGameProcess(session, processId);
        },
        registry);
    m_running = new RunningGameModule(registry);
    // Short enough for a PLAYTIME_UPDATE to turn up while a test waits for it.
    m_running->setPlaytimeUpdateInterval(100ms);
    // Appended in the order of construction, so that the reversed list deletes the running-game
    // module first and the setting module last.
    m_owned << m_monitoring << m_installation << m_jsonRpc << m_sessions << m_running;

    // The game lies where the client trusts a machine-wide record of its folder: in the machine's game folder.
    const QString gameFolder = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    QVERIFY(QFileInfo(gameFolder).isDir());
    // QTemporaryDir replaces the XXXXXX with random characters, so runs do not share a folder, and
    // removes the folder when it is destroyed.
    m_games = std::make_unique<QTemporaryDir>(gameFolder + QStringLiteral("/running-XXXXXX"));
    QVERIFY(m_games->isValid());
    m_holds = std::make_unique<TreeProbe::Holds>(m_games->filePath(QStringLiteral("holds")));
    const QString program = installation() + QStringLiteral("/bin/gameprobe");
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    // The probe is expected beside the test's own executable. It is copied so that the started
    // program lies inside the game's folder.
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/gameprobe"), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_installation->startProgram = program;

    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    GameConfiguration configuration = GameConfiguration::fromJson(QJsonObject {
        { "installDir", "Game" },
        { "startOptions",
            QJsonArray {
                QJsonObject { { "type", "default" }, { "exe", "bin/gameprobe" }, { "args", optionArguments } } } },
    });
    // Two tests start the game again while it is still running, which these two settings are there
    // to permit.
    configuration.allowConcurrentRun = true;
    configuration.doNotBlockPlayButtonOnRunningGameInstance = true;
    m_game->setGameConfiguration(configuration);
    GameStateSetting::write(m_game, GameStateSetting::Installed);
    // Where the installation records the game's folder: its uninstall entry.
    m_clientService->writeRegistryKey(
        Constants::uninstallRegistryPathLocalMachine + '{' + m_game->idString() + QStringLiteral("}\\InstallLocation"),
        installation());

    m_manager = new GameManagerModule(registry);
    // As the game manager connects its games and the running-game module.
    connect(m_game, &IGame::gameStartRequested, m_manager, &GameManagerModule::startGameSession);
    // This is what ends the RUNNING state once the last instance is gone. With m_game as the
    // context object, the connection ends when the game is deleted.
    connect(m_running, &IRunningGameModule::allGameSessionsFinished, m_game, [this] { m_game->gameFinished(); });

    // Attached last, so messages from the set-up above are not among the captured lines.
    m_log.emplace();
}

// Takes down in the opposite direction to init(): the manager, then the modules from newest to
// oldest, then the game they were working with, and finally the folders.
void tst_RunningGameModule::cleanup()
{
    m_log.reset();
    delete m_manager;
    std::reverse(m_owned.begin(), m_owned.end());
    qDeleteAll(m_owned);
    m_owned.clear();
    // Deleted after the manager and the modules, which worked with this game during the test.
    delete m_game;
    m_holds.reset();
    m_games.reset();
    // The variable is cleared before its folder is removed, so it does not point to a deleted
    // path.
    qunsetenv("programdata");
    m_programData.reset();
}

GameStartParameters tst_RunningGameModule::parameters(const QString& accountId) const
{
    GameStartParameters result;
    result.game = m_game;
    result.gameAccount.id = accountId;
    result.gameAccount.clientId = QStringLiteral("client");
    result.gameAccount.gameId = QStringLiteral("game");
    result.userSession.email = QStringLiteral("player@example.org");
    result.userSession.token = QStringLiteral("token");
    result.userSession.userUuid = QStringLiteral("user");
    // Read from the game at each call and stored by value, so a caller can change flags of the
    // option in its own request without touching the game's configuration.
    result.startOption = m_game->resolvedGameConfiguration().getDefaultStartOption();
    return result;
}

QJsonObject tst_RunningGameModule::launchRecord() const
{
    QFile file(installation() + QStringLiteral("/launch.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // A file that is still being written does not parse and gives an empty object, just like a
    // missing file. Waiting for a record that is not empty therefore waits for a complete one.
    return QJsonDocument::fromJson(file.readAll()).object();
}

int tst_RunningGameModule::whitelisted() const
{
    return m_jsonRpc->server()->directoryWhitelist().count(canonicalInstallation());
}

// Turns the exception for an unknown id into false. Other exceptions are passed on, so an
// unexpected error is not mistaken for a session that has ended.
bool tst_RunningGameModule::sessionExists(const QString& id) const
{
    try {
        m_sessions->getSession(id);
        return true;
    } catch (const Exceptions::GameSession::NotFound&) {
        return false;
    }
}

void tst_RunningGameModule::startWithPlan(const QString& plan, bool tracked)
{
    // The plan travels as the user's launch options, and %1 becomes the folder of the holds: "hold
    // %1/root exit 0" turns into "hold <folder>/root exit 0". QString::arg replaces each
    // occurrence of %1, so a plan may name several holds.
    m_game->setLaunchOptions(plan.arg(m_holds->folder()));
    GameStartParameters request = parameters();
    request.startOption.disableTracking = !tracked;
    m_manager->playGame(request);
}

// In a plan, "hold" names the file a process waits on, "spawn" starts a child with the bracketed
// plan, and "exit" gives the exit code. The holds column lists the names that must exist before
// the start.
void tst_RunningGameModule::playsAGameToTheEndOfItsTree_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QStringList>("holds");
    QTest::addColumn<bool>("tracked");
    QTest::addColumn<bool>("crashed");
    // Name and exit code of the processes that the crash report names besides the game's own.
    QTest::addColumn<QVariantMap>("processes");

    QTest::newRow("normal exit") << "hold %1/root exit 0" << QStringList { "root" } << true << false << QVariantMap();
    // Exit code 3 of the game's own process counts as a crash. The map stays empty because it
    // lists other processes only.
    QTest::newRow("crash") << "hold %1/root exit 3" << QStringList { "root" } << true << true << QVariantMap();
    QTest::newRow("the game hands over to a child and ends well")
        << "hold %1/root spawn 1 [ hold %1/child ] exit 0" << QStringList { "root", "child" } << true << false
        << QVariantMap();
    // The first process ends with 0, yet the game counts as crashed because its child ends with 5.
    // The report must then hold the entry treeprobe with the value 5.
    QTest::newRow("the child crashes after the game ended")
        << "hold %1/root spawn 1 [ hold %1/child exit 5 ] exit 0" << QStringList { "root", "child" } << true << true
        << QVariantMap { { "treeprobe", 5 } };
    QTest::newRow("untracked start: launch event only")
        << "hold %1/root exit 0" << QStringList { "root" } << false << false << QVariantMap();
}

void tst_RunningGameModule::playsAGameToTheEndOfItsTree()
{
    QFETCH(QString, plan);
    QFETCH(QStringList, holds);
    QFETCH(bool, tracked);
    QFETCH(bool, crashed);
    QFETCH(QVariantMap, processes);

    // The holds are made before the start, so that the processes find them and cannot run to their
    // end before the checks below.
    QVERIFY(m_holds->make(holds));
    QVERIFY(startIn(m_game->gameStateMachine(), M::UP_TO_DATE));
    // Spies are attached before the start, so that no signal is missed.
    QSignalSpy stopped(m_running, &IRunningGameModule::gameStopped);
    QSignalSpy finished(m_running, &IRunningGameModule::allGameSessionsFinished);
    startWithPlan(plan, tracked);

    QTRY_COMPARE(m_game->gameStateMachine()->currentState(), int(M::RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(!launchRecord().isEmpty(), treeTimeoutMs);
    const QJsonObject record = launchRecord();
    // Split by the probe's own helper, so the expected words follow the same rules as the plan it
    // reads. They come after the four words of the start option.
    QStringList planWords = TreeProbe::plan(plan.arg(m_holds->folder()));
    QCOMPARE(record.value("arguments").toVariant().toStringList(), optionWords + planWords);
    QCOMPARE(record.value("workingDirectory").toString(), canonicalInstallation());
    // The service does the starting, but the game has to run as the user of this test.
    QCOMPARE(record.value("userId").toVariant().toLongLong(), qint64(::getuid()));
    QCOMPARE(record.value("applicationId").toString(), Constants::productGuid.toLower().remove('{').remove('}'));
    // Taken from the probe's record, which shows that the id that reached the game is one the
    // session module knows.
    const QString sessionId = record.value("sessionId").toString();
    GameSession* session = m_sessions->getSession(sessionId);
    QCOMPARE(session->game(), m_game);
    QCOMPARE(session->gameAccount().id, QStringLiteral("account"));
    QCOMPARE(m_running->runningInstanceCount(m_game), 1);
    QCOMPARE(whitelisted(), 1);

    // The game's own process may claim the session; nothing else may.
    const qint64 root = record.value("processId").toVariant().toLongLong();
    QVERIFY(root > 0);
    QCOMPARE(m_sessions->initializeSession(sessionId, root), sessionId);
    QVERIFY_EXCEPTION_THROWN(
        m_sessions->initializeSession(sessionId, QCoreApplication::applicationPid()), Exceptions::GameSession);

    QVERIFY(m_holds->release(QStringLiteral("root")));
    // Signal 0 delivers nothing and just asks whether the process exists, so a non-zero result
    // means the first process is gone. The checks after it then see a game that lives on in its
    // child alone.
    if (holds.contains(QStringLiteral("child"))) {
        // The game's first process has gone; the tree still runs in its child.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(root), 0) != 0, treeTimeoutMs);
        QVERIFY(m_running->isGameRunning(m_game));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(m_game->gameStateMachine()->currentState(), int(M::RUNNING));
        // Playtime goes on being reported after the first process has ended. Untracked starts send
        // no such event, so there is nothing to wait for.
        if (tracked)
            QTRY_VERIFY(m_monitoring->types().contains(QStringLiteral("PLAYTIME_UPDATE")));
        QVERIFY(m_holds->release(QStringLiteral("child")));
    }

    // One signal for the whole tree, even where two processes took part.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, treeTimeoutMs);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(1).value<GameAccount>().id, QStringLiteral("account"));
    QTRY_COMPARE(m_game->gameStateMachine()->currentState(), int(M::UP_TO_DATE));
    QVERIFY(!m_running->isGameRunning(m_game));
    QCOMPARE(m_running->runningInstanceCount(m_game), 0);
    QCOMPARE(whitelisted(), 0);
    // The session ended with its instance.
    QTRY_VERIFY(!sessionExists(sessionId));

    QStringList types = m_monitoring->types();
    // How many updates were sent depends on timing. Without them the remaining events can be
    // compared exactly, including their order.
    types.removeAll(QStringLiteral("PLAYTIME_UPDATE"));
    const QStringList expectedTypes = tracked
        ? QStringList { "game_launch", "game_started", "PLAYTIME_START", "game_ended", "PLAYTIME_END" }
        : QStringList { "game_launch" };
    QCOMPARE(types, expectedTypes);
    // The first event is game_launch in both lists just compared, so these attributes belong to
    // it. The request carried an email address, which must not appear among them.
    QCOMPARE(m_monitoring->events.first().getAttributes().value("result").toString(), QStringLiteral("success"));
    QVERIFY(!m_monitoring->events.first().getAttributes().contains(QStringLiteral("email")));
    // An untracked start has no game_ended event, and first() may not be called on the empty list
    // that the next line would get.
    if (!tracked)
        return;
    const BaseEvent ended = m_monitoring->ofType(QStringLiteral("game_ended")).first();
    QCOMPARE(ended.getAttributes().value("crashed").toBool(), crashed);
    QCOMPARE(ended.getAttributes().value("session_id").toString(), sessionId);
    // The attribute is present exactly when the game crashed, including the row where no other
    // process is expected in it.
    QCOMPARE(ended.getAttributes().contains(QStringLiteral("processes")), crashed);
    const QVariantMap reported = ended.getAttributes().value("processes").toMap();
    // Looks up the expected entries and ignores additional ones. A missing entry reads as 0 and
    // fails against the expected 5.
    for (auto it = processes.constBegin(); it != processes.constEnd(); ++it)
        QCOMPARE(reported.value(it.key()).toInt(), it.value().toInt());
    QCOMPARE(m_monitoring->ofType(QStringLiteral("PLAYTIME_END")).first().getAttributes().value("is_crashed").toBool(),
        crashed);
    // The session id is the game's secret: what the client logs at INFO and above never shows it.
    for (const QString& line : m_log->linesWithLevel()) {
        // Captured lines begin with the name of their level, so the prefix is enough to leave out
        // the two lowest ones.
        if (!line.startsWith(QStringLiteral("TRACE")) && !line.startsWith(QStringLiteral("DEBUG")))
            QVERIFY2(!line.contains(sessionId), qPrintable(line));
    }
}

void tst_RunningGameModule::failedSecondStartLeavesTheFirstRunning()
{
    QVERIFY(m_holds->make(QStringLiteral("root")));
    QVERIFY(startIn(m_game->gameStateMachine(), M::UP_TO_DATE));
    QSignalSpy failed(m_running, &IRunningGameModule::gameStartFailed);
    startWithPlan(QStringLiteral("hold %1/root exit 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!launchRecord().isEmpty(), treeTimeoutMs);
    QCOMPARE(m_game->gameStateMachine()->currentState(), int(M::RUNNING));

    // The second start's program is gone by the time the running-game module builds its record.
    const QString program = m_installation->startProgram;
    m_installation->startProgram = installation() + QStringLiteral("/bin/missing");
    // Calls the running-game module directly, past the manager's start checks, so that the missing
    // program is met in this module.
    m_running->startGame(parameters(QStringLiteral("second")));
    // Compared without waiting: the failure has to be signalled before startGame() returns.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(int(failed.at(0).at(1).value<GameStart::RequestResult>()), int(GameStart::GameCannotBeStarted));
    QVERIFY(m_log->linesWithLevel().contains(QStringLiteral("ERROR Invalid path <%1> for starting game %2")
                                                 .arg(m_installation->startProgram, m_game->logIdentifier())));
    // The first instance still runs, and the game with it.
    QCOMPARE(m_running->runningInstanceCount(m_game), 1);
    QCOMPARE(whitelisted(), 1);
    // Runs the event loop once, so that a queued state change caused by the failed start would
    // take effect before the state is checked again.
    QTest::qWait(0);
    QCOMPARE(m_game->gameStateMachine()->currentState(), int(M::RUNNING));
    const BaseEvent gameFailed = m_monitoring->ofType(QStringLiteral("game_failed")).first();
    QCOMPARE(gameFailed.getAttributes().value("reason").toString(), QStringLiteral("game_can_not_be_started"));
    // The reported path must not reveal the user's home folder.
    QVERIFY(!gameFailed.getAttributes().value("game_path").toString().contains(QDir::homePath() + '/'));

    // The valid program is put back before the first instance is released and followed to its
    // normal end.
    m_installation->startProgram = program;
    QVERIFY(m_holds->release(QStringLiteral("root")));
    QTRY_COMPARE_WITH_TIMEOUT(m_game->gameStateMachine()->currentState(), int(M::UP_TO_DATE), treeTimeoutMs);
    QCOMPARE(whitelisted(), 0);
}

void tst_RunningGameModule::startThatThrowsLeavesNothingBehind()
{
    QVERIFY(startIn(m_game->gameStateMachine(), M::UP_TO_DATE));
    QSignalSpy failed(m_running, &IRunningGameModule::gameStartFailed);
    // Without its uninstall entry the game's folder cannot be read: the start throws once its session exists.
    QCOMPARE(RegistryStore().deleteKey(
                 Constants::uninstallRegistryPathLocalMachine + '{' + m_game->idString() + QLatin1Char('}')),
        RegistryStore::Success);

    m_manager->playGame(parameters());
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(int(failed.at(0).at(1).value<GameStart::RequestResult>()), int(GameStart::GameCannotBeStarted));
    // One session was made, and its recorded id is then used to show that the failed start removed
    // it again.
    QCOMPARE(m_sessions->created.size(), 1);
    QVERIFY(!sessionExists(m_sessions->created.first()));
    QVERIFY(!m_running->isGameRunning(m_game));
    QCOMPARE(whitelisted(), 0);
    QCOMPARE(m_monitoring->ofType(QStringLiteral("game_failed")).size(), 1);
    // Leaving RUNNING is what counts here; which state follows is left open.
    QTRY_VERIFY(m_game->gameStateMachine()->currentState() != int(M::RUNNING));
    QVERIFY(launchRecord().isEmpty());
}

void tst_RunningGameModule::countsConcurrentInstances()
{
    QVERIFY(m_holds->make(QStringList { "first", "second" }));
    QVERIFY(startIn(m_game->gameStateMachine(), M::UP_TO_DATE));
    QSignalSpy stopped(m_running, &IRunningGameModule::gameStopped);
    QSignalSpy finished(m_running, &IRunningGameModule::allGameSessionsFinished);
    startWithPlan(QStringLiteral("hold %1/first exit 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!launchRecord().isEmpty(), treeTimeoutMs);
    // The first record has to go, otherwise the next wait would be satisfied by it at once, before
    // the second instance has started.
    QVERIFY(QFile::remove(installation() + QStringLiteral("/launch.json")));
    startWithPlan(QStringLiteral("hold %1/second exit 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!launchRecord().isEmpty(), treeTimeoutMs);

    QCOMPARE(m_running->runningInstanceCount(m_game), 2);
    // Both instances use the same account, so the size of 2 shows one entry per instance and not
    // one per distinct account.
    QCOMPARE(m_running->runningGameAccounts(m_game).size(), 2);
    QVERIFY(m_running->hasRunningInstance(parameters()));
    QVERIFY(!m_running->hasRunningInstance(parameters(QStringLiteral("another"))));
    QVERIFY(m_running->hasBlockingRunningGames(IRunningGameModule::BeforeQuit));
    QCOMPARE(whitelisted(), 2);

    QVERIFY(m_holds->release(QStringLiteral("first")));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, treeTimeoutMs);
    // The end of one instance gives gameStopped alone. allGameSessionsFinished is held back until
    // the second has ended, so the state stays RUNNING meanwhile.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_running->runningInstanceCount(m_game), 1);
    QCOMPARE(whitelisted(), 1);
    QCOMPARE(m_game->gameStateMachine()->currentState(), int(M::RUNNING));

    QVERIFY(m_holds->release(QStringLiteral("second")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, treeTimeoutMs);
    QCOMPARE(stopped.count(), 2);
    QCOMPARE(whitelisted(), 0);
    // Stays true after the instances have ended: it tells that a game was started, not that one is
    // running.
    QVERIFY(m_running->wasGameStarted());
    QTRY_COMPARE(m_game->gameStateMachine()->currentState(), int(M::UP_TO_DATE));
}

void tst_RunningGameModule::elevatedStartTakesNoLaunchOptions()
{
    QVERIFY(startIn(m_game->gameStateMachine(), M::UP_TO_DATE));
    QSignalSpy finished(m_running, &IRunningGameModule::allGameSessionsFinished);
    // Whatever the user typed as launch options goes nowhere near a program that runs as administrator.
    m_game->setLaunchOptions(QStringLiteral("--config /etc/shadow"));
    GameStartParameters request = parameters();
    // Set on the request's own copy of the start option, so the game's configuration stays as it
    // is.
    request.startOption.requiresAdminPrivileges = true;
    m_manager->playGame(request);

    QTRY_VERIFY_WITH_TIMEOUT(!launchRecord().isEmpty(), treeTimeoutMs);
    // The four configured words alone: the typed options are missing, while the arguments of the
    // start option are still passed. Without a plan there is no hold either, so the probe ends by
    // itself.
    QCOMPARE(launchRecord().value("arguments").toVariant().toStringList(), optionWords);
    QVERIFY(m_log->linesWithLevel().contains(
        QStringLiteral("WARN Launch options of game %1 are not passed to a start with administrator rights")
            .arg(m_game->logIdentifier())));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, treeTimeoutMs);
}

QTEST_MAIN(tst_RunningGameModule)
#include "tst_RunningGameModule.moc"
