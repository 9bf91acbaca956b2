#include "shared/jsonrpc/JsonRpcLocalServer.h"

#include "shared/jsonrpc/JsonRpcSocket.h"

#include <QLocalSocket>

JsonRpcLocalServer::JsonRpcLocalServer(QObject* parent)
    : QLocalServer(parent)
{
}

JsonRpcLocalServer::~JsonRpcLocalServer()
{
    // The connections are children of the server; close them before QLocalServer's destructor runs, so that
    // their disconnect handlers still find a whole object.
    for (const QPointer<JsonRpcSocket>& connection : qAsConst(m_connections)) {
        if (!connection || !connection->device())
            continue;
        QIODevice* device = connection->device();
        device->disconnect(this);
        delete device;
    }
    m_connections.clear();
}

QList<JsonRpcSocket*> JsonRpcLocalServer::connections() const
{
    QList<JsonRpcSocket*> open;
    for (const QPointer<JsonRpcSocket>& connection : m_connections) {
        if (connection)
            open.append(connection.data());
    }
    return open;
}

void JsonRpcLocalServer::notifyConnectedClients(const QString& method, const QJsonValue& params)
{
    const JsonRpcMessage notification = JsonRpcMessage::createNotification(method, params);
    for (JsonRpcSocket* connection : connections())
        connection->sendMessage(notification);
}

void JsonRpcLocalServer::incomingConnection(quintptr socketDescriptor)
{
    acceptConnection(socketDescriptor);
}

JsonRpcSocket* JsonRpcLocalServer::acceptConnection(quintptr socketDescriptor)
{
    auto* local = new QLocalSocket(this);
    if (!local->setSocketDescriptor(qintptr(socketDescriptor))) {
        LOG_ERROR("Could not take over the connection: %1", local->errorString());
        delete local;
        return nullptr;
    }
    auto* socket = new JsonRpcSocket(local, local);
    socket->setServiceProvider(this);
    socket->setMaximumMessageSize(m_maximumMessageSize);
    m_connections.append(socket);

    connect(local, &QLocalSocket::disconnected, this, [this, local, socket] {
        m_connections.removeAll(socket);
        m_connections.removeAll(nullptr);
        emit clientDisconnected(socket);
        local->deleteLater();
    });
    emit clientConnected(socket);
    return socket;
}
