#pragma once

#include "shared/jsonrpc/JsonRpcService.h"

#include <QString>

#include <functional>

class ClientLibraryRpcRequest;

// The JSON-RPC service "ClientLibrary" through which started games ask the client for their session's data.
// "isClientRunning" answers at once. Every other method takes the game's session id and is answered later: the
// service opens a request object for the call and hands it to the method's handler, which answers it.
class ClientLibraryRpcService : public JsonRpcService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "ClientLibrary")
    ZK_LOG_CONTEXT
public:
    // Answers the request, now or later, and releases it once answered.
    using SessionHandler = std::function<void(ClientLibraryRpcRequest* request)>;

    explicit ClientLibraryRpcService(QObject* parent = nullptr);

    // Declares the method "ClientLibrary.<name>" with its one parameter "sessionId".
    void addSessionMethod(const QString& name, SessionHandler handler);
};
