#include "shared/jsonrpc/JsonRpcLocalClient.h"

#include "shared/jsonrpc/JsonRpcMessage.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/logging/NDC.h"
#include "shared/platform/PeerIdentity.h"

#include <QJsonValue>
#include <QMutexLocker>

namespace {

// Served by no server: what matters is that an answer comes at all.
const QString admissionProbeMethod = QStringLiteral("rpc.admitted");

}

JsonRpcLocalClient::JsonRpcLocalClient(QObject* parent)
    : QObject(parent)
{
}

JsonRpcLocalClient::~JsonRpcLocalClient()
{
    if (m_localSocket.state() == QLocalSocket::ConnectedState)
        close();
    delete m_rpcSocket.data();
    // The local socket is a member: it goes after this body, without waiting for the peer.
    m_localSocket.abort();
}

bool JsonRpcLocalClient::connectToServer(const QString& serverName, int milliseconds)
{
    logContext().setNdcText(serverName);
    Logging::ObjectNDC ndc(logContext());
    LOG_TRACE("Trying to connect to server \"%1\"", serverName);

    m_localSocket.connectToServer(serverName, QIODevice::ReadWrite);
    if (m_localSocket.waitForConnected(milliseconds)) {
        m_serverFound = true;
        if (!isTrustedServer()) {
            LOG_WARN("Refusing to talk to server \"%1\": it is not the expected program or user", serverName);
            m_localSocket.abort();
            return false;
        }
        // A refused peer sees its connection dropped right after the accept, once the server has checked it. A
        // server reads nothing of a peer before it accepted it, so any answer to a probe (no server has the
        // method: the answer is an error) ends the wait early; without one the connection counts when it
        // survived the settling time.
        delete m_rpcSocket.data();
        m_rpcSocket = new JsonRpcServiceSocket(&m_localSocket, this);
        if (m_probeOnConnect) {
            const JsonRpcMessage answer = m_rpcSocket->invokeRemoteMethodBlocking(
                admissionProbeMethod, QJsonValue::Undefined, settlingTime);
            if (answer.type() == JsonRpcMessage::Error && answer.errorCode() == JsonRpcMessage::ConnectionError)
                m_localSocket.abort();
        } else {
            m_localSocket.waitForDisconnected(settlingTime);
        }
        if (m_localSocket.state() == QLocalSocket::ConnectedState) {
            LOG_TRACE("Connected to server \"%1\"", serverName);
        } else {
            delete m_rpcSocket.data();
        }
    } else {
        // A refused connect to a socket file means that nobody listens on it: a server that crashed left the
        // file behind. That is no server, so the caller goes on as if the name were free (a busy server makes
        // the connect wait instead).
        const QLocalSocket::LocalSocketError error = m_localSocket.error();
        m_serverFound = !(error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::UnknownSocketError
            || error == QLocalSocket::ConnectionRefusedError);
    }
    return m_localSocket.state() == QLocalSocket::ConnectedState;
}

bool JsonRpcLocalClient::isTrustedServer()
{
    const PeerIdentity server = PeerIdentity::fromSocketDescriptor(m_localSocket.socketDescriptor());
    if (!server.isValid())
        return false;
    if (m_serverVerifier)
        return m_serverVerifier(server);
    // Root can do anything to this user's processes anyway; any other user's server is an impostor.
    return server.userId() == PeerIdentity::currentUserId() || server.userId() == 0;
}

bool JsonRpcLocalClient::disconnectFromServer(int milliseconds)
{
    Logging::ObjectNDC ndc(logContext());
    m_localSocket.disconnectFromServer();
    if (m_localSocket.state() == QLocalSocket::UnconnectedState)
        return true;
    if (m_localSocket.waitForDisconnected(milliseconds))
        return true;
    QString reason = m_localSocket.errorString();
    if (reason.isEmpty())
        reason = QStringLiteral("error code %1").arg(int(m_localSocket.error()));
    LOG_ERROR("Error disconnecting from JSON RPC: %1", reason);
    return false;
}

void JsonRpcLocalClient::close()
{
    m_localSocket.disconnectFromServer();
}

QString JsonRpcLocalClient::errorString() const
{
    return m_localSocket.errorString();
}

#include "moc_JsonRpcLocalClient.cpp"
