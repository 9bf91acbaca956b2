#pragma once

#include "shared/exceptions/InternalError.h"
#include "shared/jsonrpc/JsonRpcService.h"
#include "shared/jsonrpc/JsonRpcSocket.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"

#include <QLocalSocket>
#include <QStringList>

// The service the JSON-RPC tests call: one method per kind of answer.
class TestService : public JsonRpcService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "Test")
public:
    using JsonRpcService::JsonRpcService;

    Q_INVOKABLE QString echo(const QString& text) { return text; }
    Q_INVOKABLE int add(int first, int second) { return first + second; }
    Q_INVOKABLE QStringList reverse(const QStringList& list)
    {
        QStringList reversed;
        for (const QString& entry : list)
            reversed.prepend(entry);
        return reversed;
    }
    Q_INVOKABLE bool running() { return true; }
    Q_INVOKABLE qint64 peerProcessId()
    {
        return currentRequest().socket()->property(SecureJsonRpcLocalServer::peerProcessIdProperty).toLongLong();
    }
    Q_INVOKABLE QString failing()
    {
        throw Exceptions::InternalError(QStringLiteral("The test method failed"), this, ZK_SITE);
    }
    Q_INVOKABLE QString failingWithCause()
    {
        Exceptions::InternalError error(QStringLiteral("The test method failed"), this, ZK_SITE);
        error.setNestedException(Exceptions::InternalError(QStringLiteral("The cause"), this, ZK_SITE));
        throw error;
    }
    // Takes the answer over; the test answers (or not) through the kept request.
    Q_INVOKABLE void later(const QString& text)
    {
        delayed.append(beginDelayedResponse());
        delayedTexts.append(text);
    }
    // Closes the connection of the request under the caller.
    Q_INVOKABLE void hangUp()
    {
        beginDelayedResponse();
        if (auto* local = qobject_cast<QLocalSocket*>(currentRequest().socket()->device()))
            local->abort();
    }
    Q_INVOKABLE void remember(const QString& text) { notes.append(text); }

    QList<JsonRpcServiceRequest> delayed;
    QStringList delayedTexts;
    QStringList notes;

signals:
    // Signals are methods too.
    void fired(const QString& text);
};
