/*
 * Gives each game start its own random id, hands out the game only once one has been set, and
 * shortens ids to a digest for log lines.
 */
#include "client/modules/games/gameSession/GameSession.h"

#include "client/modules/games/gameSession/GameSessionException.h"

#include <QCryptographicHash>
#include <QUuid>

GameSession::GameSession()
    : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

IGame* GameSession::game() const
{
    if (!m_game)
        throw Exceptions::GameSession::GameNotFound(
            QStringLiteral("The game could not be found."), nullptr, ZK_SITE, QString());
    return m_game;
}

QString GameSession::logId(const QString& sessionId)
{
    if (sessionId.isEmpty())
        return QString();
    // Eight hex digits stand for the first four of the hash's 32 bytes.
    return QString::fromLatin1(
        QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}
