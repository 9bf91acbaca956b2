#pragma once

// Rows of the game state machine's transition table, for tests that need a game in a given state: each test
// adds the rows of the path it takes.

#include "client/modules/gameManager/GameStateMachine.h"

#include <QState>

#include <initializer_list>

struct TransitionRow
{
    GameStateMachine::State source;
    void (GameStateMachine::*signal)();
    GameStateMachine::State target;
};

inline void addTransitions(GameStateMachine* machine, std::initializer_list<TransitionRow> rows)
{
    for (const TransitionRow& row : rows) {
        auto* source = qobject_cast<QState*>(machine->state(row.source));
        source->addTransition(machine, row.signal, machine->state(row.target));
    }
}

// Emits the machine's input signals in order.
inline void drive(GameStateMachine* machine, std::initializer_list<void (GameStateMachine::*)()> inputs)
{
    for (auto input : inputs)
        emit(machine->*input)();
}
