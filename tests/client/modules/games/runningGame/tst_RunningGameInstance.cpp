/*
 * Tests how a RunningGameInstance starts a game and keeps track of its process tree. The instance
 * passes its launch record to the TestClientServiceModule, which stores it, may emit notices while
 * the start is still unanswered, and then answers with a process id. Later notices, or the
 * service's answer to a question about the tree, change the instance's processes and lead to its
 * terminated signal. What the service is to answer has to be set before start(), and a signal spy
 * must also exist by then, since a tree can end during the start.
 */
#include "client/modules/games/runningGame/RunningGameInstance.h"

#include "client/modules/games/gameSession/GameSession.h"
#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/ProcessTable.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ReusedProcessId.h"
#include "tests/common/TestClientServiceModule.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include <log4cxx/logger.h>
#include <memory>
#include <unistd.h>

namespace {

// The id with which the test service answers a start unless a test sets another one;
// launchRecord() checks that the instance takes it over.
constexpr qlonglong root = 4242;

using Script = std::function<void(ProcessNotificationService&)>;

}

// Lets the data rows of treeEnd() carry functions, which QTest can only store as a registered
// type.
Q_DECLARE_METATYPE(Script)

// One game instance against a launcher-service client that answers as a test sets it: the record the service is
// given, the notices it follows (also those that come before the start's answer) and how its tree ends.
class tst_RunningGameInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void launchRecord_data();
    void launchRecord();
    void treeEnd_data();
    void treeEnd();
    void failedStart();
    void lostEndNoticeIsFoundByAskingTheService();
    void knowsItsProcessesByIdAndStartTime();

private:
    RunningGameInstance* makeInstance(const QString& workingDirectory = QStringLiteral("/opt/games/Game"));

    TestClientServiceModule* m_service = nullptr;
    std::unique_ptr<GameSession> m_session;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_RunningGameInstance::initTestCase()
{
    Logging::ensureInitialized();
    // Opens the log at its lowest level. The check in launchRecord() that no line contains the
    // session id would otherwise miss the lines below the threshold.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
}

void tst_RunningGameInstance::init()
{
    m_service = new TestClientServiceModule(ModuleRegistry::instance().data());
    m_session = std::make_unique<GameSession>();
    // The capture lasts as long as this object, so it is attached here before a test makes its
    // instance and let go in cleanup(). Lines of one test therefore cannot count in the next.
    m_log.emplace();
}

void tst_RunningGameInstance::cleanup()
{
    m_log.reset();
    delete m_service;
}

// Returns an instance that is ready but not started, so that a test can still add a start option,
// a session or a check interval.
RunningGameInstance* tst_RunningGameInstance::makeInstance(const QString& workingDirectory)
{
    auto* instance = new RunningGameInstance(m_service);
    ProcessLaunchInfo launchInfo;
    launchInfo.executablePath = QStringLiteral("/opt/games/Game/bin/game");
    launchInfo.arguments = QStringList { "-windowed", "two words" };
    launchInfo.workingDirectory = QDir(workingDirectory);
    instance->setLaunchInfo(launchInfo);
    return instance;
}

void tst_RunningGameInstance::launchRecord_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("withSession");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("startedIn");

    QTest::newRow("plain start with a session") << false << true << "/opt/games/Game"
                                                << "/opt/games/Game";
    QTest::newRow("administrator rights") << true << true << "/opt/games/Game"
                                          << "/opt/games/Game";
    QTest::newRow("no session: no session variable") << false << false << "/opt/games/Game"
                                                     << "/opt/games/Game";
    // Without a working folder the game is expected to start in the folder of its executable, so
    // /opt/games/Game/bin/game leads to /opt/games/Game/bin.
    QTest::newRow("no working folder: the program's") << false << true << ""
                                                      << "/opt/games/Game/bin";
}

void tst_RunningGameInstance::launchRecord()
{
    QFETCH(bool, elevated);
    QFETCH(bool, withSession);
    QFETCH(QString, workingDirectory);
    QFETCH(QString, startedIn);

    RunningGameInstance* instance = makeInstance(workingDirectory);
    StartOption option;
    option.requiresAdminPrivileges = elevated;
    instance->setStartOption(option);
    if (withSession)
        instance->setGameSession(m_session.get());
    // The clock starts with the game: before start() the elapsed time is 0.
    QCOMPARE(instance->elapsedSeconds(), 0);

    QVERIFY(instance->start());
    QCOMPARE(m_service->starts.size(), 1);
    const TestClientServiceModule::Start start = m_service->starts.first();
    QCOMPARE(start.elevated, elevated);
    QCOMPARE(start.launchInfo.executablePath, QStringLiteral("/opt/games/Game/bin/game"));
    QCOMPARE(start.launchInfo.arguments, (QStringList { "-windowed", "two words" }));
    QCOMPARE(start.launchInfo.workingDirectory.absolutePath(), startedIn);
    // The client's id is expected in lower case and without the braces of the constant, which
    // leaves 36 characters: 32 digits and 4 hyphens.
    QVariantMap expected { { RunningGameInstance::clientApplicationIdVariable,
        Constants::productGuid.toLower().remove('{').remove('}') } };
    // The whole map is compared below. Without a session the variable therefore has to be absent,
    // not just empty, and no further variable may be added.
    if (withSession)
        expected.insert(RunningGameInstance::sessionIdVariable, m_session->id());
    QCOMPARE(start.launchInfo.environmentVariables, expected);
    QCOMPARE(expected.value(RunningGameInstance::clientApplicationIdVariable).toString().size(), 36);
    // The instance's own record stays as it was built.
    QVERIFY(instance->launchInfo().environmentVariables.isEmpty());
    QCOMPARE(instance->rootProcessId(), root);
    // No start notice has come yet: the instance enters the root process itself and names it after
    // the executable file.
    QCOMPARE(instance->processes().value(root).processName, QStringLiteral("game"));
    // The session id is the game's secret: no log line carries it.
    for (const QString& line : m_log->messages())
        QVERIFY2(!line.contains(m_session->id()), qPrintable(line));
}

void tst_RunningGameInstance::treeEnd_data()
{
    // The notices of the first column come while the service is still handling the start, those of
    // the second once start() has returned.
    QTest::addColumn<Script>("duringStart");
    QTest::addColumn<Script>("afterStart");
    // -1: no end.
    QTest::addColumn<int>("status");
    // "name:terminated:code" per process, ascending ids.
    QTest::addColumn<QStringList>("processes");

    // An empty lambda rather than an empty std::function, since calling the latter would throw.
    const Script nothing = [](ProcessNotificationService&) {};
    const auto ending = [](int code) {
        return Script([code](ProcessNotificationService& n) { emit n.processChainTerminated(root, code); });
    };
    QTest::newRow("exit code 0: normal") << nothing << ending(0) << int(QProcess::NormalExit)
                                         << QStringList { "game:0:0" };
    // A code other than 0 counts as a crash, negative ones included. The process entry stays
    // "game:0:0", because the end of the tree does not mark the root itself as ended.
    QTest::newRow("exit code -1: crash") << nothing << ending(-1) << int(QProcess::CrashExit)
                                         << QStringList { "game:0:0" };
    QTest::newRow("exit code 3: crash") << nothing << ending(3) << int(QProcess::CrashExit)
                                        << QStringList { "game:0:0" };
    // These notices carry another root, so they may neither add a process nor end this game, even
    // though the tree they belong to ends with a failure.
    QTest::newRow("another tree's notices are not ours") << nothing << Script([](ProcessNotificationService& n) {
        emit n.processStarted(root + 1, root + 5, "other");
        emit n.processTerminated(root + 1, root + 5, 2);
        emit n.processChainTerminated(root + 1, 2);
    }) << -1 << QStringList { "game:0:0" };
    // A launcher may exit and leave the game to its child. The root's end marks only its own
    // entry, and without a notice for the whole tree the instance must not report an end.
    QTest::newRow("the root hands over to a child: the child's end ends the tree")
        << nothing << Script([](ProcessNotificationService& n) {
               emit n.processStarted(root, root + 1, "child");
               emit n.processTerminated(root, root, 0);
           })
        << -1 << QStringList { "game:1:0", "child:0:0" };
    // The process is still entered, with an empty name and its code, so that a failure is not
    // lost: ":1:7".
    QTest::newRow("an end without a start notice has no name")
        << nothing << Script([](ProcessNotificationService& n) { emit n.processTerminated(root, root + 2, 7); }) << -1
        << QStringList { "game:0:0", ":1:7" };
    // These notices arrive before the instance has learned its root id from the answer, so they
    // must not be dropped. The start still succeeds, the root appears once although it is both
    // announced and started here, and the tree's code 5 makes the end a crash.
    QTest::newRow("the whole tree ended before the start was answered") << Script([](ProcessNotificationService& n) {
        emit n.processStarted(root, root, "game");
        emit n.processStarted(root, root + 1, "helper");
        emit n.processTerminated(root, root + 1, 5);
        emit n.processTerminated(root, root, 0);
        emit n.processChainTerminated(root, 5);
    }) << nothing << int(QProcess::CrashExit) << QStringList { "game:1:0", "helper:1:5" };
}

void tst_RunningGameInstance::treeEnd()
{
    QFETCH(Script, duringStart);
    QFETCH(Script, afterStart);
    QFETCH(int, status);
    QFETCH(QStringList, processes);

    RunningGameInstance* instance = makeInstance();
    instance->setGameSession(m_session.get());
    // Connected before the start, because in the last row the signal may already come from within
    // start().
    QSignalSpy terminated(instance, &RunningGameInstance::terminated);
    m_service->duringStart = duringStart;
    QVERIFY(instance->start());
    afterStart(m_service->notices);

    if (status < 0) {
        QCOMPARE(terminated.count(), 0);
    } else {
        // Exactly one signal, with the instance, the session id and the kind of end. The session
        // is set before the start so that the signal can carry its id.
        QCOMPARE(terminated.count(), 1);
        QCOMPARE(terminated.at(0).at(0).value<RunningGameInstance*>(), instance);
        QCOMPARE(terminated.at(0).at(2).toString(), m_session->id());
        QCOMPARE(int(terminated.at(0).at(3).value<QProcess::ExitStatus>()), status);
    }
    QStringList seen;
    for (const TrackedProcess& process : instance->processes())
        seen << QStringLiteral("%1:%2:%3").arg(process.processName).arg(int(process.terminated)).arg(process.exitCode);
    QCOMPARE(seen, processes);
}

void tst_RunningGameInstance::failedStart()
{
    RunningGameInstance* instance = makeInstance();
    QSignalSpy terminated(instance, &RunningGameInstance::terminated);
    // An id of 0 is the service's answer for a start that failed. An instance that has not started
    // also has 0 as its root, so a notice for tree 0 would match by number; neither the one during
    // the start nor the one after it may count as an end.
    m_service->processId = 0;
    m_service->duringStart = [](ProcessNotificationService& n) { emit n.processChainTerminated(0, 1); };

    QVERIFY(!instance->start());
    QCOMPARE(instance->rootProcessId(), 0);
    QVERIFY(instance->processes().isEmpty());
    emit m_service->notices.processChainTerminated(0, 1);
    QCOMPARE(terminated.count(), 0);
    // The path in this message is the working folder, not the executable.
    QVERIFY(m_log->linesWithLevel().contains(
        QStringLiteral("ERROR Can not start process: /opt/games/Game (elevated: false)")));
}

void tst_RunningGameInstance::lostEndNoticeIsFoundByAskingTheService()
{
    RunningGameInstance* instance = makeInstance();
    instance->setGameSession(m_session.get());
    // Has to be short for the test to see several checks. The service's chain holds the root's id,
    // which means that the tree is still alive when the instance asks.
    instance->setTreeCheckInterval(std::chrono::milliseconds(20));
    m_service->chain = QStringList { QString::number(root) };
    QSignalSpy terminated(instance, &RunningGameInstance::terminated);
    QVERIFY(instance->start());
    // While the tree runs, the game runs, however long.
    QTRY_VERIFY(m_service->chainQuestions >= 5);
    QCOMPARE(terminated.count(), 0);

    // The tree ended and its notice was lost: the game has ended all the same, once.
    m_service->chain.clear();
    // No notice is sent here: the instance can learn of the end only from the empty answer to its
    // next question.
    QTRY_COMPARE_WITH_TIMEOUT(terminated.count(), 1, 10000);
    QCOMPARE(terminated.at(0).at(2).toString(), m_session->id());
    QCOMPARE(m_log->messages().filter(QStringLiteral("was never reported")).size(), 1);
    // The notice turns up late after all. The end has already been reported, so it must not be
    // reported a second time.
    emit m_service->notices.processChainTerminated(root, 0);
    QCOMPARE(terminated.count(), 1);
}

void tst_RunningGameInstance::knowsItsProcessesByIdAndStartTime()
{
    if (::geteuid() != 0)
        QSKIP("Only root can ask the kernel for a given process id");
    std::unique_ptr<QProcess> game = ReusedProcessId::startIdle();
    std::unique_ptr<QProcess> child = ReusedProcessId::startIdle();
    // QVERIFY, QCOMPARE and QSKIP return from the test early, and the idle processes must not
    // outlive it. The guard holds references, so it ends whichever child is current, and the null
    // check covers a replacement that could not be started.
    const auto endAll = qScopeGuard([&] {
        for (const auto* process : { &game, &child }) {
            if (*process)
                ReusedProcessId::end(**process);
        }
    });
    // A real process instead of the usual made-up id, because the instance has to find its start
    // time in the system.
    m_service->processId = int(game->processId());
    RunningGameInstance* instance = makeInstance();
    QVERIFY(instance->start());
    emit m_service->notices.processStarted(game->processId(), child->processId(), "child");
    QVERIFY(instance->isRunningMember(game->processId()));
    QVERIFY(instance->isRunningMember(child->processId()));

    // The child ends, and before the service reports that, another program gets its id.
    const qint64 childId = child->processId();
    // Id and start time are read while the child still runs; after its end neither can be asked
    // for any more.
    const quint64 childStart = ProcessTable::startTime(childId);
    ReusedProcessId::end(*child);
    child = ReusedProcessId::startWithProcessId(childId, childStart);
    if (!child)
        QSKIP("the child's process id went to another process of the machine");
    // The id is the same and no end was reported, so by the id alone the new program would pass
    // for the child. The start time tells them apart.
    QCOMPARE(child->processId(), childId);
    QVERIFY(!instance->isRunningMember(childId));
    // The lost child does not affect the rest of the tree: the root still runs with its own start
    // time.
    QVERIFY(instance->isRunningMember(game->processId()));
}

QTEST_MAIN(tst_RunningGameInstance)
#include "tst_RunningGameInstance.moc"
