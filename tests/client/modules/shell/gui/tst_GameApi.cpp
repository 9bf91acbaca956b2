/*
 * Emits the signals of the fixture's modules and checks which gameInformationChanged messages
 * GameApi makes of them. A full list has to be sent first; after it, a report becomes a message
 * with the game's id and the keys that changed, and a repeated value sends nothing. Such reports
 * are handled within the emit, so their counts are read at once, while the full list and changes
 * on a Game object are waited for. Most tests call sendFullList(), which leaves the spy empty, and
 * then count from zero.
 */
#include "client/modules/shell/gui/game/GameApi.h"

#include "GuiFixture.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "tests/common/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Gui::Game::GameApi;
using GameSignal = void (Modules::Patching::IPatchingModule::*)(const IGame*);
// Lets a pointer to a signal be a column of a test table and be read back with QFETCH.
Q_DECLARE_METATYPE(GameSignal)

namespace {
QVariantMap progress(qint64 current, qint64 total, qint64 speed)
{
    return { { "current", current }, { "total", total }, { "speed", speed } };
}
}

// "gameService" on real games of the real game manager: the full list, the reduced messages that the patching,
// processing, installation and running-game reports become, and the login that bounds them.
class tst_GameApi : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fullListFirst();
    void nothingBeforeTheFullList();
    void progressIsReduced();
    void operationReports_data();
    void operationReports();
    void failureCarriesItsReason();
    void startFailure_data();
    void startFailure();
    void abortedJob();
    void logoutForgetsEverything();
    void favourites();
    void gameCreatedLaterComesWhole();
    void knownBranches();

private:
    // Sends the full list for the fixture's game and clears the spy.
    void sendFullList();
    QVariantMap only(QSignalSpy& spy, int index = 0) const;

    std::unique_ptr<GuiFixture> m_fixture;
    Game* m_game = nullptr;
    std::unique_ptr<GameApi> m_api;
    std::unique_ptr<QSignalSpy> m_spy;
};

// The game exists before the GameApi does, so the api does not see it being created;
// gameCreatedLaterComesWhole() covers the other order. Login also comes first, as a logged-out api
// sends no list.
void tst_GameApi::init()
{
    m_fixture = std::make_unique<GuiFixture>();
    QVERIFY(m_fixture->ok);
    m_fixture->userSession->setLoggedIn(true);
    m_game = m_fixture->createGame();
    QVERIFY(m_game);
    m_api = std::make_unique<GameApi>();
    m_spy = std::make_unique<QSignalSpy>(m_api.get(), &GameApi::gameInformationChanged);
}

// The spy goes before the api it watches, and the api before the fixture whose modules it listens
// to.
void tst_GameApi::cleanup()
{
    m_spy.reset();
    m_api.reset();
    m_fixture.reset();
}

// The list arrives later than the call, hence the wait. Clearing the spy makes index 0 the first
// message after the list.
void tst_GameApi::sendFullList()
{
    m_fixture->setInstalledGames({ m_game });
    m_api->sendInitialGameInformation();
    QTRY_COMPARE(m_spy->count(), 1);
    m_spy->clear();
}

// The entry of an update about a single game. An update with no game or with several gives an
// empty map, so a comparison with the expected message fails instead of reading just the first.
QVariantMap tst_GameApi::only(QSignalSpy& spy, int index) const
{
    const QVariantList update = spy.at(index).at(0).toList();
    return update.size() == 1 ? update.first().toMap() : QVariantMap();
}

void tst_GameApi::fullListFirst()
{
    Game* other = m_fixture->createGame(GuiFixture::otherGameId);
    QVERIFY(other);
    m_fixture->setInstalledGames({ m_game });
    // Not installed, only pending: such a game belongs in the list as well, here after the
    // installed one.
    m_fixture->installation->pendingGames = QVariant::fromValue(QSet<const IGame*> { other });
    m_api->sendInitialGameInformation();
    QTRY_COMPARE(m_spy->count(), 1);
    const QVariantList update = m_spy->at(0).at(0).toList();
    QCOMPARE(update.size(), 2);
    const QVariantMap first = update.at(0).toMap();
    QCOMPARE(first.value("id").toString(), GuiFixture::gameId);
    QCOMPARE(first.value("gameId").toString(), GuiFixture::gameId);
    QVERIFY(!first.contains("region"));
    QCOMPARE(first.value("branch").toString(), m_game->branch());
    QCOMPARE(first.value("hints").toStringList(), QStringList());
    QVERIFY(first.contains("actions"));
    QVERIFY(first.contains("knownBranches"));
    // Compared with what the message class computes for this game, so the test holds whichever
    // operation the game starts with.
    QCOMPARE(first.value("operation").toString(),
        Gui::Game::GameInformationMessageEnums::toString(
            Gui::Game::GameInformationMessage::fetchGameOperation(m_game)));
    QCOMPARE(update.at(1).toMap().value("id").toString(), GuiFixture::otherGameId);
}

// Reports before the list are dropped and leave no trace. The progress 1, 2, 3 is sent again
// afterwards because a remembered value would suppress the equal report, as progressIsReduced()
// shows.
void tst_GameApi::nothingBeforeTheFullList()
{
    emit m_fixture->patching->downloadProgressChanged(m_game, 1, 2, 3);
    emit m_fixture->patching->downloadStarted(m_game);
    QCOMPARE(m_spy->count(), 0);
    // Nothing was remembered either: after the list, the same report goes through.
    sendFullList();
    emit m_fixture->patching->downloadProgressChanged(m_game, 1, 2, 3);
    QCOMPARE(m_spy->count(), 1);
}

void tst_GameApi::progressIsReduced()
{
    sendFullList();
    emit m_fixture->patching->updateProgressChanged(m_game, 1, 10, 5);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(only(*m_spy), QVariantMap({ { "id", GuiFixture::gameId }, { "progress", progress(1, 10, 5) } }));
    // The same three numbers as last time, so the count stays at 1.
    emit m_fixture->patching->updateProgressChanged(m_game, 1, 10, 5);
    QCOMPARE(m_spy->count(), 1);
    emit m_fixture->patching->updateCompleted(m_game);
    // The completion, then its zero progress.
    QCOMPARE(m_spy->count(), 3);
    QCOMPARE(only(*m_spy, 2), QVariantMap({ { "id", GuiFixture::gameId }, { "progress", progress(0, 0, 0) } }));
    // Equal to the zero progress that the completion has just sent, so nothing goes out.
    emit m_fixture->patching->updateProgressChanged(m_game, 0, 0, 0);
    QCOMPARE(m_spy->count(), 3);
    // These numbers were sent before, but the last ones sent were zeros. Only the latest value
    // counts, so this is a change and the count goes from 3 to 4.
    emit m_fixture->patching->updateProgressChanged(m_game, 1, 10, 5);
    QCOMPARE(m_spy->count(), 4);
}

void tst_GameApi::operationReports_data()
{
    using P = Modules::Patching::IPatchingModule;
    QTest::addColumn<GameSignal>("signal");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("status");
    // True for the completed rows: they send a second message that sets the progress back to zero.
    QTest::addColumn<bool>("resetsProgress");
    QTest::newRow("update paused") << GameSignal(&P::updatePaused) << "Update"
                                   << "Paused" << false;
    QTest::newRow("download started") << GameSignal(&P::downloadStarted) << "Download"
                                      << "Running" << false;
    QTest::newRow("download paused") << GameSignal(&P::downloadPaused) << "Download"
                                     << "Paused" << false;
    QTest::newRow("download completed") << GameSignal(&P::downloadCompleted) << "Download"
                                        << "Complete" << true;
    QTest::newRow("installation completed") << GameSignal(&P::installationCompleted) << "Install"
                                            << "Complete" << true;
    QTest::newRow("uninstallation started") << GameSignal(&P::uninstallationStarted) << "Uninstall"
                                            << "Running" << false;
    QTest::newRow("repair paused") << GameSignal(&P::repairPaused) << "Repair"
                                   << "Paused" << false;
    QTest::newRow("branch switch completed") << GameSignal(&P::branchSwitchCompleted) << "BranchSwitch"
                                             << "Complete" << true;
}

void tst_GameApi::operationReports()
{
    QFETCH(GameSignal, signal);
    QFETCH(QString, operation);
    QFETCH(QString, status);
    QFETCH(bool, resetsProgress);
    sendFullList();
    // Emits whichever signal the row holds, through the pointer to member.
    emit(m_fixture->patching->*signal)(m_game);
    QCOMPARE(m_spy->count(), resetsProgress ? 2 : 1);
    const QVariantMap message = only(*m_spy);
    QCOMPARE(message.value("operation").toString(), operation);
    QCOMPARE(message.value("status").toString(), status);
    if (resetsProgress)
        QCOMPARE(only(*m_spy, 1).value("progress").toMap(), progress(0, 0, 0));
}

void tst_GameApi::failureCarriesItsReason()
{
    sendFullList();
    const QVariantMap values { { "needed", 42 } };
    emit m_fixture->patching->updateFailed(m_game, FailureReason::NotEnoughSpace, values);
    // The failure itself, then the progress reset.
    QCOMPARE(m_spy->count(), 2);
    const QVariantMap failure = only(*m_spy);
    QCOMPARE(failure.value("status").toString(), QStringLiteral("Error"));
    QCOMPARE(failure.value("message").toString(), QStringLiteral("NotEnoughSpace"));
    QCOMPARE(failure.value("messageValues").toMap(), values);
    QCOMPARE(only(*m_spy, 1).value("progress").toMap(), progress(0, 0, 0));
    // The installation module's refusals read the same.
    emit m_fixture->installation->addGameFailed(m_game, FailureReason::FolderIsForbidden);
    // Index 2 because the update failure above took 0 and 1. This signal passes no values, only
    // the reason.
    QCOMPARE(only(*m_spy, 2).value("message").toString(), QStringLiteral("FolderIsForbidden"));
}

void tst_GameApi::startFailure_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("already running") << int(GameStart::GameAlreadyRunning) << "GameIsRunning";
    QTest::newRow("cannot be started") << int(GameStart::GameCannotBeStarted) << "GameCannotBeStarted";
    QTest::newRow("not up to date") << int(GameStart::GameNotUpToDate) << "GameNotUpToDate";
    QTest::newRow("not signed") << int(GameStart::GameNotSigned) << "GameNotSigned";
    QTest::newRow("not found") << int(GameStart::GameNotFound) << "GameNotFound";
    // A result with no text of its own is still reported as an error, with "None" as its message.
    QTest::newRow("other") << 17 << "None";
}

void tst_GameApi::startFailure()
{
    QFETCH(int, result);
    QFETCH(QString, message);
    sendFullList();
    GameStartParameters parameters;
    parameters.game = m_game;
    emit m_fixture->runningGames->gameStartFailed(parameters, GameStart::RequestResult(result));
    // One message only: unlike a failed update or an aborted job, a failed start does not reset
    // the progress.
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(only(*m_spy).value("status").toString(), QStringLiteral("Error"));
    QCOMPARE(only(*m_spy).value("message").toString(), message);
}

void tst_GameApi::abortedJob()
{
    sendFullList();
    emit m_fixture->processing->aborted(m_game);
    QCOMPARE(m_spy->count(), 2);
    // An abort has its own status and is not reported as "Error".
    QCOMPARE(only(*m_spy).value("status").toString(), QStringLiteral("Aborted"));
    QCOMPARE(only(*m_spy, 1).value("progress").toMap(), progress(0, 0, 0));
}

// Progress 7, 8, 9 is sent once, logout silences reports and the list request alike, and after the
// next login the same 7, 8, 9 has to be sent again. It would be held back as a repeat if the api
// kept its memory across the logout.
void tst_GameApi::logoutForgetsEverything()
{
    sendFullList();
    emit m_fixture->patching->repairProgressChanged(m_game, 7, 8, 9);
    QCOMPARE(m_spy->count(), 1);
    m_fixture->userSession->setLoggedIn(false);
    emit m_fixture->patching->repairProgressChanged(m_game, 1, 8, 9);
    m_api->sendInitialGameInformation();
    // The list comes with a delay, so a wrongly sent one needs this pass of the event loop to show
    // up in the count.
    QTest::qWait(0);
    QCOMPARE(m_spy->count(), 1);

    // The next user starts from a full list, and is told the progress that the first one saw.
    m_fixture->userSession->setLoggedIn(true);
    // Being logged in is not enough: the new session needs its own full list before reports go
    // out.
    emit m_fixture->patching->repairProgressChanged(m_game, 7, 8, 9);
    QCOMPARE(m_spy->count(), 1);
    m_spy->clear();
    sendFullList();
    emit m_fixture->patching->repairProgressChanged(m_game, 7, 8, 9);
    QCOMPARE(m_spy->count(), 1);
    QCOMPARE(only(*m_spy).value("progress").toMap(), progress(7, 8, 9));
}

void tst_GameApi::favourites()
{
    auto* settings = ModuleRegistry::instance()->getModule<ISettingModule>();
    settings->setFavoriteGames({});
    // The part after the platform id is cut off, so both calls mean the same game and the list
    // holds it once.
    m_api->setGameAsFavourite(GuiFixture::gameId + ".eu", true);
    m_api->setGameAsFavourite(GuiFixture::gameId, true);
    QCOMPARE(settings->favoriteGames(), QStringList { GuiFixture::gameId });
    sendFullList();
    m_spy->clear();
    m_fixture->installation->installedGames = QVariant::fromValue(QSet<const IGame*> { m_game });
    // The favourite reaches the page as a hint in the full list, so the list is requested again
    // and its message kept for reading.
    m_api->sendInitialGameInformation();
    QTRY_COMPARE(m_spy->count(), 1);
    QCOMPARE(m_spy->at(0).at(0).toList().first().toMap().value("hints").toStringList(), QStringList { "FAVORITE" });
    m_api->setGameAsFavourite(GuiFixture::gameId, false);
    QCOMPARE(settings->favoriteGames(), QStringList());
    // Logged out, nothing changes.
    m_fixture->userSession->setLoggedIn(false);
    // The call is ignored without a login, so the list stays empty after the removal above.
    m_api->setGameAsFavourite(GuiFixture::gameId, true);
    QCOMPARE(settings->favoriteGames(), QStringList());
}

void tst_GameApi::gameCreatedLaterComesWhole()
{
    sendFullList();
    Game* other = m_fixture->createGame(GuiFixture::otherGameId);
    QVERIFY(other);
    m_spy->clear();
    // Not in the page's list: its first message carries the game's identity and every key it sets.
    emit m_fixture->patching->downloadStarted(other);
    QCOMPARE(m_spy->count(), 1);
    // Default values such as "None" and the empty messageValues are included here, whereas a game
    // the page already knows gets only what changed.
    QCOMPARE(only(*m_spy),
        QVariantMap({ { "id", GuiFixture::otherGameId },
            { "gameId", GuiFixture::otherGameId },
            { "operation", "Download" },
            { "status", "Running" },
            { "message", "None" },
            { "messageValues", QVariantMap() } }));
    // Its branch changes reach the page too: the game manager's new games are followed.
    other->setBranch(QStringLiteral("beta"));
    QTRY_COMPARE(m_spy->count(), 2);
    // Now that the page knows the game, the second message is down to its id and the new branch.
    QCOMPARE(only(*m_spy, 1), QVariantMap({ { "id", GuiFixture::otherGameId }, { "branch", "beta" } }));
}

void tst_GameApi::knownBranches()
{
    sendFullList();
    const QVariantList branches { QVariantMap { { "name", "beta" }, { "token", "t" } } };
    // The game is named by a map with its "gameId". The branches are stored on the Game object,
    // and the page then hears of them through a reduced message.
    m_api->setKnownBranches({ { "gameId", GuiFixture::gameId } }, branches);
    QCOMPARE(m_game->knownBranches(), branches);
    QTRY_COMPARE(m_spy->count(), 1);
    QCOMPARE(only(*m_spy), QVariantMap({ { "id", GuiFixture::gameId }, { "knownBranches", branches } }));
}

QTEST_GUILESS_MAIN(tst_GameApi)
#include "tst_GameApi.moc"
