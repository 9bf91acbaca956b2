#include "client/modules/patching/PatchingModule.h"

#include "../runningGame/TestMonitoringModule.h"
#include "../userSession/TestUserSessionModule.h"
#include "client/modules/fileSystem/FileSystemModule.h"
#include "client/modules/gameManager/Game.h"
#include "client/modules/gameManager/GameStateMachine.h"
#include "client/modules/platform/PlatformModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestPlatformServer.h"

#include <QtTest>

#include <memory>

using Modules::Patching::IPatchingModule;
using Modules::Patching::PatchingModule;
using PromiseOutcome::watch;
using Failure = TestPlatformServer::Failure;
using Resource = TestPlatformServer::Resource;

namespace {

const QString gameId = QStringLiteral("0d8b5c3e-6f1a-4b7e-9c2d-3e4f5a6b7c8d");
const QString internalName = QStringLiteral("zq-patching-game");
const QString branch = QStringLiteral("default");
constexpr int installedBuild = 120;

// How the platform answers the request for the latest build: a build id, or a failure.
struct Answer
{
    int latestBuild = 0;
    std::optional<Failure> failure;
};

}

Q_DECLARE_METATYPE(Answer)

// The patching module against the platform's patching service on a loopback server, with the real platform,
// network, settings and file-system modules; the login and telemetry are small stand-ins. The game's state
// machine is not started, so its signals show what the module tells it.
class tst_PatchingModule : public QObject
{
    Q_OBJECT

private slots:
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

private:
    void answer(const Answer& answer);
    int buildRequests() const;
    // Records the machine's and the module's reports about the game, in order.
    void follow(Game* game);

    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_platformModules;
    PlatformModule* m_platform = nullptr;
    TestUserSessionModule* m_userSession = nullptr;
    TestMonitoringModule* m_monitoring = nullptr;
    Modules::FileSystem::FileSystemModule* m_fileSystem = nullptr;
    PatchingModule* m_patching = nullptr;
    std::unique_ptr<Game> m_game;
    QStringList m_journal;
};

void tst_PatchingModule::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
}

void tst_PatchingModule::init()
{
    m_platformModules = std::make_unique<TestPlatformModules>(m_server.origin());
    QObject* registry = ModuleRegistry::instance().data();
    m_platform = new PlatformModule(registry);
    m_userSession = new TestUserSessionModule(registry);
    m_userSession->setLoggedIn(true);
    m_monitoring = new TestMonitoringModule(registry);
    m_fileSystem = new Modules::FileSystem::FileSystemModule(registry);
    m_patching = new PatchingModule(registry);
    m_game = std::make_unique<Game>();
    m_game->setPlatformGameId(gameId);
    m_game->setRegion(QStringLiteral("eu"));
    m_game->setProductConfiguration({ { QStringLiteral("game_internal_name"), internalName } });
    m_game->setBranch(branch);
    m_game->setInstalledBuildId(installedBuild);
    m_journal.clear();
    follow(m_game.get());
    m_server.http().clearRequests();
}

void tst_PatchingModule::cleanup()
{
    m_game.reset();
    delete m_patching;
    delete m_fileSystem;
    delete m_monitoring;
    delete m_userSession;
    delete m_platform;
    m_platformModules.reset();
}

void tst_PatchingModule::answer(const Answer& answer)
{
    if (answer.failure)
        m_server.setFailure(Resource::LatestBuildId, { internalName, branch }, *answer.failure);
    else
        m_server.setLatestBuildId(internalName, branch, answer.latestBuild);
}

int tst_PatchingModule::buildRequests() const
{
    return m_server.requests(Resource::LatestBuildId, { internalName, branch }).size();
}

void tst_PatchingModule::follow(Game* game)
{
    GameStateMachine* machine = game->gameStateMachine();
    const auto record = [this, machine](void (GameStateMachine::*signal)(), const QString& name) {
        connect(machine, signal, this, [this, name] { m_journal << name; });
    };
    record(&GameStateMachine::detectedAsUpToDate, QStringLiteral("detectedAsUpToDate"));
    record(&GameStateMachine::detectedAsOutOfDate, QStringLiteral("detectedAsOutOfDate"));
    record(&GameStateMachine::detectedAsBranchMissing, QStringLiteral("detectedAsBranchMissing"));
    record(&GameStateMachine::checkingForUpdate, QStringLiteral("checkingForUpdate"));
    connect(machine, &GameStateMachine::branchSwitched, this, [this, game] {
        m_journal << QStringLiteral("branchSwitched(%1)").arg(game->branchToSwitchTo());
    });
    connect(m_patching,
        &IPatchingModule::updateFailed,
        this,
        [this](const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues) {
            m_journal << QStringLiteral("updateFailed(%1, %2)")
                             .arg(FailureReason::toString(reason), messageValues.isEmpty() ? "{}" : "values");
            QCOMPARE(game, m_game.get());
        });
    connect(game, &IGame::installedBuildIdChanged, this, [this](const IGame*, int buildId) {
        m_journal << QStringLiteral("installedBuildId(%1)").arg(buildId);
    });
}

void tst_PatchingModule::updateStatus_data()
{
    QTest::addColumn<int>("installed");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<IPatchingModule::UpdateStatus>("expected");
    QTest::addColumn<bool>("asked");

    QTest::newRow("nothing installed: not asked") << 0 << Answer { 130, {} } << IPatchingModule::Unknown << false;
    QTest::newRow("latest installed") << installedBuild << Answer { installedBuild, {} } << IPatchingModule::UpToDate
                                      << true;
    QTest::newRow("newer build") << installedBuild << Answer { 130, {} } << IPatchingModule::UpdateAvailable << true;
    QTest::newRow("older build counts as another")
        << installedBuild << Answer { 110, {} } << IPatchingModule::UpdateAvailable << true;
    QTest::newRow("branch missing") << installedBuild << Answer { 0, Failure::MissingBranch }
                                    << IPatchingModule::BranchMissing << true;
    // An expired login says nothing about the branch; the game stays startable.
    QTest::newRow("login expired") << installedBuild << Answer { 0, Failure::Unauthorized } << IPatchingModule::UpToDate
                                   << true;
    QTest::newRow("server error") << installedBuild << Answer { 0, Failure::ServerError } << IPatchingModule::UpToDate
                                  << true;
    QTest::newRow("no such game") << installedBuild << Answer { 0, Failure::NotFound } << IPatchingModule::UpToDate
                                  << true;
    QTest::newRow("connection lost") << installedBuild << Answer { 0, Failure::Close } << IPatchingModule::UpToDate
                                     << true;
}

void tst_PatchingModule::updateStatus()
{
    QFETCH(int, installed);
    QFETCH(Answer, answer);
    QFETCH(IPatchingModule::UpdateStatus, expected);
    QFETCH(bool, asked);

    m_game->setInstalledBuildId(installed);
    this->answer(answer);
    const auto status = watch(m_patching->fetchUpdateStatus(m_game.get()));
    QTRY_VERIFY(status->settled);
    QVERIFY(status->resolved);
    QCOMPARE(status->value.userType(), qMetaTypeId<IPatchingModule::UpdateStatus>());
    QCOMPARE(status->value.value<IPatchingModule::UpdateStatus>(), expected);
    QCOMPARE(buildRequests() > 0, asked);
}

void tst_PatchingModule::checkForUpdate_data()
{
    QTest::addColumn<int>("installed");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("latest installed") << installedBuild << Answer { installedBuild, {} }
                                      << QStringList { "detectedAsUpToDate" };
    QTest::newRow("newer build") << installedBuild << Answer { 130, {} } << QStringList { "detectedAsOutOfDate" };
    QTest::newRow("nothing installed") << 0 << Answer { 130, {} } << QStringList { "detectedAsOutOfDate" };
    QTest::newRow("branch missing") << installedBuild << Answer { 0, Failure::MissingBranch }
                                    << QStringList { "updateFailed(InvalidBranch, {})", "detectedAsBranchMissing" };
    // Neither a reset of the branch nor a new download: the game stays as it is and may be started.
    QTest::newRow("login expired") << installedBuild << Answer { 0, Failure::Unauthorized }
                                   << QStringList { "detectedAsUpToDate" };
    QTest::newRow("server error") << installedBuild << Answer { 0, Failure::ServerError }
                                  << QStringList { "detectedAsUpToDate" };
}

void tst_PatchingModule::checkForUpdate()
{
    QFETCH(int, installed);
    QFETCH(Answer, answer);
    QFETCH(QStringList, expected);

    // A failed check comes back only much later.
    m_patching->setUpdateCheckRetryInterval(3600000);
    m_game->setInstalledBuildId(installed);
    m_journal.clear();
    this->answer(answer);
    m_patching->checkForUpdate(m_game.get());
    QTRY_COMPARE(m_journal, expected);
    QCOMPARE(m_game->buildId(), installed);
    QCOMPARE(m_game->branch(), branch);
}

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

    m_patching->setUpdateCheckRetryInterval(10);
    // As the machine does on entering its checking state.
    connect(m_game->gameStateMachine(), &GameStateMachine::checkingForUpdate, this, [this] {
        answer(Answer { 130, {} });
        m_patching->checkForUpdate(m_game.get());
    });
    answer(failure);
    m_journal.clear();
    m_patching->checkForUpdate(m_game.get());
    QTRY_COMPARE(m_journal, (QStringList { "detectedAsUpToDate", "checkingForUpdate", "detectedAsOutOfDate" }));
}

void tst_PatchingModule::checkWaitsForLogin_data()
{
    QTest::addColumn<QList<bool>>("loginChanges");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("login") << QList<bool> { true } << QStringList { "detectedAsOutOfDate" };
    QTest::newRow("logout first drops the status") << QList<bool> { false, true } << QStringList();
}

void tst_PatchingModule::checkWaitsForLogin()
{
    QFETCH(QList<bool>, loginChanges);
    QFETCH(QStringList, expected);

    m_userSession->setLoggedIn(false);
    answer(Answer { 130, {} });
    m_journal.clear();
    m_patching->checkForUpdate(m_game.get());
    QTRY_COMPARE(buildRequests(), 1);
    // The answer is in before anybody logs in; it waits.
    const auto settled = watch(m_patching->fetchUpdateStatus(m_game.get()));
    QTRY_VERIFY(settled->settled);
    QCOMPARE(m_journal, QStringList());

    for (const bool loggedIn : loginChanges)
        emit m_userSession->loginStatusChanged(loggedIn);
    QCOMPARE(m_journal, expected);
    // Applied at most once.
    emit m_userSession->loginStatusChanged(true);
    QCOMPARE(m_journal, expected);
}

void tst_PatchingModule::checkForDestroyedGameIsDropped()
{
    m_userSession->setLoggedIn(false);
    answer(Answer { 130, {} });
    m_patching->checkForUpdate(m_game.get());
    QTRY_COMPARE(buildRequests(), 1);
    const auto settled = watch(m_patching->fetchUpdateStatus(m_game.get()));
    QTRY_VERIFY(settled->settled);
    m_game.reset();
    m_userSession->setLoggedIn(true);
    QCOMPARE(m_journal, QStringList());
}

void tst_PatchingModule::resetBranchInformation()
{
    m_game->setBranch(QStringLiteral("beta"));
    m_journal.clear();
    m_patching->resetBranchInformation(m_game.get());
    QCOMPARE(m_journal, (QStringList { "installedBuildId(0)", "branchSwitched(default)" }));
    QCOMPARE(m_game->branchToSwitchTo(), QStringLiteral("default"));
}

void tst_PatchingModule::startsThatCannotBeTakenUpAreReported_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("logged");

    QTest::newRow("update") << "startUpdate"
                            << "ERROR Could not update game";
    QTest::newRow("full repair") << "startFullRepair"
                                 << "ERROR Could not repair game";
}

// The state machine fails the game's job when a start reports an exception; a start that only logged its failure
// would leave the job waiting for work that never runs.
void tst_PatchingModule::startsThatCannotBeTakenUpAreReported()
{
    QFETCH(QString, operation);
    QFETCH(QString, logged);

    LogCapture::Attachment capture;
    QSignalSpy reported(m_patching, &ThrowingObject::exception);
    if (operation == QLatin1String("startUpdate"))
        m_patching->startUpdate(m_game.get());
    else
        m_patching->startFullRepair(m_game.get());
    QCOMPARE(reported.size(), 1);
    QVERIFY(m_patching->lastException());
    const QStringList lines = capture.linesWithLevel();
    QVERIFY2(
        std::any_of(lines.cbegin(), lines.cend(), [&logged](const QString& line) { return line.startsWith(logged); }),
        qPrintable(lines.join('\n')));
}

QTEST_GUILESS_MAIN(tst_PatchingModule)
#include "tst_PatchingModule.moc"
