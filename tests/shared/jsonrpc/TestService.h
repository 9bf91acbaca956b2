/*
 * Offers remote methods that return a value, throw, answer late or drop the connection, so that
 * tests can drive such outcomes from a client. The constructor registers them as lambdas with
 * their parameter lists, and a handler reads its arguments by position in that list. Handlers that
 * leave a trace write to the public lists or emit a signal, which a test can follow on the service
 * object itself.
 */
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
    explicit TestService(QObject* parent = nullptr)
        : JsonRpcService(parent)
    {
        const Parameter text { QStringLiteral("text"), QMetaType::QString };
        addMethod(QStringLiteral("echo"), { text }, [](const Call& call) { return call.arguments.at(0); });
        addMethod(QStringLiteral("add"),
            { { QStringLiteral("first"), QMetaType::Int }, { QStringLiteral("second"), QMetaType::Int } },
            [](const Call& call) { return call.arguments.at(0).toInt() + call.arguments.at(1).toInt(); });
        addMethod(
            QStringLiteral("reverse"), { { QStringLiteral("list"), QMetaType::QStringList } }, [](const Call& call) {
                QStringList reversed;
                // Prepending turns a, b, c into c, b, a; an empty list stays empty.
                for (const QString& entry : call.arguments.at(0).toStringList())
                    reversed.prepend(entry);
                return reversed;
            });
        addMethod(QStringLiteral("running"), {}, [](const Call&) { return true; });
        addMethod(QStringLiteral("peerProcessId"), {}, [](const Call& call) {
            // A property that was never set reads as an invalid QVariant, which toLongLong() turns
            // into 0.
            return call.request.socket()->property(SecureJsonRpcLocalServer::peerProcessIdProperty).toLongLong();
        });
        // The return type is written out because a body that only throws would be deduced as void.
        addMethod(QStringLiteral("failing"), {}, [this](const Call&) -> QVariant {
            throw Exceptions::InternalError(QStringLiteral("The test method failed"), this, ZK_SITE);
        });
        addMethod(QStringLiteral("failingWithCause"), {}, [this](const Call&) -> QVariant {
            Exceptions::InternalError error(QStringLiteral("The test method failed"), this, ZK_SITE);
            error.setNestedException(Exceptions::InternalError(QStringLiteral("The cause"), this, ZK_SITE));
            throw error;
        });
        // Takes the answer over; the test answers (or not) through the kept request.
        addDelayedMethod(QStringLiteral("later"), { text }, [this](const Call& call) {
            // Both lists grow together, so one index gives a request and its text.
            delayed.append(call.request);
            delayedTexts.append(call.arguments.at(0).toString());
        });
        // Closes the connection of the request under the caller.
        addDelayedMethod(QStringLiteral("hangUp"), {}, [](const Call& call) {
            // The cast gives null for a device that is not a QLocalSocket, and then nothing is
            // closed. abort() closes at once and drops unsent data.
            if (auto* local = qobject_cast<QLocalSocket*>(call.request.socket()->device()))
                local->abort();
        });
        addMethod(QStringLiteral("remember"), { text }, [this](const Call& call) {
            notes.append(call.arguments.at(0).toString());
            return QVariant();
        });
        addMethod(QStringLiteral("fired"), { text }, [this](const Call& call) {
            // Directly connected slots run here, before the handler returns its empty result.
            emit fired(call.arguments.at(0).toString());
            return QVariant();
        });
    }

    QList<JsonRpcServiceRequest> delayed;
    QStringList delayedTexts;
    QStringList notes;

signals:
    void fired(const QString& text);
};
