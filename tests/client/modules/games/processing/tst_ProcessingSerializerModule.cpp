/*
 * Checks how a ProcessingSerializerModule steers a real processing queue by the login state that a
 * test session module reports. The serializer takes up its work in initialize(), so each test
 * first sets the login state and the answers of the installation module. loginGating() plays
 * scripts with TestJob objects; the other two tests look at the work done at the first login,
 * where installed and pending games are read through promises. Those results may arrive later, so
 * they are awaited with QTRY_COMPARE.
 */
#include "client/modules/games/processing/ProcessingSerializerModule.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/processing/ProcessingModule.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"
#include "tests/client/modules/games/gameManager/TransitionRows.h"
#include "tests/client/modules/games/processing/TestJob.h"
#include "tests/client/modules/online/userSession/TestUserSessionModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/TestGameInstallationModule.h"

#include <QTest>

#include <memory>

using M = IGameStateMachine;

// The queue follows the login: held and paused while nobody is logged in, resumed at a login; the first login
// of a run updates the installed games and continues unfinished installations.
class tst_ProcessingSerializerModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loginGating_data();
    void loginGating();
    void firstLoginWork_data();
    void firstLoginWork();
    void unreadableGames();

private:
    TestJob* job(const QString& name);
    QString queueState() const;

    ProcessingModule* m_queue = nullptr;
    TestUserSessionModule* m_userSession = nullptr;
    TestGameInstallationModule* m_installation = nullptr;
    TestPatchingModule* m_patching = nullptr;
    ProcessingSerializerModule* m_serializer = nullptr;
    QList<TestJob*> m_jobs;
    QStringList m_events;
};

void tst_ProcessingSerializerModule::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_ProcessingSerializerModule::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    m_queue = new ProcessingModule(registry);
    m_userSession = new TestUserSessionModule(registry);
    m_installation = new TestGameInstallationModule(registry);
    m_installation->continues = true;
    m_patching = new TestPatchingModule(registry);
    m_serializer = new ProcessingSerializerModule(registry);
    m_events.clear();
    // Of the queue's signals only this one is recorded; the calls the test jobs note themselves
    // supply the rest of the order.
    connect(m_queue, &IProcessingModule::processing, this, [this](const IProcessable* job) {
        m_events << "processing(" + job->objectName() + ")";
    });
}

void tst_ProcessingSerializerModule::cleanup()
{
    // The serializer goes before the modules it steers, and the queue before the jobs, so that
    // deleting a running job cannot start another one.
    delete m_serializer;
    delete m_queue;
    qDeleteAll(m_jobs);
    m_jobs.clear();
    delete m_installation;
    delete m_userSession;
    delete m_patching;
}

TestJob* tst_ProcessingSerializerModule::job(const QString& name)
{
    for (TestJob* job : qAsConst(m_jobs)) {
        if (job->objectName() == name)
            return job;
    }
    // No queue is given to the job, so the "enqueuesItself" behaviour has no effect in these
    // scripts.
    m_jobs << new TestJob(name, &m_events);
    return m_jobs.last();
}

QString tst_ProcessingSerializerModule::queueState() const
{
    QString state = (m_queue->runningJob() ? m_queue->runningJob()->objectName() : QStringLiteral("-")) + " |";
    const QList<IProcessable*> waiting = m_queue->waitingJobs();
    for (const IProcessable* job : waiting)
        state += " " + job->objectName() + (m_queue->isMarkedPaused(job) ? "*" : "");
    return state;
}

void tst_ProcessingSerializerModule::loginGating_data()
{
    QTest::addColumn<bool>("loggedInAtStart");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("queueAfter");

    using L = QStringList;
    // A and B are marked by the logout. C arrives later and carries no mark; it is the hold alone
    // that keeps it waiting.
    QTest::newRow("logout pauses the work in progress and holds the queue")
        << true << L { "enqueue A", "enqueue B", "logout", "enqueue C" }
        << L { "A.enqueued", "A.start", "processing(A)", "B.enqueued", "A.pause", "C.enqueued" } << "- | A* B* C";
    // The refusal of A stops the pausing of all jobs, so B stays unmarked. When A finishes, only
    // the hold prevents B from starting.
    QTest::newRow("a job that cannot pause runs to its end, then nothing starts")
        << true << L { "A:refusesPause", "enqueue A", "enqueue B", "logout", "finish A" }
        << L { "A.enqueued", "A.start", "processing(A)", "B.enqueued", "A.pause" } << "- | B";
    // The marks have to be cleared before the hold is lifted: with A and B still marked, C would
    // be the first job free to run and would overtake them. This is also why A gets start() and
    // not resume(), since lifting the hold starts the front job.
    QTest::newRow("login resumes, the job paused at the logout first")
        << true << L { "enqueue A", "enqueue B", "logout", "enqueue C", "login" }
        << L { "A.enqueued",
               "A.start",
               "processing(A)",
               "B.enqueued",
               "A.pause",
               "C.enqueued",
               "A.start",
               "processing(A)" }
        << "A | B C";
    QTest::newRow("started logged out: nothing runs until the login")
        << false << L { "enqueue A", "enqueue B" } << L { "A.enqueued", "B.enqueued" } << "- | A B";
    QTest::newRow("started logged out, then logged in")
        << false << L { "enqueue A", "enqueue B", "login" }
        << L { "A.enqueued", "B.enqueued", "A.start", "processing(A)" } << "A | B";
}

void tst_ProcessingSerializerModule::loginGating()
{
    QFETCH(bool, loggedInAtStart);
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);
    QFETCH(QString, queueAfter);

    // Set before initialize(), so the serializer meets this state at its start and not as a
    // change.
    m_userSession->setLoggedIn(loggedInAtStart);
    m_serializer->initialize();
    for (const QString& step : qAsConst(script)) {
        const QString operation = step.section(' ', 0, 0);
        // A step with a colon, such as "A:refusesPause", sets up a job instead of acting on the
        // queue. Steps that match nothing else are taken as a login or, for any other word, a
        // logout.
        if (operation.contains(':'))
            job(operation.section(':', 0, 0))->behaviour.insert(operation.section(':', 1));
        else if (operation == "enqueue")
            m_queue->enqueue(job(step.section(' ', 1)));
        else if (operation == "finish")
            emit job(step.section(' ', 1))->processingFinished();
        else
            m_userSession->setLoggedIn(operation == "login");
    }
    QCOMPARE(m_events, events);
    QCOMPARE(queueState(), queueAfter);
}

void tst_ProcessingSerializerModule::firstLoginWork_data()
{
    QTest::addColumn<bool>("loggedInAtStart");

    QTest::newRow("logged in at the start") << true;
    QTest::newRow("first login later") << false;
}

void tst_ProcessingSerializerModule::firstLoginWork()
{
    QFETCH(bool, loggedInAtStart);

    // The games are locals and are destroyed before cleanup() deletes the queue, so the queue sees
    // its running job vanish at the end of this test.
    Game outdated;
    Game current;
    Game interrupted;
    outdated.setObjectName("outdated");
    current.setObjectName("current");
    QVERIFY(startIn(outdated.gameStateMachine(), M::UPDATE_AVAILABLE));
    QVERIFY(startIn(current.gameStateMachine(), M::UP_TO_DATE));
    // The reads answer with sets of game pointers, wrapped in a QVariant. The interrupted game is
    // only compared by address and needs no name.
    m_installation->installedGames = QVariant::fromValue(QSet<const IGame*> { &outdated, &current });
    m_installation->pendingGames = QVariant::fromValue(QSet<const IGame*> { &interrupted });

    m_userSession->setLoggedIn(loggedInAtStart);
    m_serializer->initialize();
    if (!loggedInAtStart) {
        // Neither list may be read while nobody is logged in.
        QCOMPARE(m_installation->installedGamesRead + m_installation->pendingGamesRead, 0);
        m_userSession->setLoggedIn(true);
    }
    QTRY_COMPARE(m_installation->continued, QList<const IGame*> { &interrupted });
    // The installed games are told to update: the one with an update queues it, the other ignores it.
    QTRY_COMPARE(outdated.stateIdString(), QStringLiteral("UPDATING"));
    QCOMPARE(current.stateIdString(), QStringLiteral("UP_TO_DATE"));
    QCOMPARE(m_events, QStringList { "processing(outdated)" });

    // Later logins only resume the queue.
    m_userSession->setLoggedIn(false);
    m_userSession->setLoggedIn(true);
    // One read of each list makes 2; repeating the work at the second login would give 4.
    QCOMPARE(m_installation->installedGamesRead + m_installation->pendingGamesRead, 2);
}

void tst_ProcessingSerializerModule::unreadableGames()
{
    // Both lists now fail to load, while the login itself succeeds.
    m_installation->readingsRejected = true;
    m_userSession->setLoggedIn(true);
    m_serializer->initialize();
    QCOMPARE(m_installation->installedGamesRead + m_installation->pendingGamesRead, 2);
    // Both chains have settled once the sitter lets go of them.
    QTRY_COMPARE(QtPromise::PromiseSitter::instance()->count(), 0);
    QCOMPARE(m_installation->continued, QList<const IGame*>());
    // The failed reads must not block the queue: it is released by the login, whatever becomes of
    // the lists.
    QVERIFY(!m_queue->isHeld());
}

QTEST_GUILESS_MAIN(tst_ProcessingSerializerModule)
#include "tst_ProcessingSerializerModule.moc"
