#include "client/modules/games/gameManager/GameStateMachine.h"

#include "client/modules/games/gameManager/GameStartParameters.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/processing/IProcessingModule.h"
#include "client/modules/online/userSession/IUserSessionModule.h"
#include "client/modules/patching/IPatchingModule.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"

#include <QFinalState>
#include <QMetaEnum>
#include <QScopeGuard>
#include <QSignalTransition>
#include <QState>

#include <exception>
#include <functional>
#include <optional>

using Modules::Patching::IPatchingModule;

namespace {

// The states inside INSTALLED; every other state is a direct child of the machine.
bool isInstalledChild(GameStateMachine::State value)
{
    return value >= GameStateMachine::FILES_CORRUPTED && value <= GameStateMachine::QUEUED_FOR_UNINSTALLATION;
}

// QSignalTransition keeps the signal as SIGNAL() writes it, with the method-kind digit in front.
QByteArray signatureOf(const QSignalTransition* transition)
{
    QByteArray signature = transition->signal();
    if (!signature.isEmpty() && signature.at(0) >= '0' && signature.at(0) <= '9')
        signature.remove(0, 1);
    return signature;
}

// The state without a value, in the tables below.
constexpr int DOWNLOAD_ABORT = -1;

// A transition on a signal that is taken only while its condition holds; otherwise the source state's next
// transition on the same signal takes it.
class ConditionalTransition : public QSignalTransition
{
public:
    ConditionalTransition(const IGameStateMachine* sender,
        void (IGameStateMachine::*input)(),
        QState* source,
        std::function<bool()> condition)
        : QSignalTransition(sender, input, source)
        , m_condition(std::move(condition))
    {
    }

protected:
    bool eventTest(QEvent* event) override { return QSignalTransition::eventTest(event) && m_condition(); }

private:
    std::function<bool()> m_condition;
};

// What went wrong in a step that threw, as the log shows it; nothing when the step went through.
std::optional<QString> failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const Exception& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unexpected exception occurred");
    }
    return std::nullopt;
}

// Calls the patching module. A failure that the module caught and only reported through its exception signal
// is thrown here as well: taking such a call for a success would leave the game in a state whose work never
// started, and the processing queue behind it blocked.
void callPatching(QObject* caller, IPatchingModule* patching, const std::function<void(IPatchingModule*)>& call)
{
    std::optional<QString> reported;
    const QMetaObject::Connection connection
        = QObject::connect(patching, &ThrowingObject::exception, caller, [&reported](const QVariantMap& error) {
              reported = error.value(QStringLiteral("message")).toString();
          });
    const auto disconnect = qScopeGuard([&connection] { QObject::disconnect(connection); });
    call(patching);
    if (reported)
        throw Exceptions::InternalError(*reported, caller, ZK_SITE);
}

// Passes one of the patching module's reports about a game on as the machine's signal when it is about the
// machine's own game.
template <typename... Rest>
void forward(GameStateMachine* machine,
    IPatchingModule* patching,
    void (IPatchingModule::*report)(const IGame*, Rest...),
    void (IGameStateMachine::*signal)(const IGame*))
{
    QObject::connect(patching, report, machine, [machine, signal](const IGame* game) {
        if (game == machine->game())
            emit(machine->*signal)(game);
    });
}

const char* const pauseFailureFormat = "IPatchingModule::pauseProcessing: %1";

IProcessingModule* processingModule()
{
    return ModuleRegistry::instance()->getModule<IProcessingModule>();
}

}

GameStateMachine::GameStateMachine(QObject* parent)
    : IGameStateMachine(parent)
{
    createStates();
    setInitialState(m_states.value(INITIAL));
    static_cast<QState*>(m_states.value(INSTALLED))->setInitialState(m_states.value(CHECKING_FOR_UPDATE));
    addTransitions();
    // The entry actions are connected before the notices, so that a state's action runs before its notice.
    connectEntryActions();
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
        const QString name = it.value()->objectName();
        connect(it.value(), &QAbstractState::entered, this, [this, name] {
            runGuarded(&GameStateMachine::stateChanged, QStringLiteral("entry of ") + name);
        });
    }
    setErrorState(m_states.value(INSTALLING_ERROR));
    connect(this, &GameStateMachine::stateChanged, this, &GameStateMachine::logStateChange);
}

GameStateMachine::~GameStateMachine() = default;

void GameStateMachine::createStates()
{
    const QMetaEnum states = QMetaEnum::fromType<State>();
    // INSTALLED is made before its children, since they are made with it as their parent.
    for (int i = 0; i < states.keyCount(); ++i) {
        const auto value = static_cast<State>(states.value(i));
        QAbstractState* state = nullptr;
        if (value == DISABLED)
            state = new QFinalState(this);
        else
            state = new QState(isInstalledChild(value) ? static_cast<QState*>(m_states.value(INSTALLED)) : this);
        state->setObjectName(QString::fromLatin1(states.key(i)));
        m_states.insert(value, state);
        m_values.insert(state, value);
    }
    m_downloadAbortState = new QState(this);
    m_downloadAbortState->setObjectName(QStringLiteral("DOWNLOAD_ABORTING"));
}

QAbstractState* GameStateMachine::stateObject(int value) const
{
    return value == DOWNLOAD_ABORT ? m_downloadAbortState : m_states.value(value);
}

void GameStateMachine::addTransitions()
{
    using M = GameStateMachine;
    struct Row
    {
        int source;
        Input input;
        int target;
        // Emitted while the transition is taken: after the source state is left, before the target is entered.
        Action emission = nullptr;
        // When set, the transition is taken only while it holds.
        Condition condition = nullptr;
    };
    // The transitions of one source state are added in this order, and availableActions reports them so.
    const Row rows[] = {
        { INITIAL, &M::detectedAsEnabled, ENABLED },
        { INITIAL, &M::detectedAsDisabled, DISABLED },
        { INITIAL, &M::detectedAsInstalled, INSTALLED },
        { INITIAL, &M::detectedAsRunning, RUNNING },
        { ENABLED, &M::executePrimaryAction, QUEUED_FOR_DOWNLOAD },
        { ENABLED, &M::install, QUEUED_FOR_DOWNLOAD },
        { ENABLED, &M::addGame, QUEUED_FOR_FULL_REPAIR },
        { ENABLED, &M::migratedFromLegacy, INSTALLED },
        { QUEUED_FOR_DOWNLOAD, &M::processingStarted, DOWNLOADING },
        { QUEUED_FOR_DOWNLOAD, &M::processingAborted, ENABLED, &M::announceInstallationAborted },
        { DOWNLOADING, &M::executePrimaryAction, DOWNLOAD_PAUSED },
        { DOWNLOADING, &M::processingFailed, DOWNLOAD_FAILED },
        { DOWNLOADING, &M::processingPaused, DOWNLOAD_PAUSED },
        { DOWNLOADING, &M::downloadFinished, INSTALLING },
        { DOWNLOADING, &M::queuedForProcessing, QUEUED_FOR_DOWNLOAD },
        { DOWNLOADING, &M::processingAborted, ENABLED },
        { DOWNLOAD_PAUSED, &M::executePrimaryAction, QUEUED_FOR_DOWNLOAD },
        { DOWNLOAD_PAUSED, &M::processingFailed, DOWNLOAD_FAILED },
        { DOWNLOAD_PAUSED, &M::queuedForProcessing, QUEUED_FOR_DOWNLOAD },
        { DOWNLOAD_PAUSED, &M::processingResumed, DOWNLOADING },
        { DOWNLOAD_PAUSED, &M::processingAborted, ENABLED },
        { DOWNLOAD_PAUSED, &M::uninstallationStarted, DOWNLOAD_ABORT },
        { DOWNLOAD_ABORT, &M::processingAborted, INITIAL },
        { INSTALLING, &M::processingFinished, INSTALLED },
        { INSTALLING, &M::processingFailed, INSTALLING_ERROR },
        { DOWNLOAD_FAILED, &M::retry, QUEUED_FOR_DOWNLOAD },
        { DOWNLOAD_FAILED, &M::install, QUEUED_FOR_DOWNLOAD },
        { INSTALLING_ERROR, &M::executePrimaryAction, QUEUED_FOR_DOWNLOAD },
        { INSTALLING_ERROR, &M::retry, QUEUED_FOR_DOWNLOAD },
        { INSTALLING_ERROR, &M::install, QUEUED_FOR_DOWNLOAD },
        { FILES_CORRUPTED, &M::fullRepair, QUEUED_FOR_FULL_REPAIR },
        { FILES_CORRUPTED, &M::quickRepair, QUEUED_FOR_QUICK_REPAIR },
        { FILES_CORRUPTED, &M::branchSwitched, QUEUED_FOR_BRANCH_SWITCH },
        { FILES_CORRUPTED, &M::uninstallationStarted, QUEUED_FOR_UNINSTALLATION },
        { BRANCH_MISSING, &M::branchSwitched, QUEUED_FOR_BRANCH_SWITCH },
        { BRANCH_MISSING, &M::uninstallationStarted, QUEUED_FOR_UNINSTALLATION },
        { CHECKING_FOR_UPDATE, &M::detectedAsUpToDate, UP_TO_DATE },
        { CHECKING_FOR_UPDATE, &M::detectedAsOutOfDate, UPDATE_AVAILABLE },
        { CHECKING_FOR_UPDATE, &M::detectedAsBranchMissing, BRANCH_MISSING },
        { CHECKING_FOR_UPDATE, &M::startInstallationRequested, INSTALLING },
        // A repair that an earlier run left unfinished goes on before the game counts as up to date.
        { CHECKING_FOR_UPDATE, &M::repairNeeded, QUEUED_FOR_FULL_REPAIR },
        { CHECKING_FOR_UPDATE, &M::detectedAsCorrupted, FILES_CORRUPTED },
        { UPDATE_AVAILABLE, &M::executePrimaryAction, QUEUED_FOR_UPDATE },
        { UPDATE_AVAILABLE, &M::uninstallationStarted, QUEUED_FOR_UNINSTALLATION },
        { UPDATE_AVAILABLE, &M::update, QUEUED_FOR_UPDATE },
        { UPDATE_AVAILABLE, &M::queuedForProcessing, QUEUED_FOR_UPDATE },
        { UPDATE_AVAILABLE, &M::branchSwitched, QUEUED_FOR_BRANCH_SWITCH },
        { QUEUED_FOR_UPDATE, &M::executePrimaryAction, UPDATING },
        { QUEUED_FOR_UPDATE, &M::processingStarted, UPDATING },
        { QUEUED_FOR_UPDATE, &M::processingAborted, UPDATE_AVAILABLE },
        { UPDATING, &M::executePrimaryAction, UPDATE_PAUSED },
        { UPDATING, &M::processingFailed, UPDATE_FAILED },
        { UPDATING, &M::processingPaused, UPDATE_PAUSED },
        { UPDATING, &M::processingFinished, CHECKING_FOR_UPDATE },
        { UPDATING, &M::queuedForProcessing, QUEUED_FOR_UPDATE },
        { UPDATE_PAUSED, &M::executePrimaryAction, QUEUED_FOR_UPDATE },
        { UPDATE_PAUSED, &M::processingFailed, UPDATE_FAILED },
        { UPDATE_PAUSED, &M::queuedForProcessing, QUEUED_FOR_UPDATE },
        { UPDATE_PAUSED, &M::processingResumed, UPDATING },
        { UPDATE_FAILED, &M::executePrimaryAction, QUEUED_FOR_UPDATE },
        { UPDATE_FAILED, &M::retry, QUEUED_FOR_UPDATE },
        { UPDATE_FAILED, &M::quickRepair, QUEUED_FOR_QUICK_REPAIR },
        { UPDATE_FAILED, &M::branchSwitched, QUEUED_FOR_BRANCH_SWITCH },
        { UPDATE_FAILED, &M::fullRepair, QUEUED_FOR_FULL_REPAIR },
        { UP_TO_DATE, &M::executePrimaryAction, PREPARING_GAMESESSION },
        { UP_TO_DATE, &M::gameSessionPrepared, PREPARING_GAMESESSION },
        { UP_TO_DATE, &M::gameStarted, RUNNING },
        { UP_TO_DATE, &M::uninstallationStarted, QUEUED_FOR_UNINSTALLATION },
        { UP_TO_DATE, &M::quickRepair, QUEUED_FOR_QUICK_REPAIR },
        { UP_TO_DATE, &M::fullRepair, QUEUED_FOR_FULL_REPAIR },
        { UP_TO_DATE, &M::checkingForUpdate, CHECKING_FOR_UPDATE },
        { UP_TO_DATE, &M::detectedAsOutOfDate, UPDATE_AVAILABLE },
        { UP_TO_DATE, &M::branchSwitched, QUEUED_FOR_BRANCH_SWITCH },
        { QUEUED_FOR_FULL_REPAIR, &M::processingStarted, FULL_REPAIRING },
        // The files of a repair that did not complete stay half mended when its queued job is cancelled: the game
        // waits for the player to repair it, rather than checking for an update, which would queue the repair
        // again at once.
        { QUEUED_FOR_FULL_REPAIR,
            &M::processingAborted,
            INSTALLED_ERROR,
            &M::announceRepairAborted,
            &M::hasUnfinishedRepair },
        { QUEUED_FOR_FULL_REPAIR, &M::processingAborted, CHECKING_FOR_UPDATE, &M::announceRepairAborted },
        { FULL_REPAIRING, &M::queuedForProcessing, QUEUED_FOR_FULL_REPAIR },
        { FULL_REPAIRING, &M::processingPaused, FULL_REPAIR_PAUSED },
        // A repair that failed before it touched a file (the platform or the disk refused it) leaves the game as it
        // found it: the game is checked again as after a cancel, and can be played, rather than waiting for a
        // repair it does not need.
        { FULL_REPAIRING, &M::processingFailed, CHECKING_FOR_UPDATE, nullptr, &M::hasIntactFiles },
        { FULL_REPAIRING, &M::processingFailed, INSTALLED_ERROR },
        { FULL_REPAIRING, &M::processingFinished, CHECKING_FOR_UPDATE },
        { FULL_REPAIRING, &M::startInstallationAfterRepair, INSTALLING_AFTER_FULL_REPAIR },
        { INSTALLING_AFTER_FULL_REPAIR, &M::processingFinished, CHECKING_FOR_UPDATE },
        { INSTALLING_AFTER_FULL_REPAIR, &M::processingFailed, INSTALLED_ERROR },
        { FULL_REPAIR_PAUSED, &M::queuedForProcessing, QUEUED_FOR_FULL_REPAIR },
        { FULL_REPAIR_PAUSED, &M::processingResumed, FULL_REPAIRING },
        { FULL_REPAIR_PAUSED, &M::processingFailed, CHECKING_FOR_UPDATE, nullptr, &M::hasIntactFiles },
        { FULL_REPAIR_PAUSED, &M::processingFailed, INSTALLED_ERROR },
        { FULL_REPAIR_PAUSED, &M::processingFinished, CHECKING_FOR_UPDATE },
        { QUEUED_FOR_QUICK_REPAIR, &M::processingStarted, QUICK_REPAIRING },
        // As the cancel of a queued full repair: half-mended files wait for the player's repair, rather than for
        // an update over them.
        { QUEUED_FOR_QUICK_REPAIR, &M::processingAborted, INSTALLED_ERROR, nullptr, &M::hasUnfinishedRepair },
        { QUEUED_FOR_QUICK_REPAIR, &M::processingAborted, UPDATE_FAILED },
        { QUICK_REPAIRING, &M::queuedForProcessing, QUEUED_FOR_QUICK_REPAIR },
        { QUICK_REPAIRING, &M::processingPaused, QUICK_REPAIR_PAUSED },
        { QUICK_REPAIRING, &M::processingFailed, CHECKING_FOR_UPDATE, nullptr, &M::hasIntactFiles },
        { QUICK_REPAIRING, &M::processingFailed, INSTALLED_ERROR },
        { QUICK_REPAIRING, &M::processingFinished, CHECKING_FOR_UPDATE_AFTER_REPAIR },
        { QUICK_REPAIR_PAUSED, &M::queuedForProcessing, QUEUED_FOR_QUICK_REPAIR },
        { QUICK_REPAIR_PAUSED, &M::processingResumed, QUICK_REPAIRING },
        { QUICK_REPAIR_PAUSED, &M::processingFailed, CHECKING_FOR_UPDATE, nullptr, &M::hasIntactFiles },
        { QUICK_REPAIR_PAUSED, &M::processingFailed, INSTALLED_ERROR },
        { QUICK_REPAIR_PAUSED, &M::processingFinished, CHECKING_FOR_UPDATE },
        { INSTALLED_ERROR, &M::fullRepair, QUEUED_FOR_FULL_REPAIR },
        { INSTALLED_ERROR, &M::branchSwitched, QUEUED_FOR_BRANCH_SWITCH },
        { INSTALLED_ERROR, &M::uninstallationStarted, QUEUED_FOR_UNINSTALLATION },
        { CHECKING_FOR_UPDATE_AFTER_REPAIR, &M::detectedAsUpToDate, UP_TO_DATE },
        { CHECKING_FOR_UPDATE_AFTER_REPAIR, &M::detectedAsOutOfDate, UPDATE_AVAILABLE_AFTER_REPAIR },
        { CHECKING_FOR_UPDATE_AFTER_REPAIR, &M::detectedAsBranchMissing, BRANCH_MISSING },
        { UPDATE_AVAILABLE_AFTER_REPAIR, &M::executePrimaryAction, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_AVAILABLE_AFTER_REPAIR, &M::queuedForProcessing, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_AVAILABLE_AFTER_REPAIR, &M::update, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_AVAILABLE_AFTER_REPAIR, &M::uninstallationStarted, QUEUED_FOR_UNINSTALLATION },
        { QUEUED_FOR_UPDATE_AFTER_REPAIR, &M::executePrimaryAction, UPDATING_AFTER_REPAIR },
        { QUEUED_FOR_UPDATE_AFTER_REPAIR, &M::processingStarted, UPDATING_AFTER_REPAIR },
        { QUEUED_FOR_UPDATE_AFTER_REPAIR, &M::processingAborted, UPDATE_FAILED_AFTER_REPAIR },
        { UPDATING_AFTER_REPAIR, &M::executePrimaryAction, UPDATE_PAUSED_AFTER_REPAIR },
        { UPDATING_AFTER_REPAIR, &M::processingFailed, UPDATE_FAILED_AFTER_REPAIR },
        { UPDATING_AFTER_REPAIR, &M::processingPaused, UPDATE_PAUSED_AFTER_REPAIR },
        { UPDATING_AFTER_REPAIR, &M::processingFinished, CHECKING_FOR_UPDATE_AFTER_REPAIR },
        { UPDATING_AFTER_REPAIR, &M::queuedForProcessing, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_PAUSED_AFTER_REPAIR, &M::executePrimaryAction, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_PAUSED_AFTER_REPAIR, &M::processingFailed, UPDATE_FAILED_AFTER_REPAIR },
        { UPDATE_PAUSED_AFTER_REPAIR, &M::queuedForProcessing, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_PAUSED_AFTER_REPAIR, &M::processingResumed, UPDATING_AFTER_REPAIR },
        { UPDATE_FAILED_AFTER_REPAIR, &M::executePrimaryAction, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_FAILED_AFTER_REPAIR, &M::retry, QUEUED_FOR_UPDATE_AFTER_REPAIR },
        { UPDATE_FAILED_AFTER_REPAIR, &M::quickRepair, QUEUED_FOR_QUICK_REPAIR },
        { UPDATE_FAILED_AFTER_REPAIR, &M::branchSwitched, QUEUED_FOR_BRANCH_SWITCH },
        { QUEUED_FOR_BRANCH_SWITCH, &M::processingStarted, SWITCHING_BRANCH },
        { SWITCHING_BRANCH, &M::queuedForProcessing, QUEUED_FOR_BRANCH_SWITCH },
        // A switch whose repair failed half-way left the mark of that repair: the game waits for the player's.
        { SWITCHING_BRANCH, &M::processingFailed, INSTALLED_ERROR, nullptr, &M::hasUnfinishedRepair },
        { SWITCHING_BRANCH, &M::processingFailed, UPDATE_FAILED },
        { SWITCHING_BRANCH, &M::processingFinished, CHECKING_FOR_UPDATE },
        { PREPARING_GAMESESSION, &M::gameStarted, RUNNING },
        { PREPARING_GAMESESSION, &M::gameStartAborted, CHECKING_FOR_UPDATE },
        { RUNNING, &M::gameFinished, UP_TO_DATE },
        { RUNNING, &M::gameFailed, CHECKING_FOR_UPDATE },
        { RUNNING, &M::gameSessionPrepared, RUNNING, &M::prepareGameSessionRequested },
        { QUEUED_FOR_UNINSTALLATION, &M::processingStarted, UNINSTALLING },
        { QUEUED_FOR_UNINSTALLATION, &M::processingAborted, INITIAL, &M::announceUninstallationAborted },
        { UNINSTALLING, &M::processingFinished, INITIAL },
        { UNINSTALLING, &M::processingFailed, INITIAL },
        { UNINSTALLING, &M::processingPaused, UNINSTALLATION_PAUSED },
        { UNINSTALLING, &M::queuedForProcessing, QUEUED_FOR_UNINSTALLATION },
        { UNINSTALLATION_PAUSED, &M::processingFailed, INITIAL },
        { UNINSTALLATION_PAUSED, &M::queuedForProcessing, QUEUED_FOR_UNINSTALLATION },
        { UNINSTALLATION_PAUSED, &M::processingResumed, UNINSTALLING },
    };
    for (const Row& row : rows) {
        auto* source = static_cast<QState*>(stateObject(row.source));
        QSignalTransition* transition = nullptr;
        if (const Condition condition = row.condition) {
            transition = new ConditionalTransition(
                this, row.input, source, [this, condition] { return (this->*condition)(); });
            transition->setTargetState(stateObject(row.target));
        } else {
            transition = source->addTransition(this, row.input, stateObject(row.target));
        }
        if (const Action emission = row.emission) {
            const QString name = source->objectName();
            connect(transition, &QAbstractTransition::triggered, this, [this, emission, name] {
                runGuarded(emission, QStringLiteral("transition from ") + name);
            });
        }
    }
}

void GameStateMachine::connectEntryActions()
{
    using M = GameStateMachine;
    struct Row
    {
        int state;
        Action action;
    };
    // The states without a row only announce themselves.
    const Row rows[] = {
        { INITIAL, &M::detectStateRequested },
        { QUEUED_FOR_DOWNLOAD, &M::queueDownload },
        { DOWNLOADING, &M::startDownload },
        { DOWNLOAD_PAUSED, &M::pauseDownload },
        { INSTALLING, &M::startInstallation },
        { INSTALLED, &M::finishInstallationDetected },
        { BRANCH_MISSING, &M::resetBranchInformation },
        { CHECKING_FOR_UPDATE, &M::checkForUpdate },
        { UPDATE_AVAILABLE, &M::updateAvailableDetected },
        { QUEUED_FOR_UPDATE, &M::queueUpdate },
        { UPDATING, &M::startUpdate },
        { UPDATE_PAUSED, &M::pauseUpdate },
        { CHECKING_FOR_UPDATE_AFTER_REPAIR, &M::checkForUpdate },
        { UPDATE_AVAILABLE_AFTER_REPAIR, &M::updateAvailableDetected },
        { QUEUED_FOR_UPDATE_AFTER_REPAIR, &M::queueUpdate },
        { UPDATING_AFTER_REPAIR, &M::startUpdate },
        { UPDATE_PAUSED_AFTER_REPAIR, &M::pauseUpdate },
        { FULL_REPAIRING, &M::startFullRepair },
        { FULL_REPAIR_PAUSED, &M::pauseRepair },
        { QUICK_REPAIRING, &M::startQuickRepair },
        { QUICK_REPAIR_PAUSED, &M::pauseRepair },
        { PREPARING_GAMESESSION, &M::prepareGameSessionRequested },
        { QUEUED_FOR_BRANCH_SWITCH, &M::onQueuedForProcessing },
        { SWITCHING_BRANCH, &M::startBranchSwitch },
        { QUEUED_FOR_FULL_REPAIR, &M::queueRepair },
        { QUEUED_FOR_QUICK_REPAIR, &M::queueRepair },
        { QUEUED_FOR_UNINSTALLATION, &M::onQueuedForProcessing },
        { UNINSTALLING, &M::startUninstallation },
        { DOWNLOAD_ABORT, &M::abortDownloadJob },
    };
    for (const Row& row : rows) {
        QAbstractState* state = stateObject(row.state);
        const Action action = row.action;
        const QString name = state->objectName();
        connect(state, &QAbstractState::entered, this, [this, action, name] {
            runGuarded(action, QStringLiteral("entry of ") + name);
        });
    }
}

// Whatever an entry action lets escape ends here: an exception thrown through the state machine framework's
// own code would end the client.
void GameStateMachine::runGuarded(Action action, const QString& where)
{
    if (const auto failure = failureOf([this, action] { (this->*action)(); }))
        logOperationFailure(qPrintable(where), *failure);
}

void GameStateMachine::setGame(IGame* game)
{
    m_game = game;
}

void GameStateMachine::startGame(const GameStartParameters& startParameters)
{
    LOG_DEBUG("Starting game with accountId <%1>", startParameters.gameAccount.id);
    const int state = currentState();
    if (state != UP_TO_DATE && state != PREPARING_GAMESESSION && state != RUNNING)
        return;
    emit gameStarted();
    emit gameStartRequested(startParameters);
}

QVariantList GameStateMachine::availableActions() const
{
    QVariantList actions;
    const QSet<QAbstractState*> active = configuration();
    for (QAbstractState* abstractState : active) {
        const auto* state = qobject_cast<const QState*>(abstractState);
        if (!state)
            continue;
        const QList<QAbstractTransition*> transitions = state->transitions();
        for (const QAbstractTransition* transition : transitions) {
            if (const auto* signalTransition = qobject_cast<const QSignalTransition*>(transition))
                actions.append(QVariant(signatureOf(signalTransition)));
        }
    }
    return actions;
}

int GameStateMachine::currentState() const
{
    int result = -1;
    const QSet<QAbstractState*> active = configuration();
    for (const QAbstractState* state : active) {
        const auto value = m_values.constFind(state);
        if (value == m_values.cend())
            continue;
        // INSTALLED counts only while its child is not active yet.
        if (result == -1 || result == INSTALLED)
            result = value.value();
    }
    return result;
}

QString GameStateMachine::currentStateName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(currentState()));
}

bool GameStateMachine::acceptsSignal(const QByteArray& signature) const
{
    const QSet<QAbstractState*> active = configuration();
    if (active.isEmpty())
        return true;
    for (QAbstractState* abstractState : active) {
        const auto* state = qobject_cast<const QState*>(abstractState);
        if (!state)
            continue;
        const QList<QAbstractTransition*> transitions = state->transitions();
        for (const QAbstractTransition* transition : transitions) {
            const auto* signalTransition = qobject_cast<const QSignalTransition*>(transition);
            if (signalTransition && signatureOf(signalTransition) == signature)
                return true;
        }
    }
    return false;
}

bool GameStateMachine::canAddGame() const
{
    return acceptsSignal(QByteArrayLiteral("addGame()"));
}

bool GameStateMachine::canProcessingAbort() const
{
    return acceptsSignal(QByteArrayLiteral("processingAborted()"));
}

bool GameStateMachine::canProcessingStart() const
{
    return acceptsSignal(QByteArrayLiteral("processingStarted()"));
}

bool GameStateMachine::canInstall() const
{
    return acceptsSignal(QByteArrayLiteral("install()"));
}

bool GameStateMachine::canProcessingPause() const
{
    return acceptsSignal(QByteArrayLiteral("processingPaused()"));
}

bool GameStateMachine::canQueueForProcessing() const
{
    return acceptsSignal(QByteArrayLiteral("queuedForProcessing()"));
}

bool GameStateMachine::canUninstallationStart() const
{
    return acceptsSignal(QByteArrayLiteral("uninstallationStarted()"));
}

QAbstractState* GameStateMachine::state(State value) const
{
    return m_states.value(value);
}

void GameStateMachine::logStateChange()
{
    LOG_INFO("<%1> State changed to %2", m_game ? m_game->logIdentifier() : QString(), currentStateName());
}

bool GameStateMachine::canProcessingResume() const
{
    return acceptsSignal(QByteArrayLiteral("processingResumed()"));
}

void GameStateMachine::checkForUpdate()
{
    // The patching module drops an update status when a logout comes before it could apply it; the check is
    // then asked for again at the next login, as nothing else takes the game out of the checking state.
    m_updateCheckInterrupted = false;
    failureOf([this] {
        connect(ModuleRegistry::instance()->getModule<IUserSessionModule>(),
            &IUserSessionModule::loginStatusChanged,
            this,
            &GameStateMachine::onLoginStatusChanged,
            Qt::UniqueConnection);
    });
    if (!runPatchingStep(Q_FUNC_INFO, Job::GoesOn, [this](IPatchingModule* p) { p->checkForUpdate(m_game); }))
        countCheckAsUpToDate();
}

void GameStateMachine::startUpdate()
{
    runPatchingStep(Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) { p->startUpdate(m_game); });
}

void GameStateMachine::startBranchSwitch()
{
    runPatchingStep(Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) {
        p->startBranchSwitch(m_game, m_game ? m_game->branchToSwitchTo() : QString());
    });
}

void GameStateMachine::resetBranchInformation()
{
    // On failure the game stays with its missing branch; a branch switch or an uninstallation can still take it
    // from there.
    runPatchingStep(Q_FUNC_INFO, Job::GoesOn, [this](IPatchingModule* p) { p->resetBranchInformation(m_game); });
}

void GameStateMachine::startFullRepair()
{
    runPatchingStep(Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) {
        forwardReports(p, Reports::Repair);
        p->startFullRepair(m_game);
    });
}

void GameStateMachine::startQuickRepair()
{
    runPatchingStep(Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) { p->startQuickRepair(m_game); });
}

void GameStateMachine::pauseRepair()
{
    // A repair that could not be paused may still be at work while the queue runs the next job: it is failed
    // instead.
    runPatchingStep(Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) { p->pauseRepair(m_game); });
}

void GameStateMachine::startUninstallation()
{
    runPatchingStep(Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) {
        forwardReports(p, Reports::Uninstallation);
        p->startUninstallation(m_game);
    });
}

void GameStateMachine::onLoginStatusChanged(bool isLoggedIn)
{
    if (!isCheckingForUpdate())
        return;
    if (!isLoggedIn) {
        m_updateCheckInterrupted = true;
    } else if (m_updateCheckInterrupted) {
        if (const auto failure = failureOf([this] { checkForUpdate(); }))
            logOperationFailure(Q_FUNC_INFO, *failure);
    }
}

void GameStateMachine::queueDownload()
{
    // Work that runs is paused before the job waits again; the start operation takes it up when the queue
    // starts the job. A failed pause does not keep the job out of the queue.
    runPatchingStep(Q_FUNC_INFO, Job::GoesOn, [this](IPatchingModule* p) { p->pauseDownload(m_game); });
    onQueuedForProcessing();
}

void GameStateMachine::startDownload()
{
    runPatchingStep(
        Q_FUNC_INFO,
        Job::Fails,
        [this](IPatchingModule* p) {
            forwardReports(p, Reports::Installation);
            p->startDownload(m_game);
        },
        "Error starting download: %1");
    emit startDownloadRequested();
}

void GameStateMachine::pauseDownload()
{
    if (runPatchingStep(
            Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) { p->pauseDownload(m_game); }, pauseFailureFormat))
        emit pauseDownloadRequested();
}

void GameStateMachine::startInstallation()
{
    runPatchingStep(
        Q_FUNC_INFO,
        Job::Fails,
        [this](IPatchingModule* p) { p->startInstallation(m_game, false); },
        "IPatchingModule::startInstallation: %1");
}

void GameStateMachine::queueUpdate()
{
    runPatchingStep(Q_FUNC_INFO, Job::GoesOn, [this](IPatchingModule* p) { p->pauseUpdate(m_game); });
    onQueuedForProcessing();
}

void GameStateMachine::pauseUpdate()
{
    if (runPatchingStep(
            Q_FUNC_INFO, Job::Fails, [this](IPatchingModule* p) { p->pauseUpdate(m_game); }, pauseFailureFormat))
        emit pauseUpdateRequested();
}

void GameStateMachine::queueRepair()
{
    runPatchingStep(Q_FUNC_INFO, Job::GoesOn, [this](IPatchingModule* p) { p->pauseRepair(m_game); });
    onQueuedForProcessing();
}

void GameStateMachine::onQueuedForProcessing()
{
    // Without the queue the game waits in its queued state for a later signal.
    if (const auto failure = failureOf([this] { processingModule()->enqueue(m_game); }))
        logOperationFailure(Q_FUNC_INFO, *failure);
}

void GameStateMachine::abortDownloadJob()
{
    // The abort goes through the queue even when the patching module holds no paused download any more (it may
    // have completed or been dropped): this state is left only when the job is aborted.
    if (const auto failure = failureOf([this] { processingModule()->abort(m_game); })) {
        logOperationFailure(Q_FUNC_INFO, *failure);
        emit processingAborted();
    }
}

void GameStateMachine::announceInstallationAborted()
{
    emit installationAborted(m_game);
}

void GameStateMachine::announceRepairAborted()
{
    emit repairAborted(m_game);
}

void GameStateMachine::announceUninstallationAborted()
{
    emit uninstallationAborted(m_game);
}

bool GameStateMachine::hasUnfinishedRepair() const
{
    bool marked = false;
    const auto failure = failureOf(
        [this, &marked] { marked = m_game && GameStateSetting::hasFlag(m_game, GameStateSetting::RepairPending); });
    if (failure)
        LOG_WARN("<%1> Cannot tell whether a repair did not complete: %2", m_game->logIdentifier(), *failure);
    return marked;
}

bool GameStateMachine::hasIntactFiles() const
{
    bool intact = false;
    const auto failure = failureOf([this, &intact] {
        const int state = m_game ? GameStateSetting::read(m_game) : 0;
        intact = GameStateSetting::hasFlag(state, GameStateSetting::InstalledMask)
            && !GameStateSetting::hasFlag(state, GameStateSetting::RepairPending) && m_game->buildId() != 0;
    });
    if (failure)
        LOG_WARN("<%1> Cannot tell whether the files are those of a build: %2", m_game->logIdentifier(), *failure);
    return intact;
}

IPatchingModule* GameStateMachine::patchingModule()
{
    auto* patching = ModuleRegistry::instance()->getModule<IPatchingModule>();
    if (m_patching != patching) {
        // A module that took the place of an earlier one gets the machine's connections anew.
        m_patching = patching;
        m_forwarded = 0;
        connect(patching, &IPatchingModule::operationFailed, this, &GameStateMachine::onOperationFailed);
    }
    return patching;
}

bool GameStateMachine::runPatchingStep(
    const char* operation, Job onFailure, const std::function<void(IPatchingModule*)>& call, const char* logFormat)
{
    const auto failure = failureOf([this, &call] { callPatching(this, patchingModule(), call); });
    if (!failure)
        return true;
    if (logFormat)
        LOG_ERROR(QString::fromLatin1(logFormat), *failure);
    else
        logOperationFailure(operation, *failure);
    if (onFailure == Job::Fails)
        failJob();
    return false;
}

void GameStateMachine::forwardReports(IPatchingModule* patching, Reports reports)
{
    // One connection per report for the machine's life, however often its state is entered.
    const int bit = 1 << int(reports);
    if (m_forwarded & bit)
        return;
    m_forwarded |= bit;
    using P = IPatchingModule;
    using M = GameStateMachine;
    switch (reports) {
    case Reports::Installation:
        forward(this, patching, &P::installationCompleted, &M::installationCompleted);
        forward(this, patching, &P::installationFailed, &M::installationFailed);
        forward(this, patching, &P::downloadFailed, &M::installationFailed);
        forward(this, patching, &P::downloadAborted, &M::installationAborted);
        break;
    case Reports::Repair:
        forward(this, patching, &P::repairCompleted, &M::repairCompleted);
        forward(this, patching, &P::repairFailed, &M::repairFailed);
        break;
    case Reports::Uninstallation:
        forward(this, patching, &P::uninstallationCompleted, &M::uninstallationCompleted);
        forward(this, patching, &P::uninstallationFailed, &M::uninstallationFailed);
        break;
    }
}

void GameStateMachine::onOperationFailed(const IGame* game, const QString& message)
{
    // Work that runs on other threads fails after the call that took it up returned; the game then goes where
    // a failure of that call would have taken it.
    if (game != m_game || !m_game)
        return;
    LOG_ERROR("<%1> Patching failed in %2: %3", m_game->logIdentifier(), currentStateName(), message);
    if (isCheckingForUpdate())
        countCheckAsUpToDate();
    else if (acceptsSignal(QByteArrayLiteral("processingFailed()")))
        failJob();
}

void GameStateMachine::countCheckAsUpToDate()
{
    // As a failed request for the update status does, a check that cannot be made counts as up to date.
    emit detectedAsUpToDate();
}

bool GameStateMachine::isCheckingForUpdate() const
{
    const int state = currentState();
    return state == CHECKING_FOR_UPDATE || state == CHECKING_FOR_UPDATE_AFTER_REPAIR;
}

void GameStateMachine::failJob()
{
    // The game tells the machine, which moves to the state's failure state after the current step, and then
    // the processing queue, which runs the next job.
    if (m_game)
        m_game->processingFailed();
    else
        emit processingFailed();
}

void GameStateMachine::logOperationFailure(const char* operation, const QString& message)
{
    LOG_ERROR("Could not perform state machine operation %1:\n%2", QString::fromLatin1(operation), message);
}

#include "moc_GameStateMachine.cpp"
