/*
 * Drives the launch object with the maps a page would pass to startGame() and watches its signals
 * for the answer. The fixture supplies the user session, the games and the running-game module,
 * and is built anew for each test and each data row. Failures the object finds itself return the
 * caller's map, while reports from the running-game module arrive as a new map of game id and
 * account id. A start request without a login gets no answer at all.
 */
#include "client/modules/shell/gui/gameLaunch/GameLaunchApi.h"

#include "GuiFixture.h"
#include "shared/promise/PromiseSitter.h"
#include "tests/common/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Gui::GameLaunch::GameLaunchApi;

// "gameLaunchService" against the real game manager: every start request the page makes is answered once, and
// the running-game module's reports reach the page with the game's id string and the account's id.
class tst_GameLaunchApi : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void notLoggedIn();
    void relays();

private:
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<GameLaunchApi> m_api;
};

void tst_GameLaunchApi::init()
{
    m_fixture = std::make_unique<GuiFixture>();
    QVERIFY(m_fixture->ok);
    m_fixture->userSession->setLoggedIn(true);
    // Created last, when the fixture's modules exist and the session is logged in. cleanup() goes
    // the other way round, so the object is gone before the modules whose signals it relays.
    m_api = std::make_unique<GameLaunchApi>();
}

void tst_GameLaunchApi::cleanup()
{
    m_api.reset();
    m_fixture.reset();
}

void tst_GameLaunchApi::outcomes_data()
{
    QTest::addColumn<bool>("gameExists");
    QTest::addColumn<QVariantMap>("dto");
    // The one answer: a failure of this object with the page's own map, or one relayed from the game manager.
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("ownMap");
    // Used with and without an existing game: the option must be refused with the same reason
    // whether the game is found at once or has to be made first.
    const QVariantMap unknownOption { { "gameId", GuiFixture::gameId }, { "launchOption", "nope" } };
    QTest::newRow("unknown launch option, game at hand")
        << true << unknownOption << int(GameStart::GameCannotBeStarted) << true;
    QTest::newRow("unknown launch option, game made first")
        << false << unknownOption << int(GameStart::GameCannotBeStarted) << true;
    // The map names no game under either key, so the lookup itself fails and the launch option is
    // not what decides the reason.
    QTest::newRow("lookup rejected") << false << QVariantMap { { "launchOption", "default" } }
                                     << int(GameStart::GameNotFound) << true;
    QTest::newRow("id holds no UUID") << false << QVariantMap { { "id", "zq.eu" } } << int(GameStart::GameNotFound)
                                      << true;
    // The game manager's own check: no account, no session.
    QTest::newRow("refused by the game manager")
        << true << QVariantMap { { "id", GuiFixture::gameId }, { "launchOption", "default" } }
        << int(GameStart::GameCannotBeStarted) << false;
}

void tst_GameLaunchApi::outcomes()
{
    QFETCH(bool, gameExists);
    QFETCH(QVariantMap, dto);
    QFETCH(int, reason);
    QFETCH(bool, ownMap);
    if (gameExists)
        QVERIFY(m_fixture->createGame());
    // A spy records only what is emitted after its creation, so both exist before startGame(),
    // which may answer at once.
    QSignalSpy failed(m_api.get(), &GameLaunchApi::gameStartFailed);
    QSignalSpy started(m_api.get(), &GameLaunchApi::gameStarted);
    capture::LogCapture::Attachment log;
    m_api->startGame(dto);
    QTRY_COMPARE(failed.count(), 1);
    // Whatever was still to come has come once the game manager has nothing pending.
    QTRY_COMPARE(QtPromise::PromiseSitter::instance()->count(), 0);
    // Counted again after the pending promises are done: the wait above ends at the first failure
    // and would miss a second answer to the same request.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(started.count(), 0);
    QCOMPARE(failed.at(0).at(1).value<GameStart::RequestResult>(), GameStart::RequestResult(reason));
    // An own failure hands back the map as it came, for example just the id "zq.eu". A relayed one
    // is built from the game, so launchOption is gone and an empty gameAccount is added.
    if (ownMap)
        QCOMPARE(failed.at(0).at(0).toMap(), dto);
    else
        QCOMPARE(
            failed.at(0).at(0).toMap(), QVariantMap({ { "id", GuiFixture::gameId }, { "gameAccount", QString() } }));
    QCOMPARE(log.messages().filter("Could not start game"), QStringList());
}

void tst_GameLaunchApi::notLoggedIn()
{
    QVERIFY(m_fixture->createGame());
    m_fixture->userSession->setLoggedIn(false);
    QSignalSpy failed(m_api.get(), &GameLaunchApi::gameStartFailed);
    // The unknown option would fail with GameCannotBeStarted if it were looked at, so silence
    // shows that the login is checked first.
    m_api->startGame({ { "gameId", GuiFixture::gameId }, { "launchOption", "nope" } });
    // Read without running the event loop: no promise was started, so no later answer is pending
    // either.
    QCOMPARE(QtPromise::PromiseSitter::instance()->count(), 0);
    QCOMPARE(failed.count(), 0);
}

void tst_GameLaunchApi::relays()
{
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    QSignalSpy started(m_api.get(), &GameLaunchApi::gameStarted);
    QSignalSpy stopped(m_api.get(), &GameLaunchApi::gameStopped);
    QSignalSpy failed(m_api.get(), &GameLaunchApi::gameStartFailed);
    GameStartParameters parameters;
    parameters.game = game;
    parameters.gameAccount.id = QStringLiteral("account-7");
    // The reports are emitted straight from the module, without a start request, and must be
    // relayed during the emit, as the counts below are read without waiting.
    emit m_fixture->runningGames->gameStarted(parameters);
    // An account without an id still yields the gameAccount key, with an empty string.
    emit m_fixture->runningGames->gameStopped(game, GameAccount());
    emit m_fixture->runningGames->gameStartFailed(parameters, GameStart::GameNotSigned);
    const QVariantMap withAccount { { "id", GuiFixture::gameId }, { "gameAccount", "account-7" } };
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toMap(), withAccount);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).toMap(), QVariantMap({ { "id", GuiFixture::gameId }, { "gameAccount", QString() } }));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toMap(), withAccount);
    QCOMPARE(failed.at(0).at(1).value<GameStart::RequestResult>(), GameStart::GameNotSigned);
}

QTEST_GUILESS_MAIN(tst_GameLaunchApi)
#include "tst_GameLaunchApi.moc"
