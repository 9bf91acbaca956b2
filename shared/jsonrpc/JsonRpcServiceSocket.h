#pragma once

#include "shared/jsonrpc/JsonRpcServiceProvider.h"
#include "shared/jsonrpc/JsonRpcSocket.h"

// A JSON-RPC socket that also offers services of its own to the peer: the client end of a connection uses it to
// receive the server's notifications (and requests) while it calls the server.
class JsonRpcServiceSocket : public JsonRpcSocket, public JsonRpcServiceProvider
{
    Q_OBJECT
public:
    explicit JsonRpcServiceSocket(QIODevice* device, QObject* parent = nullptr);
    ~JsonRpcServiceSocket() override;
};
