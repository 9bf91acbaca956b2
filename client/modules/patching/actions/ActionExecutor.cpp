#include "client/modules/patching/actions/ActionExecutor.h"

#include "client/modules/patching/actions/Action.h"
#include "client/modules/patching/actions/ProgressTracker.h"

#include <QVarLengthArray>

#include <algorithm>
#include <utility>

ActionExecutor::ActionExecutor(QObject* parent)
    : ThrowingObject(parent)
    , m_tracker(new ProgressTracker(this))
{
    connect(this, &ActionExecutor::resumed, m_tracker, &ProgressTracker::resetSpeedData);
    connect(this, &ActionExecutor::actionFinished, m_tracker, &ProgressTracker::addFinishedAction);
    connect(m_tracker, &ProgressTracker::progressChanged, this, &ActionExecutor::progressChanged);
}

void ActionExecutor::setActions(const QList<Action*>& actions)
{
    setActions(0, 0, actions);
}

void ActionExecutor::setActions(int count, qint64 bytes, const QList<Action*>& made)
{
    m_slots = QVector<Slot>(count + made.size());
    m_toMake = count;
    m_nextToMake = 0;
    qint64 total = bytes;
    for (int index = 0; index < made.size(); ++index) {
        Slot& slot = m_slots[count + index];
        slot.action = made.at(index);
        slot.changedPath = comparedPath(slot.action->changedPath());
        total += slot.action->totalBytes();
    }
    m_tracker->setTotalBytes(total);
}

Action* ActionExecutor::makeAction(int)
{
    return nullptr;
}

Action* ActionExecutor::actionAt(int index)
{
    while (m_nextToMake <= index && m_nextToMake < m_toMake) {
        Slot& slot = m_slots[m_nextToMake++];
        slot.action = makeAction(m_nextToMake - 1);
        slot.changedPath = comparedPath(slot.action->changedPath());
    }
    return m_slots.at(index).action;
}

ProgressTracker* ActionExecutor::progressTracker() const
{
    return m_tracker;
}

int ActionExecutor::pauseCount() const
{
    return m_pauseCount;
}

ActionExecutor::State ActionExecutor::state() const
{
    return m_state;
}

void ActionExecutor::setParallelActions(int count)
{
    m_parallelActions = qMax(1, count);
}

void ActionExecutor::waitForPlacing()
{
    for (const Slot& slot : qAsConst(m_slots)) {
        if (slot.action)
            slot.action->waitForPlacing();
    }
}

Action* ActionExecutor::currentAction() const
{
    return m_currentAction;
}

void ActionExecutor::setState(ActionExecutor::State state)
{
    m_state = state;
}

void ActionExecutor::resume()
{
    LOG_INFO("Resume");
    if (m_state == Running && m_pauseRequested) {
        // The pause was still waiting for the current action to end: the user changed their mind before it took
        // effect, so the run simply goes on.
        LOG_INFO("Pending pause cancelled");
        m_pauseRequested = false;
        return;
    }
    if (m_state != Idle && m_state != Paused)
        return;
    m_tracker->markStarted();
    m_state = Running;
    emit resumed();
    for (Action* ahead : QList<Action*>(m_preparing))
        ahead->prepareAhead();
    if (m_currentAction)
        m_currentAction->execute();
    else
        executeNextAction();
    fillAhead();
}

void ActionExecutor::pause()
{
    LOG_INFO("Pause");
    if (m_state != Idle && m_state != Running)
        return;
    ++m_pauseCount;
    if (!m_currentAction || m_currentAction->canPauseImmediately())
        enterPause();
    else
        m_pauseRequested = true;
}

void ActionExecutor::enterPause()
{
    LOG_INFO("Pausing ActionExecutor");
    m_state = Paused;
    m_pauseRequested = false;
    if (m_currentAction)
        m_currentAction->pause();
    // An action may report that it is prepared as it pauses.
    for (Action* ahead : QList<Action*>(m_preparing))
        ahead->pause();
    emit paused();
}

void ActionExecutor::executeNextAction()
{
    // An action that ends inside its execute() ends inside this call: the next one then starts from the loop
    // below rather than deeper in the stack, and after a few such ends in a row the event loop has its turn.
    if (m_advancing) {
        m_advanceAgain = true;
        return;
    }
    m_advancing = true;
    int inARow = 0;
    do {
        m_advanceAgain = false;
        startNextAction();
    } while (m_advanceAgain && ++inARow < endsInARow);
    m_advancing = false;
    if (std::exchange(m_advanceAgain, false)) {
        const int ended = m_currentIndex;
        QMetaObject::invokeMethod(
            this,
            [this, ended] {
                // Unless a resume has started the next one meanwhile.
                if (!m_currentAction && m_currentIndex == ended)
                    executeNextAction();
            },
            Qt::QueuedConnection);
    }
}

void ActionExecutor::startNextAction()
{
    if (m_pauseRequested) {
        enterPause();
        return;
    }
    if (m_state == Paused)
        return;
    ++m_currentIndex;
    if (m_currentIndex >= m_slots.size()) {
        runOver();
        return;
    }
    emit indexChanged(m_currentIndex);
    Action* action = actionAt(m_currentIndex);
    m_currentAction = action;
    // Work it did ahead of its turn is its own now.
    if (m_preparing.removeOne(action))
        disconnect(action, &Action::prepared, this, &ActionExecutor::onActionPrepared);
    // The end of an action is taken at once: the next one starts without waiting for a turn of the event loop.
    connect(action, &Action::completed, this, &ActionExecutor::onActionCompleted);
    connect(action, &Action::failed, this, &ActionExecutor::onAnyActionFailed);
    connect(action, &Action::xdeltaFailed, this, &ActionExecutor::xdeltaFailed);
    connect(action, &ThrowingObject::exception, this, &ActionExecutor::onActionException);
    connect(action, &Action::progress, m_tracker, &ProgressTracker::updateCurrentActionProgress);
    action->execute();
    fillAhead();
}

void ActionExecutor::fillAhead()
{
    // An action may report that it is prepared inside prepareAhead(): the loop below goes on filling.
    if (m_filling) {
        m_fillAgain = true;
        return;
    }
    m_filling = true;
    do {
        m_fillAgain = false;
        fillAheadOnce();
    } while (m_fillAgain);
    m_filling = false;
}

void ActionExecutor::fillAheadOnce()
{
    if (m_parallelActions <= 1 || m_state != Running || m_pauseRequested || m_currentIndex < 1
        || m_currentIndex >= m_slots.size())
        return;
    const int end = qMin(m_slots.size(), m_currentIndex + 1 + lookAheadLimit);
    // The actions up to the one looked at, the current one included: what they may still take must fit the
    // volume's free space, which one at a time each of them would have to itself.
    QVarLengthArray<const Action*, lookAheadLimit + 1> writers;
    if (m_currentAction)
        writers.append(m_currentAction);
    for (int index = m_currentIndex + 1; index < end && m_preparing.size() < m_parallelActions - 1; ++index) {
        Action* action = actionAt(index);
        writers.append(action);
        if (m_slots.at(index).startedAhead || !action->canPrepareAhead() || isTouchedBefore(index))
            continue;
        if (action->diskSpaceNeeded(1) > 0) {
            // What the writers still need is taken before the free space: bytes that land in between then count
            // as still needed and as taken, which errs on the side of room, and never as neither. In the volume's
            // allocation unit, as the last look at a volume gave it: a look that gives another is made again.
            Action::DiskSpace space;
            qint64 spaceNeeded = 0;
            for (int look = 0; look < 2; ++look) {
                spaceNeeded = 0;
                for (const Action* writer : writers)
                    spaceNeeded += writer->diskSpaceNeeded(m_allocationUnit);
                space = action->freeDiskSpace();
                if (space.allocationUnit == m_allocationUnit)
                    break;
                m_allocationUnit = space.allocationUnit;
            }
            if (space.free >= 0 && space.free < spaceNeeded)
                return;
        }
        m_slots[index].startedAhead = true;
        m_preparing << action;
        // Taken at once, as an end is: an action that has nothing to do ahead reports it inside prepareAhead(), and
        // the loop of fillAhead() goes on from there.
        connect(action, &Action::prepared, this, &ActionExecutor::onActionPrepared);
        action->prepareAhead();
    }
}

bool ActionExecutor::touchSameThing(const QString& first, const QString& second)
{
    // Case-blind whatever the volume: on one shared with Windows "Data/x.bin" and "data/X.BIN" are one file.
    if (first.isEmpty() || second.isEmpty() || first.compare(second, Qt::CaseInsensitive) == 0)
        return true;
    const QString& shorter = first.size() < second.size() ? first : second;
    const QString& longer = first.size() < second.size() ? second : first;
    return longer.startsWith(shorter, Qt::CaseInsensitive)
        && (longer.at(shorter.size()) == QLatin1Char('/') || shorter.endsWith(QLatin1Char('/')));
}

ActionExecutor::ComparedPath ActionExecutor::comparedPath(const QString& path)
{
    ComparedPath compared;
    compared.folded.reserve(path.size());
    // As QString's case-blind comparison folds: a low surrogate after a high one stands for the folded code point
    // of the pair, every other unit for its own folded value.
    char16_t previous = 0;
    for (const QChar unit : path) {
        uint code = unit.unicode();
        if (unit.isLowSurrogate() && QChar::isHighSurrogate(previous))
            code = QChar::surrogateToUcs4(previous, unit.unicode());
        previous = unit.unicode();
        compared.folded.append(QChar::toCaseFolded(code));
    }
    return compared;
}

bool ActionExecutor::touchSameThing(const ComparedPath& first, const ComparedPath& second)
{
    const QVector<uint>& one = first.folded;
    const QVector<uint>& other = second.folded;
    if (one.isEmpty() || other.isEmpty() || one == other)
        return true;
    const QVector<uint>& shorter = one.size() < other.size() ? one : other;
    const QVector<uint>& longer = one.size() < other.size() ? other : one;
    const uint separator = '/';
    return std::equal(shorter.cbegin(), shorter.cend(), longer.cbegin())
        && (longer.at(shorter.size()) == separator || shorter.constLast() == separator);
}

bool ActionExecutor::isTouchedBefore(int index) const
{
    const ComparedPath& path = m_slots.at(index).changedPath;
    for (int earlier = m_currentIndex; earlier < index; ++earlier) {
        // An action that has ended and gone changes nothing any more.
        const Slot& slot = m_slots.at(earlier);
        if (slot.action && touchSameThing(slot.changedPath, path))
            return true;
    }
    return false;
}

void ActionExecutor::onActionPrepared()
{
    auto* action = qobject_cast<Action*>(sender());
    if (!action || !m_preparing.removeOne(action))
        return;
    disconnect(action, &Action::prepared, this, &ActionExecutor::onActionPrepared);
    fillAhead();
}

void ActionExecutor::settleRun(const std::function<void()>& done)
{
    done();
}

void ActionExecutor::runOver()
{
    m_currentIndex = m_slots.size();
    settleRun([this] {
        // A pause while the run settled holds its end back; the resume settles it again.
        if (m_state == Running)
            reportRunOver();
    });
}

void ActionExecutor::reportRunOver()
{
    m_tracker->markFinished();
    if (m_anyActionFailed) {
        m_state = Failed;
        emit failed(0);
    } else {
        m_state = Completed;
        emit completed();
    }
}

bool ActionExecutor::isFromCurrentAction(const QObject* sender) const
{
    return sender && sender == m_currentAction;
}

void ActionExecutor::finishCurrentAction()
{
    if (m_currentAction) {
        emit actionFinished(m_currentAction->totalBytes());
        disconnect(m_currentAction, nullptr, this, nullptr);
        disconnect(m_currentAction, nullptr, m_tracker, nullptr);
        if (m_currentIndex < m_toMake) {
            // Made for the run, and of no more use to it: only the actions in flight hold memory.
            Slot& slot = m_slots[m_currentIndex];
            slot.action = nullptr;
            slot.changedPath = ComparedPath();
            m_currentAction->deleteLater();
        }
    } else {
        LOG_WARN("Cannot detect current action, progress report will be wrong.");
    }
    m_currentAction = nullptr;
}

void ActionExecutor::onActionCompleted()
{
    if (isFromCurrentAction(sender()))
        continueAfterAction(false);
}

void ActionExecutor::onAnyActionFailed()
{
    if (isFromCurrentAction(sender()))
        onActionFailed();
}

void ActionExecutor::onActionFailed()
{
    continueAfterAction(true);
}

void ActionExecutor::continueAfterAction(bool failed)
{
    finishCurrentAction();
    if (failed)
        m_anyActionFailed = true;
    executeNextAction();
}

void ActionExecutor::onActionException()
{
    const Exception* error = m_currentAction ? m_currentAction->lastException() : nullptr;
    if (!error) {
        // An action that reported only a map has nothing to raise again.
        clearLastException();
        return;
    }
    guarded([error] { error->raise(); });
}

#include "moc_ActionExecutor.cpp"
