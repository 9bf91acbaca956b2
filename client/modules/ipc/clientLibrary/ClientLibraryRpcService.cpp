/*
 * Registers the methods that games may call and turns each session call into a request object for
 * its handler. The log line names the session by its digest, not by the id itself.
 */
#include "client/modules/ipc/clientLibrary/ClientLibraryRpcService.h"

#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/ipc/clientLibrary/ClientLibraryRpcRequest.h"

#include <utility>

ClientLibraryRpcService::ClientLibraryRpcService(QObject* parent)
    : JsonRpcService(parent)
{
    addMethod(QStringLiteral("isClientRunning"), {}, [](const Call&) { return true; });
}

void ClientLibraryRpcService::addSessionMethod(const QString& name, SessionHandler handler)
{
    addDelayedMethod(name,
        { { QStringLiteral("sessionId"), QMetaType::QString } },
        [this, handler = std::move(handler)](const Call& call) {
            const QString sessionId = call.arguments.at(0).toString();
            LOG_DEBUG("Incoming request - method: %1, sessionID: %2, JSON RPC socket: %3",
                call.request.request().method(),
                GameSession::logId(sessionId),
                ClientLibraryRpcRequest::formatPointer(call.request.socket()));
            // The service is the parent, so a request that its handler has not released yet is
            // deleted together with the service at the latest.
            handler(new ClientLibraryRpcRequest(sessionId, call.request, this));
        });
}

#include "moc_ClientLibraryRpcService.cpp"
