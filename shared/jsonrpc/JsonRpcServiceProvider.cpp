/*
 * Keeps services by name and hands each incoming message to the one it names; an unknown name
 * becomes an error, which only a request gets back.
 */
#include "shared/jsonrpc/JsonRpcServiceProvider.h"

#include "shared/jsonrpc/JsonRpcService.h"

JsonRpcServiceProvider::~JsonRpcServiceProvider() = default;

bool JsonRpcServiceProvider::addService(JsonRpcService* service)
{
    if (!service)
        return false;
    m_services.insert(service->serviceName(), service);
    return true;
}

bool JsonRpcServiceProvider::removeService(JsonRpcService* service)
{
    if (!service)
        return false;
    const QString name = service->serviceName();
    // The name may since have passed to another service, which must stay offered; a mismatch
    // therefore removes nothing.
    if (m_services.value(name) != service)
        return false;
    m_services.remove(name);
    return true;
}

JsonRpcService* JsonRpcServiceProvider::service(const QString& name) const
{
    // An unknown name gives a default QPointer, so it reads as null just like a destroyed service.
    return m_services.value(name).data();
}

JsonRpcMessage JsonRpcServiceProvider::processMessage(const JsonRpcMessage& message, JsonRpcSocket* socket)
{
    JsonRpcService* target = service(message.serviceName());
    JsonRpcMessage response;
    if (!target) {
        response = message.createErrorResponse(
            JsonRpcMessage::MethodNotFound, QStringLiteral("Method not found: %1").arg(message.method()));
    } else {
        response = target->dispatch(message, socket);
    }
    // Notifications are never answered, not even with an error.
    return message.type() == JsonRpcMessage::Request ? response : JsonRpcMessage();
}
