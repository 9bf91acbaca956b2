#pragma once

#include "shared/module/Module.h"
#include "shared/promise/Promise.h"

class GameSession;

// The client's access to the platform API. Only the operation that the game client API service needs is
// declared so far; the others come with the platform module.
class IPlatformModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // An authorisation code for the session's game account: resolves with the code (a text) or rejects with
    // the failure. Throws Exceptions::GameSession::Invalid at once when the session has no game account, and
    // Exceptions::GameSession::GameNotFound when it has no game.
    virtual QtPromise::Promise::Ptr fetchGameAuthorization(GameSession* session) = 0;
};
