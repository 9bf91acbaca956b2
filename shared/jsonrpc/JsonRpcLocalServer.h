#pragma once

#include "shared/jsonrpc/JsonRpcServiceProvider.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"
#include "shared/logging/ObjectLogContext.h"

#include <QAbstractSocket>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>

class JsonRpcSocket;
class LocalSocketListener;

// A local-socket server that serves its services to every connection it accepts: one JsonRpcSocket per
// connection, alive until the peer disconnects or the server goes. It listens through a LocalSocketListener,
// which keeps listening whatever an accept meets, and holds at most maximumConnections() connections at once:
// a connect beyond that is closed right after its accept, so that a peer opening connections without end
// cannot use up this process's descriptors.
class JsonRpcLocalServer : public QObject, public JsonRpcServiceProvider
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Far more than the programs and games of one machine open at once, far fewer than the descriptors a
    // process may have.
    static constexpr int defaultMaximumConnections = 256;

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
    // How many connections are held at once, served or waiting to be admitted.
    void setMaximumConnections(int count) { m_maximumConnections = count; }
    int maximumConnections() const { return m_maximumConnections; }

    // The open connections, oldest first.
    QList<JsonRpcSocket*> connections() const;
    // Sends a notification to every open connection.
    void notifyConnectedClients(const QString& method, const QJsonValue& params = QJsonValue::Undefined);

signals:
    void clientConnected(JsonRpcSocket* socket);
    void clientDisconnected(JsonRpcSocket* socket);

protected:
    // Called for every accepted connection within the maximum; the descriptor is the callee's.
    virtual void incomingConnection(quintptr socketDescriptor);
    // The connections held that count against the maximum: the open ones, plus those a subclass holds before
    // it serves them.
    virtual int heldConnectionCount() const;
    // Takes the accepted descriptor into a QLocalSocket and a JsonRpcSocket (the latter a child of the
    // former, so both go together) and starts serving; null when the descriptor cannot be used.
    JsonRpcSocket* acceptConnection(quintptr socketDescriptor);
    // Closes a connection that will not be served, without a word.
    static void closeConnection(quintptr socketDescriptor);

private:
    void takeConnection(qintptr socketDescriptor);

    LocalSocketListener* m_listener;
    QString m_serverName;
    QLocalServer::SocketOptions m_socketOptions = QLocalServer::NoOptions;
    qint64 m_maximumMessageSize = JsonRpcStreamReader::defaultMaximumMessageSize;
    int m_maximumConnections = defaultMaximumConnections;
    QList<QPointer<JsonRpcSocket>> m_connections;
};
