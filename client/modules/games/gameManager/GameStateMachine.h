#pragma once

#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QPointer>

#include <functional>

class GameStartParameters;
class IGame;
class QAbstractState;

namespace Modules::Patching {
class IPatchingModule;
}

// Where one game's installation stands, and which operation may happen next: the machine behind
// IGameStateMachine, which only the game manager creates and drives from the inside.
//
// Every state of the enumeration is a state object of the machine, the installed-game states children of
// INSTALLED (whose initial child is CHECKING_FOR_UPDATE); one more state, entered only when an uninstallation is
// asked for while a first download is paused, has no value of its own. The machine is a child of its game.
//
// Entering a state runs its entry action: it asks the patching module for the game's work, hands the game's
// job to the processing queue, or announces the state to the game. When the work of a state whose job can fail
// cannot be started or paused, the game fails its job, so that the game reaches its failure state and the queue
// runs the next job; nothing an entry action throws gets out of it.
class GameStateMachine : public IGameStateMachine
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit GameStateMachine(QObject* parent = nullptr);
    ~GameStateMachine() override;

    // The owning game, set once, right after the game created the machine.
    void setGame(IGame* game);
    IGame* game() const override { return m_game; }

    // Starts the game where the current state allows it (UP_TO_DATE, PREPARING_GAMESESSION, RUNNING):
    // gameStarted, then gameStartRequested with the parameters. Elsewhere nothing happens.
    void startGame(const GameStartParameters& startParameters);

    QVariantList availableActions() const override;
    int currentState() const override;
    QString currentStateName() const override;

    bool canAddGame() const override;
    bool canProcessingAbort() const override;
    bool canProcessingStart() const override;
    bool canInstall() const override;
    bool canProcessingPause() const override;
    bool canQueueForProcessing() const override;
    bool canUninstallationStart() const override;
    bool canProcessingResume() const override;

    // The state object of a value.
    QAbstractState* state(State value) const;
    // The state without a value: entered from DOWNLOAD_PAUSED on uninstallationStarted, left for INITIAL when
    // the job is aborted.
    QState* downloadAbortState() const { return m_downloadAbortState; }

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
    using Input = void (IGameStateMachine::*)();
    using Condition = bool (GameStateMachine::*)() const;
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

    // A condition of transitions: the game's records carry the mark of a repair that did not complete.
    bool hasUnfinishedRepair() const;
    // A condition of transitions: the game's records say its files are those of its recorded build (installed,
    // with a known build, no repair left unfinished).
    bool hasIntactFiles() const;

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
