#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A failure about a game session; carries the id of the session it concerns (empty when none).
class GameSession : public Exception
{
    ZK_EXCEPTION_BODY(Exceptions::GameSession)
public:
    using BaseException = Exception;

    GameSession() = default;
    GameSession(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const QString& sessionId);

    const QString& sessionId() const { return m_sessionId; }

    // The base map and "sessionID".
    QVariantMap toVariantMap() const override;
    // Logs and dialogs show a digest of the id, never the id itself.
    QString details() const override;

    class NotFound;
    class Invalid;
    class GameNotFound;
    class DeletingClaimedSession;
    class AlreadyClaimed;
    class NotGameProcess;

private:
    QString m_sessionId;
};

class GameSession::NotFound : public GameSession
{
    ZK_EXCEPTION(Exceptions::GameSession::NotFound, GameSession)
};

class GameSession::Invalid : public GameSession
{
    ZK_EXCEPTION(Exceptions::GameSession::Invalid, GameSession)
};

class GameSession::GameNotFound : public GameSession
{
    ZK_EXCEPTION(Exceptions::GameSession::GameNotFound, GameSession)
};

class GameSession::DeletingClaimedSession : public GameSession
{
    ZK_EXCEPTION(Exceptions::GameSession::DeletingClaimedSession, GameSession)
};

// Another process has claimed the session already.
class GameSession::AlreadyClaimed : public GameSession
{
    ZK_EXCEPTION(Exceptions::GameSession::AlreadyClaimed, GameSession)
};

// The process that asked for the session does not belong to the process tree started for its game.
class GameSession::NotGameProcess : public GameSession
{
    ZK_EXCEPTION(Exceptions::GameSession::NotGameProcess, GameSession)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameSession)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameSession::NotFound)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameSession::Invalid)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameSession::GameNotFound)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameSession::DeletingClaimedSession)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameSession::AlreadyClaimed)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameSession::NotGameProcess)
