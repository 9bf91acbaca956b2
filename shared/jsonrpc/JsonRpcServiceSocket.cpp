/*
 * Makes a socket its own provider, so the peer's requests reach services added here.
 */
#include "shared/jsonrpc/JsonRpcServiceSocket.h"

JsonRpcServiceSocket::JsonRpcServiceSocket(QIODevice* device, QObject* parent)
    : JsonRpcSocket(device, parent)
{
    setServiceProvider(this);
}

JsonRpcServiceSocket::~JsonRpcServiceSocket() = default;

#include "moc_JsonRpcServiceSocket.cpp"
