#include "client/modules/games/gameSession/GameSessionModule.h"

#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "shared/platform/ProcessTable.h"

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
    // A game that initialises twice gets its session again; any other process of the tree is refused while the
    // claimer runs. Once it has ended, another process of the tree may claim the session (a game that restarts
    // itself).
    if (hasLiveClaimer(*session) && !isClaimer(*session, processId))
        throw Exceptions::GameSession::AlreadyClaimed(
            QStringLiteral("The session is claimed already"), this, ZK_SITE, id);
    // Whoever holds the id of a claimer that has ended came after it, whatever the game's tree still lists.
    const quint64 startTime = ProcessTable::startTime(processId);
    const bool claimersIdReused = session->isClaimed() && processId == session->claimingProcessId()
        && startTime != session->claimingProcessStartTime();
    if (startTime == 0 || claimersIdReused)
        throw Exceptions::GameSession::NotGameProcess(
            QStringLiteral("The process does not belong to the session's game"), this, ZK_SITE, id);

    session->setClaimed(true);
    session->setClaimingProcessId(processId);
    session->setClaimingProcessStartTime(startTime);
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
    // The claimer is asked for by id and start time: a process that got its id after it ended is another one.
    // Once it has ended, the session answers nobody until a process of the game claims it again.
    const bool readable = session && (session->isClaimed() ? isClaimer(*session, processId) : true)
        && isGameProcess(*session, processId);
    if (!readable)
        throw Exceptions::GameSession::NotFound(QStringLiteral("Unknown session ID"), this, ZK_SITE, id);
    return session;
}

bool GameSessionModule::hasLiveClaimer(const GameSession& session)
{
    return session.isClaimed()
        && ProcessTable::isRunning(session.claimingProcessId(), session.claimingProcessStartTime());
}

bool GameSessionModule::isClaimer(const GameSession& session, qint64 processId)
{
    return processId == session.claimingProcessId() && hasLiveClaimer(session);
}

bool GameSessionModule::isGameProcess(const GameSession& session, qint64 processId) const
{
    return processId > 0 && m_isGameProcess && m_isGameProcess(session, processId);
}

#include "moc_GameSessionModule.cpp"
