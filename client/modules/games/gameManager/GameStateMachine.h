#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QPointer>
#include <QStateMachine>
#include <QVariantList>

#include <functional>

class GameStartParameters;
class IGame;
class QAbstractState;

namespace Modules::Patching {
class IPatchingModule;
}

// Where one game's installation stands, and which operation may happen next. Other components never set the
// state: they emit the machine's input signals (on the object IGame::gameStateMachine returns), and the machine
// takes the transition its active state has for the signal, or drops it. The queries report the current state
// and the signals the active state would take, so that callers emit only what would be taken.
//
// Every state of the enumeration is a state object of the machine, the installed-game states children of
// INSTALLED (whose initial child is CHECKING_FOR_UPDATE); one more state, entered only when an uninstallation is
// asked for while a first download is paused, has no value of its own. The machine is a child of its game.
//
// Entering a state runs its entry action: it asks the patching module for the game's work, hands the game's
// job to the processing queue, or announces the state to the game. When the work of a state whose job can fail
// cannot be started or paused, the game fails its job, so that the game reaches its failure state and the queue
// runs the next job; nothing an entry action throws gets out of it.
class GameStateMachine : public QStateMachine
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    enum State : int {
        INITIAL = 0,
        INSTALLING_ERROR = 1,
        DISABLED = 2,
        ENABLED = 3,
        QUEUED_FOR_DOWNLOAD = 4,
        DOWNLOADING = 5,
        DOWNLOAD_PAUSED = 6,
        DOWNLOAD_FAILED = 7,
        INSTALLING = 8,
        INSTALLED = 9,
        FILES_CORRUPTED = 10,
        BRANCH_MISSING = 11,
        CHECKING_FOR_UPDATE = 12,
        UP_TO_DATE = 13,
        UPDATE_AVAILABLE = 14,
        QUEUED_FOR_UPDATE = 15,
        UPDATING = 16,
        UPDATE_PAUSED = 17,
        UPDATE_FAILED = 18,
        CHECKING_FOR_UPDATE_AFTER_REPAIR = 19,
        UPDATE_AVAILABLE_AFTER_REPAIR = 20,
        QUEUED_FOR_UPDATE_AFTER_REPAIR = 21,
        UPDATING_AFTER_REPAIR = 22,
        UPDATE_PAUSED_AFTER_REPAIR = 23,
        UPDATE_FAILED_AFTER_REPAIR = 24,
        FULL_REPAIRING = 25,
        INSTALLING_AFTER_FULL_REPAIR = 26,
        FULL_REPAIR_PAUSED = 27,
        QUICK_REPAIRING = 28,
        QUICK_REPAIR_PAUSED = 29,
        PREPARING_GAMESESSION = 30,
        RUNNING = 31,
        QUEUED_FOR_BRANCH_SWITCH = 32,
        SWITCHING_BRANCH = 33,
        QUEUED_FOR_FULL_REPAIR = 34,
        QUEUED_FOR_QUICK_REPAIR = 35,
        INSTALLED_ERROR = 36,
        QUEUED_FOR_UNINSTALLATION = 37,
        UNINSTALLING = 38,
        UNINSTALLATION_PAUSED = 39,
    };
    Q_ENUM(State)

    explicit GameStateMachine(QObject* parent = nullptr);
    ~GameStateMachine() override;

    // The owning game, set once, right after the game created the machine.
    void setGame(IGame* game);
    IGame* game() const { return m_game; }

    // Starts the game where the current state allows it (UP_TO_DATE, PREPARING_GAMESESSION, RUNNING):
    // gameStarted, then gameStartRequested with the parameters. Elsewhere nothing happens.
    void startGame(const GameStartParameters& startParameters);

    // The signature texts ("processingStarted()") of the transitions the active states have, in the order
    // they were added.
    QVariantList availableActions() const;
    // The innermost active state; -1 before the start and while the state without a value is active.
    int currentState() const;
    // The key text of currentState(); empty for -1.
    QString currentStateName() const;

    // Whether the active state would take the signal of the name; true before the machine is started.
    bool canAddGame() const;
    bool canProcessingAbort() const;
    bool canProcessingStart() const;
    bool canInstall() const;
    bool canProcessingPause() const;
    bool canQueueForProcessing() const;
    bool canUninstallationStart() const;
    // For processingResumed: a job that the queue starts after it was paused continues its work.
    bool canProcessingResume() const;

    // The state object of a value.
    QAbstractState* state(State value) const;
    // The state without a value: entered from DOWNLOAD_PAUSED on uninstallationStarted, left for INITIAL when
    // the job is aborted.
    QState* downloadAbortState() const { return m_downloadAbortState; }

signals:
    void detectedAsDisabled();
    void detectedAsEnabled();
    void detectedAsInstalled();
    void migratedFromLegacy();
    void detectedAsUpToDate();
    void detectedAsOutOfDate();
    void detectedAsBranchMissing();
    void detectedAsRunning();
    void branchSwitched();
    void executePrimaryAction();
    void install();
    void addGame();
    void queuedForProcessing();
    void processingAborted();
    void processingFailed();
    void processingStarted();
    void processingResumed();
    void processingPaused();
    void processingFinished();
    void downloadFinished();
    // Declared for listeners; not emitted.
    void repairNeeded();
    void installationNeeded();
    void gameSessionPrepared();
    void gameStarted();
    void gameStartAborted();
    void gameFinished();
    void gameFailed();
    void fullRepair();
    void quickRepair();
    void checkingForUpdate();
    void update();
    void uninstallationStarted();
    void retry();
    void detectStateRequested();
    void updateAvailableDetected();
    void startDownloadRequested();
    void pauseDownloadRequested();
    void pauseUpdateRequested();
    void startInstallationRequested();
    void startInstallationAfterRepair();
    void finishInstallationDetected();
    void prepareGameSessionRequested();
    void gameStartRequested(const GameStartParameters& startParameters);
    // On entering any state that has a value.
    void stateChanged();
    void installationCompleted(const IGame* game);
    void installationFailed(const IGame* game);
    void installationAborted(const IGame* game);
    void uninstallationCompleted(const IGame* game);
    void uninstallationFailed(const IGame* game);
    void uninstallationAborted(const IGame* game);
    void repairCompleted(const IGame* game);
    void repairFailed(const IGame* game);
    void repairAborted(const IGame* game);

private slots:
    // Entry actions that call the patching module for the owning game.
    void checkForUpdate();
    void startUpdate();
    void startBranchSwitch();
    void resetBranchInformation();
    void startFullRepair();
    void startQuickRepair();
    void pauseRepair();
    void startUninstallation();

    void onLoginStatusChanged(bool isLoggedIn);

private:
    using Action = void (GameStateMachine::*)();
    // Whether the state's job goes on when its patching call fails.
    enum class Job { GoesOn, Fails };
    // The reports of one kind of patching work that the machine passes on for its game.
    enum class Reports { Installation, Repair, Uninstallation };

    void createStates();
    QAbstractState* stateObject(int value) const;
    void addTransitions();
    void connectEntryActions();
    void runGuarded(Action action, const QString& where);
    void logStateChange();
    bool acceptsSignal(const QByteArray& signature) const;

    // Entry actions of their own, beside the slots above.
    void queueDownload();
    void startDownload();
    void pauseDownload();
    void startInstallation();
    void queueUpdate();
    void pauseUpdate();
    void queueRepair();
    void onQueuedForProcessing();
    void abortDownloadJob();
    void announceInstallationAborted();
    void announceRepairAborted();
    void announceUninstallationAborted();

    // The patching module, with the machine's connections to it in place.
    Modules::Patching::IPatchingModule* patchingModule();
    // One patching call of an entry action for the owning game. A failure is logged, with logFormat (a text
    // with "%1" for the message) or else the operation's line, and the game fails its job when the state's job
    // cannot go on without the call. Answers whether the call went through.
    bool runPatchingStep(const char* operation,
        Job onFailure,
        const std::function<void(Modules::Patching::IPatchingModule*)>& call,
        const char* logFormat = nullptr);
    void forwardReports(Modules::Patching::IPatchingModule* patching, Reports reports);
    void onOperationFailed(const IGame* game, const QString& message);
    void countCheckAsUpToDate();

    bool isCheckingForUpdate() const;
    // The entered state's work cannot go on: the game fails its job.
    void failJob();
    void logOperationFailure(const char* operation, const QString& message);

    IGame* m_game = nullptr;
    QHash<int, QAbstractState*> m_states;
    QHash<const QAbstractState*, int> m_values;
    QState* m_downloadAbortState = nullptr;
    QPointer<QObject> m_patching;
    // The kinds of reports forwarded from m_patching, a bit per Reports value.
    int m_forwarded = 0;
    // A logout came while an update check was under way; its answer may never come.
    bool m_updateCheckInterrupted = false;
};
