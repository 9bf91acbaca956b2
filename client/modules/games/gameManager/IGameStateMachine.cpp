/*
 * Gives the interface's destructor and moc-generated signal code one translation unit to live in.
 */
#include "client/modules/games/gameManager/IGameStateMachine.h"

IGameStateMachine::~IGameStateMachine() = default;

#include "moc_IGameStateMachine.cpp"
