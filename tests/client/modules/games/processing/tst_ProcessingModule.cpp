/*
 * Drives a real ProcessingModule in two ways: with scripted TestJob objects in the table of
 * signalOrder(), and with Game objects whose state machines hand themselves to the queue. The
 * calls to the test jobs and the signals of the queue go into one journal, m_events, so a single
 * comparison fixes their order against each other. Steps that only bring the queue into position
 * are cleared from the journal before the part under test. Queue and patching module are created
 * anew for each test and each table row.
 */
#include "client/modules/games/processing/ProcessingModule.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/gameManager/TransitionRows.h"
#include "tests/client/modules/games/processing/TestJob.h"
#include "tests/client/modules/patching/TestPatchingModule.h"

#include <QTest>

#include <map>
#include <memory>

using M = IGameStateMachine;

// The processing queue: the order of its calls to the jobs and of its signals, where every job ends up, and
// the queue running real games through their state machines.
class tst_ProcessingModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signalOrder_data();
    void signalOrder();
    void gamesThroughTheQueue();
    void gamesWithFailingWork_data();
    void gamesWithFailingWork();
    void clearingGames();
    void gamePausedThenStarted();
    void uninstallationMakingWay();

private:
    TestJob* job(const QString& name);
    // Runs one step of a script ("enqueue A", "finish A", "pauseAll", ...).
    void run(const QString& step);
    // "A | B C*": the running job (or "-"), then the waiting jobs front to back, "*" marking a paused one.
    QString queueState() const;
    void recordQueue();
    Game* makeGame(const QString& name);
    QString nameOf(const IProcessable* job) const;

    ProcessingModule* m_queue = nullptr;
    TestPatchingModule* m_patching = nullptr;
    // Owns the jobs, so erasing an entry destroys the job while the queue may still hold it; the
    // "destroy" step relies on that.
    std::map<QString, std::unique_ptr<TestJob>> m_jobs;
    std::map<QString, std::unique_ptr<Game>> m_games;
    // Each TestJob keeps a pointer to this list and appends to it directly.
    QStringList m_events;
};

void tst_ProcessingModule::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_ProcessingModule::init()
{
    m_queue = new ProcessingModule(ModuleRegistry::instance().data());
    m_patching = new TestPatchingModule(ModuleRegistry::instance().data());
    m_events.clear();
    recordQueue();
}

void tst_ProcessingModule::cleanup()
{
    // The queue goes first: a live queue answers the destruction of its running job by starting
    // the next one, which would call into jobs that are about to be destroyed themselves.
    delete m_queue;
    m_jobs.clear();
    m_games.clear();
    delete m_patching;
}

TestJob* tst_ProcessingModule::job(const QString& name)
{
    // An unknown name gets an empty entry here, and the reference lets it be filled in place.
    // Later steps with the same name therefore reach the same job.
    std::unique_ptr<TestJob>& job = m_jobs[name];
    if (!job) {
        job = std::make_unique<TestJob>(name, &m_events);
        // Needed by the "enqueuesItself" behaviour, which does nothing without a queue.
        job->queue = m_queue;
    }
    return job.get();
}

void tst_ProcessingModule::run(const QString& step)
{
    // "enqueue A" splits into "enqueue" and "A"; a step such as "pauseAll" has no second word and
    // leaves the name empty.
    const QString operation = step.section(' ', 0, 0);
    const QString name = step.section(' ', 1, 1);
    // The answer is written once the call has returned, so "= true" or "= false" follows all
    // events that the call itself caused.
    const auto result = [this](bool value) { m_events << (value ? "= true" : "= false"); };
    // "finish" and "fail" emit the job's own signal from outside, as work that ends later would,
    // and "destroy" frees the job without telling the queue first.
    if (operation == "enqueue")
        m_queue->enqueue(job(name));
    else if (operation == "start")
        result(m_queue->start(job(name)));
    else if (operation == "abort")
        result(m_queue->abort(job(name)));
    else if (operation == "pause")
        result(m_queue->pause(job(name)));
    else if (operation == "resume")
        result(m_queue->resume(job(name)));
    else if (operation == "pauseAll")
        result(m_queue->pauseAll());
    else if (operation == "resumeAll")
        m_queue->resumeAll();
    else if (operation == "clear")
        m_queue->clear();
    else if (operation == "hold")
        m_queue->setHeld(true);
    else if (operation == "release")
        m_queue->setHeld(false);
    else if (operation == "finish")
        emit job(name)->processingFinished();
    else if (operation == "fail")
        emit job(name)->processingFailed();
    else if (operation == "destroy")
        m_jobs.erase(name);
    else
        QFAIL(qPrintable("unknown step " + step));
}

QString tst_ProcessingModule::nameOf(const IProcessable* job) const
{
    return job ? job->objectName() : QStringLiteral("-");
}

QString tst_ProcessingModule::queueState() const
{
    // An idle, empty queue reads "- |". Each waiting job brings its own leading space, so there is
    // no trailing blank to mind in the expected texts.
    QString state = nameOf(m_queue->runningJob()) + " |";
    const QList<IProcessable*> waiting = m_queue->waitingJobs();
    for (const IProcessable* job : waiting)
        state += " " + nameOf(job) + (m_queue->isMarkedPaused(job) ? "*" : "");
    return state;
}

void tst_ProcessingModule::recordQueue()
{
    // Builds one slot per signal. The inner lambda copies the signal's name because the connection
    // outlives this function. Queue and test live in the same thread, so the slot runs inside the
    // emit and the journal shows the true order. The connections end with the queue, so init() can
    // make them again for the next one.
    const auto record = [this](const QString& signal) {
        return [this, signal](const IProcessable* job) { m_events << signal + "(" + nameOf(job) + ")"; };
    };
    connect(m_queue, &IProcessingModule::queued, this, record("queued"));
    connect(m_queue, &IProcessingModule::processing, this, record("processing"));
    connect(m_queue, &IProcessingModule::processed, this, record("processed"));
    connect(m_queue, &IProcessingModule::aborted, this, record("aborted"));
    connect(m_queue, &IProcessingModule::paused, this, record("paused"));
    connect(m_queue, &IProcessingModule::resumed, this, record("resumed"));
}

void tst_ProcessingModule::signalOrder_data()
{
    // A behaviour entry is "job:keyword", as in "A:refusesPause". The steps in setup and action
    // are those run() understands; events holds what the action alone may cause, and queueAfter is
    // in the form of queueState().
    QTest::addColumn<QStringList>("behaviour");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("action");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("queueAfter");

    using L = QStringList;
    const L abc { "enqueue A", "enqueue B", "enqueue C" };
    const L ab { "enqueue A", "enqueue B" };

    // The job is asked first, then reported queued, and processing is signalled only after its
    // start() has returned.
    QTest::newRow("enqueue on an idle queue")
        << L() << L() << L { "enqueue A" } << L { "A.enqueued", "queued(A)", "A.start", "processing(A)" } << "A |";
    QTest::newRow("enqueue while busy") << L() << L { "enqueue A" } << L { "enqueue B" }
                                        << L { "B.enqueued", "queued(B)" } << "A | B";
    // Neither the running nor the waiting job is asked again or moved, so enqueueing twice is
    // harmless.
    QTest::newRow("enqueue what the queue holds") << L() << ab << L { "enqueue A", "enqueue B" } << L() << "A | B";
    // The second enqueue() arrives while the first is still inside enqueued(). A single
    // "A.enqueued" shows that the queue already counts the job as its own at that moment.
    QTest::newRow("a job that queues itself from enqueued is queued once")
        << L { "A:enqueuesItself" } << L() << L { "enqueue A" }
        << L { "A.enqueued", "queued(A)", "A.start", "processing(A)" } << "A |";
    QTest::newRow("finished: the next one runs")
        << L() << abc << L { "finish A" } << L { "processed(A)", "B.start", "processing(B)" } << "B | C";
    QTest::newRow("failed: completed like finished")
        << L() << abc << L { "fail A" } << L { "processed(A)", "B.start", "processing(B)" } << "B | C";
    // B is waiting, so its completion signals must neither remove it nor end the run of A.
    QTest::newRow("signals of a job that does not run are not listened to")
        << L() << ab << L { "finish B", "fail B" } << L() << "A | B";

    // The paused job is put at the front with its mark, ahead of C, and the first unmarked job
    // takes over. The answer comes last because B is started inside the call.
    QTest::newRow("pause with others waiting")
        << L() << abc << L { "pause A" }
        << L { "A.pause", "queued(A)", "paused(A)", "B.start", "processing(B)", "= true" } << "B | A* C";
    // The setup leaves "B | A* C". When B finishes, A is passed over despite being first, and it
    // keeps both its place and its mark.
    QTest::newRow("a paused job is skipped") << L() << abc + L { "pause A" } << L { "finish B" }
                                             << L { "processed(B)", "C.start", "processing(C)" } << "C | A*";
    // The setup leaves "B | A*". B goes in front of A, and with both marked there is no job to
    // start.
    QTest::newRow("pause with every other job paused leaves the queue idle")
        << L() << ab + L { "pause A" } << L { "pause B" } << L { "B.pause", "queued(B)", "paused(B)", "= true" }
        << "- | B* A*";
    QTest::newRow("pause refused") << L { "A:refusesPause" } << ab << L { "pause A" } << L { "A.pause", "= false" }
                                   << "A | B";
    // A waiting job is asked as well, and its refusal leaves it unmarked.
    QTest::newRow("pause of a waiting job refused")
        << L { "B:refusesPause" } << ab << L { "pause B" } << L { "B.pause", "= false" } << "A | B";
    // The failure arrives while the queue is still inside A.pause(). A is then completed and gone,
    // so it must not be put back among the waiting jobs, yet the call still answers true.
    QTest::newRow("a job that fails while pausing is not reported paused")
        << L { "A:failsInPause" } << ab << L { "pause A" }
        << L { "A.pause", "processed(A)", "B.start", "processing(B)", "= true" } << "B |";

    QTest::newRow("pause all on an idle queue") << L() << L() << L { "pauseAll" } << L { "= true" } << "- |";
    // Only the running job gets a pause() call; the waiting ones are marked without being asked,
    // unlike with a single pause. No job starts in between, since "B.start" would show up after
    // "paused(A)".
    QTest::newRow("pause all") << L() << abc << L { "pauseAll" }
                               << L { "A.pause", "queued(A)", "paused(A)", "paused(B)", "paused(C)", "= true" }
                               << "- | A* B* C*";
    // The running job is asked first, and its refusal ends the whole operation: B and C stay
    // unmarked.
    QTest::newRow("pause all refused by the running job")
        << L { "A:refusesPause" } << abc << L { "pauseAll" } << L { "A.pause", "= false" } << "A | B C";
    // All marks are cleared and reported before the front job continues, and it does so through
    // resume(), not start().
    QTest::newRow("resume all on an idle queue: the front job resumes")
        << L() << ab + L { "pauseAll" } << L { "resumeAll" }
        << L { "resumed(A)", "resumed(B)", "A.resume", "processing(A)" } << "A | B";
    // The setup leaves "B | A* C". The waiting jobs are reported front to back and the running one
    // last; C and B are reported although they had no mark.
    QTest::newRow("resume all while a job runs starts nothing")
        << L() << abc + L { "pause A" } << L { "resumeAll" } << L { "resumed(A)", "resumed(C)", "resumed(B)" }
        << "B | A C";

    // D is reported and answered with true, but its resume() is not called, it does not join the
    // queue, and A runs on undisturbed.
    QTest::newRow("resume a job the queue does not hold")
        << L() << L { "enqueue A" } << L { "resume D" } << L { "resumed(D)", "= true" } << "A |";
    // enqueued() doubles as the question whether a running job will step back. Only after A has
    // agreed is B resumed, and resumed(B) follows processing(B).
    QTest::newRow("resume a waiting job: the running one waits in front")
        << L() << ab << L { "resume B" }
        << L { "A.enqueued", "queued(A)", "B.resume", "processing(B)", "resumed(B)", "= true" } << "B | A";
    // A says no, so it keeps running. B is then queued afresh, with its own enqueued() call and
    // signal, and the answer is false.
    QTest::newRow("resume a waiting job while the running one refuses to wait")
        << L { "A:refusesWait" } << ab << L { "resume B" } << L { "A.enqueued", "B.enqueued", "queued(B)", "= false" }
        << "A | B";
    // C is taken from behind B, and A goes in front of B, so the displaced job is next in line.
    QTest::newRow("start a waiting job: the running one waits in front")
        << L() << abc << L { "start C" } << L { "A.enqueued", "queued(A)", "C.start", "processing(C)", "= true" }
        << "C | A B";
    // The setup leaves "B | A*". The start fails because B will not step back, but the request
    // still clears the mark of A, which can now run after B.
    QTest::newRow("start a paused job while the running one refuses to wait")
        << L { "B:refusesWait" } << ab + L { "pause A" } << L { "start A" }
        << L { "B.enqueued", "A.enqueued", "queued(A)", "= false" } << "B | A";
    // A game on its way back into the list may report itself finished (it enters its installed states); that
    // is no completion of the job.
    QTest::newRow("a job that reports itself finished while it makes way")
        << L { "A:finishesInEnqueued" } << ab << L { "start B" }
        << L { "A.enqueued", "queued(A)", "B.start", "processing(B)", "= true" } << "B | A";

    QTest::newRow("abort refused") << L { "A:refusesAbort" } << ab << L { "abort A" } << L { "A.abort", "= false" }
                                   << "A | B";
    QTest::newRow("abort a waiting job") << L() << abc << L { "abort B" } << L { "B.abort", "aborted(B)", "= true" }
                                         << "A | C";
    // The abort is reported before the next job starts, so a listener sees the old job leave
    // first.
    QTest::newRow("abort the running job")
        << L() << abc << L { "abort A" } << L { "A.abort", "aborted(A)", "B.start", "processing(B)", "= true" }
        << "B | C";
    // Every job is aborted, so that none is left waiting for a start that never comes.
    QTest::newRow("clear") << L() << abc << L { "clear" }
                           << L { "B.abort", "aborted(B)", "C.abort", "aborted(C)", "A.abort", "aborted(A)" } << "- |";
    // The waiting jobs are aborted front to back and the running one last. A waiting job that
    // refuses is marked paused, which keeps it from starting when the running job goes away.
    QTest::newRow("clear: jobs that refuse keep their place, paused, or keep running")
        << L { "A:refusesAbort", "B:refusesAbort" } << abc << L { "clear" }
        << L { "B.abort", "C.abort", "aborted(C)", "A.abort" } << "A | B*";

    // The completion arrives while the queue is still inside A.start(). The queue must notice on
    // return that A is no longer its running job, or it would report processing(A) after
    // processed(A).
    QTest::newRow("a job that finishes inside its start is not reported processing")
        << L { "A:finishesInStart" } << L { "enqueue X", "enqueue A", "enqueue B" } << L { "finish X" }
        << L { "processed(X)", "A.start", "processed(A)", "B.start", "processing(B)" } << "B |";
    QTest::newRow("a job that fails inside its start, alone")
        << L { "A:failsInStart" } << L() << L { "enqueue A" }
        << L { "A.enqueued", "queued(A)", "A.start", "processed(A)" } << "- |";

    // A held queue still accepts jobs and asks them; it only withholds the start.
    QTest::newRow("held: enqueued jobs wait")
        << L() << L { "hold" } << L { "enqueue A", "enqueue B" }
        << L { "A.enqueued", "queued(A)", "B.enqueued", "queued(B)" } << "- | A B";
    // Holding does not touch the job that already runs.
    QTest::newRow("held: the running job finishes, no other starts")
        << L() << ab + L { "hold" } << L { "finish A" } << L { "processed(A)" } << "- | B";
    // The request is refused but remembered by position: B goes ahead of A, which had been waiting
    // longer.
    QTest::newRow("held: a start waits first in line") << L() << L { "hold", "enqueue A" } << L { "start B" }
                                                       << L { "B.enqueued", "queued(B)", "= false" } << "- | B A";
    // The setup leaves "- | A* B*". B loses its mark and moves to the front, but no resumed signal
    // is sent, because it does not run.
    QTest::newRow("held: a resumed job waits first in line, unpaused")
        << L() << ab + L { "pauseAll", "hold" } << L { "resume B" } << L { "= false" } << "- | B A*";
    // Order is kept and no job is called, so the jobs are ready to start once the hold is lifted.
    QTest::newRow("held: resume all clears the marks only")
        << L() << ab + L { "pauseAll", "hold" } << L { "resumeAll" } << L { "resumed(A)", "resumed(B)" } << "- | A B";
    QTest::newRow("released: the first unpaused job starts")
        << L() << L { "hold", "enqueue A", "enqueue B" } << L { "release" } << L { "A.start", "processing(A)" }
        << "A | B";

    // No call or signal accompanies this: the queue simply drops the job.
    QTest::newRow("a waiting job destroyed") << L() << abc << L { "destroy B" } << L() << "A | C";
    // The lost job is reported neither processed nor aborted, but the queue still moves on instead
    // of staying blocked.
    QTest::newRow("the running job destroyed")
        << L() << abc << L { "destroy A" } << L { "B.start", "processing(B)" } << "B | C";
}

void tst_ProcessingModule::signalOrder()
{
    QFETCH(QStringList, behaviour);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, action);
    QFETCH(QStringList, events);
    QFETCH(QString, queueAfter);

    // "A:refusesPause" gives job A the keyword "refusesPause". This comes before the setup,
    // because the setup may already call the jobs.
    for (const QString& entry : qAsConst(behaviour))
        job(entry.section(':', 0, 0))->behaviour.insert(entry.section(':', 1));
    for (const QString& step : qAsConst(setup))
        run(step);
    // Everything the setup caused is dropped, so the expected events start with the first action.
    m_events.clear();
    for (const QString& step : qAsConst(action))
        run(step);
    QCOMPARE(m_events, events);
    QCOMPARE(queueState(), queueAfter);
}

Game* tst_ProcessingModule::makeGame(const QString& name)
{
    std::unique_ptr<Game>& game = m_games[name];
    game = std::make_unique<Game>();
    // nameOf() prints the object name, so the journal and the queue state show games just like
    // test jobs.
    game->setObjectName(name);
    game->setPlatformGameId(name);
    return game.get();
}

void tst_ProcessingModule::gamesThroughTheQueue()
{
    Game* a = makeGame("A");
    Game* b = makeGame("B");
    QVERIFY(startIn(a->gameStateMachine(), M::ENABLED));
    QVERIFY(startIn(b->gameStateMachine(), M::ENABLED));

    // Each game hands itself to the queue as it enters its queued state.
    emit a->gameStateMachine()->install();
    emit b->gameStateMachine()->install();
    // A found the queue idle and started at once; B stays in its queued state behind it.
    QCOMPARE(a->stateIdString(), QStringLiteral("DOWNLOADING"));
    QCOMPARE(b->stateIdString(), QStringLiteral("QUEUED_FOR_DOWNLOAD"));
    QCOMPARE(queueState(), QStringLiteral("A | B"));
    // Games write nothing into the journal, unlike test jobs, so it holds the queue's signals
    // alone; what the queue asked of a game shows in the state the game reaches.
    QCOMPARE(m_events, QStringList({ "queued(A)", "processing(A)", "queued(B)" }));

    m_events.clear();
    // The start of A has already reached the patching module, so its calls are cleared along with
    // the journal.
    m_patching->calls.clear();
    QVERIFY(m_queue->pause(a));
    QCOMPARE(a->stateIdString(), QStringLiteral("DOWNLOAD_PAUSED"));
    QCOMPARE(b->stateIdString(), QStringLiteral("DOWNLOADING"));
    QCOMPARE(queueState(), QStringLiteral("B | A*"));
    QCOMPARE(m_events, QStringList({ "queued(A)", "paused(A)", "processing(B)" }));

    m_events.clear();
    QVERIFY(m_queue->resume(a));
    QCOMPARE(a->stateIdString(), QStringLiteral("DOWNLOADING"));
    QCOMPARE(b->stateIdString(), QStringLiteral("QUEUED_FOR_DOWNLOAD"));
    QCOMPARE(queueState(), QStringLiteral("A | B"));
    QCOMPARE(m_events, QStringList({ "queued(B)", "processing(A)", "resumed(A)" }));
    // Two calls for each switch, the outgoing download always stopped first: A pauses and B
    // starts, then B pauses and A starts.
    QCOMPARE(m_patching->calls, QStringList({ "pauseDownload", "startDownload", "pauseDownload", "startDownload" }));

    // The download ends, the prerequisites are installed, and the next job runs.
    m_events.clear();
    emit a->gameStateMachine()->downloadFinished();
    QCOMPARE(a->stateIdString(), QStringLiteral("INSTALLING"));
    // The change to INSTALLING did not end the job: the queue lets go of A only at this signal.
    a->processingFinished();
    QCOMPARE(a->stateIdString(), QStringLiteral("CHECKING_FOR_UPDATE"));
    QCOMPARE(b->stateIdString(), QStringLiteral("DOWNLOADING"));
    QCOMPARE(queueState(), QStringLiteral("B |"));
    QCOMPARE(m_events, QStringList({ "processed(A)", "processing(B)" }));
}

void tst_ProcessingModule::gamesWithFailingWork_data()
{
    QTest::addColumn<int>("outcome");

    // The enum travels as an int, a type the test table handles without registering a metatype.
    QTest::newRow("the patching call throws") << int(TestPatchingModule::Throws);
    QTest::newRow("the patching module swallows the failure") << int(TestPatchingModule::Swallows);
}

void tst_ProcessingModule::gamesWithFailingWork()
{
    QFETCH(int, outcome);
    // The update of A fails to start, as does the full repair of B; each job fails, each game reaches its
    // failure state, and the queue goes on to the next job.
    Game* a = makeGame("A");
    Game* b = makeGame("B");
    Game* c = makeGame("C");
    QVERIFY(startIn(a->gameStateMachine(), M::UPDATE_AVAILABLE));
    QVERIFY(startIn(b->gameStateMachine(), M::UP_TO_DATE));
    QVERIFY(startIn(c->gameStateMachine(), M::UPDATE_AVAILABLE));
    m_patching->outcomes.insert("startUpdate", TestPatchingModule::Outcome(outcome));
    m_patching->outcomes.insert("startFullRepair", TestPatchingModule::Outcome(outcome));
    // The outcomes are set per patching call, but only these two games get them. C also calls
    // startUpdate, and succeeds.
    m_patching->failingGames = { a, b };

    // The hold gathers all three jobs first; otherwise A would start, and fail, before B and C
    // were queued.
    m_queue->setHeld(true);
    emit a->gameStateMachine()->update();
    emit b->gameStateMachine()->fullRepair();
    emit c->gameStateMachine()->update();
    QCOMPARE(queueState(), QStringLiteral("- | A B C"));
    m_events.clear();
    // This one call starts and loses A, then B, and settles on C before it returns.
    m_queue->setHeld(false);

    QCOMPARE(a->stateIdString(), QStringLiteral("UPDATE_FAILED"));
    QCOMPARE(b->stateIdString(), QStringLiteral("INSTALLED_ERROR"));
    QCOMPARE(c->stateIdString(), QStringLiteral("UPDATING"));
    QCOMPARE(queueState(), QStringLiteral("C |"));
    // A and B fail inside their start, so they are reported processed without ever being reported
    // processing.
    QCOMPARE(m_events, QStringList({ "processed(A)", "processed(B)", "processing(C)" }));
}

void tst_ProcessingModule::clearingGames()
{
    Game* a = makeGame("A");
    Game* b = makeGame("B");
    Game* c = makeGame("C");
    Game* d = makeGame("D");
    QVERIFY(startIn(a->gameStateMachine(), M::ENABLED));
    QVERIFY(startIn(b->gameStateMachine(), M::UPDATE_AVAILABLE));
    QVERIFY(startIn(c->gameStateMachine(), M::UP_TO_DATE));
    QVERIFY(startIn(d->gameStateMachine(), M::UP_TO_DATE));
    // Four kinds of work are queued, because an aborted game ends in a state that depends on what
    // it was queued for.
    emit a->gameStateMachine()->install();
    emit b->gameStateMachine()->update();
    emit c->gameStateMachine()->quickRepair();
    emit d->gameStateMachine()->branchSwitched();
    QCOMPARE(queueState(), QStringLiteral("A | B C D"));
    m_events.clear();

    m_queue->clear();
    QCOMPARE(a->stateIdString(), QStringLiteral("ENABLED"));
    QCOMPARE(b->stateIdString(), QStringLiteral("UPDATE_AVAILABLE"));
    QCOMPARE(c->stateIdString(), QStringLiteral("UPDATE_FAILED"));
    // A queued branch switch cannot be aborted: it keeps its place, paused, until it is resumed.
    QCOMPARE(d->stateIdString(), QStringLiteral("QUEUED_FOR_BRANCH_SWITCH"));
    QCOMPARE(queueState(), QStringLiteral("- | D*"));
    // The waiting games go first and the running A last. D is missing because it refused, and its
    // mark kept it from starting when A left.
    QCOMPARE(m_events, QStringList({ "aborted(B)", "aborted(C)", "aborted(A)" }));

    // With nothing running, the resume clears the mark and sets D to work at once.
    QVERIFY(m_queue->resume(d));
    QCOMPARE(d->stateIdString(), QStringLiteral("SWITCHING_BRANCH"));
}

void tst_ProcessingModule::gamePausedThenStarted()
{
    // A game paused in its update waits in front while the next job runs; once its mark is cleared, the queue
    // starts it when that job ends, and the game continues its update rather than holding the queue.
    Game* a = makeGame("A");
    Game* b = makeGame("B");
    Game* c = makeGame("C");
    QVERIFY(startIn(a->gameStateMachine(), M::UPDATE_AVAILABLE));
    QVERIFY(startIn(b->gameStateMachine(), M::UPDATE_AVAILABLE));
    QVERIFY(startIn(c->gameStateMachine(), M::UPDATE_AVAILABLE));
    emit a->gameStateMachine()->update();
    emit b->gameStateMachine()->update();
    emit c->gameStateMachine()->update();
    // The queue now reads "B | A* C"; the next call removes only the star, because B is running.
    QVERIFY(m_queue->pause(a));
    m_queue->resumeAll();
    QCOMPARE(queueState(), QStringLiteral("B | A C"));
    // Queue and game differ here: the mark is gone, but the game stays paused until the queue
    // calls it again.
    QCOMPARE(a->stateIdString(), QStringLiteral("UPDATE_PAUSED"));

    b->processingFinished();
    QCOMPARE(a->stateIdString(), QStringLiteral("UPDATING"));
    QCOMPARE(queueState(), QStringLiteral("A | C"));
    a->processingFinished();
    QCOMPARE(c->stateIdString(), QStringLiteral("UPDATING"));
}

void tst_ProcessingModule::uninstallationMakingWay()
{
    // An uninstallation asked to wait goes back through the installed states, which report an installation
    // finished; the queue must not take that for the end of the job.
    Game* a = makeGame("A");
    Game* b = makeGame("B");
    QVERIFY(startIn(a->gameStateMachine(), M::UP_TO_DATE));
    QVERIFY(startIn(b->gameStateMachine(), M::UPDATE_AVAILABLE));
    emit a->gameStateMachine()->uninstallationStarted();
    emit b->gameStateMachine()->update();
    QCOMPARE(a->stateIdString(), QStringLiteral("UNINSTALLING"));
    m_events.clear();

    // B takes the place of A, which has to step back out of UNINSTALLING.
    QVERIFY(m_queue->start(b));
    QCOMPARE(a->stateIdString(), QStringLiteral("QUEUED_FOR_UNINSTALLATION"));
    QCOMPARE(b->stateIdString(), QStringLiteral("UPDATING"));
    QCOMPARE(queueState(), QStringLiteral("B | A"));
    // A processed(A) here would mean that the queue had dropped the uninstallation; it would then
    // never run again after B.
    QCOMPARE(m_events, QStringList({ "queued(A)", "processing(B)" }));

    // The waiting uninstallation is first in line and takes up its work again.
    b->processingFinished();
    QCOMPARE(a->stateIdString(), QStringLiteral("UNINSTALLING"));
    QCOMPARE(queueState(), QStringLiteral("A |"));
}

QTEST_GUILESS_MAIN(tst_ProcessingModule)
#include "tst_ProcessingModule.moc"
