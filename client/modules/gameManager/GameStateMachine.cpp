/*
 * Models a game's life cycle as a QStateMachine with one state per enumerator of State, plus a
 * download abort state that has no enumerator. The constructor builds the states, nests some of
 * them under INSTALLED and turns each entry into an enumerated state into stateChanged, which is
 * also logged. Queries read the active configuration: currentState maps it back through m_values,
 * while the can... methods ask acceptsSignal whether an active state has a transition on a given
 * signal. startGame lets a start through only in certain states and announces it with two signals.
 */
#include "client/modules/gameManager/GameStateMachine.h"

#include "client/modules/gameManager/GameStartParameters.h"
#include "client/modules/gameManager/IGame.h"

#include <QFinalState>
#include <QMetaEnum>
#include <QSignalTransition>
#include <QState>

namespace {

// The states inside INSTALLED; every other state is a direct child of the machine.
bool isInstalledChild(GameStateMachine::State value)
{
    // Compares enumerator values, so the children of INSTALLED must stay contiguous in State, from
    // FILES_CORRUPTED to QUEUED_FOR_UNINSTALLATION, with INSTALLED itself outside that range.
    return value >= GameStateMachine::FILES_CORRUPTED && value <= GameStateMachine::QUEUED_FOR_UNINSTALLATION;
}

// QSignalTransition keeps the signal as SIGNAL() writes it, with the method-kind digit in front.
QByteArray signatureOf(const QSignalTransition* transition)
{
    QByteArray signature = transition->signal();
    // SIGNAL(install()) is stored as "2install()"; without the digit it equals the plain
    // "install()" that callers compare with.
    if (!signature.isEmpty() && signature.at(0) >= '0' && signature.at(0) <= '9')
        signature.remove(0, 1);
    return signature;
}

}

GameStateMachine::GameStateMachine(QObject* parent)
    : QStateMachine(parent)
{
    createStates();
    setInitialState(m_states.value(INITIAL));
    // A compound state needs an initial child: a transition that targets INSTALLED itself
    // continues into CHECKING_FOR_UPDATE. The cast holds because createStates makes only DISABLED
    // something other than a QState.
    static_cast<QState*>(m_states.value(INSTALLED))->setInitialState(m_states.value(CHECKING_FOR_UPDATE));

    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it)
        connect(it.value(), &QAbstractState::entered, this, &GameStateMachine::stateChanged);
    setErrorState(m_states.value(INSTALLING_ERROR));
    connect(this, &GameStateMachine::stateChanged, this, &GameStateMachine::logStateChange);
}

GameStateMachine::~GameStateMachine() = default;

void GameStateMachine::createStates()
{
    const QMetaEnum states = QMetaEnum::fromType<State>();
    // INSTALLED is made before its children, since they are made with it as their parent.
    for (int i = 0; i < states.keyCount(); ++i) {
        // Keys come in declaration order, so State must declare INSTALLED before its children;
        // otherwise the lookup below gives null and they are made without a parent.
        const auto value = static_cast<State>(states.value(i));
        QAbstractState* state = nullptr;
        // Entering a final state directly below the machine finishes the machine, so DISABLED has
        // no way out and no transitions.
        if (value == DISABLED)
            state = new QFinalState(this);
        else
            state = new QState(isInstalledChild(value) ? static_cast<QState*>(m_states.value(INSTALLED)) : this);
        state->setObjectName(QString::fromLatin1(states.key(i)));
        m_states.insert(value, state);
        m_values.insert(state, value);
    }
    // Kept out of m_states and m_values: entering it emits no stateChanged through the
    // constructor's connections, and currentState finds no value for it.
    m_downloadAbortState = new QState(this);
    m_downloadAbortState->setObjectName(QStringLiteral("DOWNLOAD_ABORTING"));
}

void GameStateMachine::setGame(IGame* game)
{
    m_game = game;
}

void GameStateMachine::startGame(const GameStartParameters& startParameters)
{
    LOG_DEBUG("Starting game with accountId <%1>", startParameters.gameAccount.id);
    const int state = currentState();
    // In any other state the request is dropped without a signal, so the caller gets no answer
    // from here.
    if (state != UP_TO_DATE && state != PREPARING_GAMESESSION && state != RUNNING)
        return;
    // Emitted before the parameters are handed over, so what reacts directly to gameStarted runs
    // first. The state is not read again in between, so a change caused by this signal does not
    // hold back the second one.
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
            // Active ancestors are visited too, so a transition on INSTALLED is listed for each of
            // its children. Signatures are not deduplicated, and their order follows the set's.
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
    // A machine that has not been started has no active states; it then accepts every signature,
    // although availableActions lists none.
    if (active.isEmpty())
        return true;
    for (QAbstractState* abstractState : active) {
        const auto* state = qobject_cast<const QState*>(abstractState);
        if (!state)
            continue;
        const QList<QAbstractTransition*> transitions = state->transitions();
        for (const QAbstractTransition* transition : transitions) {
            const auto* signalTransition = qobject_cast<const QSignalTransition*>(transition);
            // Only the signature decides: a transition's target or guard condition is not
            // consulted.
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
