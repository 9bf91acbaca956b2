#pragma once

#include "shared/jsonrpc/JsonRpcService.h"

#include <QString>

class ClientLibraryRpcRequest;

// The JSON-RPC service "ClientLibrary" through which started games ask the client for their session's data.
// Every method but isClientRunning is answered later: the service opens a request object and announces it by
// the method's signal; the client library module answers it.
class ClientLibraryRpcService : public JsonRpcService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "ClientLibrary")
    ZK_LOG_CONTEXT
public:
    explicit ClientLibraryRpcService(QObject* parent = nullptr);

signals:
    void initSessionCalled(ClientLibraryRpcRequest* request);
    void queryAuthorizationCodeCalled(ClientLibraryRpcRequest* request);
    void queryGameAccountIdCalled(ClientLibraryRpcRequest* request);
    void queryGameAccountNumericIdCalled(ClientLibraryRpcRequest* request);
    void queryClientLocaleCalled(ClientLibraryRpcRequest* request);
    void queryGameLocaleCalled(ClientLibraryRpcRequest* request);
    void queryGameDisplayLocaleCalled(ClientLibraryRpcRequest* request);
    void queryGameRegionCalled(ClientLibraryRpcRequest* request);
    void queryGameBranchCalled(ClientLibraryRpcRequest* request);
    void queryGameAccountNameCalled(ClientLibraryRpcRequest* request);

public slots:
    bool isClientRunning();
    void initSession(const QString& sessionId);
    void queryAuthorizationCode(const QString& sessionId);
    void queryGameAccountId(const QString& sessionId);
    void queryGameAccountNumericId(const QString& sessionId);
    void queryClientLocale(const QString& sessionId);
    void queryGameLocale(const QString& sessionId);
    void queryGameDisplayLocale(const QString& sessionId);
    void queryGameRegion(const QString& sessionId);
    void queryGameBranch(const QString& sessionId);
    void queryGameAccountName(const QString& sessionId);

private:
    ClientLibraryRpcRequest* beginRequest(const QString& sessionId);
};
