#pragma once

#include "shared/jsonrpc/JsonRpcServiceRequest.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QString>
#include <QVariant>

class Exception;

// One open request of a game, answered exactly once (a result or an error) when the client has its answer.
class ClientLibraryRpcRequest : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    ClientLibraryRpcRequest(const QString& sessionId, const JsonRpcServiceRequest& request, QObject* parent);

    Q_INVOKABLE QString sessionId() const { return m_sessionId; }
    // The process that sent the request, as the server identified it (0 when unknown).
    qint64 peerProcessId() const;

    bool respond(const QVariant& result);
    // The error is taken from the value: a map gives its code ("code", "id", "number" or "error") and message
    // ("message", "msg" or "error"), an integer the code, a text the message; the whole value is the data.
    bool respondError(const QVariant& error);
    // The exception's map with "code" (and, for the game-session family, "sessionId") as the data.
    bool respondError(const Exception& error, int code);

    // The request's connection in log lines.
    QString socketDescription() const;

    static QString formatPointer(const void* pointer);

private:
    QString m_sessionId;
    JsonRpcServiceRequest m_request;
};
