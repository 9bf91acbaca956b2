/*
 * Serves JSON-RPC on a local socket and limits what each user may hold. A descriptor from the
 * listener passes takeConnection(), which checks the peer's identity and the connection limits and
 * notes it in m_admitting; acceptConnection() then moves it to m_connections as a JsonRpcSocket.
 * closeConnection() ends a descriptor that is not taken over. Requests come back through
 * processMessage(), which applies a limit per user before the service provider handles them. The
 * user id recorded at admission is the basis for the counts, the limits and the notifications to
 * one user.
 */
#include "shared/jsonrpc/JsonRpcLocalServer.h"

#include "shared/jsonrpc/JsonRpcSocket.h"
#include "shared/jsonrpc/LocalSocketListener.h"
#include "shared/platform/PeerIdentity.h"

#include <QDir>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>

JsonRpcLocalServer::JsonRpcLocalServer(QObject* parent)
    : QObject(parent)
    , m_listener(new LocalSocketListener(this))
{
    connect(m_listener, &LocalSocketListener::accepted, this, &JsonRpcLocalServer::takeConnection);
}

JsonRpcLocalServer::~JsonRpcLocalServer()
{
    // Stops listening first, so that no new connection arrives while the existing ones are torn
    // down.
    close();
    // The connections are children of the server; close them before QObject's destructor runs, so that their
    // disconnect handlers still find a whole object.
    for (const Connection& connection : qAsConst(m_connections)) {
        if (!connection.socket || !connection.socket->device())
            continue;
        QIODevice* device = connection.socket->device();
        // Cuts the disconnected handler off before the delete: it would erase from m_connections
        // while this loop walks it. Deleting the device also deletes the JsonRpcSocket, its child.
        device->disconnect(this);
        delete device;
    }
    m_connections.clear();
    // Works on a copy of the keys, because closeConnection() removes each one from m_admitting.
    const QList<quintptr> admitting = m_admitting.keys();
    for (const quintptr descriptor : admitting)
        closeConnection(descriptor);
}

bool JsonRpcLocalServer::listen(const QString& name)
{
    // A bare name lies in the temporary folder, as QLocalServer places it.
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QDir::temp().filePath(name);
    if (!m_listener->listen(path, m_socketOptions))
        return false;
    // Keeps the name as the caller gave it; fullServerName() gives the listener's path.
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
    for (const Connection& connection : m_connections) {
        // An entry can outlive its socket, so a null pointer is skipped.
        if (connection.socket)
            open.append(connection.socket.data());
    }
    return open;
}

QList<JsonRpcSocket*> JsonRpcLocalServer::connections(uint userId) const
{
    QList<JsonRpcSocket*> open;
    for (const Connection& connection : m_connections) {
        if (connection.socket && connection.userId == userId)
            open.append(connection.socket.data());
    }
    return open;
}

// Counts connections still being admitted along with the open ones, so a user cannot pass the
// limit by opening many at once: two open and one admitting make three.
int JsonRpcLocalServer::heldConnectionCount(uint userId) const
{
    int count = connections(userId).size();
    for (const uint admitting : m_admitting)
        count += admitting == userId;
    return count;
}

// The result is wider than uint so that -1, for a socket not in the list, cannot be mistaken for a
// user id.
qint64 JsonRpcLocalServer::userIdOf(const JsonRpcSocket* socket) const
{
    for (const Connection& connection : m_connections) {
        if (connection.socket == socket)
            return connection.userId;
    }
    return -1;
}

void JsonRpcLocalServer::notifyConnectedClients(const QString& method, const QJsonValue& params)
{
    const JsonRpcMessage notification = JsonRpcMessage::createNotification(method, params);
    // Walks a list built for this call, so a change to m_connections during a send does not
    // disturb the loop.
    for (JsonRpcSocket* connection : connections())
        connection->sendMessage(notification);
}

void JsonRpcLocalServer::notifyConnectedClients(uint userId, const QString& method, const QJsonValue& params)
{
    const JsonRpcMessage notification = JsonRpcMessage::createNotification(method, params);
    for (JsonRpcSocket* connection : connections(userId))
        connection->sendMessage(notification);
}

JsonRpcMessage JsonRpcLocalServer::processMessage(const JsonRpcMessage& message, JsonRpcSocket* socket)
{
    const qint64 userId = userIdOf(socket);
    // The request being handled is counted already: it is in flight from its dispatch on.
    if (message.type() == JsonRpcMessage::Request && userId >= 0
        && requestsInFlight(uint(userId)) > m_maximumRequestsInFlightPerUser) {
        LOG_WARN("Refusing %1 of user %2: %3 of the user's requests wait for their answers already",
            message.method(),
            userId,
            m_maximumRequestsInFlightPerUser);
        return message.createErrorResponse(
            JsonRpcMessage::BusyError, JsonRpcMessage::standardErrorMessage(JsonRpcMessage::BusyError));
    }
    return JsonRpcServiceProvider::processMessage(message, socket);
}

// Sums over all the user's connections, so spreading requests over several of them does not raise
// the limit.
int JsonRpcLocalServer::requestsInFlight(uint userId) const
{
    int count = 0;
    for (const JsonRpcSocket* connection : connections(userId))
        count += connection->requestsInFlight();
    return count;
}

void JsonRpcLocalServer::takeConnection(qintptr socketDescriptor)
{
    const quintptr descriptor = quintptr(socketDescriptor);
    // Only the kernel's record here: whatever reads the peer's files may wait on them, and happens later.
    const PeerIdentity peer = PeerIdentity::credentialsOf(socketDescriptor);
    if (!peer.isValid()) {
        LOG_WARN("Refusing a JSON RPC connection on %1: its peer cannot be identified", m_listener->path());
        closeConnection(descriptor);
        return;
    }
    // The check runs before the newcomer is counted, so equality already means full. Descriptors
    // in admission take up places too.
    if (m_connections.size() + m_admitting.size() >= m_maximumConnections) {
        LOG_WARN("Refusing a JSON RPC connection on %1: %2 connections are open already",
            m_listener->path(),
            m_maximumConnections);
        closeConnection(descriptor);
        return;
    }
    if (heldConnectionCount(peer.userId()) >= m_maximumConnectionsPerUser) {
        LOG_WARN("Refusing a JSON RPC connection of process %1 on %2: its user holds %3 connections already",
            peer.processId(),
            m_listener->path(),
            m_maximumConnectionsPerUser);
        closeConnection(descriptor);
        return;
    }
    // Must come before incomingConnection(): acceptConnection() refuses a descriptor it does not
    // find here.
    m_admitting.insert(descriptor, peer.userId());
    incomingConnection(descriptor);
}

void JsonRpcLocalServer::incomingConnection(quintptr socketDescriptor)
{
    acceptConnection(socketDescriptor);
}

JsonRpcSocket* JsonRpcLocalServer::acceptConnection(quintptr socketDescriptor)
{
    const auto admitting = m_admitting.constFind(socketDescriptor);
    if (admitting == m_admitting.cend()) {
        LOG_ERROR("Refusing to serve socket %1: it is no connection accepted here", qulonglong(socketDescriptor));
        return nullptr;
    }
    // Copied out before the erase, which invalidates the iterator. From here on the descriptor no
    // longer counts as admitting; it counts again once it is appended to m_connections.
    const uint userId = admitting.value();
    m_admitting.erase(admitting);
    auto* local = new QLocalSocket(this);
    if (!local->setSocketDescriptor(qintptr(socketDescriptor))) {
        LOG_ERROR("Could not take over the connection: %1", local->errorString());
        delete local;
        return nullptr;
    }
    // What the socket takes from the kernel at once is what the connection's turn reads: the rest of a large batch
    // waits in the kernel (the peer's writes wait with it) rather than in this process, and a peer that writes
    // and closes has all it wrote read while its connection still tells who it is.
    local->setReadBufferSize(JsonRpcSocket::readPerTurn);
    // The local socket is both the device and the parent, so deleting it takes the JsonRpcSocket
    // along.
    auto* socket = new JsonRpcSocket(local, local);
    socket->setServiceProvider(this);
    socket->setMaximumMessageSize(m_maximumMessageSize);
    // Listed before clientConnected is emitted, so that a handler of that signal can already look
    // up the socket's user.
    m_connections.append({ socket, userId });

    connect(local, &QLocalSocket::disconnected, this, [this, local, socket] {
        // The entry goes before the signal is sent, so handlers of clientDisconnected see counts
        // without this connection, and userIdOf() gives them -1. Entries whose socket is already
        // gone are swept out as well.
        m_connections.erase(
            std::remove_if(m_connections.begin(),
                m_connections.end(),
                [socket](const Connection& connection) { return !connection.socket || connection.socket == socket; }),
            m_connections.end());
        emit clientDisconnected(socket);
        // Deleted later because this handler runs inside a signal of that very socket.
        local->deleteLater();
    });
    if (m_idleTimeout > 0) {
        // The socket is the timer's context, so the check lapses if the connection is gone first.
        // It runs once: a peer that has sent one message by then is not dropped here, however long
        // it stays quiet afterwards.
        QTimer::singleShot(m_idleTimeout, socket, [socket, userId] {
            if (!socket->hasReceivedMessage())
                socket->dropConnection(QStringLiteral("the peer (user %1) has sent nothing").arg(userId));
        });
    }
    emit clientConnected(socket);
    return socket;
}

// Hands the bare descriptor to a temporary QLocalSocket, whose abort() closes it at once. The
// removal does nothing for a descriptor refused before it was noted in m_admitting.
void JsonRpcLocalServer::closeConnection(quintptr socketDescriptor)
{
    m_admitting.remove(socketDescriptor);
    QLocalSocket socket;
    socket.setSocketDescriptor(qintptr(socketDescriptor), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    socket.abort();
}

#include "moc_JsonRpcLocalServer.cpp"
