#pragma once

#include "client/modules/online/platform/GameAccount.h"
#include "client/modules/online/userSession/UserSessionData.h"

#include <QString>

class IGame;

// One start of a game: the data the started game may ask the client for, found by the session's id, which the
// client puts into the game's environment. Owned by the game session module.
class GameSession
{
public:
    // A fresh session: a new id (a lower-case UUID without braces), not claimed, nothing else set.
    GameSession();

    QString id() const { return m_id; }
    bool isClaimed() const { return m_claimed; }
    void setClaimed(bool claimed) { m_claimed = claimed; }
    // The process that claimed the session; 0 while it is unclaimed. Its id names it only together with its start
    // time (see ProcessTable): once it has ended, another process may get the id.
    qint64 claimingProcessId() const { return m_claimingProcessId; }
    void setClaimingProcessId(qint64 processId) { m_claimingProcessId = processId; }
    quint64 claimingProcessStartTime() const { return m_claimingProcessStartTime; }
    void setClaimingProcessStartTime(quint64 startTime) { m_claimingProcessStartTime = startTime; }
    // Throws Exceptions::GameSession::GameNotFound when no game is set.
    IGame* game() const;
    void setGame(IGame* game) { m_game = game; }
    GameAccount gameAccount() const { return m_gameAccount; }
    void setGameAccount(const GameAccount& account) { m_gameAccount = account; }
    // The page's user session at the start: the platform requests of the game carry its token.
    UserSessionData userSession() const { return m_userSession; }
    void setUserSession(const UserSessionData& session) { m_userSession = session; }
    QString startRegion() const { return m_startRegion; }
    void setStartRegion(const QString& region) { m_startRegion = region; }

    // What log lines show of a session id: the id is a secret the game proves itself with, so logs carry only
    // a short digest of it (empty for an empty id).
    static QString logId(const QString& sessionId);

private:
    QString m_startRegion;
    QString m_id;
    bool m_claimed = false;
    qint64 m_claimingProcessId = 0;
    quint64 m_claimingProcessStartTime = 0;
    IGame* m_game = nullptr;
    GameAccount m_gameAccount;
    UserSessionData m_userSession;
};
