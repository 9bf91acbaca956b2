/*
 * Calls the operations of a PatchingModule, or makes its managers emit their signals, and records
 * what the game, its state machine and the module's listeners hear as an ordered journal of
 * strings. init builds fresh modules and a fresh game for each test row and connects them to the
 * journal; cleanup takes them down in reverse. A typical test sets the server's answer, clears the
 * journal, calls an operation and compares the whole journal, waiting where the answer comes over
 * the network. Clearing has to come right before the operation, since the preparation of a test
 * can leave entries too.
 */
#include "client/modules/patching/PatchingModule.h"

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/PlatformModule.h"
#include "client/modules/patching/managers/BranchSwitchManager.h"
#include "client/modules/patching/managers/RepairManager.h"
#include "client/modules/patching/managers/UninstallationManager.h"
#include "client/modules/patching/managers/UpdateManager.h"
#include "client/modules/patching/workers/DownloadManager.h"
#include "client/modules/patching/workers/IInstallManager.h"
#include "client/modules/patching/workers/PatchEntryExecutor.h"
#include "client/modules/patching/workers/Verifier.h"
#include "client/modules/shell/quitHandler/LogoutChecker.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/client/modules/games/runningGame/TestRunningGameModule.h"
#include "tests/client/modules/online/userSession/TestUserSessionModule.h"
#include "tests/client/modules/patching/ManifestJson.h"
#include "tests/common/LogCapture.h"
#include "tests/common/MemoryGameSettingModule.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestPlatformServer.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Modules::Patching::IPatchingModule;
using Modules::Patching::PatchingModule;
using PromiseOutcome::watch;
using Failure = TestPlatformServer::Failure;
using Resource = TestPlatformServer::Resource;

namespace {

// The id is the key of the game's records in the settings; the internal name and the branch are
// what the server's answers are filed under.
const QString gameId = QStringLiteral("0d8b5c3e-6f1a-4b7e-9c2d-3e4f5a6b7c8d");
const QString internalName = QStringLiteral("zq-patching-game");
const QString branch = QStringLiteral("default");
// The rows use 130 as a newer and 110 as an older build than this one.
constexpr int installedBuild = 120;
// Only a bound for an answer that never comes: a failing request is tried again after pauses, and a loaded
// machine is slow.
constexpr int answerTimeoutMs = 120000;

// How the platform answers the request for the latest build: a build id, or a failure.
struct Answer
{
    // Ignored when a failure is set; such rows leave it at 0.
    int latestBuild = 0;
    std::optional<Failure> failure;
};

}

// Lets the type travel through the QVariants of the test tables.
Q_DECLARE_METATYPE(Answer)

// Makes one manager of the module report about the game.
using Report = std::function<void(PatchingModule* module, const IGame* game)>;
Q_DECLARE_METATYPE(Report)
// One of the module's operations for the game.
using Operation = std::function<void(PatchingModule* module, IGame* game)>;
// A std::function accepts a pointer to a member function and takes the object as its first
// argument, so rows can hand over &PatchingModule::startUpdate without a lambda.
Q_DECLARE_METATYPE(Operation)

// The patching module against the platform's patching service on a loopback server, with the real platform,
// network, settings and file-system modules; the login and telemetry are small stand-ins. The game's state
// machine is not started, so its signals show what the module tells it.
class tst_PatchingModule : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, whereas init and cleanup run around each test and each row of its table.
    void initTestCase();
    void init();
    void cleanup();
    void updateStatus_data();
    void updateStatus();
    void checkForUpdate_data();
    void checkForUpdate();
    void failedCheckIsAskedAgain_data();
    void failedCheckIsAskedAgain();
    void checkWaitsForLogin_data();
    void checkWaitsForLogin();
    void checkForDestroyedGameIsDropped();
    void resetBranchInformation();
    void startsThatCannotBeTakenUpAreReported_data();
    void startsThatCannotBeTakenUpAreReported();
    void reportsOfTheManagers_data();
    void reportsOfTheManagers();
    void startsForARunningGame_data();
    void startsForARunningGame();
    void pausedVerificationIsResumed();
    void runningDownloadHoldsTheLogoutBack();

private:
    void answer(const Answer& answer);
    int buildRequests() const;
    // Records the machine's and the module's reports about the game, in order.
    void follow(Game* game);
    void followReports();

    // Declared first and therefore destroyed last, after whatever still refers to its origin.
    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_platformModules;
    // The plain pointers are filled by init and deleted by cleanup; none of them outlives a row.
    PlatformModule* m_platform = nullptr;
    TestUserSessionModule* m_userSession = nullptr;
    TestMonitoringModule* m_monitoring = nullptr;
    Modules::FileSystem::FileSystemModule* m_fileSystem = nullptr;
    // The game's records, which the update check reads too.
    MemoryGameSettingModule* m_settings = nullptr;
    PatchingModule* m_patching = nullptr;
    std::unique_ptr<Game> m_game;
    // One string per signal, in the order of emission; tests compare it whole, so an extra or
    // swapped report fails too.
    QStringList m_journal;
};

void tst_PatchingModule::initTestCase()
{
    Logging::ensureInitialized();
    // When this fails, Qt Test skips the tests of the class, none of which could get an answer
    // without the server.
    QVERIFY(m_server.listen());
}

// The patching module is created after the modules it works with, and the game after them all.
void tst_PatchingModule::init()
{
    // Comes before the platform module, so the server's origin is in place when that module is
    // made.
    m_platformModules = std::make_unique<TestPlatformModules>(m_server.origin());
    QObject* registry = ModuleRegistry::instance().data();
    m_platform = new PlatformModule(registry);
    m_userSession = new TestUserSessionModule(registry);
    // Logged in by default, so an update check can report as soon as it has its answer; the tests
    // about waiting switch this off.
    m_userSession->setLoggedIn(true);
    m_monitoring = new TestMonitoringModule(registry);
    m_fileSystem = new Modules::FileSystem::FileSystemModule(registry);
    m_settings = new MemoryGameSettingModule(registry);
    m_patching = new PatchingModule(registry);
    m_game = std::make_unique<Game>();
    m_game->setPlatformGameId(gameId);
    m_game->setRegion(QStringLiteral("eu"));
    // Must be the name that answer() files the build under, otherwise the server would have
    // nothing for this game.
    m_game->setProductConfiguration({ { QStringLiteral("game_internal_name"), internalName } });
    m_game->setBranch(branch);
    m_game->setInstalledBuildId(installedBuild);
    m_journal.clear();
    // Connected only once the game is set up, so that setting its build id to 120 does not reach
    // the journal.
    follow(m_game.get());
    followReports();
    // From here on buildRequests counts the test's own requests alone.
    m_server.http().clearRequests();
}

// Undoes init in reverse order, so the patching module goes while the modules it works with still
// exist. A test that has already destroyed the game is fine, as resetting an empty pointer does
// nothing.
void tst_PatchingModule::cleanup()
{
    m_game.reset();
    delete m_patching;
    delete m_settings;
    delete m_fileSystem;
    delete m_monitoring;
    delete m_userSession;
    delete m_platform;
    m_platformModules.reset();
}

// Can be called again in the middle of a test: failedCheckIsAskedAgain replaces a failure with a
// build this way.
void tst_PatchingModule::answer(const Answer& answer)
{
    if (answer.failure)
        m_server.setFailure(Resource::LatestBuildId, { internalName, branch }, *answer.failure);
    else
        m_server.setLatestBuildId(internalName, branch, answer.latestBuild);
}

// Counts requests for this game and branch only. One check can account for several, since a
// failing request is tried again.
int tst_PatchingModule::buildRequests() const
{
    return m_server.requests(Resource::LatestBuildId, { internalName, branch }).size();
}

void tst_PatchingModule::follow(Game* game)
{
    IGameStateMachine* machine = game->gameStateMachine();
    // The signal is passed as a member pointer, so one lambda serves all the signals without
    // arguments. Connections end with their sender, so the machine and module that the next init
    // makes do not report twice.
    const auto record = [this, machine](void (IGameStateMachine::*signal)(), const QString& name) {
        connect(machine, signal, this, [this, name] { m_journal << name; });
    };
    record(&IGameStateMachine::detectedAsUpToDate, QStringLiteral("detectedAsUpToDate"));
    record(&IGameStateMachine::detectedAsOutOfDate, QStringLiteral("detectedAsOutOfDate"));
    record(&IGameStateMachine::repairNeeded, QStringLiteral("repairNeeded"));
    record(&IGameStateMachine::detectedAsCorrupted, QStringLiteral("detectedAsCorrupted"));
    record(&IGameStateMachine::detectedAsBranchMissing, QStringLiteral("detectedAsBranchMissing"));
    record(&IGameStateMachine::checkingForUpdate, QStringLiteral("checkingForUpdate"));
    // The target is read while the signal is being handled, so the entry also shows that the game
    // already knew its new branch by then.
    connect(machine, &IGameStateMachine::branchSwitched, this, [this, game] {
        m_journal << QStringLiteral("branchSwitched(%1)").arg(game->branchToSwitchTo());
    });
    // updateFailed is connected here and for that reason left out of followReports; a second
    // connection would enter it twice.
    connect(m_patching,
        &IPatchingModule::updateFailed,
        this,
        [this](const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues) {
            // The content of the values is reduced to {} or "values", enough to see whether the
            // module passed them on.
            m_journal << QStringLiteral("updateFailed(%1, %2)")
                             .arg(FailureReason::toString(reason), messageValues.isEmpty() ? "{}" : "values");
            // Inside a lambda a failed comparison leaves only the lambda, but it still marks the
            // test as failed. The entry is already written by then.
            QCOMPARE(game, m_game.get());
        });
    connect(game, &IGame::installedBuildIdChanged, this, [this](const IGame*, int buildId) {
        m_journal << QStringLiteral("installedBuildId(%1)").arg(buildId);
    });
}

// The column asked tells whether the platform may be asked at all. Rows in which no repair is at
// issue use the game state 1.
void tst_PatchingModule::updateStatus_data()
{
    QTest::addColumn<int>("installed");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<IPatchingModule::UpdateStatus>("expected");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("gameState");

    // Although the server would offer 130, there is no build to compare it with, so the status is
    // Unknown and no request goes out.
    QTest::newRow("nothing installed: not asked") << 0 << Answer { 130, {} } << IPatchingModule::Unknown << false << 1;
    QTest::newRow("latest installed") << installedBuild << Answer { installedBuild, {} } << IPatchingModule::UpToDate
                                      << true << 1;
    QTest::newRow("newer build") << installedBuild << Answer { 130, {} } << IPatchingModule::UpdateAvailable << true
                                 << 1;
    // Builds are compared for being equal, not for being newer: 110 against the installed 120 is
    // as much an update as 130.
    QTest::newRow("older build counts as another")
        << installedBuild << Answer { 110, {} } << IPatchingModule::UpdateAvailable << true << 1;
    // Of the failures in this table, this is the only one that changes the status; the others
    // below count as up to date.
    QTest::newRow("branch missing") << installedBuild << Answer { 0, Failure::MissingBranch }
                                    << IPatchingModule::BranchMissing << true << 1;
    // An expired login says nothing about the branch; the game stays startable.
    QTest::newRow("login expired") << installedBuild << Answer { 0, Failure::Unauthorized } << IPatchingModule::UpToDate
                                   << true << 1;
    QTest::newRow("server error") << installedBuild << Answer { 0, Failure::ServerError } << IPatchingModule::UpToDate
                                  << true << 1;
    QTest::newRow("no such game") << installedBuild << Answer { 0, Failure::NotFound } << IPatchingModule::UpToDate
                                  << true << 1;
    QTest::newRow("connection lost") << installedBuild << Answer { 0, Failure::Close } << IPatchingModule::UpToDate
                                     << true << 1;
    // Whatever the platform says, the files are no build's until a repair completes.
    QTest::newRow("a repair left unfinished")
        << installedBuild << Answer { installedBuild, {} } << IPatchingModule::RepairPending << false
        << int(GameStateSetting::Installed | GameStateSetting::RepairPending);
}

void tst_PatchingModule::updateStatus()
{
    QFETCH(int, installed);
    QFETCH(Answer, answer);
    QFETCH(IPatchingModule::UpdateStatus, expected);
    QFETCH(bool, asked);
    QFETCH(int, gameState);

    // Written before the status is fetched, because a pending repair decides the result without a
    // request.
    GameStateSetting::write(m_game.get(), gameState);
    m_game->setInstalledBuildId(installed);
    // The local variable from QFETCH hides the method of the same name, hence the explicit this.
    this->answer(answer);
    const auto status = watch(m_patching->fetchUpdateStatus(m_game.get()));
    // Waits for either outcome and checks afterwards which one it was, so a rejected promise fails
    // at once instead of using up the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(status->settled, answerTimeoutMs);
    QVERIFY(status->resolved);
    // Checked first because QVariant::value gives a default-constructed status for a type it
    // cannot convert, which could pass for a real one.
    QCOMPARE(status->value.userType(), qMetaTypeId<IPatchingModule::UpdateStatus>());
    QCOMPARE(status->value.value<IPatchingModule::UpdateStatus>(), expected);
    // Only whether requests were made is compared, as their number depends on the retries.
    QCOMPARE(buildRequests() > 0, asked);
}

// The same answers as for updateStatus, seen through the signals that the state machine receives.
void tst_PatchingModule::checkForUpdate_data()
{
    QTest::addColumn<int>("installed");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("gameState");

    QTest::newRow("latest installed") << installedBuild << Answer { installedBuild, {} }
                                      << QStringList { "detectedAsUpToDate" } << 1;
    QTest::newRow("newer build") << installedBuild << Answer { 130, {} } << QStringList { "detectedAsOutOfDate" } << 1;
    // fetchUpdateStatus calls this case Unknown; for the state machine it becomes out of date.
    QTest::newRow("nothing installed") << 0 << Answer { 130, {} } << QStringList { "detectedAsOutOfDate" } << 1;
    // Listeners hear of the failure first, then the machine is told. No values go with the
    // failure.
    QTest::newRow("branch missing") << installedBuild << Answer { 0, Failure::MissingBranch }
                                    << QStringList { "updateFailed(InvalidBranch, {})", "detectedAsBranchMissing" }
                                    << 1;
    // Neither a reset of the branch nor a new download: the game stays as it is and may be started.
    QTest::newRow("login expired") << installedBuild << Answer { 0, Failure::Unauthorized }
                                   << QStringList { "detectedAsUpToDate" } << 1;
    QTest::newRow("server error") << installedBuild << Answer { 0, Failure::ServerError }
                                  << QStringList { "detectedAsUpToDate" } << 1;
    // A repair that an earlier run started goes on first, whatever the platform says.
    QTest::newRow("a repair left unfinished") << installedBuild << Answer { 130, {} } << QStringList { "repairNeeded" }
                                              << int(GameStateSetting::Installed | GameStateSetting::RepairPending);
    // One that failed waits for the player: it would fail the same way at every start.
    QTest::newRow("a repair that failed")
        << installedBuild << Answer { 130, {} } << QStringList { "detectedAsCorrupted" }
        << int(GameStateSetting::Installed | GameStateSetting::RepairPending | GameStateSetting::RepairHeld);
}

void tst_PatchingModule::checkForUpdate()
{
    QFETCH(int, installed);
    QFETCH(Answer, answer);
    QFETCH(QStringList, expected);
    QFETCH(int, gameState);

    GameStateSetting::write(m_game.get(), gameState);
    // A failed check comes back only much later.
    m_patching->setUpdateCheckRetryInterval(3600000);
    m_game->setInstalledBuildId(installed);
    // Drops what setting the build id may have entered, as in the row that goes from 120 to 0.
    m_journal.clear();
    this->answer(answer);
    m_patching->checkForUpdate(m_game.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_journal, expected, answerTimeoutMs);
    // A check only reports. Even with a missing branch the build id and the branch stay; giving
    // them up is left to resetBranchInformation.
    QCOMPARE(m_game->buildId(), installed);
    QCOMPARE(m_game->branch(), branch);
}

// A missing branch is not listed, since it is a definite answer with reports of its own and does
// not count as up to date.
void tst_PatchingModule::failedCheckIsAskedAgain_data()
{
    QTest::addColumn<Answer>("failure");

    QTest::newRow("login expired") << Answer { 0, Failure::Unauthorized };
    QTest::newRow("server error") << Answer { 0, Failure::ServerError };
    QTest::newRow("no such game") << Answer { 0, Failure::NotFound };
}

// A failed request lets the game be played and checks again; the next answer then counts.
void tst_PatchingModule::failedCheckIsAskedAgain()
{
    QFETCH(Answer, failure);

    // Ten milliseconds, so that the second check follows almost at once.
    m_patching->setUpdateCheckRetryInterval(10);
    // As the machine does on entering its checking state.
    connect(m_game->gameStateMachine(), &IGameStateMachine::checkingForUpdate, this, [this] {
        // Replaced before the second check starts, so that check finds 130 against the installed
        // 120.
        answer(Answer { 130, {} });
        m_patching->checkForUpdate(m_game.get());
    });
    answer(failure);
    m_journal.clear();
    m_patching->checkForUpdate(m_game.get());
    // The failure first counts as up to date, the retry interval then sends the machine back to
    // checking, and the new answer makes the game out of date. Waiting for the complete list also
    // proves this order.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_journal, (QStringList { "detectedAsUpToDate", "checkingForUpdate", "detectedAsOutOfDate" }), answerTimeoutMs);
}

// The changes are emitted one after the other while a finished check is being held back.
void tst_PatchingModule::checkWaitsForLogin_data()
{
    QTest::addColumn<QList<bool>>("loginChanges");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("login") << QList<bool> { true } << QStringList { "detectedAsOutOfDate" };
    // The logout discards the held status, and the login that follows does not bring it back.
    QTest::newRow("logout first drops the status") << QList<bool> { false, true } << QStringList();
}

void tst_PatchingModule::checkWaitsForLogin()
{
    QFETCH(QList<bool>, loginChanges);
    QFETCH(QStringList, expected);

    // Has to come before the check, whose result would otherwise be reported straight away.
    m_userSession->setLoggedIn(false);
    answer(Answer { 130, {} });
    m_journal.clear();
    m_patching->checkForUpdate(m_game.get());
    QTRY_COMPARE_WITH_TIMEOUT(buildRequests(), 1, answerTimeoutMs);
    // The answer is in before anybody logs in; it waits.
    const auto settled = watch(m_patching->fetchUpdateStatus(m_game.get()));
    // This later fetch having its result shows that the answer has arrived. Without that, the
    // empty journal below could just mean that nothing had come yet.
    QTRY_VERIFY_WITH_TIMEOUT(settled->settled, answerTimeoutMs);
    QCOMPARE(m_journal, QStringList());

    // Emits the signal directly. The held status is applied during the emission, so the comparison
    // needs no waiting.
    for (const bool loggedIn : loginChanges)
        emit m_userSession->loginStatusChanged(loggedIn);
    QCOMPARE(m_journal, expected);
    // Applied at most once.
    emit m_userSession->loginStatusChanged(true);
    QCOMPARE(m_journal, expected);
}

void tst_PatchingModule::checkForDestroyedGameIsDropped()
{
    // Keeps the status held back, which leaves time to destroy the game before it is applied.
    m_userSession->setLoggedIn(false);
    answer(Answer { 130, {} });
    m_patching->checkForUpdate(m_game.get());
    QTRY_COMPARE_WITH_TIMEOUT(buildRequests(), 1, answerTimeoutMs);
    const auto settled = watch(m_patching->fetchUpdateStatus(m_game.get()));
    QTRY_VERIFY_WITH_TIMEOUT(settled->settled, answerTimeoutMs);
    m_game.reset();
    // The held status would be applied on a login; with the game gone nothing may be reported, and
    // the old pointer must not be used.
    m_userSession->setLoggedIn(true);
    QCOMPARE(m_journal, QStringList());
}

void tst_PatchingModule::resetBranchInformation()
{
    // A branch other than the default, so that the switch back can be seen.
    m_game->setBranch(QStringLiteral("beta"));
    m_journal.clear();
    m_patching->resetBranchInformation(m_game.get());
    // The build id falls to 0 before the switch is announced, so whoever handles branchSwitched
    // already finds no installed build.
    QCOMPARE(m_journal, (QStringList { "installedBuildId(0)", "branchSwitched(default)" }));
    QCOMPARE(m_game->branchToSwitchTo(), QStringLiteral("default"));
}

// The second column is the beginning of the expected log line, with its level.
void tst_PatchingModule::startsThatCannotBeTakenUpAreReported_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("logged");

    QTest::newRow("update") << Operation(&PatchingModule::startUpdate) << "ERROR Could not update game";
    QTest::newRow("full repair") << Operation(&PatchingModule::startFullRepair) << "ERROR Could not repair game";
}

// The state machine fails the game's job when a start reports an exception; a start that only logged its failure
// would leave the job waiting for work that never runs. Here the running games cannot be asked for.
void tst_PatchingModule::startsThatCannotBeTakenUpAreReported()
{
    QFETCH(Operation, operation);
    QFETCH(QString, logged);

    // Attached before the operation, so that lines logged during the call are caught.
    LogCapture::Attachment capture;
    QSignalSpy reported(m_patching, &ThrowingObject::exception);
    m_journal.clear();
    // Unlike startsForARunningGame, this test creates no running-games module, so the operation
    // cannot find out whether the game runs and ends in an exception.
    operation(m_patching, m_game.get());
    QCOMPARE(reported.size(), 1);
    QVERIFY(m_patching->lastException());
    // The exception is the sole report: neither a failure signal nor an end of the job goes with
    // it.
    QCOMPARE(m_journal, QStringList());
    const QStringList lines = capture.linesWithLevel();
    // Looks for one matching line and tolerates others beside it; on failure all captured lines
    // are printed.
    QVERIFY2(
        std::any_of(lines.cbegin(), lines.cend(), [&logged](const QString& line) { return line.startsWith(logged); }),
        qPrintable(lines.join('\n')));
}

// Connects the module's own signals and the two signals by which the game's job ends. updateFailed
// is missing on purpose, as follow has connected it already.
void tst_PatchingModule::followReports()
{
    using P = IPatchingModule;
    // A report that carries another game is entered with a suffix, so it cannot match an expected
    // entry.
    const auto simple = [this](void (P::*signal)(const IGame*), const QString& name) {
        connect(m_patching, signal, this, [this, name](const IGame* game) {
            m_journal << (game == m_game.get() ? name : name + "(other game)");
        });
    };
    // Shows the reason by name and the values only as present or absent, in the same form as
    // updateFailed in follow.
    const auto failure
        = [this](void (P::*signal)(const IGame*, FailureReason::Reason, QVariantMap), const QString& name) {
              connect(m_patching,
                  signal,
                  this,
                  [this, name](const IGame*, FailureReason::Reason reason, const QVariantMap& messageValues) {
                      m_journal << QStringLiteral("%1(%2, %3)")
                                       .arg(name,
                                           FailureReason::toString(reason),
                                           messageValues.isEmpty() ? QStringLiteral("{}") : QStringLiteral("values"));
                  });
          };
    // Only the current and the total amount are entered; the last number of the signal is left
    // out.
    const auto progress = [this](
                              void (P::*signal)(const IGame*, qlonglong, qlonglong, qlonglong), const QString& name) {
        connect(m_patching, signal, this, [this, name](const IGame*, qlonglong current, qlonglong total, qlonglong) {
            m_journal << QStringLiteral("%1(%2/%3)").arg(name).arg(current).arg(total);
        });
    };
    simple(&P::repairStarted, "repairStarted");
    simple(&P::repairPaused, "repairPaused");
    simple(&P::repairCompleted, "repairCompleted");
    failure(&P::repairFailed, "repairFailed");
    progress(&P::repairProgressChanged, "repairProgress");
    simple(&P::verificationCompleted, "verificationCompleted");
    failure(&P::verificationFailed, "verificationFailed");
    progress(&P::verificationProgressChanged, "verificationProgress");
    simple(&P::updateStarted, "updateStarted");
    simple(&P::updatePaused, "updatePaused");
    simple(&P::updateCompleted, "updateCompleted");
    progress(&P::updateProgressChanged, "updateProgress");
    simple(&P::downloadStarted, "downloadStarted");
    simple(&P::downloadPaused, "downloadPaused");
    simple(&P::downloadCompleted, "downloadCompleted");
    failure(&P::downloadFailed, "downloadFailed");
    simple(&P::downloadAborted, "downloadAborted");
    progress(&P::downloadProgressChanged, "downloadProgress");
    simple(&P::installationStarted, "installationStarted");
    simple(&P::installationCompleted, "installationCompleted");
    failure(&P::installationFailed, "installationFailed");
    progress(&P::installationProgressChanged, "installationProgress");
    simple(&P::uninstallationStarted, "uninstallationStarted");
    simple(&P::uninstallationCompleted, "uninstallationCompleted");
    failure(&P::uninstallationFailed, "uninstallationFailed");
    simple(&P::branchSwitchStarted, "branchSwitchStarted");
    simple(&P::branchSwitchCompleted, "branchSwitchCompleted");
    failure(&P::branchSwitchFailed, "branchSwitchFailed");
    progress(&P::branchSwitchProgressChanged, "branchSwitchProgress");
    // These come from the game, not the module. Sharing the journal shows whether the job ended
    // before or after listeners were told.
    connect(m_game.get(), &IProcessable::processingFinished, this, [this] { m_journal << "processingFinished"; });
    connect(m_game.get(), &IProcessable::processingFailed, this, [this] { m_journal << "processingFailed"; });
}

// Each row emits one signal of a manager in its place, so the module's handling is tested without
// real patching work.
void tst_PatchingModule::reportsOfTheManagers_data()
{
    using namespace Modules::Patching;
    QTest::addColumn<Report>("report");
    QTest::addColumn<QStringList>("expected");

    // Not empty, so an expected {} means that the module dropped the values, and "values" that it
    // passed them on.
    const QVariantMap values { { "folder", "/games" } };
    // The managers are looked up when the report runs, not here: init makes a new module for each
    // row, so an address taken now would be stale.
    const auto repair = [](PatchingModule* module) { return module->findChild<IRepairManager*>(); };
    const auto update = [](PatchingModule* module) { return module->findChild<UpdateManager*>(); };
    const auto download = [](PatchingModule* module) { return module->findChild<DownloadManager*>(); };
    // findChild searches the whole tree by default; the restriction picks the module's own install
    // manager and not one that sits below another child.
    const auto install = [](PatchingModule* module) {
        return module->findChild<IInstallManager*>(QString(), Qt::FindDirectChildrenOnly);
    };
    const auto uninstall = [](PatchingModule* module) { return module->findChild<UninstallationManager*>(); };
    const auto branchSwitch = [](PatchingModule* module) { return module->findChild<BranchSwitchManager*>(); };

    // The lambdas capture by copy, because they run after this function has returned.
    QTest::newRow("repair started") << Report([=](PatchingModule* m, const IGame* g) {
        emit repair(m)->repairStarted(g);
    }) << QStringList { "repairStarted" };
    QTest::newRow("repair progress") << Report([=](PatchingModule* m, const IGame* g) {
        emit repair(m)->repairProgressChanged(g, 5, 10, 1);
    }) << QStringList { "repairProgress(5/10)" };
    // Listeners hear of the result before the game's job ends; the rows for updates,
    // installations, uninstallations and branch switches expect the same order.
    QTest::newRow("repair completed ends the job")
        << Report([=](PatchingModule* m, const IGame* g) { emit repair(m)->repairCompleted(g); })
        << QStringList { "repairCompleted", "processingFinished" };
    QTest::newRow("repair failed drops the values and fails the job") << Report([=](PatchingModule* m, const IGame* g) {
        emit repair(m)->repairFailed(g, FailureReason::PatchEntryFailed, values);
    }) << QStringList { "repairFailed(PatchEntryFailed, {})", "processingFailed" };
    // Unlike a failed repair, this keeps the values and leaves the job open: no processingFailed
    // follows.
    QTest::newRow("verification failed keeps the values") << Report([=](PatchingModule* m, const IGame* g) {
        emit repair(m)->verificationFailed(g, FailureReason::ManifestFetchingFailed, values);
    }) << QStringList { "verificationFailed(ManifestFetchingFailed, values)" };
    // A completed verification does not end the job either.
    QTest::newRow("verification completed")
        << Report([=](PatchingModule* m, const IGame* g) { emit repair(m)->verificationCompleted(g); })
        << QStringList { "verificationCompleted" };
    QTest::newRow("update started") << Report([=](PatchingModule* m, const IGame* g) {
        emit update(m)->updateStarted(g);
    }) << QStringList { "updateStarted" };
    QTest::newRow("update paused") << Report([=](PatchingModule* m, const IGame* g) {
        emit update(m)->updatePaused(g);
    }) << QStringList { "updatePaused" };
    QTest::newRow("update completed ends the job")
        << Report([=](PatchingModule* m, const IGame* g) { emit update(m)->updateCompleted(g); })
        << QStringList { "updateCompleted", "processingFinished" };
    QTest::newRow("update failed drops the values and fails the job") << Report([=](PatchingModule* m, const IGame* g) {
        emit update(m)->updateFailed(g, FailureReason::NotEnoughSpace, values);
    }) << QStringList { "updateFailed(NotEnoughSpace, {})", "processingFailed" };
    QTest::newRow("download started") << Report([=](PatchingModule* m, const IGame* g) {
        emit download(m)->downloadStarted(g);
    }) << QStringList { "downloadStarted" };
    // The module passes the failure on but does not fail the job itself, so processingFailed is
    // absent from the expected entries.
    QTest::newRow("download failed keeps the values; the manager told the job") << Report(
        [=](PatchingModule* m, const IGame* g) {
            emit download(m)->downloadFailed(g, FailureReason::FolderNotEmpty, values);
        }) << QStringList { "downloadFailed(FolderNotEmpty, values)" };
    QTest::newRow("download aborted") << Report([=](PatchingModule* m, const IGame* g) {
        emit download(m)->downloadAborted(g);
    }) << QStringList { "downloadAborted" };
    // The flag tells that no repair is needed. The job is not ended here, as the download alone
    // does not complete the installation.
    QTest::newRow("download completed") << Report([=](PatchingModule* m, const IGame* g) {
        emit download(m)->downloadCompleted(g, false);
    }) << QStringList { "downloadCompleted" };
    // The repair starts before listeners hear of the download; here it is refused, as the game runs.
    QTest::newRow("download completed that needs a repair")
        << Report([=](PatchingModule* m, const IGame* g) { emit download(m)->downloadCompleted(g, true); })
        << QStringList { "repairStarted", "repairFailed(GameIsRunning, {})", "processingFailed", "downloadCompleted" };
    QTest::newRow("installation progress")
        << Report([=](PatchingModule* m, const IGame* g) { emit install(m)->installationProgressChanged(g, 1, 2, 0); })
        << QStringList { "installationProgress(1/2)" };
    // This is where the job of an installation ends, not at the completed download.
    QTest::newRow("installation completed ends the job")
        << Report([=](PatchingModule* m, const IGame* g) { emit install(m)->installationCompleted(g); })
        << QStringList { "installationCompleted", "processingFinished" };
    // A prerequisite that could not be installed leaves the game not installed.
    QTest::newRow("installation failed fails the job") << Report([=](PatchingModule* m, const IGame* g) {
        emit install(m)->installationFailed(g, FailureReason::Unknown, QVariantMap());
    }) << QStringList { "installationFailed(Unknown, {})", "processingFailed" };
    QTest::newRow("uninstallation started")
        << Report([=](PatchingModule* m, const IGame* g) { emit uninstall(m)->uninstallationStarted(g); })
        << QStringList { "uninstallationStarted" };
    QTest::newRow("uninstallation completed ends the job")
        << Report([=](PatchingModule* m, const IGame* g) { emit uninstall(m)->uninstallationCompleted(g); })
        << QStringList { "uninstallationCompleted", "processingFinished" };
    QTest::newRow("uninstallation failed drops the values and fails the job") << Report(
        [=](PatchingModule* m, const IGame* g) {
            emit uninstall(m)->uninstallationFailed(g, FailureReason::FolderIsForbidden, values);
        }) << QStringList { "uninstallationFailed(FolderIsForbidden, {})", "processingFailed" };
    QTest::newRow("branch switch started")
        << Report([=](PatchingModule* m, const IGame* g) { emit branchSwitch(m)->branchSwitchStarted(g); })
        << QStringList { "branchSwitchStarted" };
    QTest::newRow("branch switch progress") << Report([=](PatchingModule* m, const IGame* g) {
        emit branchSwitch(m)->branchSwitchProgressChanged(g, 3, 4, 0);
    }) << QStringList { "branchSwitchProgress(3/4)" };
    QTest::newRow("branch switch completed ends the job")
        << Report([=](PatchingModule* m, const IGame* g) { emit branchSwitch(m)->branchSwitchCompleted(g); })
        << QStringList { "branchSwitchCompleted", "processingFinished" };
    QTest::newRow("branch switch failed drops the values and fails the job") << Report(
        [=](PatchingModule* m, const IGame* g) {
            emit branchSwitch(m)->branchSwitchFailed(g, FailureReason::InvalidBranch, values);
        }) << QStringList { "branchSwitchFailed(InvalidBranch, {})", "processingFailed" };
}

// What the module makes of each report of its managers: the interface's signal, and the end of the game's job
// where the report ends the work.
void tst_PatchingModule::reportsOfTheManagers()
{
    QFETCH(Report, report);
    QFETCH(QStringList, expected);

    // Needed for the row in which a download calls for a repair: the repair asks whether the game
    // runs and has to get an answer.
    auto* runningGames = new TestRunningGameModule(ModuleRegistry::instance().data());
    // Deletes the module when the test is left, even by a failed comparison, and so before
    // cleanup.
    const std::unique_ptr<TestRunningGameModule> removeRunningGames(runningGames);
    runningGames->running = true;
    m_journal.clear();
    // The signals are handled during the call, so the journal is complete as soon as it returns.
    report(m_patching, m_game.get());
    QCOMPARE(m_journal, expected);
}

// The game counts as running in each of these rows, so no operation gets as far as touching files.
void tst_PatchingModule::startsForARunningGame_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QStringList>("expected");

    // Both kinds of repair announce themselves before they are refused, so listeners see a start
    // and its failure. An update is refused without a start.
    const QStringList repairRefused { "repairStarted", "repairFailed(GameIsRunning, {})", "processingFailed" };
    QTest::newRow("update") << Operation(&PatchingModule::startUpdate)
                            << QStringList { "updateFailed(GameIsRunning, {})", "processingFailed" };
    QTest::newRow("full repair") << Operation(&PatchingModule::startFullRepair) << repairRefused;
    QTest::newRow("quick repair") << Operation(&PatchingModule::startQuickRepair) << repairRefused;
    // Announces its start first, like the repairs.
    QTest::newRow("uninstallation") << Operation(&PatchingModule::startUninstallation)
                                    << QStringList { "uninstallationStarted",
                                           "uninstallationFailed(GameIsRunning, {})",
                                           "processingFailed" };
}

// A game that runs is refused once: the refusal ends the job, and no exception reports it a second time.
void tst_PatchingModule::startsForARunningGame()
{
    QFETCH(Operation, operation);
    QFETCH(QStringList, expected);

    auto* runningGames = new TestRunningGameModule(ModuleRegistry::instance().data());
    const std::unique_ptr<TestRunningGameModule> removeRunningGames(runningGames);
    runningGames->running = true;
    // Set up before the operation so that an exception reported during the call would be counted.
    QSignalSpy reported(m_patching, &ThrowingObject::exception);
    m_journal.clear();
    operation(m_patching, m_game.get());
    QCOMPARE(m_journal, expected);
    // The reverse of startsThatCannotBeTakenUpAreReported: there the exception is the only report,
    // here the journal holds the only one.
    QCOMPARE(reported.size(), 0);
    // The refusal comes before any patch entries are taken up, so no executor may be left behind.
    QCOMPARE(m_patching->findChildren<Modules::Patching::PatchEntryExecutor*>().size(), 0);
}

// A quick repair paused while it verifies goes on with its Verifier: a second one would check the same files beside
// it and start a repair of its own.
void tst_PatchingModule::pausedVerificationIsResumed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The state and the folder go straight into the settings kept in memory, which stand for the
    // records of an installed game.
    m_settings->values.insert({ gameId, QStringLiteral("GameState") }, 1);
    m_settings->locations.insert(gameId, folder.path());
    // The repair has to ask whether the game runs before it begins. Running is not set here, so
    // that it is let through.
    auto* runningGames = new TestRunningGameModule(ModuleRegistry::instance().data());
    const std::unique_ptr<TestRunningGameModule> removeRunningGames(runningGames);
    // The manifest of the installed build does not come while the test runs.
    const QStringList manifest { internalName, branch, QString::number(installedBuild) };
    // A hanging request holds the Verifier in the middle of its work, which gives the test time to
    // pause and resume it.
    m_server.setFailure(Resource::InstallationManifest, manifest, Failure::Hang);

    m_journal.clear();
    m_patching->startQuickRepair(m_game.get());
    // The request having arrived shows that the Verifier is at work; an earlier pause would test
    // another case.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(Resource::InstallationManifest, manifest).size(), 1, answerTimeoutMs);
    m_patching->pauseRepair(m_game.get());
    m_patching->startQuickRepair(m_game.get());
    // The second start continues the paused repair and is therefore not announced as a new one.
    QCOMPARE(m_journal, (QStringList { "repairStarted", "repairPaused" }));
    QCOMPARE(m_patching->findChildren<Modules::Patching::Verifier*>().size(), 1);
    // A single Verifier could also mean that the second start did nothing, so it must have left
    // its paused state.
    QVERIFY(m_patching->findChild<Modules::Patching::Verifier*>()->state() != ActionExecutor::Paused);
    // Resuming goes on with the request already under way and does not send the manifest request
    // again.
    QCOMPARE(m_server.requests(Resource::InstallationManifest, manifest).size(), 1);
    // Ends the hanging request, so that nothing is still waiting for it during cleanup.
    m_server.http().closeConnections();
}

void tst_PatchingModule::runningDownloadHoldsTheLogoutBack()
{
    using Modules::Utils::LogoutChecker;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Points the download at a temporary folder that is removed when the test ends.
    m_game->setInstallationDirectory(QDir(folder.path()));
    // The file's first bytes come, then nothing more while the test looks.
    const QByteArray content(100000, 'z');
    TestHttpServer::Response slow = TestHttpServer::Response::file(content);
    // Only 1000 of the 100000 bytes are sent, so the download can neither finish nor fail while
    // the checks run.
    slow.stopAfter = 1000;
    m_server.http().setResponse("/patch/zq.exe", slow);
    // The manifest entry is built from the same content that the server sends, so its description
    // fits the file.
    m_server.setContent(Resource::LatestInstallationManifest,
        { internalName, branch },
        ManifestJson::manifest(installedBuild, QJsonArray { ManifestJson::fileEntry("zq.exe", content, "zq.exe") }));

    // Shows that nothing else holds the logout back, so the change further down is due to the
    // download.
    QCOMPARE(LogoutChecker::canLogout(), LogoutChecker::Success);
    m_patching->startDownload(m_game.get());
    // Waits until the file itself is requested, when the download is past its manifest and really
    // running.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.http().requestCount("/patch/zq.exe") > 0, answerTimeoutMs);
    QVERIFY(m_patching->isPatching());
    // Logging out would pause the download without a word; quitting leaves it to the next start.
    QCOMPARE(LogoutChecker::canLogout(), LogoutChecker::Installing);
    QCOMPARE(LogoutChecker::canQuit(), LogoutChecker::Success);

    m_patching->pauseDownload(m_game.get());
    // Pausing does not take effect at once, so the state is polled; the checks below hold only
    // after it has changed.
    QTRY_VERIFY(m_patching->isDownloadPaused(m_game.get()));
    QVERIFY(!m_patching->isPatching());
    QCOMPARE(LogoutChecker::canLogout(), LogoutChecker::Success);
    // Gives the paused download up before the folder and the module go away.
    m_patching->abortDownload(m_game.get());
    // Releases the response that stopped after its first bytes.
    m_server.http().closeConnections();
}

// Runs without a display but with an event loop, which the network answers and the timed checks
// depend on.
QTEST_GUILESS_MAIN(tst_PatchingModule)
#include "tst_PatchingModule.moc"
