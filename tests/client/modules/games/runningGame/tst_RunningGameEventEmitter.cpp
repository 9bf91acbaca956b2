/*
 * Follows the telemetry of a started game from the launcher service's process notices to the
 * finished events. A test starts a RunningGameInstance on the test service, attaches a
 * RunningGameEventEmitter to it and then emits notices for the process tree; the instance
 * interprets them and the emitter sends its events to the TestMonitoringModule. The emitter is
 * always made after the start, so it cannot depend on witnessing it. The session made in init()
 * supplies the account, the user and the id that links the events of one run.
 */
#include "client/modules/games/runningGame/RunningGameEventEmitter.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/runningGame/RunningGameInstance.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <log4cxx/logger.h>
#include <memory>

using namespace std::chrono_literals;

namespace {

// The root process of the game's tree. It has to be the id with which the test service answers a
// start, because the instance follows only the notices that carry its own root.
constexpr qlonglong root = 4242;
const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");

// An event as "type: key=value, ..." in the order the attribute map keeps (by key), without the client's
// version, which the monitoring events carry from their construction.
QString describe(const BaseEvent& event)
{
    QStringList parts;
    QVariantMap attributes = event.getAttributes();
    attributes.remove(QStringLiteral("client_version_info"));
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        // A nested map has no text form of its own in QVariant and would come out empty. As
        // compact JSON the processes of a crash stay readable, as in processes={"game":-1}.
        const QString value = it.value().type() == QVariant::Map
            ? QString::fromUtf8(
                QJsonDocument(QJsonObject::fromVariantMap(it.value().toMap())).toJson(QJsonDocument::Compact))
            : it.value().toString();
        parts << it.key() + QLatin1Char('=') + value;
    }
    return event.getType() + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

using Notices = std::function<void(ProcessNotificationService&)>;

}

// A QTest data column needs a registered type, and this is what lets a row carry a function that
// emits notices.
Q_DECLARE_METATYPE(Notices)

// The telemetry of one started instance: which events, in which order, with which attributes; the play-time
// updates at the interval; and the processes of a crash report.
class tst_RunningGameEventEmitter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lifeOfAnInstance_data();
    void lifeOfAnInstance();
    void playtimeUpdates();
    void processesOfACrash_data();
    void processesOfACrash();
    void withoutMonitoring();

private:
    RunningGameInstance* startInstance();

    TestClientServiceModule* m_service = nullptr;
    TestMonitoringModule* m_monitoring = nullptr;
    TestPatchingModule* m_patching = nullptr;
    Game* m_game = nullptr;
    std::unique_ptr<GameSession> m_session;
};

void tst_RunningGameEventEmitter::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_RunningGameEventEmitter::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    m_service = new TestClientServiceModule(registry);
    m_monitoring = new TestMonitoringModule(registry);
    m_patching = new TestPatchingModule(registry);
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    m_game->setProductConfiguration({ { "game_internal_name", "probe_game" } });
    m_game->setRegion(QStringLiteral("eu"));
    m_session = std::make_unique<GameSession>();
    GameAccount account;
    account.id = QStringLiteral("account-7");
    m_session->setGameAccount(account);
    UserSessionData user;
    user.email = QStringLiteral("player@example.org");
    user.token = QStringLiteral("token");
    user.userUuid = QStringLiteral("user-9");
    m_session->setUserSession(user);
    m_session->setGame(m_game);
}

void tst_RunningGameEventEmitter::cleanup()
{
    delete m_game;
    delete m_patching;
    // withoutMonitoring() has already deleted the module and set the pointer to null, in which
    // case this does nothing.
    delete m_monitoring;
    delete m_service;
}

// The game, the launch data, the start option and the session are set before the start, so they
// are in place when a test attaches the emitter to the instance it gets back.
RunningGameInstance* tst_RunningGameEventEmitter::startInstance()
{
    auto* instance = new RunningGameInstance(m_service);
    instance->setGame(m_game);
    ProcessLaunchInfo launchInfo;
    launchInfo.executablePath = QStringLiteral("/opt/games/Game/Game");
    instance->setLaunchInfo(launchInfo);
    StartOption option;
    option.type = QStringLiteral("default");
    instance->setStartOption(option);
    instance->setGameSession(m_session.get());
    instance->start();
    return instance;
}

void tst_RunningGameEventEmitter::lifeOfAnInstance_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("events");

    // In these texts %1 stays open for the session id. It cannot be filled in yet, because the
    // data function runs before init() makes the session of a row.
    const QString started = "game_started: game_account_id=account-7, game_id=" + gameId
        + ", game_locale=eu, session_id=%1, start_option=default";
    const QString playtimeStart = "PLAYTIME_START: account_id=account-7, game_id=" + gameId
        + ", game_locale=eu, playtime_session_id=%1, product=probe_game, qwevent=PLAYTIME_START, user_id=user-9";
    // The play time is 0 because the tree ends right after the emitter was made.
    const QString playtimeEnd = "PLAYTIME_END: account_id=account-7, game_id=" + gameId
        + ", game_locale=eu, is_crashed=%2, playtime_session_id=%1, product=probe_game, qwevent=PLAYTIME_END, "
          "time_played=0, user_id=user-9";
    // The two-argument arg() replaces both placeholders in one pass: %1 is replaced by the text
    // "%1" and so stays open, while %2 becomes the crash flag. A single arg("false") would fill
    // the lowest number, %1, and put the flag where the session id belongs.
    QTest::newRow("normal end") << 0
                                << QStringList { started,
                                       playtimeStart,
                                       "game_ended: crashed=false, game_account_id=account-7, game_id=" + gameId
                                           + ", game_locale=eu, session_id=%1",
                                       playtimeEnd.arg("%1", "false") };
    // Only the crash lists processes. The game stands there with -1 although the tree ended with
    // 3, because no notice reported the end of the root process itself.
    QTest::newRow("crash") << 3
                           << QStringList { started,
                                  playtimeStart,
                                  "game_ended: crashed=true, game_account_id=account-7, game_id=" + gameId
                                      + ", game_locale=eu, processes={\"game\":-1}, session_id=%1",
                                  playtimeEnd.arg("%1", "true") };
}

void tst_RunningGameEventEmitter::lifeOfAnInstance()
{
    QFETCH(int, exitCode);
    QFETCH(QStringList, events);

    RunningGameInstance* instance = startInstance();
    // With an interval of one hour no PLAYTIME_UPDATE can come between the expected events.
    new RunningGameEventEmitter(instance, 1h);
    // The end of the whole tree, not that of a single process, is what closes the run. The events
    // are read right afterwards without an event loop, so they have to be sent during this signal.
    emit m_service->notices.processChainTerminated(root, exitCode);

    QStringList seen;
    for (const BaseEvent& event : m_monitoring->events)
        seen << describe(event);
    QStringList expected;
    // Fills the %1 that the table left open. The same id is expected as session_id in the game
    // events and as playtime_session_id in the play-time events.
    for (const QString& event : events)
        expected << event.arg(m_session->id());
    QCOMPARE(seen, expected);
}

void tst_RunningGameEventEmitter::playtimeUpdates()
{
    RunningGameInstance* instance = startInstance();
    new RunningGameEventEmitter(instance, 20ms);
    // Waiting for three updates shows that the timer repeats, and it makes the call of first()
    // below valid.
    QTRY_VERIFY(m_monitoring->ofType(QStringLiteral("PLAYTIME_UPDATE")).size() >= 3);
    // The first update comes after about 20 ms of play, which still counts as a time_played of 0.
    const QString update = describe(m_monitoring->ofType(QStringLiteral("PLAYTIME_UPDATE")).first());
    QCOMPARE(update,
        "PLAYTIME_UPDATE: account_id=account-7, game_id=" + gameId + ", game_locale=eu, playtime_session_id="
            + m_session->id() + ", product=probe_game, qwevent=PLAYTIME_UPDATE, time_played=0, user_id=user-9");

    emit m_service->notices.processChainTerminated(root, 0);
    // Counted before the event loop runs again, so an update that comes after the end would raise
    // the number. The wait of 100 ms below has room for about five intervals of 20 ms.
    const int updates = m_monitoring->ofType(QStringLiteral("PLAYTIME_UPDATE")).size();
    // The updates stop with the end of the tree.
    QTest::qWait(100);
    QCOMPARE(m_monitoring->ofType(QStringLiteral("PLAYTIME_UPDATE")).size(), updates);
    // However many updates came before, the last two events are the end events in this order. With
    // three updates there are seven events, and mid(5) returns the last two.
    QCOMPARE(
        m_monitoring->types().mid(m_monitoring->types().size() - 2), (QStringList { "game_ended", "PLAYTIME_END" }));
}

void tst_RunningGameEventEmitter::processesOfACrash_data()
{
    QTest::addColumn<Notices>("notices");
    QTest::addColumn<QVariantMap>("processes");

    // Names are reported in lower case. The root's own end gives "game" its 0, the crashed child
    // has its 3, and the child whose end was never reported gets -1. The exit code of the tree
    // does not appear in the map.
    QTest::newRow("the game, a crashed child and one without an end") << Notices([](ProcessNotificationService& n) {
        emit n.processStarted(root, root + 1, "Crash.exe");
        emit n.processStarted(root, root + 2, "Tool.exe");
        emit n.processTerminated(root, root + 1, 3);
        emit n.processTerminated(root, root, 0);
    }) << QVariantMap { { "game", 0 }, { "crash.exe", 3 }, { "tool.exe", -1 } };
    // Neither process had a start notice, so neither has a name and both fall under
    // "unknown_process". The one entry must keep the 5, since a 0 would hide the failure.
    QTest::newRow("same name: a failure wins over 0, in this order") << Notices([](ProcessNotificationService& n) {
        emit n.processTerminated(root, root + 1, 0);
        emit n.processTerminated(root, root + 2, 5);
    }) << QVariantMap { { "game", -1 }, { "unknown_process", 5 } };
    // Together with the row above this rules out that simply the first or the last code is kept.
    QTest::newRow("same name: a failure wins over 0, in the other order") << Notices([](ProcessNotificationService& n) {
        emit n.processTerminated(root, root + 1, 5);
        emit n.processTerminated(root, root + 2, 0);
    }) << QVariantMap { { "game", -1 }, { "unknown_process", 5 } };
}

void tst_RunningGameEventEmitter::processesOfACrash()
{
    QFETCH(Notices, notices);
    QFETCH(QVariantMap, processes);

    RunningGameInstance* instance = startInstance();
    new RunningGameEventEmitter(instance, 1h);
    notices(m_service->notices);
    // The code 3 makes the end a crash, and only then does game_ended carry the processes. The
    // row's notices have to come before it, since the report is made at this point.
    emit m_service->notices.processChainTerminated(root, 3);
    QCOMPARE(m_monitoring->ofType(QStringLiteral("game_ended")).first().getAttributes().value("processes").toMap(),
        processes);
}

void tst_RunningGameEventEmitter::withoutMonitoring()
{
    RunningGameInstance* instance = startInstance();
    // The module goes after the instance has started but before the emitter exists, so the emitter
    // finds no monitoring from its first event on.
    delete m_monitoring;
    m_monitoring = nullptr;
    // Attached before the emitter is made, because the first of the two errors is logged as soon
    // as it tries to report the start.
    LogCapture::Attachment log;
    new RunningGameEventEmitter(instance, 1h);
    emit m_service->notices.processChainTerminated(root, 0);
    log.detach();
    const QStringList lines = log.linesWithLevel();
    // One line for each lost event: the missing module is logged and the emitter carries on to the
    // end of the game.
    QCOMPARE(lines.filter(QStringLiteral("ERROR Could not send game started event: ")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("ERROR Could not send game ended event: ")).size(), 1);
}

QTEST_MAIN(tst_RunningGameEventEmitter)
#include "tst_RunningGameEventEmitter.moc"
