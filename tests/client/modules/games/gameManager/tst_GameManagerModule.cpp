#include "client/modules/games/gameManager/GameManagerModule.h"

#include "GameManagerFixture.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using QtPromise::Promise;

namespace {

const QString firstGameId = QStringLiteral("7d3e1f2a-9b8c-4d5e-8f6a-1b2c3d4e5f60");
const QString secondGameId = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

}

// The game manager with the real factory and platform module against a loopback platform server: the state it
// detects for each new game, the first login's work and the periodic update check, and what it does with an
// update that a game found.
class tst_GameManagerModule : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void detectsState_data();
    void detectsState();
    void firstLoginWorkRunsOnce();
    void updateCheckStartsAtFirstLogin_data();
    void updateCheckStartsAtFirstLogin();
    void eachTickChecksEachGameOnce();
    void availableUpdate_data();
    void availableUpdate();
    void runningGameEnds();
    void failedStart_data();
    void failedStart();

private:
    Game* createGame(const QString& platformGameId);
    // Gives the first QTimer found below the manager, or null if there is none, so a second timer
    // in the manager could change which one the tests get.
    QTimer* updateCheckTimer() const { return m_fixture->manager->findChild<QTimer*>(); }
    int updateChecks(const IGame* game) const;

    std::unique_ptr<GameManagerFixture> m_fixture;
};

void tst_GameManagerModule::init()
{
    m_fixture = std::make_unique<GameManagerFixture>();
    QVERIFY(m_fixture->ok);
}

void tst_GameManagerModule::cleanup()
{
    m_fixture.reset();
}

// Asks for the game without a region and runs the event loop until the promise has settled. It
// returns null if that takes longer than the five seconds qWaitFor() allows, so callers check the
// result before they use it.
Game* tst_GameManagerModule::createGame(const QString& platformGameId)
{
    const auto outcome = watch(m_fixture->manager->getOrCreateGame(platformGameId, QString()));
    if (!QTest::qWaitFor([&outcome] { return outcome->settled; }))
        return nullptr;
    return outcome->resolvedAs<Game*>();
}

// Counts the update checks for one game. "calls" and "games" of the patching module run in
// parallel, so entry i of one belongs to entry i of the other. With calls "checkForUpdate",
// "checkForUpdate" and games A, B, the count for A is 1, because the comparison adds 1 or 0 for
// each entry.
int tst_GameManagerModule::updateChecks(const IGame* game) const
{
    int count = 0;
    for (int i = 0; i < m_fixture->patching->calls.size(); ++i)
        count += m_fixture->patching->calls.at(i) == QStringLiteral("checkForUpdate")
            && m_fixture->patching->games.at(i) == game;
    return count;
}

void tst_GameManagerModule::detectsState_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("gameState");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("state");

    QTest::newRow("running and installed") << true << int(GameStateSetting::Installed) << true << "RUNNING";
    // A running game is RUNNING whatever else is known about it, even if it is disabled and no
    // installation is stored.
    QTest::newRow("running, disabled, not installed") << true << 0 << false << "RUNNING";
    QTest::newRow("installed and enabled") << false << int(GameStateSetting::Installed) << true << "UP_TO_DATE";
    // The value 0x2 alone also counts as installed, and an installed game is up to date even when
    // its configuration disables it.
    QTest::newRow("installed by the other bit, disabled") << false << 0x2 << false << "UP_TO_DATE";
    // A pending installation is no installation yet, so the state is the same as with nothing
    // stored.
    QTest::newRow("installation pending, enabled")
        << false << int(GameStateSetting::InstallationPending) << true << "ENABLED";
    QTest::newRow("nothing stored, enabled") << false << 0 << true << "ENABLED";
    QTest::newRow("nothing stored, disabled") << false << 0 << false << "DISABLED";
}

void tst_GameManagerModule::detectsState()
{
    QFETCH(bool, running);
    QFETCH(int, gameState);
    QFETCH(bool, enabled);
    QFETCH(QString, state);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId, false, GameManagerFixture::configuration(enabled));
    if (running)
        f.runningGames->running.insert(firstGameId);
    // Zero is not written, so the rows with 0 test a missing setting and not a stored zero.
    if (gameState)
        f.settings->values.insert({ firstGameId, GameStateSetting::key }, gameState);
    QList<const IGame*> creating;
    // Connected before the creation; the list at the end has to hold the game exactly once.
    connect(f.manager, &IGameManagerModule::gameCreating, this, [&creating](const IGame* game) { creating << game; });

    Game* game = createGame(firstGameId);
    QVERIFY(game);
    QTRY_COMPARE(game->stateIdString(), state);
    QCOMPARE(creating, QList<const IGame*>({ game }));
}

void tst_GameManagerModule::firstLoginWorkRunsOnce()
{
    GameManagerFixture& f = *m_fixture;
    // An empty set leaves the login no games to prepare, so the test sees just the reading and the
    // start of the check.
    f.installation->installedGames = QVariant::fromValue(QSet<const IGame*>());

    f.userSession->setLoggedIn(true);
    QTRY_VERIFY(f.manager->isUpdateCheckRunning());
    QCOMPARE(f.installation->installedGamesRead, 1);

    f.userSession->setLoggedIn(false);
    // Logging out does not stop the check, which belongs to the run of the manager and not to the
    // session.
    QVERIFY(f.manager->isUpdateCheckRunning());
    f.userSession->setLoggedIn(true);
    // Gives the event loop a turn, so that a second reading, if the login had queued one, would be
    // counted below.
    QTest::qWait(0);
    QCOMPARE(f.installation->installedGamesRead, 1);
    QVERIFY(f.manager->isUpdateCheckRunning());
}

void tst_GameManagerModule::updateCheckStartsAtFirstLogin_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("no game stored") << "none";
    QTest::newRow("no stored game installed") << "empty";
    QTest::newRow("another game installed") << "other";
    QTest::newRow("reading failed") << "failure";
}

void tst_GameManagerModule::updateCheckStartsAtFirstLogin()
{
    QFETCH(QString, stored);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    f.publishGame(secondGameId);
    // Stored before the games are made, because the state is detected at creation; both are to
    // come out as installed.
    f.settings->values.insert({ firstGameId, GameStateSetting::key }, int(GameStateSetting::Installed));
    f.settings->values.insert({ secondGameId, GameStateSetting::key }, int(GameStateSetting::Installed));
    // Made before the login, as the page or a URI command makes a game; not among the installed games read.
    Game* earlier = createGame(firstGameId);
    QVERIFY(earlier);
    QTRY_COMPARE(earlier->stateIdString(), QStringLiteral("UP_TO_DATE"));
    Game* other = nullptr;
    if (stored == "other") {
        other = createGame(secondGameId);
        QVERIFY(other);
        QTRY_COMPARE(other->stateIdString(), QStringLiteral("UP_TO_DATE"));
        f.installation->installedGames = QVariant::fromValue(QSet<const IGame*>({ other }));
    } else if (stored == "empty") {
        f.installation->installedGames = QVariant::fromValue(QSet<const IGame*>());
    }
    // In the "none" row the set keeps the value that the fixture gave it. In the "failure" row the
    // reading is rejected, and the check has to start all the same.
    f.installation->readingsRejected = stored == "failure";
    // Taken as a baseline, so that checks made before the login do not count.
    const int checksBefore = updateChecks(earlier);

    f.userSession->setLoggedIn(true);
    QTRY_VERIFY(f.manager->isUpdateCheckRunning());
    QVERIFY(f.manager->games().contains(earlier));
    // The earlier game is checked once in all four rows, although the installed games read at
    // login do not include it. The check goes by the games the manager holds.
    QTRY_COMPARE(updateChecks(earlier), checksBefore + 1);
    if (other)
        QVERIFY(f.manager->games().contains(other));
}

void tst_GameManagerModule::eachTickChecksEachGameOnce()
{
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    f.publishGame(secondGameId);
    f.settings->values.insert({ firstGameId, GameStateSetting::key }, int(GameStateSetting::Installed));
    f.settings->values.insert({ secondGameId, GameStateSetting::key }, int(GameStateSetting::Installed));
    Game* first = createGame(firstGameId);
    Game* second = createGame(secondGameId);
    QVERIFY(first && second);
    QTRY_COMPARE(first->stateIdString(), QStringLiteral("UP_TO_DATE"));
    QTRY_COMPARE(second->stateIdString(), QStringLiteral("UP_TO_DATE"));
    f.installation->installedGames = QVariant::fromValue(QSet<const IGame*>({ first, second }));
    f.userSession->setLoggedIn(true);
    QTRY_VERIFY(f.manager->isUpdateCheckRunning());
    QTRY_COMPARE(first->stateIdString(), QStringLiteral("UP_TO_DATE"));
    QTRY_COMPARE(second->stateIdString(), QStringLiteral("UP_TO_DATE"));
    // The baselines are taken after the login, because the login starts a check of its own that
    // must not be credited to the tick.
    const int firstBefore = updateChecks(first);
    const int secondBefore = updateChecks(second);

    QTimer* timer = updateCheckTimer();
    QVERIFY(timer);
    // Emits the timer's signal through the meta-object system, so the test need not wait for the
    // interval.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
    QTRY_COMPARE(updateChecks(first), firstBefore + 1);
    QTRY_COMPARE(updateChecks(second), secondBefore + 1);
    QTRY_COMPARE(first->stateIdString(), QStringLiteral("UP_TO_DATE"));
    // The counts are compared again once the state is back at UP_TO_DATE, as a second check caused
    // by the same tick would show by then.
    QCOMPARE(updateChecks(first), firstBefore + 1);
    QCOMPARE(updateChecks(second), secondBefore + 1);
}

void tst_GameManagerModule::availableUpdate_data()
{
    // Invalid means that no policy is stored, which the first row shows to be the same as
    // automatic.
    QTest::addColumn<QVariant>("storedPolicy");
    // Set in this run, after the game was made; invalid: none.
    QTest::addColumn<QVariant>("policy");
    QTest::addColumn<QString>("state");

    QTest::newRow("automatic") << QVariant() << QVariant() << "QUEUED_FOR_UPDATE";
    QTest::newRow("stored automatic") << QVariant(0) << QVariant() << "QUEUED_FOR_UPDATE";
    // The value 1 holds the update back for the run in which it is set. Stored by an earlier run
    // it no longer does, so the update is queued here, while the last row sets 1 in this run and
    // stays at UPDATE_AVAILABLE.
    QTest::newRow("aborted in an earlier run") << QVariant(1) << QVariant() << "QUEUED_FOR_UPDATE";
    // Unlike 1, a stored 2 still counts in a later run and keeps the update waiting.
    QTest::newRow("another stored policy") << QVariant(2) << QVariant() << "UPDATE_AVAILABLE";
    QTest::newRow("waits for the user in this run") << QVariant() << QVariant(1) << "UPDATE_AVAILABLE";
}

void tst_GameManagerModule::availableUpdate()
{
    QFETCH(QVariant, storedPolicy);
    QFETCH(QVariant, policy);
    QFETCH(QString, state);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    f.settings->values.insert({ firstGameId, GameStateSetting::key }, int(GameStateSetting::Installed));
    if (storedPolicy.isValid())
        f.settings->values.insert({ firstGameId, QStringLiteral("UpdatePolicy") }, storedPolicy);
    Game* game = createGame(firstGameId);
    QVERIFY(game);
    QTRY_COMPARE(game->stateIdString(), QStringLiteral("UP_TO_DATE"));
    if (policy.isValid())
        f.manager->setUpdatePolicy(game, GameUpdatePolicy(policy.toInt()));

    // The first login's check finds the update.
    f.patching->updateStatus = TestPatchingModule::UpdateAvailable;
    f.installation->installedGames = QVariant::fromValue(QSet<const IGame*>({ game }));
    f.userSession->setLoggedIn(true);
    QTRY_COMPARE(game->stateIdString(), state);
    // UPDATE_AVAILABLE might be just a stage on the way to QUEUED_FOR_UPDATE. One more turn of the
    // event loop and a second comparison show that the state stays.
    QTest::qWait(0);
    QCOMPARE(game->stateIdString(), state);
}

void tst_GameManagerModule::runningGameEnds()
{
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    f.runningGames->running.insert(firstGameId);
    f.settings->values.insert({ firstGameId, GameStateSetting::key }, int(GameStateSetting::Installed));
    Game* game = createGame(firstGameId);
    QVERIFY(game);
    QTRY_COMPARE(game->stateIdString(), QStringLiteral("RUNNING"));

    // Emptied before the signal is sent, so that a look at the running games agrees with what the
    // signal says.
    f.runningGames->running.clear();
    emit f.runningGames->allGameSessionsFinished(game);
    QTRY_COMPARE(game->stateIdString(), QStringLiteral("UP_TO_DATE"));
}

void tst_GameManagerModule::failedStart_data()
{
    QTest::addColumn<bool>("anotherInstanceRuns");
    QTest::newRow("no instance runs") << false;
    QTest::newRow("another instance runs") << true;
}

void tst_GameManagerModule::failedStart()
{
    QFETCH(bool, anotherInstanceRuns);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    f.settings->values.insert({ firstGameId, GameStateSetting::key }, int(GameStateSetting::Installed));
    Game* game = createGame(firstGameId);
    QVERIFY(game);
    QTRY_COMPARE(game->stateIdString(), QStringLiteral("UP_TO_DATE"));
    f.runningGames->startFails = true;
    // Added after the state was detected, so the game is still UP_TO_DATE in the state machine
    // while the running games already report an instance.
    if (anotherInstanceRuns)
        f.runningGames->running.insert(firstGameId);
    QSignalSpy reported(f.manager, &ThrowingObject::exception);
    QSignalSpy failed(game->gameStateMachine(), &GameStateMachine::gameFailed);

    GameStartParameters parameters;
    parameters.game = game;
    emit game->gameStartRequested(parameters);
    // Compared without waiting: the request is handled within the emit, up to the failure and its
    // report.
    QCOMPARE(f.runningGames->started, QList<const IGame*>({ game }));
    // A failed start puts the game into failure when nothing of it runs. With another instance
    // running there is no gameFailed signal, but the error is still reported once.
    QCOMPARE(failed.count(), anotherInstanceRuns ? 0 : 1);
    QCOMPARE(reported.count(), 1);
    // The signal carries the exception as a map, from which the text for the user is read by its
    // "message" key.
    QCOMPARE(reported.first().first().toMap().value(QStringLiteral("message")).toString(),
        QStringLiteral("The game could not be started"));
}

QTEST_MAIN(tst_GameManagerModule)
#include "tst_GameManagerModule.moc"
