#pragma once

#include <QStateMachine>
#include <QVariantList>

class GameStartParameters;
class IGame;

// One game's state machine as the other modules see it: the states, the input signals they emit into it, the
// reports they connect to, and the queries that say where the game stands. Other components never set the
// state: they emit the machine's input signals (on the object IGame::gameStateMachine returns), and the machine
// takes the transition its active state has for the signal, or drops it. The queries report the current state
// and the signals the active state would take, so that callers emit only what would be taken.
class IGameStateMachine : public QStateMachine
{
    Q_OBJECT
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

    using QStateMachine::QStateMachine;
    ~IGameStateMachine() override;

    // The owning game.
    virtual IGame* game() const = 0;

    // The signature texts ("processingStarted()") of the transitions the active states have, in the order
    // they were added.
    virtual QVariantList availableActions() const = 0;
    // The innermost active state; -1 before the start and while a state without a value is active.
    virtual int currentState() const = 0;
    // The key text of currentState(); empty for -1.
    virtual QString currentStateName() const = 0;

    // Whether the active state would take the signal of the name; true before the machine is started.
    virtual bool canAddGame() const = 0;
    virtual bool canProcessingAbort() const = 0;
    virtual bool canProcessingStart() const = 0;
    virtual bool canInstall() const = 0;
    virtual bool canProcessingPause() const = 0;
    virtual bool canQueueForProcessing() const = 0;
    virtual bool canUninstallationStart() const = 0;
    // For processingResumed: a job that the queue starts after it was paused continues its work.
    virtual bool canProcessingResume() const = 0;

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
    // A repair that an earlier run started did not complete: taken while the machine checks for an update.
    void repairNeeded();
    // As repairNeeded, for a repair that failed: the game shows that its files need a repair, which the player
    // starts.
    void detectedAsCorrupted();
    // Declared for listeners; not emitted.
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
};
