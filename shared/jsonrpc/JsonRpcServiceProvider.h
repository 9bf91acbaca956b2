#pragma once

#include "shared/jsonrpc/JsonRpcMessage.h"

#include <QHash>
#include <QPointer>
#include <QString>

class JsonRpcService;
class JsonRpcSocket;

// The services one end of a connection offers, by service name. Requests "<service>.<method>" are dispatched to
// the service of that name. Services are not owned: they belong to the modules that create them, and a
// destroyed service simply stops being offered.
class JsonRpcServiceProvider
{
public:
    virtual ~JsonRpcServiceProvider();

    // Offers the service under its serviceName(); replaces an earlier service of the same name.
    bool addService(JsonRpcService* service);
    bool removeService(JsonRpcService* service);
    JsonRpcService* service(const QString& name) const;

    // Runs a request or notification. Returns the response to send now: a result, an error (an unknown
    // service or method, unfit parameters, a failing method), or an invalid message when there is nothing to
    // send (a notification, or a request whose method answers later).
    virtual JsonRpcMessage processMessage(const JsonRpcMessage& message, JsonRpcSocket* socket);

private:
    QHash<QString, QPointer<JsonRpcService>> m_services;
};
