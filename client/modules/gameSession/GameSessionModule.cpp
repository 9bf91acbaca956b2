#include "client/modules/gameSession/GameSessionModule.h"

#include "client/modules/gameSession/GameSession.h"
#include "client/modules/gameSession/GameSessionException.h"

#include <QRegularExpression>

#include <utility>

namespace {

const QRegularExpression sessionIdPattern(QRegularExpression::anchoredPattern(
    QStringLiteral("[0-9a-f]{8,8}-[0-9a-f]{4,4}-[0-9a-f]{4,4}-[0-9a-f]{4,4}-[0-9a-f]{12,12}")));

}

GameSessionModule::GameSessionModule(ProcessChainCheck isGameProcess, QObject* parent)
    : IGameSessionModule(parent)
    , m_isGameProcess(std::move(isGameProcess))
{
}

GameSessionModule::~GameSessionModule()
{
    qDeleteAll(m_sessions);
}

GameSession* GameSessionModule::createUnclaimedSession()
{
    LOG_TRACE("Creating unclaimed game session");
    auto* session = new GameSession;
    m_sessions.insert(session->id(), session);
    return session;
}

QString GameSessionModule::initializeSession(const QString& id, qint64 processId)
{
    // The id is all a game proves itself with: no fallback to another session, or any program could have one.
    if (!sessionIdPattern.match(id).hasMatch())
        throw Exceptions::GameSession::Invalid(
            QStringLiteral("Cannot initialize session with invalid ID"), this, ZK_SITE, id);
    LOG_DEBUG("Initializing game session with ID %1 for process %2", GameSession::logId(id), processId);

    GameSession* session = m_sessions.value(id);
    if (!session)
        throw Exceptions::GameSession::NotFound(QStringLiteral("Unknown session ID"), this, ZK_SITE, id);
    // The id travels in the game's environment, which other programs of the user may read: holding it is not
    // enough, the process must be one of those started for the game.
    if (!isGameProcess(*session, processId))
        throw Exceptions::GameSession::NotGameProcess(
            QStringLiteral("The process does not belong to the session's game"), this, ZK_SITE, id);
    // A game that initialises twice gets its session again; any other process of the tree is refused.
    if (session->isClaimed() && session->claimingProcessId() != processId)
        throw Exceptions::GameSession::AlreadyClaimed(
            QStringLiteral("The session is claimed already"), this, ZK_SITE, id);

    session->setClaimed(true);
    session->setClaimingProcessId(processId);
    return session->id();
}

void GameSessionModule::killSession(GameSession* session)
{
    LOG_TRACE("Killing game session");
    if (session->isClaimed())
        throw Exceptions::GameSession::DeletingClaimedSession(
            QStringLiteral("Cannot kill claimed session"), this, ZK_SITE, session->id());
    m_sessions.remove(session->id());
    delete session;
}

void GameSessionModule::endSession(const QString& id)
{
    LOG_TRACE("Ending game session %1", GameSession::logId(id));
    delete m_sessions.take(id);
}

void GameSessionModule::killAllSessions()
{
    LOG_TRACE("Killing all game sessions");
    qDeleteAll(m_sessions);
    m_sessions.clear();
}

GameSession* GameSessionModule::getSession(const QString& id)
{
    if (GameSession* session = m_sessions.value(id))
        return session;
    throw Exceptions::GameSession::NotFound(QStringLiteral("Unknown session ID"), this, ZK_SITE, id);
}

GameSession* GameSessionModule::getSessionForProcess(const QString& id, qint64 processId)
{
    GameSession* session = m_sessions.value(id);
    const bool readable = session
        && (session->isClaimed() ? session->claimingProcessId() == processId : isGameProcess(*session, processId));
    if (!readable)
        throw Exceptions::GameSession::NotFound(QStringLiteral("Unknown session ID"), this, ZK_SITE, id);
    return session;
}

bool GameSessionModule::isGameProcess(const GameSession& session, qint64 processId) const
{
    return processId > 0 && m_isGameProcess && m_isGameProcess(session, processId);
}
