#pragma once

#include "client/modules/ipc/clientLibrary/ClientLibraryRpcService.h"
#include "client/modules/ipc/clientLibrary/IClientLibraryModule.h"

class ClientLibraryRpcRequest;
class Exception;
class GameSession;

// Answers the requests of the games' client library from the game sessions, the platform's authorisation
// codes and the client locale.
class ClientLibraryModule : public IClientLibraryModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Game-session problems.
    static constexpr int sessionErrorCode = 6;
    static constexpr int authorizationErrorCode = 1001;
    static constexpr int gameAccountErrorCode = 1002;

    explicit ClientLibraryModule(QObject* parent = nullptr);

    ClientLibraryRpcService* getRpcService() const override { return m_service; }

private:
    // The handlers of the service's session methods.
    void initSession(ClientLibraryRpcRequest* request);
    void queryAuthorizationCode(ClientLibraryRpcRequest* request);
    void queryGameLocale(ClientLibraryRpcRequest* request);
    void queryGameDisplayLocale(ClientLibraryRpcRequest* request);
    void queryGameRegion(ClientLibraryRpcRequest* request);
    void queryGameBranch(ClientLibraryRpcRequest* request);
    void queryClientLocale(ClientLibraryRpcRequest* request);
    void queryGameAccountName(ClientLibraryRpcRequest* request);
    void queryGameAccountId(ClientLibraryRpcRequest* request);
    void queryGameAccountNumericId(ClientLibraryRpcRequest* request);

    // The code an exception of the handler's work is answered with; 0 answers the generic error.
    using ErrorCodeOf = int (*)(const Exception& error);

    // Runs one handler: the error conventions, the log lines and the answer of a failure. work answers the
    // request itself when it succeeds (the authorisation code answers later, from its continuation).
    template <typename Work>
    void handle(ClientLibraryRpcRequest* request, const QString& logLine, ErrorCodeOf errorCodeOf, Work work);

    GameSession* sessionForRequest(ClientLibraryRpcRequest* request);

    ClientLibraryRpcService* m_service;
};
