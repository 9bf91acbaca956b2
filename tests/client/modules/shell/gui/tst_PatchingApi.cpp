#include "client/modules/shell/gui/patching/PatchingApi.h"

#include "GuiFixture.h"
#include "shared/promise/PromiseSitter.h"
#include "tests/common/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Gui::Patching::PatchingApi;

namespace {
// The smallest map the tests send for a game; tests that need a locale, a shortcut choice or a
// branch insert it on top.
QVariantMap gameDto(const QString& platformGameId = GuiFixture::gameId)
{
    return { { "gameId", platformGameId }, { "region", "" } };
}
}

// "patchingService" against the real game manager and small installation and processing modules: what each
// command hands on, for which game, and when it hands on nothing.
class tst_PatchingApi : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void queueCommands_data();
    void queueCommands();
    void stateMachineCommands_data();
    void stateMachineCommands();
    void loginRequired_data();
    void loginRequired();
    void gameMustExist();
    void idOnlyMap();
    void installation_data();
    void installation();
    void forceStartOnlyWhenTaken();
    void wholeQueue();
    void rejectedLookupDoesNothing();
    void aFailingCommandStaysHere();

private:
    std::unique_ptr<GuiFixture> m_fixture;
    std::unique_ptr<PatchingApi> m_api;
};

void tst_PatchingApi::init()
{
    m_fixture = std::make_unique<GuiFixture>();
    QVERIFY(m_fixture->ok);
    // Most commands are refused without a login, so the tests start logged in and those about
    // refusal log out themselves.
    m_fixture->userSession->setLoggedIn(true);
    m_api = std::make_unique<PatchingApi>();
}

void tst_PatchingApi::cleanup()
{
    // The Api goes before the fixture, so the modules it works with still exist while it is
    // destroyed.
    m_api.reset();
    m_fixture.reset();
}

void tst_PatchingApi::queueCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("call");
    QTest::newRow("abort") << "abort"
                           << "abort";
    QTest::newRow("pause") << "pause"
                           << "pause";
    QTest::newRow("resume") << "resume"
                            << "resume";
}

void tst_PatchingApi::queueCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, call);
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    // Drops whatever was recorded while the game was being created, so that the lists below hold
    // the command alone.
    m_fixture->processing->calls.clear();
    m_fixture->processing->jobs.clear();
    // The game exists: the command is handed on at once, inside the call.
    QVERIFY(QMetaObject::invokeMethod(m_api.get(), command.toLatin1(), Q_ARG(QVariantMap, gameDto())));
    QCOMPARE(m_fixture->processing->calls, QStringList { call });
    QCOMPARE(m_fixture->processing->jobs.first(), game);
}

void tst_PatchingApi::stateMachineCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("signal");
    // SIGNAL() turns the signal into a string, so a row can carry it and the spy can be built from
    // it. A misspelt name would not fail to compile; it would show at run time as a spy that
    // counts nothing.
    QTest::newRow("update") << "startUpdate" << QByteArray(SIGNAL(update()));
    QTest::newRow("quick repair") << "startQuickRepair" << QByteArray(SIGNAL(quickRepair()));
    QTest::newRow("full repair") << "startFullRepair" << QByteArray(SIGNAL(fullRepair()));
    QTest::newRow("branch") << "switchToBranch" << QByteArray(SIGNAL(branchSwitched()));
}

void tst_PatchingApi::stateMachineCommands()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, signal);
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    QSignalSpy spy(game->gameStateMachine(), signal.constData());
    QVariantMap dto = gameDto();
    // Every command gets the branch, though only switchToBranch has its effect checked; the others
    // must still work with the extra key.
    dto.insert("branch", "beta");
    QVERIFY(QMetaObject::invokeMethod(m_api.get(), command.toLatin1(), Q_ARG(QVariantMap, dto)));
    QCOMPARE(spy.count(), 1);
    if (command == "switchToBranch")
        QCOMPARE(game->branchToSwitchTo(), QStringLiteral("beta"));
}

void tst_PatchingApi::loginRequired_data()
{
    // The rows cover different receivers: abort and forceStart lead to the processing module,
    // startUpdate to the state machine and uninstallGame to the installation module.
    QTest::addColumn<QString>("command");
    QTest::newRow("abort") << "abort";
    QTest::newRow("startUpdate") << "startUpdate";
    QTest::newRow("uninstallGame") << "uninstallGame";
    QTest::newRow("forceStart") << "forceStart";
}

void tst_PatchingApi::loginRequired()
{
    QFETCH(QString, command);
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    QSignalSpy update(game->gameStateMachine(), &IGameStateMachine::update);
    // The Api was built while the user was logged in, so this also shows that a later logout takes
    // effect on it.
    m_fixture->userSession->setLoggedIn(false);
    m_fixture->processing->calls.clear();
    capture::LogCapture::Attachment log;
    QVERIFY(QMetaObject::invokeMethod(m_api.get(), command.toLatin1(), Q_ARG(QVariantMap, gameDto())));
    QCOMPARE(m_fixture->processing->calls, QStringList());
    QCOMPARE(m_fixture->installation->calls, QStringList());
    QCOMPARE(update.count(), 0);
    // The text ends after the two dots. With a login but no game the same text goes on with "No
    // game is created yet", so the log tells the two refusals apart.
    QCOMPARE(
        log.messages(), QStringList { QStringLiteral("Cannot perform game action for %1..").arg(GuiFixture::gameId) });
}

void tst_PatchingApi::gameMustExist()
{
    capture::LogCapture::Attachment log;
    m_api->abort(gameDto());
    m_api->uninstallGame(gameDto());
    // Gives posted events a turn, so that a call handed on late would be recorded before the lists
    // are compared.
    QTest::qWait(0);
    QCOMPARE(m_fixture->processing->calls, QStringList());
    QCOMPARE(m_fixture->installation->calls, QStringList());
    // These commands do not fetch a missing game from the platform, unlike the install commands,
    // which create it first.
    QCOMPARE(m_fixture->productRequests(GuiFixture::gameId), 0);
    const QString warning
        = QStringLiteral("Cannot perform game action for %1.. No game is created yet").arg(GuiFixture::gameId);
    QCOMPARE(log.messages(), QStringList({ warning, warning }));
}

void tst_PatchingApi::idOnlyMap()
{
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    // A map with "id" instead of "gameId", and without a region, must find the same game.
    m_api->uninstallGame({ { "id", GuiFixture::gameId } });
    QCOMPARE(
        m_fixture->installation->calls, QStringList { QStringLiteral("uninstallGame(%1)").arg(GuiFixture::gameId) });
}

void tst_PatchingApi::installation_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantMap>("extra");
    QTest::addColumn<QString>("call");
    // %1 stays in the row and is filled with the game id in the test. A map without createShortcut
    // gives "shortcut"; an explicit false gives "no shortcut".
    QTest::newRow("install, shortcut by default")
        << "installGame" << QVariantMap { { "locale", "de-DE" } } << "installGame(%1, /games/zq, de-DE, shortcut)";
    QTest::newRow("install without shortcut")
        << "installGame" << QVariantMap { { "locale", "en-GB" }, { "createShortcut", false } }
        << "installGame(%1, /games/zq, en-GB, no shortcut)";
    QTest::newRow("adopt") << "addInstalledGame" << QVariantMap { { "locale", "de-DE" } }
                           << "addInstalledGame(%1, /games/zq, de-DE, shortcut)";
}

void tst_PatchingApi::installation()
{
    QFETCH(QString, command);
    QFETCH(QVariantMap, extra);
    QFETCH(QString, call);
    QVariantMap dto = gameDto();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        dto.insert(it.key(), it.value());
    // No game object yet: it is made first, from the platform's data, and the command follows when it is ready.
    QVERIFY(QMetaObject::invokeMethod(
        m_api.get(), command.toLatin1(), Q_ARG(QVariantMap, dto), Q_ARG(QString, QStringLiteral("/games/zq"))));
    QCOMPARE(m_fixture->installation->calls, QStringList());
    // The list is empty until the event loop runs. For the first row it then holds one entry,
    // "installGame(<id>, /games/zq, de-DE, shortcut)", and a second call would fail the
    // comparison.
    QTRY_COMPARE(m_fixture->installation->calls, QStringList { call.arg(GuiFixture::gameId) });
}

void tst_PatchingApi::forceStartOnlyWhenTaken()
{
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    m_fixture->processing->calls.clear();
    // Read before the command, since starting may change the state. The expectation follows the
    // answer: one "start" if the state machine takes it, otherwise no call, and in neither case a
    // log message.
    const bool taken = game->gameStateMachine()->canProcessingStart();
    capture::LogCapture::Attachment log;
    m_api->forceStart(gameDto());
    QCOMPARE(m_fixture->processing->calls, taken ? QStringList { "start" } : QStringList());
    QCOMPARE(log.messages(), QStringList());
}

void tst_PatchingApi::wholeQueue()
{
    // Without arguments the commands concern the whole queue. Logged out, pause() and resume()
    // leave no trace while stopPatchingOperations() still records "clear"; after the login the
    // same two calls add "pauseAll" and "resumeAll".
    m_fixture->userSession->setLoggedIn(false);
    m_api->pause();
    m_api->resume();
    m_api->stopPatchingOperations();
    QCOMPARE(m_fixture->processing->calls, QStringList { "clear" });
    m_fixture->userSession->setLoggedIn(true);
    m_api->pause();
    m_api->resume();
    QCOMPARE(m_fixture->processing->calls, QStringList({ "clear", "pauseAll", "resumeAll" }));
}

void tst_PatchingApi::rejectedLookupDoesNothing()
{
    // The game manager refuses the id at once; nothing follows.
    m_api->installGame({ { "gameId", "not-a-uuid" } }, QStringLiteral("/games/zq"));
    QCOMPARE(m_fixture->installation->calls, QStringList());
    // An empty call list alone could also mean that the command is still waiting for its game, as
    // in installation() right after the call. The count of 0 rules out a promise still being held.
    QCOMPARE(QtPromise::PromiseSitter::instance()->count(), 0);
}

void tst_PatchingApi::aFailingCommandStaysHere()
{
    QVERIFY(m_fixture->createGame());
    m_fixture->installation->callsThrow = true;
    capture::LogCapture::Attachment log;
    // Called as the web channel calls it: nothing may leave the slot.
    QVERIFY(QMetaObject::invokeMethod(m_api.get(), "uninstallGame", Q_ARG(QVariantMap, gameDto())));
    QCOMPARE(m_fixture->installation->calls.size(), 1);
    QCOMPARE(log.messages(),
        QStringList { QStringLiteral("Could not perform game action for %1: refused").arg(GuiFixture::gameId) });
}

QTEST_GUILESS_MAIN(tst_PatchingApi)
#include "tst_PatchingApi.moc"
