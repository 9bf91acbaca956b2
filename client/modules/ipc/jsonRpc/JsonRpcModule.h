#pragma once

#include "client/modules/ipc/jsonRpc/IJsonRpcModule.h"

class SecureJsonRpcLocalServer;

// Owns the client's own server. It listens on the socket "ZerkanClientJSONRPC" (with the build suffix) in the
// user's runtime folder, so that only the user's own processes can reach it, and then serves only peers that
// pass the server's check (a whitelisted game folder or the publisher's signature).
class JsonRpcModule : public IJsonRpcModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit JsonRpcModule(QObject* parent = nullptr);

    void initialize() override;
    void addDirectoryToWhitelist(QDir directory) override;
    void removeDirectoryFromWhitelist(QDir directory) override;

    // The server, for the services' owners and for tests.
    SecureJsonRpcLocalServer* server() const { return m_server; }

private:
    SecureJsonRpcLocalServer* m_server;
};
