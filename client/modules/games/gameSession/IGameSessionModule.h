#pragma once

#include "shared/module/Module.h"

#include <QString>

class GameSession;

// The game sessions of the running client: one per game start, claimed by the started game through the games'
// client library.
class IGameSessionModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // A new unclaimed session, owned by the module.
    virtual GameSession* createUnclaimedSession() = 0;
    // Claims the session with exactly that id for the process that asks, and returns the id. A session is
    // handed out only to a process of the tree that was started for its game, and only to one at a time: while
    // the process that claimed it runs (the same process: its id and start time), it may ask again, no other;
    // once it has ended, another process of the tree may claim the session. Throws
    // Exceptions::GameSession::Invalid for an empty id or one that is no lower-case UUID, NotFound for an unknown
    // one, NotGameProcess for a process outside the game's tree (or gone, or holding the id of a claimer that
    // ended) and AlreadyClaimed for a session another running process holds.
    virtual QString initializeSession(const QString& id, qint64 processId) = 0;
    // Throws Exceptions::GameSession::DeletingClaimedSession for a claimed session.
    virtual void killSession(GameSession* session) = 0;
    // The game instance of the session has ended: the session goes, claimed or not. An unknown id is no error.
    virtual void endSession(const QString& id) = 0;
    virtual void killAllSessions() = 0;
    // Throws Exceptions::GameSession::NotFound ("Unknown session ID") for an unknown id.
    virtual GameSession* getSession(const QString& id) = 0;
    // The session as the process that asks may read it: an unclaimed one any process of its game's tree, a claimed
    // one only the process that claimed it, while it runs and belongs to the tree (the same process, not one that
    // got its id later). To every other process the session does not exist: Exceptions::GameSession::NotFound
    // ("Unknown session ID").
    virtual GameSession* getSessionForProcess(const QString& id, qint64 processId) = 0;
};
