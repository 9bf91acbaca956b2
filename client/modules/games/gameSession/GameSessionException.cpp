/*
 * Defines the exception types for game session failures and carries the session id from the throw
 * to what is reported. The constructor hands the message and the throw site to Exception and keeps
 * only the id itself; toVariantMap and details each extend what Exception returns.
 */
#include "client/modules/games/gameSession/GameSessionException.h"

#include "client/modules/games/gameSession/GameSession.h"

ZK_DEFINE_EXCEPTION(Exceptions::GameSession, Exception, GameSessionBase)
ZK_DEFINE_EXCEPTION(Exceptions::GameSession::NotFound, Exceptions::GameSession, GameSessionNotFound)
ZK_DEFINE_EXCEPTION(Exceptions::GameSession::Invalid, Exceptions::GameSession, GameSessionInvalid)
ZK_DEFINE_EXCEPTION(Exceptions::GameSession::GameNotFound, Exceptions::GameSession, GameSessionGameNotFound)
ZK_DEFINE_EXCEPTION(
    Exceptions::GameSession::DeletingClaimedSession, Exceptions::GameSession, GameSessionDeletingClaimed)
ZK_DEFINE_EXCEPTION(Exceptions::GameSession::AlreadyClaimed, Exceptions::GameSession, GameSessionAlreadyClaimed)
ZK_DEFINE_EXCEPTION(Exceptions::GameSession::NotGameProcess, Exceptions::GameSession, GameSessionNotGameProcess)

namespace Exceptions {

GameSession::GameSession(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const QString& sessionId)
    : Exception(message, thrower, function, file, line)
    , m_sessionId(sessionId)
{
}

QVariantMap GameSession::toVariantMap() const
{
    QVariantMap map = Exception::toVariantMap();
    // This is the full id, not the digest that details shows.
    map.insert(QStringLiteral("sessionID"), m_sessionId);
    return map;
}

QString GameSession::details() const
{
    // The leading :: is needed: inside this class GameSession alone means the exception, which has
    // no logId.
    return QStringLiteral("session ID: %1\n").arg(::GameSession::logId(m_sessionId)) + Exception::details();
}

}
