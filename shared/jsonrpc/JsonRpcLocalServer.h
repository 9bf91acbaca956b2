#pragma once

#include "shared/jsonrpc/JsonRpcServiceProvider.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"
#include "shared/logging/ObjectLogContext.h"

#include <QAbstractSocket>
#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>

class JsonRpcSocket;
class LocalSocketListener;

// A local-socket server that serves its services to every connection it accepts: one JsonRpcSocket per
// connection, alive until the peer disconnects or the server goes. It listens through a LocalSocketListener,
// which keeps listening whatever an accept meets.
//
// What one peer may hold is bounded, so that nobody can lock the others out:
//   - connections: at most maximumConnections() at once, and at most maximumConnectionsPerUser() of one peer
//     user (the kernel's record of the connecting process), counted from the accept on, served or still being
//     admitted. A connect beyond either is closed right after its accept, so that a peer opening connections
//     without end can neither use up this process's descriptors nor take another user's place;
//   - idle connections: one whose peer has not sent a whole message within idleTimeout() of its admission is
//     closed. A peer that has spoken keeps its connection as long as it likes (the client keeps one to the
//     launcher service open to hear its notifications), within its user's bound;
//   - requests: at most maximumRequestsInFlightPerUser() of one user wait for their answers at once (methods
//     that answer later); a request beyond that is answered at once with BusyError.
class JsonRpcLocalServer : public QObject, public JsonRpcServiceProvider
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Far more than the programs and games of one machine open at once, far fewer than the descriptors a
    // process may have.
    static constexpr int defaultMaximumConnections = 256;
    // Far more than one user's client and games open at once; an eighth of the whole, so that a few users
    // holding all they may still leave room for the others.
    static constexpr int defaultMaximumConnectionsPerUser = 32;
    // Far more than one user's programs wait for at once (an answer that waits for an administrator's consent).
    static constexpr int defaultMaximumRequestsInFlightPerUser = 16;
    // A minute: every peer of ours sends its first request right after connecting.
    static constexpr int defaultIdleTimeout = 60000;

    explicit JsonRpcLocalServer(QObject* parent = nullptr);
    ~JsonRpcLocalServer() override;

    // Who may connect, applied to the socket file by the next listen(); as QLocalServer's options.
    void setSocketOptions(QLocalServer::SocketOptions options) { m_socketOptions = options; }
    QLocalServer::SocketOptions socketOptions() const { return m_socketOptions; }

    // Listens on the name: a socket path, or a name in the temporary folder. False when it is taken (a file
    // lies there; it is never removed here) or cannot be bound; serverError() and errorString() tell why.
    bool listen(const QString& name);
    // Stops listening and removes the socket file while it is still this server's; open connections stay.
    void close();
    bool isListening() const;
    // The name given to listen(), and the socket path it stands for.
    QString serverName() const { return m_serverName; }
    QString fullServerName() const;
    QAbstractSocket::SocketError serverError() const;
    QString errorString() const;

    // The size limit of one incoming message on connections accepted from now on.
    void setMaximumMessageSize(qint64 bytes) { m_maximumMessageSize = bytes; }
    qint64 maximumMessageSize() const { return m_maximumMessageSize; }
    // How many connections are held at once, served or waiting to be admitted; in all, and of one peer user.
    void setMaximumConnections(int count) { m_maximumConnections = count; }
    int maximumConnections() const { return m_maximumConnections; }
    void setMaximumConnectionsPerUser(int count) { m_maximumConnectionsPerUser = count; }
    int maximumConnectionsPerUser() const { return m_maximumConnectionsPerUser; }
    // How many requests of one peer user wait for their answers at most.
    void setMaximumRequestsInFlightPerUser(int count) { m_maximumRequestsInFlightPerUser = count; }
    int maximumRequestsInFlightPerUser() const { return m_maximumRequestsInFlightPerUser; }
    // How long a connection admitted from now on may stay without a whole message from its peer; 0: for ever.
    void setIdleTimeout(int milliseconds) { m_idleTimeout = milliseconds; }
    int idleTimeout() const { return m_idleTimeout; }

    // The open connections, oldest first; all, or those of one peer user.
    QList<JsonRpcSocket*> connections() const;
    QList<JsonRpcSocket*> connections(uint userId) const;
    // The connections held for the user: served, or accepted and still being admitted.
    int heldConnectionCount(uint userId) const;
    // The peer user of an open connection, as the kernel recorded it when the peer connected; -1 when the
    // socket is none of this server's.
    qint64 userIdOf(const JsonRpcSocket* socket) const;
    // Sends a notification to every open connection; to those of one peer user.
    void notifyConnectedClients(const QString& method, const QJsonValue& params = QJsonValue::Undefined);
    void notifyConnectedClients(uint userId, const QString& method, const QJsonValue& params = QJsonValue::Undefined);

    // Refuses a request of a user whose requests in flight reach the bound.
    JsonRpcMessage processMessage(const JsonRpcMessage& message, JsonRpcSocket* socket) override;

signals:
    void clientConnected(JsonRpcSocket* socket);
    void clientDisconnected(JsonRpcSocket* socket);

protected:
    // Called for every accepted connection within the bounds; the descriptor is the callee's, and holds a
    // place of its peer's user until the callee accepts or closes it.
    virtual void incomingConnection(quintptr socketDescriptor);
    // Takes the accepted descriptor into a QLocalSocket and a JsonRpcSocket (the latter a child of the
    // former, so both go together) and starts serving; null when the descriptor cannot be used.
    JsonRpcSocket* acceptConnection(quintptr socketDescriptor);
    // Closes a connection that will not be served, without a word, and gives its place up.
    void closeConnection(quintptr socketDescriptor);

private:
    struct Connection
    {
        QPointer<JsonRpcSocket> socket;
        uint userId;
    };

    void takeConnection(qintptr socketDescriptor);
    int requestsInFlight(uint userId) const;

    LocalSocketListener* m_listener;
    QString m_serverName;
    QLocalServer::SocketOptions m_socketOptions = QLocalServer::NoOptions;
    qint64 m_maximumMessageSize = JsonRpcStreamReader::defaultMaximumMessageSize;
    int m_maximumConnections = defaultMaximumConnections;
    int m_maximumConnectionsPerUser = defaultMaximumConnectionsPerUser;
    int m_maximumRequestsInFlightPerUser = defaultMaximumRequestsInFlightPerUser;
    int m_idleTimeout = defaultIdleTimeout;
    QList<Connection> m_connections;
    // The accepted descriptors not yet served or closed, with their peer's user.
    QHash<quintptr, uint> m_admitting;
};
