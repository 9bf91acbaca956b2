#pragma once

// Scripted paths through the game state machine's transitions, for tests that need a game in a given state:
// from INITIAL, each state is reached by the inputs of the path to the state it is reached from, then one more.

#include "client/modules/games/gameManager/GameStateMachine.h"

#include <QList>
#include <QState>
#include <QTest>

#include <algorithm>
#include <initializer_list>
#include <iterator>

using MachineInput = void (IGameStateMachine::*)();

// The state without a value, where a test names states by number.
constexpr int downloadAbortState = -1;

// The inputs that lead from INITIAL to the state. FILES_CORRUPTED has no way in: startIn() starts the machine
// there.
inline QList<MachineInput> pathTo(int state)
{
    using M = GameStateMachine;
    struct Step
    {
        int state;
        int from;
        MachineInput input;
    };
    static const Step steps[] = {
        { M::ENABLED, M::INITIAL, &M::detectedAsEnabled },
        { M::DISABLED, M::INITIAL, &M::detectedAsDisabled },
        { M::QUEUED_FOR_DOWNLOAD, M::ENABLED, &M::install },
        { M::DOWNLOADING, M::QUEUED_FOR_DOWNLOAD, &M::processingStarted },
        { M::DOWNLOAD_PAUSED, M::DOWNLOADING, &M::processingPaused },
        { downloadAbortState, M::DOWNLOAD_PAUSED, &M::uninstallationStarted },
        { M::DOWNLOAD_FAILED, M::DOWNLOADING, &M::processingFailed },
        { M::INSTALLING, M::DOWNLOADING, &M::downloadFinished },
        { M::INSTALLING_ERROR, M::INSTALLING, &M::processingFailed },
        { M::CHECKING_FOR_UPDATE, M::INITIAL, &M::detectedAsInstalled },
        { M::RUNNING, M::INITIAL, &M::detectedAsRunning },
        { M::BRANCH_MISSING, M::CHECKING_FOR_UPDATE, &M::detectedAsBranchMissing },
        { M::UP_TO_DATE, M::CHECKING_FOR_UPDATE, &M::detectedAsUpToDate },
        { M::UPDATE_AVAILABLE, M::CHECKING_FOR_UPDATE, &M::detectedAsOutOfDate },
        { M::QUEUED_FOR_UPDATE, M::UPDATE_AVAILABLE, &M::update },
        { M::UPDATING, M::QUEUED_FOR_UPDATE, &M::processingStarted },
        { M::UPDATE_PAUSED, M::UPDATING, &M::processingPaused },
        { M::UPDATE_FAILED, M::UPDATING, &M::processingFailed },
        { M::QUEUED_FOR_QUICK_REPAIR, M::UP_TO_DATE, &M::quickRepair },
        { M::QUICK_REPAIRING, M::QUEUED_FOR_QUICK_REPAIR, &M::processingStarted },
        { M::QUICK_REPAIR_PAUSED, M::QUICK_REPAIRING, &M::processingPaused },
        { M::CHECKING_FOR_UPDATE_AFTER_REPAIR, M::QUICK_REPAIRING, &M::processingFinished },
        { M::UPDATE_AVAILABLE_AFTER_REPAIR, M::CHECKING_FOR_UPDATE_AFTER_REPAIR, &M::detectedAsOutOfDate },
        { M::QUEUED_FOR_UPDATE_AFTER_REPAIR, M::UPDATE_AVAILABLE_AFTER_REPAIR, &M::update },
        { M::UPDATING_AFTER_REPAIR, M::QUEUED_FOR_UPDATE_AFTER_REPAIR, &M::processingStarted },
        { M::UPDATE_PAUSED_AFTER_REPAIR, M::UPDATING_AFTER_REPAIR, &M::processingPaused },
        { M::UPDATE_FAILED_AFTER_REPAIR, M::UPDATING_AFTER_REPAIR, &M::processingFailed },
        { M::QUEUED_FOR_FULL_REPAIR, M::UP_TO_DATE, &M::fullRepair },
        { M::FULL_REPAIRING, M::QUEUED_FOR_FULL_REPAIR, &M::processingStarted },
        { M::FULL_REPAIR_PAUSED, M::FULL_REPAIRING, &M::processingPaused },
        { M::INSTALLING_AFTER_FULL_REPAIR, M::FULL_REPAIRING, &M::startInstallationAfterRepair },
        { M::INSTALLED_ERROR, M::FULL_REPAIRING, &M::processingFailed },
        { M::PREPARING_GAMESESSION, M::UP_TO_DATE, &M::gameSessionPrepared },
        { M::QUEUED_FOR_BRANCH_SWITCH, M::UP_TO_DATE, &M::branchSwitched },
        { M::SWITCHING_BRANCH, M::QUEUED_FOR_BRANCH_SWITCH, &M::processingStarted },
        { M::QUEUED_FOR_UNINSTALLATION, M::UP_TO_DATE, &M::uninstallationStarted },
        { M::UNINSTALLING, M::QUEUED_FOR_UNINSTALLATION, &M::processingStarted },
        { M::UNINSTALLATION_PAUSED, M::UNINSTALLING, &M::processingPaused },
    };
    QList<MachineInput> path;
    for (int at = state; at != M::INITIAL && at != M::FILES_CORRUPTED;) {
        const Step* step
            = std::find_if(std::begin(steps), std::end(steps), [at](const Step& s) { return s.state == at; });
        if (step == std::end(steps))
            break;
        path.prepend(step->input);
        at = step->from;
    }
    return path;
}

// Emits the machine's input signals in order.
inline void drive(IGameStateMachine* machine, const QList<MachineInput>& inputs)
{
    for (MachineInput input : inputs)
        emit(machine->*input)();
}

inline void drive(IGameStateMachine* machine, std::initializer_list<MachineInput> inputs)
{
    drive(machine, QList<MachineInput>(inputs));
}

// Starts the machine (it starts from the event loop) and drives it along the path to the state. Returns whether
// the machine is there.
inline bool startIn(IGameStateMachine* anyMachine, int state)
{
    using M = GameStateMachine;
    auto* machine = qobject_cast<GameStateMachine*>(anyMachine);
    if (!machine)
        return false;
    if (state == M::FILES_CORRUPTED) {
        machine->setInitialState(machine->state(M::INSTALLED));
        qobject_cast<QState*>(machine->state(M::INSTALLED))->setInitialState(machine->state(M::FILES_CORRUPTED));
    }
    machine->start();
    if (!QTest::qWaitFor([machine] { return !machine->configuration().isEmpty(); }))
        return false;
    drive(machine, pathTo(state));
    if (state == downloadAbortState)
        return machine->configuration().contains(machine->downloadAbortState());
    return machine->currentState() == state;
}
