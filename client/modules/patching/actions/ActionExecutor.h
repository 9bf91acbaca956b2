#pragma once

#include "shared/module/ThrowingObject.h"

#include <QList>
#include <QObject>

class Action;
class ProgressTracker;

// Runs a list of actions strictly one after another on the main thread. A failed action is followed by the next
// one and the run reports one failure at its end; the run can be paused and resumed. Calling order: setActions,
// connect to the signals, resume; then any number of pause and resume until completed or failed.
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
    const QList<Action*>& actions() const;

private slots:
    void onActionCompleted();
    // Lets only the current action's end through to onActionFailed().
    void onAnyActionFailed();
    void onActionException();

private:
    void executeNextAction();
    void enterPause();
    // Whether a queued end signal still concerns the current action: an action that reports its end twice, or
    // after it was let go, must not end its successor.
    bool isFromCurrentAction(const QObject* sender) const;
    // Counts the current action as finished and lets go of it.
    void finishCurrentAction();
    void runOver();

    QList<Action*> m_actions;
    Action* m_currentAction = nullptr;
    int m_currentIndex = -1;
    State m_state = Idle;
    bool m_anyActionFailed = false;
    bool m_pauseRequested = false;
    ProgressTracker* m_tracker;
    int m_pauseCount = 0;
};
