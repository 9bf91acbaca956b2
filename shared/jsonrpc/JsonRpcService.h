#pragma once

#include "shared/jsonrpc/JsonRpcMessage.h"
#include "shared/jsonrpc/JsonRpcServiceRequest.h"
#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QList>
#include <QMetaMethod>
#include <QObject>

class JsonRpcServiceProvider;

// Base of every JSON-RPC service. A subclass names itself with Q_CLASSINFO("serviceName", "...") and offers its
// public slots, public Q_INVOKABLE methods and public signals as methods "<serviceName>.<method>". Parameters are
// taken by position (an array) or by name (an object keyed by the C++ parameter names) and converted strictly to
// the C++ parameter types; the return value becomes the result. A method that cannot answer at once calls
// beginDelayedResponse() while it is being invoked and answers later through the returned request.
class JsonRpcService : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit JsonRpcService(QObject* parent = nullptr);
    ~JsonRpcService() override;

    // The class information "serviceName", else the class name.
    QString serviceName() const;

    // Runs a request or notification addressed to this service. For a request, returns the response to send
    // now, or an invalid message when the method took the answer over with beginDelayedResponse().
    JsonRpcMessage dispatch(const JsonRpcMessage& message, JsonRpcSocket* socket);

protected:
    // The request being dispatched right now (invalid outside a dispatch).
    JsonRpcServiceRequest currentRequest() const { return m_currentRequest; }
    // Within a dispatch: nothing is sent when the method returns; the method (or whoever it hands the request
    // to) answers through the returned request later.
    JsonRpcServiceRequest beginDelayedResponse();

private:
    void cacheMethods() const;
    JsonRpcMessage invoke(const JsonRpcMessage& message);

    mutable bool m_methodsCached = false;
    mutable QMultiHash<QByteArray, int> m_methods;
    JsonRpcServiceRequest m_currentRequest;
    bool m_delayed = false;
};
