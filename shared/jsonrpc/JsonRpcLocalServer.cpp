#include "shared/jsonrpc/JsonRpcLocalServer.h"

#include "shared/jsonrpc/JsonRpcSocket.h"
#include "shared/jsonrpc/LocalSocketListener.h"

#include <QDir>
#include <QLocalSocket>

JsonRpcLocalServer::JsonRpcLocalServer(QObject* parent)
    : QObject(parent)
    , m_listener(new LocalSocketListener(this))
{
    connect(m_listener, &LocalSocketListener::accepted, this, &JsonRpcLocalServer::takeConnection);
}

JsonRpcLocalServer::~JsonRpcLocalServer()
{
    close();
    // The connections are children of the server; close them before QObject's destructor runs, so that their
    // disconnect handlers still find a whole object.
    for (const QPointer<JsonRpcSocket>& connection : qAsConst(m_connections)) {
        if (!connection || !connection->device())
            continue;
        QIODevice* device = connection->device();
        device->disconnect(this);
        delete device;
    }
    m_connections.clear();
}

bool JsonRpcLocalServer::listen(const QString& name)
{
    // A bare name lies in the temporary folder, as QLocalServer places it.
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QDir::temp().filePath(name);
    if (!m_listener->listen(path, m_socketOptions))
        return false;
    m_serverName = name;
    return true;
}

void JsonRpcLocalServer::close()
{
    m_listener->close();
    m_serverName.clear();
}

bool JsonRpcLocalServer::isListening() const
{
    return m_listener->isListening();
}

QString JsonRpcLocalServer::fullServerName() const
{
    return m_listener->isListening() ? m_listener->path() : QString();
}

QAbstractSocket::SocketError JsonRpcLocalServer::serverError() const
{
    return m_listener->error();
}

QString JsonRpcLocalServer::errorString() const
{
    return m_listener->errorString();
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

void JsonRpcLocalServer::takeConnection(qintptr socketDescriptor)
{
    if (heldConnectionCount() >= m_maximumConnections) {
        LOG_WARN("Refusing a JSON RPC connection on %1: %2 connections are open already",
            m_listener->path(),
            m_maximumConnections);
        closeConnection(quintptr(socketDescriptor));
        return;
    }
    incomingConnection(quintptr(socketDescriptor));
}

void JsonRpcLocalServer::incomingConnection(quintptr socketDescriptor)
{
    acceptConnection(socketDescriptor);
}

int JsonRpcLocalServer::heldConnectionCount() const
{
    return connections().size();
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

void JsonRpcLocalServer::closeConnection(quintptr socketDescriptor)
{
    QLocalSocket socket;
    socket.setSocketDescriptor(qintptr(socketDescriptor), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    socket.abort();
}
