/*
 * Drives the game's state machine with its inputs and compares the record of what follows with a
 * table. transitionTable() lists source, input and entered states, and entryEffects() what
 * entering a state does; transitions_data() joins them into the expected events, and
 * inputsOfEachState_data() takes from the same table the inputs a state offers. Machine signals,
 * patching calls and queue calls share one list, m_events, so their order is checked too. The
 * other tests cover the edges: before the start, after the finish, failing modules and listeners,
 * patching reports and logouts.
 */
#include "client/modules/games/gameManager/GameStateMachine.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/gameManager/TransitionRows.h"
#include "tests/client/modules/games/processing/TestProcessingModule.h"
#include "tests/client/modules/online/userSession/TestUserSessionModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/LogCapture.h"
#include "tests/common/MemoryGameSettingModule.h"

#include <QTest>
#include <optional>

#include <log4cxx/logger.h>

#include <memory>
#include <stdexcept>

using M = GameStateMachine;

namespace {

const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
// Given to the game in init() and expected back as the argument of startBranchSwitch when
// SWITCHING_BRANCH is entered.
const QString branch = QStringLiteral("beta");

// One expected transition. The rows feed two tests, so a change to one alters both the expected
// events and the expected list of available actions.
struct Transition
{
    // A value of M::State, or downloadAbortState for the state that has no value in that enum.
    int source;
    // The input's name without parentheses, as invokeMethod() takes it; they are added for the
    // comparison with availableActions().
    const char* input;
    // The states entered, outermost first; the last one is where the machine ends.
    QList<int> entered;
    // The signal emitted while the transition is taken.
    const char* emission = nullptr;
    // Taken only for a game whose records carry the mark of a repair that did not complete; the transition
    // after it on the same input is taken for any other.
    bool repairUnfinished = false;
    // Taken only for a game whose records say its files are those of its recorded build (installed, with a known
    // build, no repair unfinished); the transition after it on the same input is taken for any other.
    bool filesIntact = false;
};

// Every transition of the machine, each source state's transitions in the order the machine reports them.
const QList<Transition>& transitionTable()
{
    // Row order counts: availableActions() is compared with the inputs of a state's rows in
    // sequence, repeats included, so FULL_REPAIRING is expected to list processingFailed twice. Of
    // two such rows the conditional one stands first, since the machine takes the first transition
    // whose condition holds. INSTALLED is named among the entered states only where the machine
    // comes from outside it: from INITIAL to CHECKING_FOR_UPDATE both are entered, from UPDATING
    // just the inner one.
    static const QList<Transition> table = {
        { M::INITIAL, "detectedAsEnabled", { M::ENABLED } },
        { M::INITIAL, "detectedAsDisabled", { M::DISABLED } },
        { M::INITIAL, "detectedAsInstalled", { M::INSTALLED, M::CHECKING_FOR_UPDATE } },
        { M::INITIAL, "detectedAsRunning", { M::INSTALLED, M::RUNNING } },
        { M::ENABLED, "executePrimaryAction", { M::QUEUED_FOR_DOWNLOAD } },
        { M::ENABLED, "install", { M::QUEUED_FOR_DOWNLOAD } },
        { M::ENABLED, "addGame", { M::INSTALLED, M::QUEUED_FOR_FULL_REPAIR } },
        { M::ENABLED, "migratedFromLegacy", { M::INSTALLED, M::CHECKING_FOR_UPDATE } },
        { M::QUEUED_FOR_DOWNLOAD, "processingStarted", { M::DOWNLOADING } },
        { M::QUEUED_FOR_DOWNLOAD, "processingAborted", { M::ENABLED }, "installationAborted" },
        { M::DOWNLOADING, "executePrimaryAction", { M::DOWNLOAD_PAUSED } },
        { M::DOWNLOADING, "processingFailed", { M::DOWNLOAD_FAILED } },
        { M::DOWNLOADING, "processingPaused", { M::DOWNLOAD_PAUSED } },
        { M::DOWNLOADING, "downloadFinished", { M::INSTALLING } },
        { M::DOWNLOADING, "queuedForProcessing", { M::QUEUED_FOR_DOWNLOAD } },
        { M::DOWNLOADING, "processingAborted", { M::ENABLED } },
        { M::DOWNLOAD_PAUSED, "executePrimaryAction", { M::QUEUED_FOR_DOWNLOAD } },
        { M::DOWNLOAD_PAUSED, "processingFailed", { M::DOWNLOAD_FAILED } },
        { M::DOWNLOAD_PAUSED, "queuedForProcessing", { M::QUEUED_FOR_DOWNLOAD } },
        { M::DOWNLOAD_PAUSED, "processingResumed", { M::DOWNLOADING } },
        { M::DOWNLOAD_PAUSED, "processingAborted", { M::ENABLED } },
        { M::DOWNLOAD_PAUSED, "uninstallationStarted", { downloadAbortState } },
        { downloadAbortState, "processingAborted", { M::INITIAL } },
        { M::INSTALLING, "processingFinished", { M::INSTALLED, M::CHECKING_FOR_UPDATE } },
        { M::INSTALLING, "processingFailed", { M::INSTALLING_ERROR } },
        { M::DOWNLOAD_FAILED, "retry", { M::QUEUED_FOR_DOWNLOAD } },
        { M::DOWNLOAD_FAILED, "install", { M::QUEUED_FOR_DOWNLOAD } },
        { M::INSTALLING_ERROR, "executePrimaryAction", { M::QUEUED_FOR_DOWNLOAD } },
        { M::INSTALLING_ERROR, "retry", { M::QUEUED_FOR_DOWNLOAD } },
        { M::INSTALLING_ERROR, "install", { M::QUEUED_FOR_DOWNLOAD } },
        { M::FILES_CORRUPTED, "fullRepair", { M::QUEUED_FOR_FULL_REPAIR } },
        { M::FILES_CORRUPTED, "quickRepair", { M::QUEUED_FOR_QUICK_REPAIR } },
        { M::FILES_CORRUPTED, "branchSwitched", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::FILES_CORRUPTED, "uninstallationStarted", { M::QUEUED_FOR_UNINSTALLATION } },
        { M::BRANCH_MISSING, "branchSwitched", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::BRANCH_MISSING, "uninstallationStarted", { M::QUEUED_FOR_UNINSTALLATION } },
        { M::CHECKING_FOR_UPDATE, "detectedAsUpToDate", { M::UP_TO_DATE } },
        { M::CHECKING_FOR_UPDATE, "detectedAsOutOfDate", { M::UPDATE_AVAILABLE } },
        { M::CHECKING_FOR_UPDATE, "detectedAsBranchMissing", { M::BRANCH_MISSING } },
        { M::CHECKING_FOR_UPDATE, "startInstallationRequested", { M::INSTALLING } },
        { M::CHECKING_FOR_UPDATE, "repairNeeded", { M::QUEUED_FOR_FULL_REPAIR } },
        { M::CHECKING_FOR_UPDATE, "detectedAsCorrupted", { M::FILES_CORRUPTED } },
        { M::UPDATE_AVAILABLE, "executePrimaryAction", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_AVAILABLE, "uninstallationStarted", { M::QUEUED_FOR_UNINSTALLATION } },
        { M::UPDATE_AVAILABLE, "update", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_AVAILABLE, "queuedForProcessing", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_AVAILABLE, "branchSwitched", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::QUEUED_FOR_UPDATE, "executePrimaryAction", { M::UPDATING } },
        { M::QUEUED_FOR_UPDATE, "processingStarted", { M::UPDATING } },
        { M::QUEUED_FOR_UPDATE, "processingAborted", { M::UPDATE_AVAILABLE } },
        { M::UPDATING, "executePrimaryAction", { M::UPDATE_PAUSED } },
        { M::UPDATING, "processingFailed", { M::UPDATE_FAILED } },
        { M::UPDATING, "processingPaused", { M::UPDATE_PAUSED } },
        { M::UPDATING, "processingFinished", { M::CHECKING_FOR_UPDATE } },
        { M::UPDATING, "queuedForProcessing", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_PAUSED, "executePrimaryAction", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_PAUSED, "processingFailed", { M::UPDATE_FAILED } },
        { M::UPDATE_PAUSED, "queuedForProcessing", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_PAUSED, "processingResumed", { M::UPDATING } },
        { M::UPDATE_FAILED, "executePrimaryAction", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_FAILED, "retry", { M::QUEUED_FOR_UPDATE } },
        { M::UPDATE_FAILED, "quickRepair", { M::QUEUED_FOR_QUICK_REPAIR } },
        { M::UPDATE_FAILED, "branchSwitched", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::UPDATE_FAILED, "fullRepair", { M::QUEUED_FOR_FULL_REPAIR } },
        { M::UP_TO_DATE, "executePrimaryAction", { M::PREPARING_GAMESESSION } },
        { M::UP_TO_DATE, "gameSessionPrepared", { M::PREPARING_GAMESESSION } },
        { M::UP_TO_DATE, "gameStarted", { M::RUNNING } },
        { M::UP_TO_DATE, "uninstallationStarted", { M::QUEUED_FOR_UNINSTALLATION } },
        { M::UP_TO_DATE, "quickRepair", { M::QUEUED_FOR_QUICK_REPAIR } },
        { M::UP_TO_DATE, "fullRepair", { M::QUEUED_FOR_FULL_REPAIR } },
        { M::UP_TO_DATE, "checkingForUpdate", { M::CHECKING_FOR_UPDATE } },
        { M::UP_TO_DATE, "detectedAsOutOfDate", { M::UPDATE_AVAILABLE } },
        { M::UP_TO_DATE, "branchSwitched", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::QUEUED_FOR_FULL_REPAIR, "processingStarted", { M::FULL_REPAIRING } },
        { M::QUEUED_FOR_FULL_REPAIR, "processingAborted", { M::INSTALLED_ERROR }, "repairAborted", true },
        { M::QUEUED_FOR_FULL_REPAIR, "processingAborted", { M::CHECKING_FOR_UPDATE }, "repairAborted" },
        { M::FULL_REPAIRING, "queuedForProcessing", { M::QUEUED_FOR_FULL_REPAIR } },
        { M::FULL_REPAIRING, "processingPaused", { M::FULL_REPAIR_PAUSED } },
        { M::FULL_REPAIRING, "processingFailed", { M::CHECKING_FOR_UPDATE }, nullptr, false, true },
        { M::FULL_REPAIRING, "processingFailed", { M::INSTALLED_ERROR } },
        { M::FULL_REPAIRING, "processingFinished", { M::CHECKING_FOR_UPDATE } },
        { M::FULL_REPAIRING, "startInstallationAfterRepair", { M::INSTALLING_AFTER_FULL_REPAIR } },
        { M::INSTALLING_AFTER_FULL_REPAIR, "processingFinished", { M::CHECKING_FOR_UPDATE } },
        { M::INSTALLING_AFTER_FULL_REPAIR, "processingFailed", { M::INSTALLED_ERROR } },
        { M::FULL_REPAIR_PAUSED, "queuedForProcessing", { M::QUEUED_FOR_FULL_REPAIR } },
        { M::FULL_REPAIR_PAUSED, "processingResumed", { M::FULL_REPAIRING } },
        { M::FULL_REPAIR_PAUSED, "processingFailed", { M::CHECKING_FOR_UPDATE }, nullptr, false, true },
        { M::FULL_REPAIR_PAUSED, "processingFailed", { M::INSTALLED_ERROR } },
        { M::FULL_REPAIR_PAUSED, "processingFinished", { M::CHECKING_FOR_UPDATE } },
        { M::QUEUED_FOR_QUICK_REPAIR, "processingStarted", { M::QUICK_REPAIRING } },
        { M::QUEUED_FOR_QUICK_REPAIR, "processingAborted", { M::INSTALLED_ERROR }, nullptr, true },
        { M::QUEUED_FOR_QUICK_REPAIR, "processingAborted", { M::UPDATE_FAILED } },
        { M::QUICK_REPAIRING, "queuedForProcessing", { M::QUEUED_FOR_QUICK_REPAIR } },
        { M::QUICK_REPAIRING, "processingPaused", { M::QUICK_REPAIR_PAUSED } },
        { M::QUICK_REPAIRING, "processingFailed", { M::CHECKING_FOR_UPDATE }, nullptr, false, true },
        { M::QUICK_REPAIRING, "processingFailed", { M::INSTALLED_ERROR } },
        { M::QUICK_REPAIRING, "processingFinished", { M::CHECKING_FOR_UPDATE_AFTER_REPAIR } },
        { M::QUICK_REPAIR_PAUSED, "queuedForProcessing", { M::QUEUED_FOR_QUICK_REPAIR } },
        { M::QUICK_REPAIR_PAUSED, "processingResumed", { M::QUICK_REPAIRING } },
        { M::QUICK_REPAIR_PAUSED, "processingFailed", { M::CHECKING_FOR_UPDATE }, nullptr, false, true },
        { M::QUICK_REPAIR_PAUSED, "processingFailed", { M::INSTALLED_ERROR } },
        { M::QUICK_REPAIR_PAUSED, "processingFinished", { M::CHECKING_FOR_UPDATE } },
        { M::INSTALLED_ERROR, "fullRepair", { M::QUEUED_FOR_FULL_REPAIR } },
        { M::INSTALLED_ERROR, "branchSwitched", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::INSTALLED_ERROR, "uninstallationStarted", { M::QUEUED_FOR_UNINSTALLATION } },
        { M::CHECKING_FOR_UPDATE_AFTER_REPAIR, "detectedAsUpToDate", { M::UP_TO_DATE } },
        { M::CHECKING_FOR_UPDATE_AFTER_REPAIR, "detectedAsOutOfDate", { M::UPDATE_AVAILABLE_AFTER_REPAIR } },
        { M::CHECKING_FOR_UPDATE_AFTER_REPAIR, "detectedAsBranchMissing", { M::BRANCH_MISSING } },
        { M::UPDATE_AVAILABLE_AFTER_REPAIR, "executePrimaryAction", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_AVAILABLE_AFTER_REPAIR, "queuedForProcessing", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_AVAILABLE_AFTER_REPAIR, "update", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_AVAILABLE_AFTER_REPAIR, "uninstallationStarted", { M::QUEUED_FOR_UNINSTALLATION } },
        { M::QUEUED_FOR_UPDATE_AFTER_REPAIR, "executePrimaryAction", { M::UPDATING_AFTER_REPAIR } },
        { M::QUEUED_FOR_UPDATE_AFTER_REPAIR, "processingStarted", { M::UPDATING_AFTER_REPAIR } },
        { M::QUEUED_FOR_UPDATE_AFTER_REPAIR, "processingAborted", { M::UPDATE_FAILED_AFTER_REPAIR } },
        { M::UPDATING_AFTER_REPAIR, "executePrimaryAction", { M::UPDATE_PAUSED_AFTER_REPAIR } },
        { M::UPDATING_AFTER_REPAIR, "processingFailed", { M::UPDATE_FAILED_AFTER_REPAIR } },
        { M::UPDATING_AFTER_REPAIR, "processingPaused", { M::UPDATE_PAUSED_AFTER_REPAIR } },
        { M::UPDATING_AFTER_REPAIR, "processingFinished", { M::CHECKING_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATING_AFTER_REPAIR, "queuedForProcessing", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_PAUSED_AFTER_REPAIR, "executePrimaryAction", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_PAUSED_AFTER_REPAIR, "processingFailed", { M::UPDATE_FAILED_AFTER_REPAIR } },
        { M::UPDATE_PAUSED_AFTER_REPAIR, "queuedForProcessing", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_PAUSED_AFTER_REPAIR, "processingResumed", { M::UPDATING_AFTER_REPAIR } },
        { M::UPDATE_FAILED_AFTER_REPAIR, "executePrimaryAction", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_FAILED_AFTER_REPAIR, "retry", { M::QUEUED_FOR_UPDATE_AFTER_REPAIR } },
        { M::UPDATE_FAILED_AFTER_REPAIR, "quickRepair", { M::QUEUED_FOR_QUICK_REPAIR } },
        { M::UPDATE_FAILED_AFTER_REPAIR, "branchSwitched", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::QUEUED_FOR_BRANCH_SWITCH, "processingStarted", { M::SWITCHING_BRANCH } },
        { M::SWITCHING_BRANCH, "queuedForProcessing", { M::QUEUED_FOR_BRANCH_SWITCH } },
        { M::SWITCHING_BRANCH, "processingFailed", { M::INSTALLED_ERROR }, nullptr, true },
        { M::SWITCHING_BRANCH, "processingFailed", { M::UPDATE_FAILED } },
        { M::SWITCHING_BRANCH, "processingFinished", { M::CHECKING_FOR_UPDATE } },
        { M::PREPARING_GAMESESSION, "gameStarted", { M::RUNNING } },
        { M::PREPARING_GAMESESSION, "gameStartAborted", { M::CHECKING_FOR_UPDATE } },
        { M::RUNNING, "gameFinished", { M::UP_TO_DATE } },
        { M::RUNNING, "gameFailed", { M::CHECKING_FOR_UPDATE } },
        { M::RUNNING, "gameSessionPrepared", { M::RUNNING }, "prepareGameSessionRequested" },
        { M::QUEUED_FOR_UNINSTALLATION, "processingStarted", { M::UNINSTALLING } },
        { M::QUEUED_FOR_UNINSTALLATION, "processingAborted", { M::INITIAL }, "uninstallationAborted" },
        { M::UNINSTALLING, "processingFinished", { M::INITIAL } },
        { M::UNINSTALLING, "processingFailed", { M::INITIAL } },
        { M::UNINSTALLING, "processingPaused", { M::UNINSTALLATION_PAUSED } },
        { M::UNINSTALLING, "queuedForProcessing", { M::INSTALLED, M::QUEUED_FOR_UNINSTALLATION } },
        { M::UNINSTALLATION_PAUSED, "processingFailed", { M::INITIAL } },
        { M::UNINSTALLATION_PAUSED, "queuedForProcessing", { M::INSTALLED, M::QUEUED_FOR_UNINSTALLATION } },
        { M::UNINSTALLATION_PAUSED, "processingResumed", { M::UNINSTALLING } },
    };
    return table;
}

// What entering each state does, in order, before its state-change notice: the patching module's and the
// queue's operations (with the game), and the machine's own signals.
QStringList entryEffects(int state)
{
    // The lists are in call order: QUEUED_FOR_UPDATE pauses the update first and then enqueues the
    // game, and the opposite order would fail the rows that enter it. The state-change notice is
    // not part of the lists; transitions_data() adds it.
    static const QHash<int, QStringList> effects = {
        { M::INITIAL, { "detectStateRequested" } },
        { M::QUEUED_FOR_DOWNLOAD, { "patching.pauseDownload", "queue.enqueue" } },
        { M::DOWNLOADING, { "patching.startDownload", "startDownloadRequested" } },
        { M::DOWNLOAD_PAUSED, { "patching.pauseDownload", "pauseDownloadRequested" } },
        { M::INSTALLING, { "patching.startInstallation" } },
        { M::INSTALLED, { "finishInstallationDetected" } },
        { M::BRANCH_MISSING, { "patching.resetBranchInformation" } },
        { M::CHECKING_FOR_UPDATE, { "patching.checkForUpdate" } },
        { M::UPDATE_AVAILABLE, { "updateAvailableDetected" } },
        { M::QUEUED_FOR_UPDATE, { "patching.pauseUpdate", "queue.enqueue" } },
        { M::UPDATING, { "patching.startUpdate" } },
        { M::UPDATE_PAUSED, { "patching.pauseUpdate", "pauseUpdateRequested" } },
        { M::CHECKING_FOR_UPDATE_AFTER_REPAIR, { "patching.checkForUpdate" } },
        { M::UPDATE_AVAILABLE_AFTER_REPAIR, { "updateAvailableDetected" } },
        { M::QUEUED_FOR_UPDATE_AFTER_REPAIR, { "patching.pauseUpdate", "queue.enqueue" } },
        { M::UPDATING_AFTER_REPAIR, { "patching.startUpdate" } },
        { M::UPDATE_PAUSED_AFTER_REPAIR, { "patching.pauseUpdate", "pauseUpdateRequested" } },
        { M::FULL_REPAIRING, { "patching.startFullRepair" } },
        { M::FULL_REPAIR_PAUSED, { "patching.pauseRepair" } },
        { M::QUICK_REPAIRING, { "patching.startQuickRepair" } },
        { M::QUICK_REPAIR_PAUSED, { "patching.pauseRepair" } },
        { M::PREPARING_GAMESESSION, { "prepareGameSessionRequested" } },
        { M::QUEUED_FOR_BRANCH_SWITCH, { "queue.enqueue" } },
        { M::SWITCHING_BRANCH, { "patching.startBranchSwitch(" + branch + ")" } },
        { M::QUEUED_FOR_FULL_REPAIR, { "patching.pauseRepair", "queue.enqueue" } },
        { M::QUEUED_FOR_QUICK_REPAIR, { "patching.pauseRepair", "queue.enqueue" } },
        { M::QUEUED_FOR_UNINSTALLATION, { "queue.enqueue" } },
        { M::UNINSTALLING, { "patching.startUninstallation" } },
        // Even though no download is held paused: only the abort of the job leads out of this state.
        { downloadAbortState, { "queue.abort" } },
    };
    // A state without an entry, such as ENABLED, UP_TO_DATE or RUNNING, gives an empty list:
    // entering it does no more than announce the change.
    return effects.value(state);
}

// Gives the text for row names and the value expected from currentStateName(). The download abort
// state is handled first because it is no key of the enum; its label is for row names only, as the
// machine reports an empty name there.
QString stateName(int state)
{
    return state == downloadAbortState ? QStringLiteral("download abort")
                                       : QString::fromLatin1(QMetaEnum::fromType<M::State>().valueToKey(state));
}

// Sent by inputsOfEachState() to the states that have no transition for them. An input is tried as
// an ignored one only if it is listed here, so a new input of the machine needs an entry.
const QList<QByteArray> inputs {
    "detectedAsDisabled",
    "detectedAsEnabled",
    "detectedAsInstalled",
    "migratedFromLegacy",
    "detectedAsUpToDate",
    "detectedAsOutOfDate",
    "detectedAsBranchMissing",
    "detectedAsRunning",
    "branchSwitched",
    "executePrimaryAction",
    "install",
    "addGame",
    "queuedForProcessing",
    "processingAborted",
    "processingFailed",
    "processingStarted",
    "processingResumed",
    "processingPaused",
    "processingFinished",
    "downloadFinished",
    "gameSessionPrepared",
    "gameStarted",
    "gameStartAborted",
    "gameFinished",
    "gameFailed",
    "fullRepair",
    "quickRepair",
    "checkingForUpdate",
    "update",
    "uninstallationStarted",
    "retry",
    "startInstallationRequested",
    "startInstallationAfterRepair",
};

// The outcome of an entry-action test's failing operation when the module is missing altogether.
constexpr int moduleMissing = -1;

}

// The game state machine: every transition with what its target's entry does, the inputs each state ignores,
// the queries, the game start, and what happens when the modules that entry actions call fail.
class tst_GameStateMachine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void transitions_data();
    void transitions();
    void inputsOfEachState_data();
    void inputsOfEachState();
    void beforeTheStart();
    void enteringAChildOfInstalled();
    void stateWithoutValue();
    void finishedInDisabled();
    void gameStart_data();
    void gameStart();
    void failingEntryCalls_data();
    void failingEntryCalls();
    void failingListeners_data();
    void failingListeners();
    void forwardedPatchingReports_data();
    void forwardedPatchingReports();
    void laterPatchingFailures_data();
    void laterPatchingFailures();
    void updateCheckAcrossLogout_data();
    void updateCheckAcrossLogout();

private:
    void recordMachine();
    QStringList logLines() const { return m_log->linesWithLevel(); }

    Game* m_game = nullptr;
    // Belongs to m_game and goes with it, so cleanup() does not delete it.
    M* m_machine = nullptr;
    // failingEntryCalls() may delete this module or m_processing early to play a missing one. It
    // then sets the pointer to null, so that cleanup() does not delete it a second time.
    TestPatchingModule* m_patching = nullptr;
    TestProcessingModule* m_processing = nullptr;
    TestUserSessionModule* m_userSession = nullptr;
    // The game's records, which conditions of transitions read.
    MemoryGameSettingModule* m_settings = nullptr;
    // The machine's output signals, the patching module's and the queue's operations, in one order.
    QStringList m_events;
    // The current state's name at each state-change notice.
    QStringList m_notices;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_GameStateMachine::initTestCase()
{
    Logging::ensureInitialized();
    // Some expected lines are at DEBUG level, such as the one in gameStart(), so no level may be
    // filtered out.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
}

void tst_GameStateMachine::init()
{
    m_patching = new TestPatchingModule(ModuleRegistry::instance().data());
    m_processing = new TestProcessingModule(ModuleRegistry::instance().data());
    m_userSession = new TestUserSessionModule(ModuleRegistry::instance().data());
    // The update checks depend on the login, so a test starts logged in unless
    // updateCheckAcrossLogout() changes it.
    m_userSession->setLoggedIn(true);
    m_settings = new MemoryGameSettingModule(ModuleRegistry::instance().data());
    m_events.clear();
    // Both test modules write to the list that recordMachine() fills, which is what makes the
    // order between a module's call and a machine's signal comparable.
    m_patching->journal = &m_events;
    m_processing->journal = &m_events;
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    // Before the start, so that the machine drops the switch's input and keeps only the branch.
    m_game->switchBranch(branch);
    m_machine = m_game->gameStateMachine();
    m_notices.clear();
    // Takes the name at the moment of the notice, not afterwards, so a parent state that is passed
    // through on the way to its child is seen too.
    connect(m_machine, &M::stateChanged, this, [this] { m_notices << m_machine->currentStateName(); });
    recordMachine();
    // Attached last, so lines of the setup are not captured.
    m_log.emplace();
}

void tst_GameStateMachine::cleanup()
{
    m_log.reset();
    // The game goes before the modules, so they still exist while its machine is taken down. The
    // connections to this object end with the machine, and the next init() can connect again
    // without recording anything twice.
    delete m_game;
    delete m_patching;
    delete m_processing;
    delete m_userSession;
    delete m_settings;
}

void tst_GameStateMachine::recordMachine()
{
    // Both helpers return a slot that appends one text. The second is for signals that carry a
    // game: one that is not m_game gives, for example, repairCompleted(other game), which matches
    // no expected event.
    const auto record = [this](const QString& name) { return [this, name] { m_events << name; }; };
    const auto recordWithGame = [this](const QString& name) {
        return [this, name](const IGame* game) { m_events << (game == m_game ? name : name + "(other game)"); };
    };
    connect(m_machine, &M::detectStateRequested, this, record("detectStateRequested"));
    connect(m_machine, &M::updateAvailableDetected, this, record("updateAvailableDetected"));
    connect(m_machine, &M::startDownloadRequested, this, record("startDownloadRequested"));
    connect(m_machine, &M::pauseDownloadRequested, this, record("pauseDownloadRequested"));
    connect(m_machine, &M::pauseUpdateRequested, this, record("pauseUpdateRequested"));
    connect(m_machine, &M::finishInstallationDetected, this, record("finishInstallationDetected"));
    connect(m_machine, &M::prepareGameSessionRequested, this, record("prepareGameSessionRequested"));
    // Recorded with the state's name, so that the list shows which entry the effects before a
    // notice belong to.
    connect(m_machine, &M::stateChanged, this, [this] {
        m_events << "stateChanged(" + m_machine->currentStateName() + ")";
    });
    connect(m_machine, &M::installationCompleted, this, recordWithGame("installationCompleted"));
    connect(m_machine, &M::installationFailed, this, recordWithGame("installationFailed"));
    connect(m_machine, &M::installationAborted, this, recordWithGame("installationAborted"));
    connect(m_machine, &M::uninstallationCompleted, this, recordWithGame("uninstallationCompleted"));
    connect(m_machine, &M::uninstallationFailed, this, recordWithGame("uninstallationFailed"));
    connect(m_machine, &M::uninstallationAborted, this, recordWithGame("uninstallationAborted"));
    connect(m_machine, &M::repairCompleted, this, recordWithGame("repairCompleted"));
    connect(m_machine, &M::repairFailed, this, recordWithGame("repairFailed"));
    connect(m_machine, &M::repairAborted, this, recordWithGame("repairAborted"));
    // This is the signal of the game as a job; the job prefix keeps it apart from the machine's
    // input of the same name. The tests of failing calls read from it whether the job was reported
    // as failed. Sending the input alone does not cause it, so no row of the transition table
    // expects it.
    connect(m_game, &IProcessable::processingFailed, this, record("job.processingFailed"));
}

void tst_GameStateMachine::transitions_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<int>>("entered");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("repairUnfinished");
    QTest::addColumn<bool>("filesIntact");

    // The expected order is the transition's own signal, then for each entered state its effects
    // followed by its notice. INITIAL on detectedAsInstalled thus gives
    // finishInstallationDetected, stateChanged(INSTALLED), patching.checkForUpdate,
    // stateChanged(CHECKING_FOR_UPDATE).
    for (const Transition& transition : transitionTable()) {
        QStringList events;
        if (transition.emission)
            events << transition.emission;
        for (int state : transition.entered) {
            events << entryEffects(state);
            // The download abort state is entered without a notice, which stateWithoutValue() also
            // checks on its own.
            if (state != downloadAbortState)
                events << "stateChanged(" + stateName(state) + ")";
        }
        // The suffix keeps the names apart where two rows share source and input: FULL_REPAIRING
        // on processingFailed appears once with files intact and once without a suffix.
        QTest::addRow("%s on %s%s",
            qPrintable(stateName(transition.source)),
            transition.input,
            transition.repairUnfinished ? ", a repair unfinished"
                : transition.filesIntact ? ", files intact"
                                         : "")
            << transition.source << QByteArray(transition.input) << transition.entered << events
            << transition.repairUnfinished << transition.filesIntact;
    }
}

void tst_GameStateMachine::transitions()
{
    QFETCH(int, source);
    QFETCH(QByteArray, input);
    QFETCH(QList<int>, entered);
    QFETCH(QStringList, events);
    QFETCH(bool, repairUnfinished);
    QFETCH(bool, filesIntact);

    // The way to the source state comes first and the records after it, so that they stand as the
    // row needs them when the tested input arrives.
    QVERIFY(startIn(m_machine, source));
    // Any other game is not known to hold its build's files: installed with its build unknown.
    GameStateSetting::write(m_game, GameStateSetting::Installed);
    if (repairUnfinished)
        GameStateSetting::write(m_game, GameStateSetting::Installed | GameStateSetting::RepairPending);
    // In a row with the repair mark the build is known as well, so it is the mark and not an
    // unknown build that leads to the expected target. The value 7 is compared nowhere; it only
    // makes the build a known one.
    if (filesIntact || repairUnfinished)
        m_game->setInstalledBuildId(7);
    // What was recorded on the way to the source state is dropped; from here on the lists hold
    // only this transition.
    m_events.clear();
    m_patching->games.clear();
    m_processing->jobs.clear();

    // The call by name fails for an input the machine does not have, which catches a misspelt row.
    // The results are compared without waiting, so the transition and its entry actions have to be
    // finished when this direct call returns.
    QVERIFY(QMetaObject::invokeMethod(m_machine, input.constData(), Qt::DirectConnection));
    QCOMPARE(m_events, events);
    const int target = entered.last();
    // This state has neither value nor name, so its state object is looked for among the active
    // ones.
    if (target == downloadAbortState)
        QVERIFY(m_machine->configuration().contains(m_machine->downloadAbortState()));
    else
        QCOMPARE(m_machine->currentStateName(), stateName(target));
    // The event texts do not say which game a module was called for; these lists do. Calls and
    // queued jobs alike have to be about m_game.
    for (const IGame* game : qAsConst(m_patching->games))
        QCOMPARE(game, m_game);
    for (const IProcessable* job : qAsConst(m_processing->jobs))
        QCOMPARE(job, m_game);
}

void tst_GameStateMachine::inputsOfEachState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QVariantList>("actions");

    QList<int> states { downloadAbortState };
    // Relies on M::State being numbered without gaps from INITIAL to UNINSTALLATION_PAUSED. A
    // state added behind the last one needs a new upper bound here.
    for (int state = M::INITIAL; state <= M::UNINSTALLATION_PAUSED; ++state) {
        // INSTALLED is never the innermost active state.
        if (state != M::INSTALLED)
            states << state;
    }
    for (int state : qAsConst(states)) {
        QVariantList actions;
        // The rows are visited in table order and repeats are kept, so the result can be compared
        // with availableActions() as it is. A state that is no source in the table, such as
        // DISABLED, gets an empty list.
        for (const Transition& transition : transitionTable()) {
            if (transition.source == state)
                actions << QVariant(QByteArray(transition.input) + "()");
        }
        QTest::addRow("%s", qPrintable(stateName(state))) << state << actions;
    }
}

void tst_GameStateMachine::inputsOfEachState()
{
    QFETCH(int, state);
    QFETCH(QVariantList, actions);

    QVERIFY(startIn(m_machine, state));
    QCOMPARE(m_machine->availableActions(), actions);
    // Each query has to agree with the list just compared: true if its input is among the actions,
    // false if not. In UPDATING, for example, canProcessingPause() is true and canInstall() is
    // false.
    const QList<QPair<bool, QByteArray>> checks {
        { m_machine->canAddGame(), "addGame()" },
        { m_machine->canProcessingAbort(), "processingAborted()" },
        { m_machine->canProcessingStart(), "processingStarted()" },
        { m_machine->canInstall(), "install()" },
        { m_machine->canProcessingPause(), "processingPaused()" },
        { m_machine->canQueueForProcessing(), "queuedForProcessing()" },
        { m_machine->canUninstallationStart(), "uninstallationStarted()" },
        { m_machine->canProcessingResume(), "processingResumed()" },
    };
    for (const auto& check : checks)
        QVERIFY2(check.first == actions.contains(QVariant(check.second)), check.second.constData());

    // Keeps the full set of active states and not just the current value, so that a change of a
    // parent or of a state without a value shows as well.
    const QSet<QAbstractState*> configuration = m_machine->configuration();
    m_events.clear();
    for (const QByteArray& input : inputs) {
        // Inputs the state reacts to are left to transitions(). The ignored ones go one after
        // another to the same machine, which works because each has to leave it where it was.
        if (actions.contains(QVariant(input + "()")))
            continue;
        QVERIFY(QMetaObject::invokeMethod(m_machine, input.constData(), Qt::DirectConnection));
        QVERIFY2(m_machine->configuration() == configuration, input.constData());
    }
    // An unchanged configuration does not rule out that a state was left and entered again, as
    // RUNNING is on gameSessionPrepared. Such a re-entry would record a notice, so the event list
    // has to be empty too.
    QCOMPARE(m_events, QStringList());
}

void tst_GameStateMachine::beforeTheStart()
{
    // Without an active state the value is -1, and the name and the list of actions are empty. The
    // queries below nevertheless answer true, unlike after the finish, where finishedInDisabled()
    // expects false from the same ones.
    QCOMPARE(m_machine->currentState(), -1);
    QCOMPARE(m_machine->currentStateName(), QString());
    QCOMPARE(m_machine->availableActions(), QVariantList());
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
    // Had detectedAsEnabled been kept for later, the machine would go on to ENABLED and add
    // another notice.
    QVERIFY(startIn(m_machine, M::INITIAL));
    QCOMPARE(m_events, QStringList({ "detectStateRequested", "stateChanged(INITIAL)" }));
}

void tst_GameStateMachine::enteringAChildOfInstalled()
{
    QVERIFY(startIn(m_machine, M::INITIAL));
    m_notices.clear();
    m_log->clear();
    emit m_machine->detectedAsInstalled();
    // One transition brings two notices, the outer state's before the inner one's, and at each the
    // current state is the one being announced. A listener therefore sees INSTALLED in passing,
    // although the machine does not rest there.
    QCOMPARE(m_notices, QStringList({ "INSTALLED", "CHECKING_FOR_UPDATE" }));
    // The game's own state text follows the machine and ends at the inner state.
    QCOMPARE(m_game->stateIdString(), QStringLiteral("CHECKING_FOR_UPDATE"));
    QCOMPARE(m_patching->calls, QStringList { "checkForUpdate" });
    QCOMPARE(logLines(),
        QStringList({ "INFO <" + gameId + "> State changed to INSTALLED",
            "INFO <" + gameId + "> State changed to CHECKING_FOR_UPDATE" }));
}

void tst_GameStateMachine::stateWithoutValue()
{
    QVERIFY(startIn(m_machine, M::DOWNLOAD_PAUSED));
    m_notices.clear();
    // From DOWNLOAD_PAUSED this input leads into the download abort state, where the machine waits
    // for the job to be aborted.
    emit m_machine->uninstallationStarted();
    QCOMPARE(m_notices, QStringList());
    // Value and name are the same as before the start, but here the machine runs: the list of
    // actions and the queries still answer for the active state.
    QCOMPARE(m_machine->currentState(), -1);
    QCOMPARE(m_machine->currentStateName(), QString());
    QCOMPARE(m_machine->availableActions(), QVariantList({ QByteArray("processingAborted()") }));
    QVERIFY(m_machine->canProcessingAbort());
    QVERIFY(!m_machine->canUninstallationStart());
    // The abort is the way out. It leads to INITIAL, whose entry asks for the state to be detected
    // again, and notices resume there.
    emit m_machine->processingAborted();
    QCOMPARE(m_notices, QStringList({ "INITIAL" }));
}

void tst_GameStateMachine::finishedInDisabled()
{
    QVERIFY(startIn(m_machine, M::DISABLED));
    // Entering DISABLED ends the machine, which is awaited because it may take a turn of the event
    // loop. The last state stays readable afterwards, while no action is on offer any more.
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
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("events");

    const QString request = QStringLiteral("gameStartRequested(account)");
    // The machine is already in RUNNING when the request goes out. That order matters for a start
    // that fails at once: in the transition table, RUNNING is the only source state for
    // gameFailed.
    QTest::newRow("up to date: running first, then the request")
        << int(M::UP_TO_DATE) << QStringList { "stateChanged(RUNNING)", request };
    QTest::newRow("preparing the session")
        << int(M::PREPARING_GAMESESSION) << QStringList { "stateChanged(RUNNING)", request };
    // No stateChanged is expected: a further start does not enter RUNNING again, whereas
    // gameSessionPrepared does.
    QTest::newRow("running: one more instance") << int(M::RUNNING) << QStringList { request };
    QTest::newRow("updating: nothing") << int(M::UPDATING) << QStringList();
    QTest::newRow("enabled: nothing") << int(M::ENABLED) << QStringList();
}

void tst_GameStateMachine::gameStart()
{
    QFETCH(int, state);
    QFETCH(QStringList, events);
    QVERIFY(startIn(m_machine, state));

    // recordMachine() does not record this signal. Here it joins m_events, so that its place
    // behind stateChanged(RUNNING) is checked.
    connect(m_machine, &M::gameStartRequested, this, [&](const GameStartParameters& parameters) {
        m_events << "gameStartRequested(" + parameters.gameAccount.id + ")";
    });
    QStringList forwarded;
    connect(m_game, &IGame::gameStartRequested, this, [&](const GameStartParameters& parameters) {
        forwarded << "gameStartRequested(" + parameters.gameAccount.id + ")";
    });
    m_events.clear();
    m_log->clear();

    GameStartParameters parameters;
    parameters.gameAccount.id = QStringLiteral("account");
    m_game->requestGameStart(parameters);
    QCOMPARE(m_events, events);
    // The game passes on each request of the machine once, and nothing if the machine made none;
    // filter() takes the notices out of the expectation.
    QCOMPARE(forwarded, events.filter(QStringLiteral("gameStartRequested")));
    // Expected in each of the rows, even where the request then leads to nothing. If no line was
    // captured, value(0) gives an empty text and the comparison fails without reading past the
    // end.
    QCOMPARE(m_log->linesWithLevel().value(0), QStringLiteral("DEBUG Starting game with accountId <account>"));
}

void tst_GameStateMachine::failingEntryCalls_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("jobFailed");

    using P = TestPatchingModule;
    // Forms one log entry of two lines, the failed operation and its message, and the test looks
    // for the complete entry. The function named is the machine's and not the module's: when
    // pauseUpdate fails on entering QUEUED_FOR_UPDATE, the entry names queueUpdate.
    const auto operationLine = [](const QString& function, const QString& message) {
        return "ERROR Could not perform state machine operation void GameStateMachine::" + function + "():\n" + message;
    };
    // The placeholder takes the message of the failed call. Failed pauses of a download or an
    // update are logged in this form, failed pauses of a repair in that of operationLine.
    const QString pauseLine = QStringLiteral("ERROR IPatchingModule::pauseProcessing: %1");

    // The job's work fails to start or pause: the job fails, and the game reaches its failure state.
    QTest::newRow("download start") << int(M::DOWNLOADING) << "startDownload" << int(P::Throws)
                                    << int(M::DOWNLOAD_FAILED) << "ERROR Error starting download: startDownload failed"
                                    << true;
    // Without a module the download ends in the same state as with a failing one; only the message
    // differs.
    QTest::newRow("download start without patching module")
        << int(M::DOWNLOADING) << "startDownload" << moduleMissing << int(M::DOWNLOAD_FAILED)
        << "ERROR Error starting download: Could not find module of type: Modules::Patching::IPatchingModule" << true;
    QTest::newRow("download pause") << int(M::DOWNLOAD_PAUSED) << "pauseDownload" << int(P::Throws)
                                    << int(M::DOWNLOAD_FAILED) << pauseLine.arg("pauseDownload failed") << true;
    QTest::newRow("installation, standard exception")
        << int(M::INSTALLING) << "startInstallation" << int(P::ThrowsStandard) << int(M::INSTALLING_ERROR)
        << "ERROR IPatchingModule::startInstallation: startInstallation failed" << true;
    QTest::newRow("update") << int(M::UPDATING) << "startUpdate" << int(P::Throws) << int(M::UPDATE_FAILED)
                            << operationLine("startUpdate", "startUpdate failed") << true;
    // The module lets no exception out here, yet state, log line and job failure are the same as
    // for the thrown one above.
    QTest::newRow("update, failure swallowed by the module")
        << int(M::UPDATING) << "startUpdate" << int(P::Swallows) << int(M::UPDATE_FAILED)
        << operationLine("startUpdate", "startUpdate failed") << true;
    // A thrown value that is no exception of a known kind has no text to read, so a fixed message
    // is logged.
    QTest::newRow("update, something else thrown")
        << int(M::UPDATING) << "startUpdate" << int(P::ThrowsOther) << int(M::UPDATE_FAILED)
        << operationLine("startUpdate", "Unexpected exception occurred") << true;
    QTest::newRow("update pause") << int(M::UPDATE_PAUSED) << "pauseUpdate" << int(P::Throws) << int(M::UPDATE_FAILED)
                                  << pauseLine.arg("pauseUpdate failed") << true;
    QTest::newRow("update after repair") << int(M::UPDATING_AFTER_REPAIR) << "startUpdate" << int(P::Swallows)
                                         << int(M::UPDATE_FAILED_AFTER_REPAIR)
                                         << operationLine("startUpdate", "startUpdate failed") << true;
    QTest::newRow("update pause after repair")
        << int(M::UPDATE_PAUSED_AFTER_REPAIR) << "pauseUpdate" << int(P::Throws) << int(M::UPDATE_FAILED_AFTER_REPAIR)
        << pauseLine.arg("pauseUpdate failed") << true;
    // The target is INSTALLED_ERROR and not CHECKING_FOR_UPDATE: the game's files are not recorded
    // as intact, so the second of the two processingFailed transitions is taken.
    QTest::newRow("full repair") << int(M::FULL_REPAIRING) << "startFullRepair" << int(P::Throws)
                                 << int(M::INSTALLED_ERROR)
                                 << operationLine("startFullRepair", "startFullRepair failed") << true;
    QTest::newRow("full repair, failure swallowed by the module")
        << int(M::FULL_REPAIRING) << "startFullRepair" << int(P::Swallows) << int(M::INSTALLED_ERROR)
        << operationLine("startFullRepair", "startFullRepair failed") << true;
    QTest::newRow("full repair without patching module")
        << int(M::FULL_REPAIRING) << "startFullRepair" << moduleMissing << int(M::INSTALLED_ERROR)
        << operationLine("startFullRepair", "Could not find module of type: Modules::Patching::IPatchingModule")
        << true;
    QTest::newRow("full repair pause") << int(M::FULL_REPAIR_PAUSED) << "pauseRepair" << int(P::ThrowsStandard)
                                       << int(M::INSTALLED_ERROR) << operationLine("pauseRepair", "pauseRepair failed")
                                       << true;
    QTest::newRow("quick repair") << int(M::QUICK_REPAIRING) << "startQuickRepair" << int(P::Throws)
                                  << int(M::INSTALLED_ERROR)
                                  << operationLine("startQuickRepair", "startQuickRepair failed") << true;
    QTest::newRow("quick repair pause") << int(M::QUICK_REPAIR_PAUSED) << "pauseRepair" << int(P::Swallows)
                                        << int(M::INSTALLED_ERROR) << operationLine("pauseRepair", "pauseRepair failed")
                                        << true;
    // The target is UPDATE_FAILED because no unfinished repair is recorded; with that mark the
    // same failure would lead to INSTALLED_ERROR.
    QTest::newRow("branch switch") << int(M::SWITCHING_BRANCH) << "startBranchSwitch" << int(P::Throws)
                                   << int(M::UPDATE_FAILED)
                                   << operationLine("startBranchSwitch", "startBranchSwitch failed") << true;
    QTest::newRow("uninstallation") << int(M::UNINSTALLING) << "startUninstallation" << int(P::ThrowsOther)
                                    << int(M::INITIAL)
                                    << operationLine("startUninstallation", "Unexpected exception occurred") << true;

    // No job runs in these states.
    QTest::newRow("update check: counts as up to date")
        << int(M::CHECKING_FOR_UPDATE) << "checkForUpdate" << int(P::Throws) << int(M::UP_TO_DATE)
        << operationLine("checkForUpdate", "checkForUpdate failed") << false;
    QTest::newRow("update check without patching module")
        << int(M::CHECKING_FOR_UPDATE_AFTER_REPAIR) << "checkForUpdate" << moduleMissing << int(M::UP_TO_DATE)
        << operationLine("checkForUpdate", "Could not find module of type: Modules::Patching::IPatchingModule")
        << false;
    QTest::newRow("branch reset: the game waits with its missing branch")
        << int(M::BRANCH_MISSING) << "resetBranchInformation" << int(P::Throws) << int(M::BRANCH_MISSING)
        << operationLine("resetBranchInformation", "resetBranchInformation failed") << false;
    // The pause is the first of two entry calls. Its failure does not take the game out of the
    // queued state, and no job is reported as failed.
    QTest::newRow("pause before queueing: queued all the same")
        << int(M::QUEUED_FOR_UPDATE) << "pauseUpdate" << int(P::Throws) << int(M::QUEUED_FOR_UPDATE)
        << operationLine("queueUpdate", "pauseUpdate failed") << false;
    QTest::newRow("queue missing: the game waits in its queued state")
        << int(M::QUEUED_FOR_UNINSTALLATION) << "enqueue" << moduleMissing << int(M::QUEUED_FOR_UNINSTALLATION)
        << operationLine("onQueuedForProcessing", "Could not find module of type: IProcessingModule") << false;
    // Only processingAborted leads out of this state, and with no queue to abort the job the
    // machine has to get out without its help; otherwise the game would stay here for good.
    QTest::newRow("download abort without queue: the state is left all the same")
        << downloadAbortState << "abort" << moduleMissing << int(M::INITIAL)
        << operationLine("abortDownloadJob", "Could not find module of type: IProcessingModule") << false;
}

void tst_GameStateMachine::failingEntryCalls()
{
    QFETCH(int, state);
    QFETCH(QString, operation);
    QFETCH(int, outcome);
    QFETCH(int, stateAfter);
    QFETCH(QString, logLine);
    QFETCH(bool, jobFailed);

    // The path leads to the state before the last step with every call going through; the last step fails.
    QList<MachineInput> path = pathTo(state);
    // The way may itself use the operation that is to fail: a way to DOWNLOAD_PAUSED passes
    // QUEUED_FOR_DOWNLOAD, whose entry calls pauseDownload too. The outcome is therefore set only
    // before the last step. takeLast() needs at least one step in the list.
    const MachineInput last = path.takeLast();
    QVERIFY(startIn(m_machine, M::INITIAL));
    drive(m_machine, path);
    // Decides which module a row with a missing module removes: the queue for enqueue and abort,
    // the patching module for the other operations.
    const bool queueCall = operation == QLatin1String("enqueue") || operation == QLatin1String("abort");
    if (outcome == moduleMissing && queueCall) {
        delete m_processing;
        m_processing = nullptr;
    } else if (outcome == moduleMissing) {
        delete m_patching;
        m_patching = nullptr;
    } else {
        m_patching->outcomes.insert(operation, TestPatchingModule::Outcome(outcome));
    }
    m_events.clear();
    m_log->clear();

    // Calls the last input through its member pointer. The entry action fails inside this call and
    // the machine goes on to the state after the failure, so the comparison follows without a
    // wait.
    emit(m_machine->*last)();
    QCOMPARE(m_machine->currentStateName(), stateName(stateAfter));
    QVERIFY2(logLines().contains(logLine), qPrintable(logLines().join('\n')));
    // Counts in both directions: the rows for states without a running job demand that no job
    // failure is reported.
    QCOMPARE(m_events.contains("job.processingFailed"), jobFailed);
}

void tst_GameStateMachine::failingListeners_data()
{
    QTest::addColumn<int>("thrown");

    QTest::newRow("Exception") << int(TestPatchingModule::Throws);
    QTest::newRow("standard exception") << int(TestPatchingModule::ThrowsStandard);
    QTest::newRow("anything else") << int(TestPatchingModule::ThrowsOther);
}

void tst_GameStateMachine::failingListeners()
{
    QFETCH(int, thrown);
    // Listeners of the machine's signals run inside the transition; what they throw must not reach the state
    // machine framework.
    const auto throwing = [thrown] {
        // The three branches match the rows: the program's own exception, a standard one, and a
        // value that carries no message.
        if (thrown == TestPatchingModule::Throws)
            throw Exceptions::InternalError(QStringLiteral("listener failed"), nullptr, ZK_SITE);
        if (thrown == TestPatchingModule::ThrowsStandard)
            throw std::runtime_error("listener failed");
        throw 42;
    };
    // The three connections cover an entry action, a signal sent during a transition and the
    // state-change notice. They are made after those of init(), so the recording listeners run
    // first.
    connect(m_machine, &M::detectStateRequested, this, throwing);
    connect(m_machine, &M::installationAborted, this, throwing);
    connect(m_machine, &M::stateChanged, this, throwing);

    // The listeners already throw on the way here, at the entry into INITIAL and at each notice,
    // and the machine has to arrive all the same.
    QVERIFY(startIn(m_machine, M::QUEUED_FOR_DOWNLOAD));
    emit m_machine->processingAborted();
    QCOMPARE(m_machine->currentState(), int(M::ENABLED));
    // A further step shows that the machine still takes inputs after the exceptions.
    emit m_machine->install();
    QCOMPARE(m_machine->currentState(), int(M::QUEUED_FOR_DOWNLOAD));
    // The entry names the transition and not a function, because installationAborted is emitted
    // while QUEUED_FOR_DOWNLOAD is being left.
    QVERIFY(logLines().contains(
        QStringLiteral("ERROR Could not perform state machine operation transition from QUEUED_FOR_DOWNLOAD:\n")
        + (thrown == TestPatchingModule::ThrowsOther ? "Unexpected exception occurred" : "listener failed")));
}

void tst_GameStateMachine::forwardedPatchingReports_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("forwarded");

    QTest::newRow("installation completed")
        << int(M::DOWNLOADING) << QByteArray("installationCompleted") << "installationCompleted";
    QTest::newRow("installation failed") << int(M::DOWNLOADING) << QByteArray("installationFailed")
                                         << "installationFailed";
    // Reports about a download are passed on as reports about the installation, so a listener of
    // the machine follows one set of signals for both phases.
    QTest::newRow("download failed") << int(M::DOWNLOADING) << QByteArray("downloadFailed") << "installationFailed";
    QTest::newRow("download aborted") << int(M::DOWNLOADING) << QByteArray("downloadAborted") << "installationAborted";
    QTest::newRow("repair completed") << int(M::FULL_REPAIRING) << QByteArray("repairCompleted") << "repairCompleted";
    QTest::newRow("repair failed") << int(M::FULL_REPAIRING) << QByteArray("repairFailed") << "repairFailed";
    QTest::newRow("uninstallation completed")
        << int(M::UNINSTALLING) << QByteArray("uninstallationCompleted") << "uninstallationCompleted";
    QTest::newRow("uninstallation failed")
        << int(M::UNINSTALLING) << QByteArray("uninstallationFailed") << "uninstallationFailed";
}

void tst_GameStateMachine::forwardedPatchingReports()
{
    QFETCH(int, state);
    QFETCH(QByteArray, report);
    QFETCH(QString, forwarded);

    using P = Modules::Patching::IPatchingModule;
    // Maps the row's report name to an emission on the patching module, as the signals take
    // different arguments. A name that is missing here would give an empty function, and calling
    // that throws.
    const QHash<QByteArray, std::function<void(const IGame*)>> reports {
        { "installationCompleted", [this](const IGame* game) { emit m_patching->installationCompleted(game); } },
        { "installationFailed",
            [this](const IGame* game) { emit m_patching->installationFailed(game, FailureReason::NotEnoughSpace); } },
        { "downloadFailed",
            [this](const IGame* game) { emit m_patching->downloadFailed(game, FailureReason::NotEnoughSpace); } },
        { "downloadAborted", [this](const IGame* game) { emit m_patching->downloadAborted(game); } },
        { "repairCompleted", [this](const IGame* game) { emit m_patching->repairCompleted(game); } },
        { "repairFailed",
            [this](const IGame* game) { emit m_patching->repairFailed(game, FailureReason::NotEnoughSpace); } },
        { "uninstallationCompleted", [this](const IGame* game) { emit m_patching->uninstallationCompleted(game); } },
        { "uninstallationFailed",
            [this](
                const IGame* game) { emit m_patching->P::uninstallationFailed(game, FailureReason::NotEnoughSpace); } },
    };

    // A report about this game comes from the same patching module and must not pass through the
    // machine of m_game.
    Game other;
    QVERIFY(startIn(m_machine, state));
    // Entering the state again adds no second forwarding.
    drive(m_machine, { &M::processingPaused, &M::processingResumed });
    // Pause and resume have to bring the machine back. The rows therefore use DOWNLOADING,
    // FULL_REPAIRING and UNINSTALLING, which the table lets pause and resume.
    QCOMPARE(m_machine->currentState(), state);
    m_events.clear();

    reports.value(report)(&other);
    QCOMPARE(m_events, QStringList());
    reports.value(report)(m_game);
    // Exactly one event is expected: a second connection would give two, and a report that moved
    // the machine would add a stateChanged notice.
    QCOMPARE(m_events, QStringList { forwarded });
}

void tst_GameStateMachine::laterPatchingFailures_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("ownGame");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<bool>("jobFailed");

    // Work that fails after its call returned leads where a failing call would have led.
    QTest::newRow("download") << int(M::DOWNLOADING) << true << int(M::DOWNLOAD_FAILED) << true;
    QTest::newRow("update") << int(M::UPDATING) << true << int(M::UPDATE_FAILED) << true;
    QTest::newRow("update after repair") << int(M::UPDATING_AFTER_REPAIR) << true << int(M::UPDATE_FAILED_AFTER_REPAIR)
                                         << true;
    QTest::newRow("full repair") << int(M::FULL_REPAIRING) << true << int(M::INSTALLED_ERROR) << true;
    QTest::newRow("branch switch") << int(M::SWITCHING_BRANCH) << true << int(M::UPDATE_FAILED) << true;
    QTest::newRow("uninstallation") << int(M::UNINSTALLING) << true << int(M::INITIAL) << true;
    // No job stands behind an update check, so its failure lets the game go on as up to date
    // instead of reporting a failed job.
    QTest::newRow("update check") << int(M::CHECKING_FOR_UPDATE) << true << int(M::UP_TO_DATE) << false;
    // No job runs, or the report is about another game: nothing moves.
    QTest::newRow("up to date") << int(M::UP_TO_DATE) << true << int(M::UP_TO_DATE) << false;
    QTest::newRow("another game's update") << int(M::UPDATING) << false << int(M::UPDATING) << false;
}

void tst_GameStateMachine::laterPatchingFailures()
{
    QFETCH(int, state);
    QFETCH(bool, ownGame);
    QFETCH(int, stateAfter);
    QFETCH(bool, jobFailed);

    Game other;
    QVERIFY(startIn(m_machine, state));
    m_events.clear();
    m_log->clear();

    // The signal stands for a failure that comes after the module's call has returned normally.
    // The machine reacts within the emission, so nothing is awaited.
    emit m_patching->operationFailed(ownGame ? m_game : &other, QStringLiteral("worker failed"));
    QCOMPARE(m_machine->currentStateName(), stateName(stateAfter));
    QCOMPARE(m_events.contains("job.processingFailed"), jobFailed);
    // For the own game the message is logged once, even in UP_TO_DATE, where the report changes
    // nothing; for another game it is not logged at all.
    QCOMPARE(logLines().filter(QStringLiteral("worker failed")).size(), ownGame ? 1 : 0);
}

void tst_GameStateMachine::updateCheckAcrossLogout_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("loggedInAtEntry");
    // The changes made once the state is reached, in order: true is a login, false a logout.
    QTest::addColumn<QList<bool>>("logins");
    QTest::addColumn<bool>("checkedAgain");

    // The patching module drops the answer of a check when a logout comes first; the check is asked for again.
    QTest::newRow("logout and login during the check")
        << int(M::CHECKING_FOR_UPDATE) << true << QList<bool> { false, true } << true;
    QTest::newRow("after a repair") << int(M::CHECKING_FOR_UPDATE_AFTER_REPAIR) << true << QList<bool> { false, true }
                                    << true;
    QTest::newRow("logout only: waits for the login")
        << int(M::CHECKING_FOR_UPDATE) << true << QList<bool> { false } << false;
    // The patching module waits for this login itself.
    QTest::newRow("check made while logged out")
        << int(M::CHECKING_FOR_UPDATE) << false << QList<bool> { true } << false;
    // The same logout and login that repeat the check in CHECKING_FOR_UPDATE cause no call here,
    // because no answer is outstanding.
    QTest::newRow("check answered before the logout")
        << int(M::UP_TO_DATE) << true << QList<bool> { false, true } << false;
}

void tst_GameStateMachine::updateCheckAcrossLogout()
{
    QFETCH(int, state);
    QFETCH(bool, loggedInAtEntry);
    QFETCH(QList<bool>, logins);
    QFETCH(bool, checkedAgain);

    // Set before the start, since the row is about the login at the moment the state is entered;
    // init() has already logged the user in.
    m_userSession->setLoggedIn(loggedInAtEntry);
    QVERIFY(startIn(m_machine, state));
    // Drops the check made on entry, so that a call found below is a repeated one.
    m_patching->calls.clear();
    for (bool login : qAsConst(logins))
        m_userSession->setLoggedIn(login);
    // Compared as a whole list: a logout followed by a login gives a single repeat, not one for
    // each change.
    QCOMPARE(m_patching->calls, checkedAgain ? QStringList { "checkForUpdate" } : QStringList());

    // The repeated check's answer takes the game on.
    if (checkedAgain) {
        // The test supplies the answer itself. The machine still has to be in its checking state
        // for this input to lead to UP_TO_DATE.
        emit m_machine->detectedAsUpToDate();
        QCOMPARE(m_machine->currentState(), int(M::UP_TO_DATE));
    }
}

// Runs with a plain QCoreApplication, which provides the event loop for the state machine without
// a window system.
QTEST_GUILESS_MAIN(tst_GameStateMachine)
#include "tst_GameStateMachine.moc"
