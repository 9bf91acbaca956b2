#pragma once

#include "shared/jsonrpc/JsonRpcServiceProvider.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"
#include "shared/logging/ObjectLogContext.h"

#include <QList>
#include <QLocalServer>
#include <QPointer>

class JsonRpcSocket;

// A local-socket server that serves its services to every connection it accepts: one JsonRpcSocket per
// connection, alive until the peer disconnects or the server goes.
class JsonRpcLocalServer : public QLocalServer, public JsonRpcServiceProvider
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit JsonRpcLocalServer(QObject* parent = nullptr);
    ~JsonRpcLocalServer() override;

    // The size limit of one incoming message on connections accepted from now on.
    void setMaximumMessageSize(qint64 bytes) { m_maximumMessageSize = bytes; }
    qint64 maximumMessageSize() const { return m_maximumMessageSize; }

    // The open connections, oldest first.
    QList<JsonRpcSocket*> connections() const;
    // Sends a notification to every open connection.
    void notifyConnectedClients(const QString& method, const QJsonValue& params = QJsonValue::Undefined);

signals:
    void clientConnected(JsonRpcSocket* socket);
    void clientDisconnected(JsonRpcSocket* socket);

protected:
    void incomingConnection(quintptr socketDescriptor) override;
    // Takes the accepted descriptor into a QLocalSocket and a JsonRpcSocket (the latter a child of the
    // former, so both go together) and starts serving; null when the descriptor cannot be used.
    JsonRpcSocket* acceptConnection(quintptr socketDescriptor);

private:
    qint64 m_maximumMessageSize = JsonRpcStreamReader::defaultMaximumMessageSize;
    QList<QPointer<JsonRpcSocket>> m_connections;
};
