/*
 * Checks which telemetry events follow from the two signals that end a start attempt, gameStarted
 * and gameStartFailed. The test emits these signals on a RunningGameModule itself, so the result
 * of the attempt is whatever the data row says. The events arrive in the TestMonitoringModule, are
 * turned into text and are compared with the row's list. The modules and the game are made anew
 * for each row, so no event carries over from one row to the next.
 */
#include "client/modules/games/runningGame/EventEmitter.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/runningGame/RunningGameModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/TestGameInstallationModule.h"

#include <QDir>
#include <QTest>

namespace {

const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");

// The attribute map iterates in key order, so the text is the same however the emitter filled it.
// The client version is taken out because it is not part of what the rows expect.
QString describe(const BaseEvent& event)
{
    QStringList parts;
    QVariantMap attributes = event.getAttributes();
    attributes.remove(QStringLiteral("client_version_info"));
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    return event.getType() + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

}

// The launch telemetry of every start attempt, as the running-game module's signals carry it: a start that the
// game manager refused or that failed in the module, and one that succeeded.
class tst_EventEmitter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void launchEvents_data();
    void launchEvents();

private:
    TestMonitoringModule* m_monitoring = nullptr;
    TestPatchingModule* m_patching = nullptr;
    TestGameInstallationModule* m_installation = nullptr;
    RunningGameModule* m_running = nullptr;
    Game* m_game = nullptr;
};

void tst_EventEmitter::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_EventEmitter::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    m_monitoring = new TestMonitoringModule(registry);
    m_patching = new TestPatchingModule(registry);
    m_installation = new TestGameInstallationModule(registry);
    // The failed events are expected to carry this path with the home folder written as /HOME, so
    // the name of the user's folder must not show up in them.
    m_installation->startProgram = QDir::homePath() + QStringLiteral("/Games/Game/game");
    m_running = new RunningGameModule(registry);
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    m_game->setProductConfiguration({ { "game_internal_name", "probe_game" } });
    m_game->setRegion(QStringLiteral("eu"));
}

void tst_EventEmitter::cleanup()
{
    // Runs after each data row, also after one that failed. The objects go in the reverse order of
    // their creation in init().
    delete m_game;
    delete m_running;
    delete m_installation;
    delete m_patching;
    delete m_monitoring;
}

void tst_EventEmitter::launchEvents_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("events");

    // The placeholder stands where both "reason" and "result" sort, between "product" and
    // "start_option". One argument can therefore fill in two attributes: "reason=game_not_found,
    // result=failed" gives a failure, "result=success" a start without a reason.
    const QString launch = "game_launch: game_account_id=account-7, game_locale=eu, product=probe_game, %1, "
                           "start_option=default, user_id=user-9";
    // This event has neither the locale, the product nor the user id of the launch event, and it
    // names the reason without a result.
    const QString failed = "game_failed: game_account_id=account-7, game_id=" + gameId
        + ", game_path=/HOME/Games/Game/game, reason=%1, start_option=default";
    QTest::newRow("started") << int(GameStart::GameCanBeStarted) << QStringList { launch.arg("result=success") };
    QTest::newRow("not signed") << int(GameStart::GameNotSigned)
                                << QStringList { launch.arg("reason=untrusted_executable, result=failed"),
                                       failed.arg("untrusted_executable") };
    // Unlike the other refusals, this one is expected to give no game_failed event. An emitter
    // that sent one would fail the row, because the lists must have the same length.
    QTest::newRow("not up to date: launch event only")
        << int(GameStart::GameNotUpToDate) << QStringList { launch.arg("reason=game_not_up_to_date, result=failed") };
    QTest::newRow("already running") << int(GameStart::GameAlreadyRunning)
                                     << QStringList { launch.arg("reason=game_already_running, result=failed"),
                                            failed.arg("game_already_running") };
    QTest::newRow("cannot be started") << int(GameStart::GameCannotBeStarted)
                                       << QStringList { launch.arg("reason=game_can_not_be_started, result=failed"),
                                              failed.arg("game_can_not_be_started") };
    QTest::newRow("not found") << int(GameStart::GameNotFound)
                               << QStringList { launch.arg("reason=game_not_found, result=failed"),
                                      failed.arg("game_not_found") };
}

void tst_EventEmitter::launchEvents()
{
    QFETCH(int, result);
    QFETCH(QStringList, events);

    // The email address and the token are set although no expected event has them: as the whole
    // text of an event is compared, the row fails if either one turns up among the attributes.
    GameStartParameters parameters;
    parameters.game = m_game;
    parameters.gameAccount.id = QStringLiteral("account-7");
    parameters.userSession.email = QStringLiteral("player@example.org");
    parameters.userSession.token = QStringLiteral("token");
    parameters.userSession.userUuid = QStringLiteral("user-9");
    parameters.startOption.type = QStringLiteral("default");
    // The table holds the result as an int, so it is cast back for the failure signal. The event
    // loop does not run between the signal and the comparison, so the events have to be sent while
    // the signal is being handled.
    if (result == GameStart::GameCanBeStarted)
        emit m_running->gameStarted(parameters);
    else
        emit m_running->gameStartFailed(parameters, GameStart::RequestResult(result));

    QStringList seen;
    for (const BaseEvent& event : m_monitoring->events)
        seen << describe(event);
    // Compares number, order and text at once: for a refused start the launch event comes first
    // and the failure after it.
    QCOMPARE(seen, events);
}

QTEST_MAIN(tst_EventEmitter)
#include "tst_EventEmitter.moc"
