#pragma once

#include "shared/module/Module.h"

#include <QString>

class GameSession;

// The game sessions of the running client. Declared here for its callers; the module comes with the game
// management.
class IGameSessionModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // A new unclaimed session, owned by the module.
    virtual GameSession* createUnclaimedSession() = 0;
    // Claims the session with the id, else the first unclaimed one, else a new one; returns its id. A
    // non-empty id that is no lower-case UUID throws Exceptions::GameSession::Invalid.
    virtual QString initializeSession(const QString& id) = 0;
    // Throws Exceptions::GameSession::DeletingClaimedSession for a claimed session.
    virtual void killSession(GameSession* session) = 0;
    virtual void killAllSessions() = 0;
    // Throws Exceptions::GameSession::NotFound ("Unknown session ID") for an unknown id.
    virtual GameSession* getSession(const QString& id) = 0;
};
