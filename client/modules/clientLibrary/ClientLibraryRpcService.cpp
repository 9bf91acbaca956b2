/*
 * Turns each session query from a game into a pending request that is answered later. A query slot
 * passes its session ID to beginRequest(), which logs the call, opens the delayed response and
 * wraps both in a request object; the slot then emits that object with its own signal.
 */
#include "client/modules/clientLibrary/ClientLibraryRpcService.h"

#include "client/modules/clientLibrary/ClientLibraryRpcRequest.h"
#include "client/modules/gameSession/GameSession.h"

ClientLibraryRpcService::ClientLibraryRpcService(QObject* parent)
    : JsonRpcService(parent)
{
}

// Answered at once with a constant, since a reply can only come from a running client.
bool ClientLibraryRpcService::isClientRunning()
{
    return true;
}

// Call this only while a remote call is being handled, because it works on the current request.
ClientLibraryRpcRequest* ClientLibraryRpcService::beginRequest(const QString& sessionId)
{
    const JsonRpcServiceRequest current = currentRequest();
    // The log gets the form made by GameSession::logId(), not the session ID as received.
    LOG_DEBUG("Incoming request - method: %1, sessionID: %2, JSON RPC socket: %3",
        current.request().method(),
        GameSession::logId(sessionId),
        ClientLibraryRpcRequest::formatPointer(current.socket()));
    return new ClientLibraryRpcRequest(sessionId, beginDelayedResponse(), this);
}

void ClientLibraryRpcService::initSession(const QString& sessionId)
{
    emit initSessionCalled(beginRequest(sessionId));
}

// The request is built from the session ID and the pending response alone, so the signal tells the
// receiver which value is wanted.
void ClientLibraryRpcService::queryAuthorizationCode(const QString& sessionId)
{
    emit queryAuthorizationCodeCalled(beginRequest(sessionId));
}

void ClientLibraryRpcService::queryGameAccountId(const QString& sessionId)
{
    emit queryGameAccountIdCalled(beginRequest(sessionId));
}

void ClientLibraryRpcService::queryGameAccountNumericId(const QString& sessionId)
{
    emit queryGameAccountNumericIdCalled(beginRequest(sessionId));
}

void ClientLibraryRpcService::queryClientLocale(const QString& sessionId)
{
    emit queryClientLocaleCalled(beginRequest(sessionId));
}

void ClientLibraryRpcService::queryGameLocale(const QString& sessionId)
{
    emit queryGameLocaleCalled(beginRequest(sessionId));
}

// Kept apart from the game locale query by its own signal.
void ClientLibraryRpcService::queryGameDisplayLocale(const QString& sessionId)
{
    emit queryGameDisplayLocaleCalled(beginRequest(sessionId));
}

void ClientLibraryRpcService::queryGameRegion(const QString& sessionId)
{
    emit queryGameRegionCalled(beginRequest(sessionId));
}

void ClientLibraryRpcService::queryGameBranch(const QString& sessionId)
{
    emit queryGameBranchCalled(beginRequest(sessionId));
}

void ClientLibraryRpcService::queryGameAccountName(const QString& sessionId)
{
    emit queryGameAccountNameCalled(beginRequest(sessionId));
}
