#pragma once

#include "shared/jsonrpc/JsonRpcMessage.h"
#include "shared/jsonrpc/JsonRpcServiceRequest.h"
#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <functional>

class JsonRpcSocket;

// Base of every JSON-RPC service. A subclass names itself with Q_CLASSINFO("serviceName", "...") and declares
// its methods "<serviceName>.<method>" in a table: per method its parameters (names and types) and its
// handler. Parameters are taken by position (an array) or by name (an object keyed by the declared names) and
// converted strictly to the declared types; a call that does not fit is answered with an error and never
// reaches the handler.
class JsonRpcService : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // A declared parameter: its key in params by name, and the Qt meta type its value must convert to.
    struct Parameter
    {
        QString name;
        int type;
    };
    // What a handler is given: the request with its connection, and the parameters converted to the declared
    // types, in the declared order.
    struct Call
    {
        JsonRpcServiceRequest request;
        QVariantList arguments;
    };
    // Answers at once with its result (an invalid QVariant answers null). Notifications run it too.
    using Handler = std::function<QVariant(const Call& call)>;
    // Answers later through call.request, exactly once. A notification leaves nobody to answer, so it is
    // refused before the handler could act on it.
    using DelayedHandler = std::function<void(const Call& call)>;
    // Looks at a request for a delayed method before its parameters are converted (call.arguments is empty), and
    // may answer it there, through call.request: true when it did, and the handler never sees the request.
    // Converting a large parameter costs as much as reading it, on the thread that reads every connection; a
    // request that is refused whatever it holds is refused before.
    using Screen = std::function<bool(const Call& call)>;

    explicit JsonRpcService(QObject* parent = nullptr);
    ~JsonRpcService() override;

    // The class information "serviceName", else the class name.
    QString serviceName() const;

    // Runs a request or notification addressed to this service. For a request, returns the response to send
    // now, or an invalid message when a delayed method took the answer over.
    JsonRpcMessage dispatch(const JsonRpcMessage& message, JsonRpcSocket* socket);

protected:
    // Declares a method; a later declaration of the same name replaces it.
    void addMethod(const QString& name, const QVector<Parameter>& parameters, Handler handler);
    void addDelayedMethod(
        const QString& name, const QVector<Parameter>& parameters, DelayedHandler handler, Screen screen = {});

private:
    struct Method
    {
        QVector<Parameter> parameters;
        // Exactly one of the two is set.
        Handler handler;
        DelayedHandler delayedHandler;
        Screen screen;
    };

    JsonRpcMessage invoke(const Method& method, const Call& call);

    QHash<QString, Method> m_methods;
};
