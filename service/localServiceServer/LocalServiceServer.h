#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QString>

#include <memory>

class SecureJsonRpcLocalServer;

namespace ZKService {

class BaseService;

// The launcher service's JSON-RPC server: a SecureJsonRpcLocalServer on LocalServerAddress::serviceServer(),
// made anew on each start. Every local user can connect (the socket has mode 0666 in a folder that only root
// changes); the peer check of the secure server decides who is served: only peers whose executable carries a
// valid signature of a trusted signer, of whatever user. The server owns the services it hosts.
class LocalServiceServer
{
    ZK_NAMED_LOG_CONTEXT("LocalServiceServer")

public:
    LocalServiceServer();
    virtual ~LocalServiceServer();
    LocalServiceServer(const LocalServiceServer&) = delete;
    LocalServiceServer& operator=(const LocalServiceServer&) = delete;

    // Makes a new server (the previous one goes), adds the services and listens. True when it listens.
    bool start();
    // Stops listening; connections already open stay.
    void close();

    bool isListening() const;
    // The socket path the server listens on.
    QString serverName() const;
    // The current server; null before the first start.
    SecureJsonRpcLocalServer* server() const { return m_server.get(); }

protected:
    // Adds the hosted services to a new server, in the order the clients expect.
    virtual void addServices(SecureJsonRpcLocalServer& server);
    // Adds a service that the server owns from now on.
    static void addService(SecureJsonRpcLocalServer& server, BaseService* service);

private:
    std::unique_ptr<SecureJsonRpcLocalServer> m_server;
};

}
