#pragma once

#include "shared/jsonrpc/JsonRpcMessage.h"
#include "shared/jsonrpc/JsonRpcSocket.h"

#include <QJsonValue>
#include <QPointer>

// A request that a service is answering, together with the connection it arrived on. A service that answers
// later (a delayed response) keeps a copy and sends the answer through it; when the connection closed in the
// meantime the answer is dropped and the send reports false.
class JsonRpcServiceRequest
{
public:
    JsonRpcServiceRequest() = default;
    JsonRpcServiceRequest(const JsonRpcMessage& request, JsonRpcSocket* socket);

    bool isValid() const { return m_request.type() == JsonRpcMessage::Request; }
    const JsonRpcMessage& request() const { return m_request; }
    // The connection, or null once it is gone.
    JsonRpcSocket* socket() const { return m_socket.data(); }

    bool respond(const QJsonValue& result) const;
    bool respondError(int code, const QString& message, const QJsonValue& data = QJsonValue::Undefined) const;
    // Sends a whole response message built from request().
    bool respond(const JsonRpcMessage& response) const;

private:
    JsonRpcMessage m_request;
    QPointer<JsonRpcSocket> m_socket;
};
