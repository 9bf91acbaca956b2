#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <functional>

class JsonRpcServiceSocket;
class PeerIdentity;

// The client end of a local JSON-RPC connection. Callers connect, then invoke the server's methods through
// rpcSocket() (blocking) and add services to it for the server's notifications. The secure servers close a
// refused peer's connection right after accepting it, so a connect counts only once the server has answered a
// probe request, or when the connection is still up after a short settling time. The server itself is checked too: it must run as this user or as root,
// and a caller may demand more (the launcher service's executable) with a server verifier.
class JsonRpcLocalClient : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    using ServerVerifier = std::function<bool(const PeerIdentity& server)>;

    // How long a connect waits at most to see whether the server keeps the connection.
    static constexpr int settlingTime = 500;

    explicit JsonRpcLocalClient(QObject* parent = nullptr);
    ~JsonRpcLocalClient() override;

    void setServerVerifier(ServerVerifier verifier) { m_serverVerifier = std::move(verifier); }
    // Whether a connect sends its probe (on by default). Off, a connect waits the whole settling time, and the
    // server's first answer on the connection is one to the caller's own request: for callers that read the
    // local socket themselves.
    void setProbeOnConnect(bool probe) { m_probeOnConnect = probe; }

    // Connects to the server (a name in the temporary folder or a socket path) and waits up to the time-out
    // plus the settling time. True when connected afterwards; each success makes a fresh rpcSocket().
    bool connectToServer(const QString& serverName, int milliseconds);
    // Disconnects and waits up to the time-out; true when disconnected afterwards.
    bool disconnectFromServer(int milliseconds);
    // Asks the socket to disconnect and returns at once.
    void close();

    // Whether the last connect found a server at all (a connection dropped by the server found one; a socket
    // file nobody listens on did not).
    bool serverFound() const { return m_serverFound; }
    QLocalSocket& localSocket() { return m_localSocket; }
    // The JSON-RPC end of the current connection; null before the first successful connect.
    JsonRpcServiceSocket* rpcSocket() const { return m_rpcSocket.data(); }
    QString errorString() const;

private:
    bool isTrustedServer();

    bool m_serverFound = false;
    bool m_probeOnConnect = true;
    QLocalSocket m_localSocket;
    QPointer<JsonRpcServiceSocket> m_rpcSocket;
    ServerVerifier m_serverVerifier;
};
