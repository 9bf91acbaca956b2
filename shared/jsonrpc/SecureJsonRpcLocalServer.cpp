#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"

#include "shared/jsonrpc/JsonRpcSocket.h"
#include "shared/logging/NDC.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/SignatureCheck.h"

#include <QDir>
#include <QLocalSocket>

namespace {

QString formatHandle(quintptr value)
{
    return QStringLiteral("0x%1").arg(qulonglong(value), 8, 16, QLatin1Char('0'));
}

}

const char* const SecureJsonRpcLocalServer::peerProcessIdProperty = "IncomingSocketDescriptor";

SecureJsonRpcLocalServer::SecureJsonRpcLocalServer(QObject* parent)
    : JsonRpcLocalServer(parent)
    , m_signatureVerifier([](const QString& path) { return AuthenticodeVerifier::verifyFile(path, QString()); })
{
    setSocketOptions(QLocalServer::UserAccessOption);
}

SecureJsonRpcLocalServer::~SecureJsonRpcLocalServer() = default;

void SecureJsonRpcLocalServer::addDirectoryToWhitelist(const QString& directory)
{
    const QString canonical = QDir(directory).canonicalPath();
    LOG_TRACE("Adding directory to whitelist: %1", canonical);
    if (!canonical.isEmpty())
        m_directoryWhitelist.append(canonical);
}

void SecureJsonRpcLocalServer::incomingConnection(quintptr socketDescriptor)
{
    Logging::NDC ndc(serverName());

    const PeerIdentity peer = PeerIdentity::fromSocketDescriptor(qintptr(socketDescriptor));
    LOG_TRACE(
        "Incoming JSON RPC connection from process %1 on socket %2", peer.processId(), formatHandle(socketDescriptor));
    if (!isAcceptable(peer, socketDescriptor)) {
        refuse(socketDescriptor);
        return;
    }

    LOG_INFO("Accepting JSON RPC connection");
    JsonRpcSocket* socket = acceptConnection(socketDescriptor);
    if (!socket)
        return;
    LOG_DEBUG("Socket %1 connected to QLocalSocket %2 and QJsonRpcSocket %3",
        formatHandle(socketDescriptor),
        formatHandle(quintptr(socket->device())),
        formatHandle(quintptr(socket)));
    socket->setProperty(peerProcessIdProperty, QVariant::fromValue<qint64>(peer.processId()));
}

bool SecureJsonRpcLocalServer::isAcceptable(const PeerIdentity& peer, quintptr socketDescriptor) const
{
    Q_UNUSED(socketDescriptor)
    if (!peer.isValid()) {
        LOG_WARN("Aborting JSON RPC connection because connecting process could not be identified");
        return false;
    }
    if (!m_acceptOtherUsers && peer.userId() != PeerIdentity::currentUserId()) {
        LOG_WARN("Aborting JSON RPC connection from process %1 because it runs as another user (uid %2)",
            peer.processId(),
            peer.userId());
        return false;
    }
    const QFileInfo executable(peer.executablePath());
    LOG_TRACE("Process %1 executable: %2", peer.processId(), executable.canonicalFilePath());
    if (!peer.isExecutableIntact()) {
        // The running image is no longer the file at its path (deleted, or replaced after the start): whatever
        // lies there now says nothing about the process, so neither test below could vouch for it.
        LOG_WARN("Aborting JSON RPC connection from process %1 because its executable was deleted or replaced",
            peer.processId());
        return false;
    }
    if (isOwnProgram(executable) || isInWhitelistedDirectory(executable) || hasValidSignature(executable))
        return true;
    LOG_WARN("Aborting JSON RPC connection from process %1 because process is not whitelisted", peer.processId());
    return false;
}

bool SecureJsonRpcLocalServer::isOwnProgram(const QFileInfo& executable) const
{
    // Another start of this very program file (a second client handing over its command line) is trusted as
    // the program serving it is; a signed release passes the signature test below as well, an unsigned build
    // only this one.
    return ExecutablePath::isCurrent(executable.canonicalFilePath());
}

bool SecureJsonRpcLocalServer::isInWhitelistedDirectory(const QFileInfo& executable) const
{
    const QString path = executable.canonicalFilePath();
    if (path.isEmpty())
        return false;
    // Whole path components only: "/games/a" trusts "/games/a/bin/x", never "/games/ab/x".
    for (const QString& directory : m_directoryWhitelist) {
        const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

bool SecureJsonRpcLocalServer::hasValidSignature(const QFileInfo& executable) const
{
    if (!m_signatureVerifier || executable.canonicalFilePath().isEmpty())
        return false;
    return m_signatureVerifier(executable.canonicalFilePath());
}

void SecureJsonRpcLocalServer::refuse(quintptr socketDescriptor)
{
    QLocalSocket socket;
    socket.setSocketDescriptor(qintptr(socketDescriptor), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    socket.abort();
}
