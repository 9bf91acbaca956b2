/*
 * Drives a real Game and its state machine through short paths and compares state, notices,
 * available actions and log lines. Every test gets a fresh game from init(), adds just the
 * transitions its path needs, calls start() to reach INITIAL and then emits the machine's signals.
 * The lambda connected in init() and the log capture collect what the machine reports meanwhile,
 * and start() empties both so that a test sees only its own steps.
 */
#include "client/modules/gameManager/GameStateMachine.h"

#include "client/modules/gameManager/Game.h"
#include "shared/logging/Logging.h"
#include "tests/client/modules/gameManager/TransitionRows.h"
#include "tests/common/LogCapture.h"

#include <QtTest>

#include <log4cxx/logger.h>

#include <memory>

using M = GameStateMachine;

namespace {
const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
}

// What the game state machine reports of itself, whatever its transition table: the current state, the signals
// the active state would take, the checks, the notices of state changes and the game start.
class tst_GameStateMachine : public QObject
{
    Q_OBJECT

private slots:
    // Opens the root logger for all levels, as the tests expect DEBUG lines as well as INFO lines.
    void initTestCase();
    void init();
    void cleanup();
    void beforeTheStart();
    void enteringAChildOfInstalled();
    void availableActionsInTableOrder();
    void stateWithoutValue();
    void finishedInDisabled();
    void gameStart_data();
    void gameStart();

private:
    void start();
    QStringList logLines() const { return m_log->linesWithLevel(); }

    Game* m_game = nullptr;
    M* m_machine = nullptr;
    // The current state's name at each state-change notice.
    QStringList m_notices;
    // Kept as a member because cleanup() must hand the same appender back to the root logger to
    // remove it.
    std::shared_ptr<LogCapture> m_log;
};

void tst_GameStateMachine::initTestCase()
{
    Logging::ensureInitialized();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
}

void tst_GameStateMachine::init()
{
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    m_machine = m_game->stateMachine();
    m_notices.clear();
    // Reads the name while the notice is being delivered, so a notice sent before the machine has
    // updated its current state would be caught.
    connect(m_machine, &M::stateChanged, this, [this] { m_notices << m_machine->currentStateName(); });
    m_log = std::make_shared<LogCapture>();
    log4cxx::Logger::getRootLogger()->addAppender(m_log);
}

// Qt Test runs this after a failed test too, so no appender stays attached to the root logger for
// the next one.
void tst_GameStateMachine::cleanup()
{
    log4cxx::Logger::getRootLogger()->removeAppender(m_log);
    delete m_game;
}

// Brings the machine to INITIAL. The start completes in the event loop, hence the waiting
// comparison. Transitions are added before this call, and the notice and log line of entering
// INITIAL are thrown away.
void tst_GameStateMachine::start()
{
    m_game->startStateMachine();
    QTRY_COMPARE(m_machine->currentState(), int(M::INITIAL));
    m_notices.clear();
    m_log->records.clear();
}

void tst_GameStateMachine::beforeTheStart()
{
    // Gives the early signal below something to trigger: had it been kept, the machine would go on
    // to ENABLED, and the INITIAL check at the end would fail.
    addTransitions(m_machine, { { M::INITIAL, &M::detectedAsEnabled, M::ENABLED } });
    QCOMPARE(m_machine->currentState(), -1);
    QCOMPARE(m_machine->currentStateName(), QString());
    QCOMPARE(m_machine->availableActions(), QVariantList());
    // Without a current state the checks all answer true, although the list of actions is empty.
    // finishedInDisabled() expects the opposite answer for the same checks.
    for (bool check : { m_machine->canAddGame(),
             m_machine->canProcessingAbort(),
             m_machine->canProcessingStart(),
             m_machine->canInstall(),
             m_machine->canProcessingPause(),
             m_machine->canQueueForProcessing(),
             m_machine->canUninstallationStart() })
        QVERIFY(check);
    // Signals before the start are dropped.
    emit m_machine->detectedAsEnabled();
    start();
    QCOMPARE(m_machine->currentStateName(), QStringLiteral("INITIAL"));
}

void tst_GameStateMachine::enteringAChildOfInstalled()
{
    addTransitions(m_machine, { { M::INITIAL, &M::detectedAsInstalled, M::INSTALLED } });
    start();
    emit m_machine->detectedAsInstalled();
    // One signal gives two notices, parent first and then the child that is entered with it; no
    // row was added for the second step. The comparison follows the emit without waiting, so the
    // machine has to react within the emit.
    QCOMPARE(m_notices, QStringList({ "INSTALLED", "CHECKING_FOR_UPDATE" }));
    QCOMPARE(m_machine->currentState(), int(M::CHECKING_FOR_UPDATE));
    QCOMPARE(m_game->stateIdString(), QStringLiteral("CHECKING_FOR_UPDATE"));
    QCOMPARE(logLines(),
        QStringList({ "INFO <" + gameId + "> State changed to INSTALLED",
            "INFO <" + gameId + "> State changed to CHECKING_FOR_UPDATE" }));
}

void tst_GameStateMachine::availableActionsInTableOrder()
{
    // CHECKING_FOR_UPDATE is no row's target because entering INSTALLED leads there. The five rows
    // from UPDATE_FAILED are deliberately not in alphabetical order, so a sorted list of actions
    // would fail the comparison below.
    addTransitions(m_machine,
        {
            { M::INITIAL, &M::detectedAsInstalled, M::INSTALLED },
            { M::CHECKING_FOR_UPDATE, &M::detectedAsOutOfDate, M::UPDATE_AVAILABLE },
            { M::UPDATE_AVAILABLE, &M::update, M::QUEUED_FOR_UPDATE },
            { M::QUEUED_FOR_UPDATE, &M::processingStarted, M::UPDATING },
            { M::UPDATING, &M::processingFailed, M::UPDATE_FAILED },
            { M::UPDATE_FAILED, &M::executePrimaryAction, M::QUEUED_FOR_UPDATE },
            { M::UPDATE_FAILED, &M::retry, M::QUEUED_FOR_UPDATE },
            { M::UPDATE_FAILED, &M::quickRepair, M::QUEUED_FOR_QUICK_REPAIR },
            { M::UPDATE_FAILED, &M::branchSwitched, M::QUEUED_FOR_BRANCH_SWITCH },
            { M::UPDATE_FAILED, &M::fullRepair, M::QUEUED_FOR_FULL_REPAIR },
        });
    start();
    QCOMPARE(m_machine->availableActions(), QVariantList({ QByteArray("detectedAsInstalled()") }));
    // The order matters: each signal is taken only by the state that the one before it led to.
    drive(m_machine, { &M::detectedAsInstalled, &M::detectedAsOutOfDate, &M::update, &M::processingStarted });
    QVERIFY(m_game->isUpdating());
    emit m_machine->processingFailed();
    QCOMPARE(m_machine->currentState(), int(M::UPDATE_FAILED));
    QCOMPARE(m_machine->availableActions(),
        QVariantList({ QByteArray("executePrimaryAction()"),
            QByteArray("retry()"),
            QByteArray("quickRepair()"),
            QByteArray("branchSwitched()"),
            QByteArray("fullRepair()") }));
    // No row from UPDATE_FAILED takes processingAborted, so aborting is not possible here;
    // stateWithoutValue() shows the case where it is.
    QVERIFY(!m_machine->canProcessingAbort());
    QVERIFY(!m_machine->canQueueForProcessing());
    emit m_machine->branchSwitched();
    QCOMPARE(m_machine->currentState(), int(M::QUEUED_FOR_BRANCH_SWITCH));
}

void tst_GameStateMachine::stateWithoutValue()
{
    addTransitions(m_machine,
        {
            { M::INITIAL, &M::detectedAsEnabled, M::ENABLED },
            { M::ENABLED, &M::install, M::QUEUED_FOR_DOWNLOAD },
            { M::QUEUED_FOR_DOWNLOAD, &M::processingStarted, M::DOWNLOADING },
            { M::DOWNLOADING, &M::processingPaused, M::DOWNLOAD_PAUSED },
        });
    // Added by hand because a TransitionRow can name only states that have a State value, and the
    // abort state is reached through its own accessor.
    qobject_cast<QState*>(m_machine->state(M::DOWNLOAD_PAUSED))
        ->addTransition(m_machine, &M::uninstallationStarted, m_machine->downloadAbortState());
    m_machine->downloadAbortState()->addTransition(m_machine, &M::processingAborted, m_machine->state(M::INITIAL));
    start();
    drive(m_machine, { &M::detectedAsEnabled, &M::install, &M::processingStarted, &M::processingPaused });
    m_notices.clear();

    emit m_machine->uninstallationStarted();
    // Entering the abort state is silent, and the machine reports -1 and an empty name as it does
    // before the start. So -1 does not mean that the machine is not running: the transition
    // leaving this state is still listed and still works.
    QCOMPARE(m_notices, QStringList());
    QCOMPARE(m_machine->currentState(), -1);
    QCOMPARE(m_machine->currentStateName(), QString());
    QCOMPARE(m_machine->availableActions(), QVariantList({ QByteArray("processingAborted()") }));
    QVERIFY(m_machine->canProcessingAbort());
    QVERIFY(!m_machine->canUninstallationStart());
    emit m_machine->processingAborted();
    QCOMPARE(m_notices, QStringList({ "INITIAL" }));
}

void tst_GameStateMachine::finishedInDisabled()
{
    addTransitions(m_machine, { { M::INITIAL, &M::detectedAsDisabled, M::DISABLED } });
    start();
    emit m_machine->detectedAsDisabled();
    // Reaching DISABLED ends the machine by itself. Unlike before the start, the last state and
    // its name stay readable afterwards.
    QTRY_VERIFY(!m_machine->isRunning());
    QCOMPARE(m_machine->currentState(), int(M::DISABLED));
    QCOMPARE(m_machine->currentStateName(), QStringLiteral("DISABLED"));
    QCOMPARE(m_machine->availableActions(), QVariantList());
    for (bool check : { m_machine->canAddGame(),
             m_machine->canProcessingAbort(),
             m_machine->canProcessingStart(),
             m_machine->canInstall(),
             m_machine->canProcessingPause(),
             m_machine->canQueueForProcessing(),
             m_machine->canUninstallationStart() })
        QVERIFY(!check);
}

void tst_GameStateMachine::gameStart_data()
{
    // The state travels as an int and is cast back to the enum in gameStart().
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("events");

    const QString request = QStringLiteral("gameStartRequested(account)");
    QTest::newRow("up to date: running first, then the request")
        << int(M::UP_TO_DATE) << QStringList { "stateChanged(RUNNING)", request };
    QTest::newRow("preparing the session")
        << int(M::PREPARING_GAMESESSION) << QStringList { "stateChanged(RUNNING)", request };
    // No stateChanged is expected, since the game is in RUNNING already and no row leaves it; the
    // request still goes out for the further instance.
    QTest::newRow("running: one more instance") << int(M::RUNNING) << QStringList { request };
    QTest::newRow("updating: nothing") << int(M::UPDATING) << QStringList();
    QTest::newRow("enabled: nothing") << int(M::ENABLED) << QStringList();
}

void tst_GameStateMachine::gameStart()
{
    QFETCH(int, state);
    QFETCH(QStringList, events);
    const auto target = static_cast<M::State>(state);
    addTransitions(m_machine,
        {
            { M::INITIAL, &M::detectedAsRunning, target },
            { M::UP_TO_DATE, &M::gameStarted, M::RUNNING },
            { M::PREPARING_GAMESESSION, &M::gameStarted, M::RUNNING },
        });
    start();
    emit m_machine->detectedAsRunning();
    QCOMPARE(m_machine->currentState(), state);

    QStringList received;
    // Connected only now, so that entering the state under test is not among the events. Both
    // lambdas write to one list, which makes the order checkable: for UP_TO_DATE it must be
    // stateChanged(RUNNING) and then gameStartRequested(account).
    connect(
        m_machine, &M::stateChanged, this, [&] { received << "stateChanged(" + m_machine->currentStateName() + ")"; });
    connect(m_machine, &M::gameStartRequested, this, [&](const GameStartParameters& parameters) {
        received << "gameStartRequested(" + parameters.gameAccount.id + ")";
    });
    QStringList forwarded;
    // The game has to pass on the machine's request with the same account, and must send none
    // where the machine sends none.
    connect(m_game, &IGame::gameStartRequested, this, [&](const GameStartParameters& parameters) {
        forwarded << "gameStartRequested(" + parameters.gameAccount.id + ")";
    });
    m_log->records.clear();

    GameStartParameters parameters;
    parameters.gameAccount.id = QStringLiteral("account");
    m_game->requestGameStart(parameters);
    QCOMPARE(received, events);
    QCOMPARE(forwarded, events.filter(QStringLiteral("gameStartRequested")));
    // Expected for every row, even where no event follows, and ahead of any line about a state
    // change. If nothing was logged, value(0) gives an empty string and the comparison fails
    // without an out-of-range access.
    QCOMPARE(m_log->linesWithLevel().value(0), QStringLiteral("DEBUG Starting game with accountId <account>"));
}

// No GUI is needed, but the application object is, because start() waits in the event loop.
QTEST_GUILESS_MAIN(tst_GameStateMachine)
#include "tst_GameStateMachine.moc"
