#pragma once

#include "shared/module/ThrowingObject.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>

class Action;
class ProgressTracker;

// Runs a list of actions strictly one after another on the main thread. A failed action is followed by the next
// one and the run reports one failure at its end; the run can be paused and resumed. Calling order: setActions,
// connect to the signals, resume; then any number of pause and resume until completed or failed.
//
// A run of thousands of files need not hold an action for each: a derived executor may leave the first actions of
// the run to be made (makeAction) as the run reaches them, as the current one or to work ahead, and each of those
// goes once it has ended. Only the actions in flight then hold memory and state; the run is the same.
//
// With work ahead allowed, a few of the actions after the current one do what they can before their turn (fetch
// their files into partial files, check them) while the current one runs; each still starts, reports its
// progress, decides what happens on the disk and ends in its turn, so the run ends exactly as it would one action
// at a time, only sooner. Work ahead begins once the run's first action has ended (a content host that does not
// answer fails one request, not several); an action whose file or folder an earlier action of the run still
// changes never works ahead (it could rely on what that action changes; names are compared case-blind, as on a
// volume shared with Windows); work ahead never needs more free space than the actions one at a time (it stops
// while the volume would not hold what every action up to it may still write); and it pauses and resumes with
// the run.
class ActionExecutor : public ThrowingObject
{
    Q_OBJECT
public:
    enum State {
        Idle = 0,
        Running = 1,
        Paused = 2,
        Completed = 3,
        Failed = 4,
    };
    Q_ENUM(State)

    explicit ActionExecutor(QObject* parent = nullptr);

    // Replaces the run's actions (the old ones stay children) and sets the progress total to their bytes.
    void setActions(const QList<Action*>& actions);
    ProgressTracker* progressTracker() const;
    // Accepted pause requests, for telemetry.
    int pauseCount() const;
    State state() const;
    // How many actions may work at once: the current one and those working ahead of their turn (1: none ahead).
    void setParallelActions(int count);
    // Waits until no action puts a file in place on another thread; for an abort that removes the files next.
    void waitForPlacing();

    // How far past the current action work ahead may reach: each action prepared ahead holds its file open.
    static constexpr int lookAheadLimit = 64;

    // Whether actions that change these paths (Action::changedPath) may touch the same file or folder: names are
    // compared case-blind, as a volume shared with Windows compares them.
    static bool touchSameThing(const QString& first, const QString& second);
    // A path with its characters folded once as touchSameThing folds them (each UTF-16 unit as QString's
    // case-blind comparison folds it; only "/" folds to "/"), so that the many comparisons work ahead makes between
    // the paths in flight need no folding; the overload below answers as touchSameThing does for the paths
    // themselves. A place of the run holds it instead of the path, so that a run of many files takes no more room.
    struct ComparedPath
    {
        QVector<uint> folded;
    };
    static ComparedPath comparedPath(const QString& path);
    static bool touchSameThing(const ComparedPath& first, const ComparedPath& second);

public slots:
    virtual void resume();
    virtual void pause();

signals:
    void completed();
    // The executor itself always sends 0; a patch entry executor keeps the real reason.
    void failed(int reason = 0);
    void xdeltaFailed(int xdeltaExitCode, QString patchEntry);
    void resumed();
    void paused();
    void actionFinished(qlonglong totalBytesOfFinishedAction);
    void progressChanged(qlonglong current, qlonglong total, qlonglong speed);
    // A new action is about to start.
    void indexChanged(int index);

protected slots:
    virtual void onActionFailed();
    void setState(ActionExecutor::State state);

protected:
    // Lets go of the ended current action and goes on with the next; a failure is reported at the run's end.
    void continueAfterAction(bool failed);
    Action* currentAction() const;
    // A run whose first count actions are made by makeAction() as the run reaches them, and let go of once ended,
    // followed by the actions given; bytes is the progress total of the actions to be made. Replaces the run as
    // setActions does.
    void setActions(int count, qint64 bytes, const QList<Action*>& made);
    // Makes the action at that index of a run set with a count, as a child of the executor; called once per index,
    // in the order of the run. Never null.
    virtual Action* makeAction(int index);
    // The last step of a run, after its last action and before its end is reported; calls done when it is over
    // (the default at once).
    virtual void settleRun(const std::function<void()>& done);

private slots:
    void onActionCompleted();
    // Lets only the current action's end through to onActionFailed().
    void onAnyActionFailed();
    void onActionException();
    void onActionPrepared();

private:
    // How many actions in a row may end inside their execute() before the next starts from the event loop.
    static constexpr int endsInARow = 16;

    void executeNextAction();
    void startNextAction();
    void enterPause();
    // Whether an end signal concerns the current action: an action that reports its end twice, or after it was
    // let go, must not end its successor.
    bool isFromCurrentAction(const QObject* sender) const;
    // Counts the current action as finished and lets go of it.
    void finishCurrentAction();
    void runOver();
    void reportRunOver();
    // Lets further actions work ahead, as far as the limits allow.
    void fillAhead();
    void fillAheadOnce();
    // Whether an action of the run before this one, not ended yet, changes what this one changes.
    bool isTouchedBefore(int index) const;
    // The action at the index, made now if it is one to be made; null for one that has ended and gone.
    Action* actionAt(int index);

    // One place in the run: its action while it is there, and what work ahead needs to know of it.
    struct Slot
    {
        Action* action = nullptr;
        // Asked to work ahead.
        bool startedAhead = false;
        // What the action changes, spelled and folded once when it is there.
        ComparedPath changedPath;
    };

    QVector<Slot> m_slots;
    // The places of the run before this index get actions made by makeAction(), which go once ended.
    int m_toMake = 0;
    // The next of those to be made.
    int m_nextToMake = 0;
    Action* m_currentAction = nullptr;
    int m_currentIndex = -1;
    State m_state = Idle;
    bool m_anyActionFailed = false;
    bool m_pauseRequested = false;
    ProgressTracker* m_tracker;
    int m_pauseCount = 0;
    int m_parallelActions = 1;
    // The actions working ahead now.
    QList<Action*> m_preparing;
    // Inside executeNextAction(), and whether an action ended meanwhile, so that it goes on with the next.
    bool m_advancing = false;
    bool m_advanceAgain = false;
    // Inside fillAhead(), and whether an action was prepared meanwhile, so that it fills again.
    bool m_filling = false;
    bool m_fillAgain = false;
    // The allocation unit of the volume the last check of free space looked at.
    qint64 m_allocationUnit = 1;
};
