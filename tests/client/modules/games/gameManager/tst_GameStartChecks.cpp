/*
 * Checks what becomes of a start request: a call on the running-game module or a gameStartFailed
 * signal with its reason, plus the game's state afterwards and the log line. initTestCase() writes
 * and signs the start programs once; init() builds the modules, the game and the manager anew for
 * each row, and cleanup() removes them in reverse order. A row configures the game, brings its
 * state machine to the wanted state, sets the answers of the test modules and only then asks for
 * the start. Results may arrive later, so they are awaited.
 */
#include "client/modules/games/gameManager/GameStartChecks.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/GameManagerModule.h"
#include "client/modules/games/gameManager/GameStateMachine.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/gameManager/TransitionRows.h"
#include "tests/client/modules/games/runningGame/TestRunningGameModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestGameInstallationModule.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include <log4cxx/logger.h>
#include <memory>

using M = GameStateMachine;
using Modules::Patching::IPatchingModule;

namespace {

const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
const QString issuer = QStringLiteral("Game Maker");

// The start programs of the rows, in the test's folder.
enum class Program {
    // Has no entry among the signers in initTestCase(), so no file is written for it.
    Missing,
    Unsigned,
    // Signed with the certificate whose common name is issuer, the name the rows configure when
    // they require a signer.
    SignedByIssuer,
    SignedByAnother,
    SignedByPublisher,
};

// An empty clientId makes the account one that is refused. The id is what the call list of the
// running module and the failure signal are compared by.
GameAccount account(const QString& id, const QString& clientId = QStringLiteral("client"))
{
    GameAccount result;
    result.id = id;
    result.clientId = clientId;
    result.gameId = QStringLiteral("game");
    return result;
}

// An empty token makes the session one that is refused; the other fields stay filled, so the token
// alone decides.
UserSessionData userSession(const QString& token = QStringLiteral("token"))
{
    UserSessionData session;
    session.email = QStringLiteral("player@example.org");
    session.token = token;
    session.userUuid = QStringLiteral("user");
    return session;
}

}

Q_DECLARE_METATYPE(Program)

// The checks of a start request against a real game and its state machine, with real signed and unsigned
// programs; the running-game module, the installation module and the update status are small test modules.
class tst_GameStartChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void playGame_data();
    void playGame();
    void failedHandOver_data();
    void failedHandOver();
    void prepareGameForLaunch_data();
    void prepareGameForLaunch();

private:
    QString programPath(Program program) const;
    GameStartParameters parameters(const QString& accountId = QStringLiteral("account")) const;

    // Holds the certificates for the whole run, as the programs are signed once and shared by the
    // rows.
    const TestSigning m_signing { QDir::temp().filePath(QStringLiteral("signing")) };
    // Made new in init() for each row and deleted in cleanup(), like what the pointers below refer
    // to.
    Game* m_game = nullptr;
    GameStartChecks* m_checks = nullptr;
    GameManagerModule* m_manager = nullptr;
    TestPatchingModule* m_patching = nullptr;
    TestRunningGameModule* m_running = nullptr;
    TestGameInstallationModule* m_installation = nullptr;
    SettingModule* m_settings = nullptr;
    // Attached last in init() and dropped first in cleanup(), so lines from setup and teardown
    // stay out of it.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_GameStartChecks::initTestCase()
{
    Logging::ensureInitialized();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
    // The names ca and publisher are used further down without being issued here, so this step
    // comes first.
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(m_signing.issue("maker", "ca", "/CN=" + issuer));
    QVERIFY(m_signing.issue("another", "ca", "/CN=Someone Else"));
    const QList<QPair<Program, QString>> signers { { Program::Unsigned, QString() },
        { Program::SignedByIssuer, "maker" },
        { Program::SignedByAnother, "another" },
        { Program::SignedByPublisher, "publisher" } };
    for (const auto& [program, signer] : signers) {
        QFile file(programPath(program));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        // Opening for writing only truncates the file, so content left by an earlier run does not
        // stay in the program.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexit 0\n");
        // The script has to be on disk before sign() works on the file by its name; until the file
        // is closed, the text may still sit in its buffer.
        file.close();
        if (!signer.isEmpty())
            QVERIFY(m_signing.sign(file.fileName(), signer));
    }
}

void tst_GameStartChecks::init()
{
    // The modules get the registry as their parent. It outlives a single row and would keep old
    // modules next to the new ones, so cleanup() deletes them explicitly.
    QObject* registry = ModuleRegistry::instance().data();
    m_patching = new TestPatchingModule(registry);
    m_running = new TestRunningGameModule(registry);
    m_installation = new TestGameInstallationModule(registry);
    m_settings = new SettingModule(registry);
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    m_checks = new GameStartChecks;
    m_manager = new GameManagerModule(registry);
    // As the game manager's factory connects every game it makes.
    connect(m_game, &IGame::gameStartRequested, m_manager, &GameManagerModule::startGameSession);
    m_log.emplace();
}

void tst_GameStartChecks::cleanup()
{
    m_log.reset();
    // The order is the reverse of init(): the manager is connected to the game and hands starts to
    // the running module, so it goes before both.
    delete m_manager;
    delete m_checks;
    delete m_game;
    delete m_settings;
    delete m_installation;
    delete m_running;
    delete m_patching;
}

QString tst_GameStartChecks::programPath(Program program) const
{
    // The enum value numbers the file, for example games/program2 for SignedByIssuer, so the
    // signing step and the rows arrive at the same path.
    return QDir::temp().filePath(QStringLiteral("games/program%1").arg(int(program)));
}

// Builds a request whose account and session pass the checks; playGame() replaces just these two
// parts with the row's. It reads m_game, so it can be called only after init().
GameStartParameters tst_GameStartChecks::parameters(const QString& accountId) const
{
    GameStartParameters result;
    result.game = m_game;
    result.gameAccount = account(accountId);
    result.userSession = userSession();
    result.startOption.type = StartOption::defaultType;
    return result;
}

// A refused row expects a failure code and an empty call list, an accepted one expects -1 and a
// single call. A refusal moves the state only in the rows with an update status other than
// UpToDate: from UP_TO_DATE to UPDATE_AVAILABLE, or to CHECKING_FOR_UPDATE when a repair is
// pending.
void tst_GameStartChecks::playGame_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<Program>("program");
    QTest::addColumn<QString>("configuredIssuer");
    QTest::addColumn<bool>("concurrent");
    QTest::addColumn<bool>("doNotBlock");
    QTest::addColumn<int>("updateStatus");
    QTest::addColumn<QString>("runningAccount");
    QTest::addColumn<GameAccount>("requestAccount");
    QTest::addColumn<UserSessionData>("requestSession");
    // -1: no failure.
    QTest::addColumn<int>("failure");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QString>("logLine");

    const QString none;
    const GameAccount valid = account("account");
    const UserSessionData session = userSession();
    const int upToDate = IPatchingModule::UpToDate;
    const QStringList started { "startGame(account)" };

    QTest::newRow("game account without client id")
        << int(M::UP_TO_DATE) << Program::SignedByIssuer << issuer << false << false << upToDate << none
        << account("account", QString()) << session << int(GameStart::GameCannotBeStarted) << QStringList()
        << int(M::UP_TO_DATE) << "ERROR Cannot start game with invalid game account.";
    QTest::newRow("user session without token")
        << int(M::UP_TO_DATE) << Program::SignedByIssuer << issuer << false << false << upToDate << none << valid
        << userSession(QString()) << int(GameStart::GameCannotBeStarted) << QStringList() << int(M::UP_TO_DATE)
        << "ERROR Cannot start game with invalid user session.";
    QTest::newRow("program missing: not found before any signature")
        << int(M::UP_TO_DATE) << Program::Missing << issuer << false << false << upToDate << none << valid << session
        << int(GameStart::GameNotFound) << QStringList() << int(M::UP_TO_DATE)
        << "ERROR Cannot start game: GameNotFound";
    QTest::newRow("unsigned program, signer required")
        << int(M::UP_TO_DATE) << Program::Unsigned << issuer << false << false << upToDate << none << valid << session
        << int(GameStart::GameNotSigned) << QStringList() << int(M::UP_TO_DATE)
        << "ERROR Cannot start game: GameNotSigned";
    QTest::newRow("signed by someone else")
        << int(M::UP_TO_DATE) << Program::SignedByAnother << issuer << false << false << upToDate << none << valid
        << session << int(GameStart::GameNotSigned) << QStringList() << int(M::UP_TO_DATE)
        << "ERROR Cannot start game: GameNotSigned";
    QTest::newRow("signed by the required signer")
        << int(M::UP_TO_DATE) << Program::SignedByIssuer << issuer << false << false << upToDate << none << valid
        << session << -1 << started << int(M::RUNNING) << "INFO Starting game <%1>";
    QTest::newRow("signed by the publisher, whatever the configuration names")
        << int(M::UP_TO_DATE) << Program::SignedByPublisher << issuer << false << false << upToDate << none << valid
        << session << -1 << started << int(M::RUNNING) << "INFO Starting game <%1>";
    // With an empty issuer name the signature does not matter: the same unsigned program that
    // fails above with GameNotSigned starts here.
    QTest::newRow("no signer required: unsigned starts")
        << int(M::UP_TO_DATE) << Program::Unsigned << QString() << false << false << upToDate << none << valid
        << session << -1 << started << int(M::RUNNING) << "INFO Starting game <%1>";
    QTest::newRow("update available") << int(M::UP_TO_DATE) << Program::SignedByIssuer << issuer << false << false
                                      << int(IPatchingModule::UpdateAvailable) << none << valid << session
                                      << int(GameStart::GameNotUpToDate) << QStringList() << int(M::UPDATE_AVAILABLE)
                                      << "ERROR Cannot start game because it's not up-to-date.";
    QTest::newRow("branch missing counts as out of date")
        << int(M::UP_TO_DATE) << Program::SignedByIssuer << issuer << false << false
        << int(IPatchingModule::BranchMissing) << none << valid << session << int(GameStart::GameNotUpToDate)
        << QStringList() << int(M::UPDATE_AVAILABLE) << "ERROR Cannot start game: GameNotUpToDate";
    QTest::newRow("a repair that did not complete goes on from the check")
        << int(M::UP_TO_DATE) << Program::SignedByIssuer << issuer << false << false
        << int(IPatchingModule::RepairPending) << none << valid << session << int(GameStart::GameNotUpToDate)
        << QStringList() << int(M::CHECKING_FOR_UPDATE) << "ERROR Cannot start game: GameNotUpToDate";
    // With concurrent runs off, even the account that is already running is refused and its
    // instance is not brought to the front.
    QTest::newRow("running, one instance only")
        << int(M::RUNNING) << Program::SignedByIssuer << issuer << false << false << upToDate << "account" << valid
        << session << int(GameStart::GameAlreadyRunning) << QStringList() << int(M::RUNNING)
        << "WARN Cannot start instance because another instance is running.";
    QTest::newRow("neither installed nor running")
        << int(M::ENABLED) << Program::SignedByIssuer << issuer << true << false << upToDate << none << valid << session
        << int(GameStart::GameCannotBeStarted) << QStringList() << int(M::ENABLED)
        << "ERROR Cannot start instance although no instance is running.";
    // The requesting account is the running one, so no second start is made. The empty logLine
    // leaves the log unchecked.
    QTest::newRow("concurrent runs, same account: to the front")
        << int(M::RUNNING) << Program::SignedByIssuer << issuer << true << false << upToDate << "account" << valid
        << session << -1 << QStringList { "bringToFront(account)" } << int(M::RUNNING) << QString();
    // The accounts are the same as in the row above; doNotBlock alone turns bringToFront(account)
    // into startGame(account).
    QTest::newRow("concurrent runs, same account, play never blocked: a new instance")
        << int(M::RUNNING) << Program::SignedByIssuer << issuer << true << true << upToDate << "account" << valid
        << session << -1 << started << int(M::RUNNING) << "INFO Starting game <%1>";
    // The account other runs and account asks: differing ids are enough for a second start,
    // without doNotBlock.
    QTest::newRow("concurrent runs, another account: a new instance")
        << int(M::RUNNING) << Program::SignedByIssuer << issuer << true << false << upToDate << "other" << valid
        << session << -1 << started << int(M::RUNNING) << "INFO Starting game <%1>";
}

void tst_GameStartChecks::playGame()
{
    QFETCH(int, state);
    QFETCH(Program, program);
    QFETCH(QString, configuredIssuer);
    QFETCH(bool, concurrent);
    QFETCH(bool, doNotBlock);
    QFETCH(int, updateStatus);
    QFETCH(QString, runningAccount);
    QFETCH(GameAccount, requestAccount);
    QFETCH(UserSessionData, requestSession);
    QFETCH(int, failure);
    QFETCH(QStringList, calls);
    QFETCH(int, stateAfter);
    QFETCH(QString, logLine);

    GameConfiguration configuration = GameConfiguration::fromJson(QJsonObject {
        { "installDir", "Game" },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "bin/game" } } } },
    });
    // Set after fromJson(), so the row's values replace whatever the parsed JSON left in these
    // three fields.
    configuration.authenticodeIssuerName = configuredIssuer;
    configuration.allowConcurrentRun = concurrent;
    configuration.doNotBlockPlayButtonOnRunningGameInstance = doNotBlock;
    m_game->setGameConfiguration(configuration);
    QVERIFY(startIn(m_game->gameStateMachine(), state));
    // The row's file in the temp folder takes the place of the configured bin/game.
    m_installation->startProgram = programPath(program);
    m_patching->updateStatus = IPatchingModule::UpdateStatus(updateStatus);
    // An empty runningAccount means that no instance runs, so one column sets both fields.
    m_running->running = !runningAccount.isEmpty();
    m_running->runningAccountId = runningAccount;
    QSignalSpy failed(m_running, &IRunningGameModule::gameStartFailed);

    GameStartParameters request = parameters();
    request.gameAccount = requestAccount;
    request.userSession = requestSession;
    m_checks->playGame(request);

    // The outcome may come after playGame() has returned. Waiting for a failure or a call,
    // whichever comes, lets a wrong outcome show in the comparisons below instead of as a timeout.
    QTRY_VERIFY(failed.count() + m_running->calls.size() > 0);
    QCOMPARE(m_running->calls, calls);
    if (failure < 0) {
        QCOMPARE(failed.count(), 0);
    } else {
        QCOMPARE(failed.count(), 1);
        // The signal carries the request along, so a listener can tell which account's start has
        // failed.
        QCOMPARE(failed.at(0).at(0).value<GameStartParameters>().gameAccount.id, requestAccount.id);
        QCOMPARE(int(failed.at(0).at(1).value<GameStart::RequestResult>()), failure);
    }
    // Awaited on its own, as the state may settle only after the call or the signal.
    QTRY_COMPARE(int(m_game->gameStateMachine()->currentState()), stateAfter);
    // Only the lines for a started game hold %1, which takes the game's log identifier. The line
    // is searched among the captured ones, since others may be logged as well.
    if (!logLine.isEmpty())
        QVERIFY2(m_log->linesWithLevel().contains(logLine.arg(m_game->logIdentifier())),
            qPrintable(m_log->linesWithLevel().join('\n')));
}

void tst_GameStartChecks::failedHandOver_data()
{
    QTest::addColumn<bool>("anotherInstanceRuns");
    QTest::addColumn<int>("stateAfter");

    QTest::newRow("the only start failed: the game failed") << false << int(M::CHECKING_FOR_UPDATE);
    QTest::newRow("a second start failed: the first instance still runs") << true << int(M::RUNNING);
}

// Tests the hand-over without the checks: the game's signal is emitted directly, the connection
// made in init() brings it to startGameSession(), and the running module throws. With no other
// instance the machine leaves RUNNING for CHECKING_FOR_UPDATE; with one it stays, because that
// instance still runs.
void tst_GameStartChecks::failedHandOver()
{
    QFETCH(bool, anotherInstanceRuns);
    QFETCH(int, stateAfter);

    QVERIFY(startIn(m_game->gameStateMachine(), M::RUNNING));
    m_running->running = anotherInstanceRuns;
    m_running->startThrows = true;
    QSignalSpy reported(m_manager, &ThrowingObject::exception);
    emit m_game->gameStartRequested(parameters());
    // Counted without waiting: the connection is direct, so the manager has dealt with the
    // exception when the emission returns.
    QCOMPARE(reported.count(), 1);
    QTRY_COMPARE(int(m_game->gameStateMachine()->currentState()), stateAfter);
}

void tst_GameStartChecks::prepareGameForLaunch_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("startable") << Program::SignedByIssuer << true << QString();
    QTest::newRow("unsigned") << Program::Unsigned << false << "ERROR Cannot start game, not signed";
}

// This path takes only the game, with no account or session, and stops at PREPARING_GAMESESSION
// instead of RUNNING. A refusal is logged and leaves the state alone.
void tst_GameStartChecks::prepareGameForLaunch()
{
    QFETCH(Program, program);
    QFETCH(bool, prepared);
    QFETCH(QString, logLine);

    GameConfiguration configuration = GameConfiguration::fromJson(QJsonObject {
        { "installDir", "Game" },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", "bin/game" } } } },
    });
    configuration.authenticodeIssuerName = issuer;
    m_game->setGameConfiguration(configuration);
    QVERIFY(startIn(m_game->gameStateMachine(), M::UP_TO_DATE));
    m_installation->startProgram = programPath(program);
    QSignalSpy failed(m_running, &IRunningGameModule::gameStartFailed);

    m_checks->prepareGameForLaunch(m_game);
    if (prepared) {
        QTRY_COMPARE(int(m_game->gameStateMachine()->currentState()), int(M::PREPARING_GAMESESSION));
    } else {
        QTRY_VERIFY(m_log->linesWithLevel().contains(logLine));
        // Compared once the log line is there, so this is the state after the refusal and not the
        // one before the check has run.
        QCOMPARE(int(m_game->gameStateMachine()->currentState()), int(M::UP_TO_DATE));
    }
    // Only a start request is announced as failed.
    QCOMPARE(failed.count(), 0);
}

// QTEST_MAIN makes a GUI or widgets application object when the test is built with those Qt
// modules, and a plain core one otherwise.
QTEST_MAIN(tst_GameStartChecks)
#include "tst_GameStartChecks.moc"
