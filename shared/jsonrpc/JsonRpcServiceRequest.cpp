/*
 * Builds answers from the kept request and sends them over its connection, if that still exists.
 */
#include "shared/jsonrpc/JsonRpcServiceRequest.h"

#include "shared/jsonrpc/JsonRpcSocket.h"

JsonRpcServiceRequest::JsonRpcServiceRequest(const JsonRpcMessage& request, JsonRpcSocket* socket)
    : m_request(request)
    , m_socket(socket)
{
}

bool JsonRpcServiceRequest::respond(const QJsonValue& result) const
{
    return respond(m_request.createResponse(result));
}

bool JsonRpcServiceRequest::respondError(int code, const QString& message, const QJsonValue& data) const
{
    return respond(m_request.createErrorResponse(code, message, data));
}

bool JsonRpcServiceRequest::respond(const JsonRpcMessage& response) const
{
    // A default-constructed object or a notification has nobody to answer; m_socket becomes null
    // by itself once the socket is destroyed.
    if (!isValid() || !m_socket)
        return false;
    return m_socket->sendMessage(response);
}
