#include "client/modules/games/gameManager/IGameStateMachine.h"

IGameStateMachine::~IGameStateMachine() = default;
