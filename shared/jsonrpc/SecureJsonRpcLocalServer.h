#pragma once

#include "shared/jsonrpc/JsonRpcLocalServer.h"

#include <QFileInfo>
#include <QStringList>

#include <functional>

class PeerIdentity;

// The local JSON-RPC server that talks only to peers it has identified. Every accepted connection is checked
// before any byte is read from it: the kernel's credentials of the peer process, its user, and the executable
// that process runs. A peer is served when it runs as this server's user (unless other users are allowed) and
// its executable still is the file at its path and is this server's own program, lies below a whitelisted
// folder or carries a trusted signature. Every other peer has its connection closed at once, without a message. A
// served connection's JsonRpcSocket carries the peer's process id in the property "IncomingSocketDescriptor", so that
// services can tell which process called.
class SecureJsonRpcLocalServer : public JsonRpcLocalServer
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Tells whether an executable carries a trusted signature.
    using SignatureVerifier = std::function<bool(const QString& executablePath)>;

    static const char* const peerProcessIdProperty;

    explicit SecureJsonRpcLocalServer(QObject* parent = nullptr);
    ~SecureJsonRpcLocalServer() override;

    // By default a program is trusted when it carries a valid signature of one of the publisher's trusted
    // signers (AuthenticodeVerifier); without a verifier no signature is trusted at all.
    void setSignatureVerifier(SignatureVerifier verifier) { m_signatureVerifier = std::move(verifier); }
    // The launcher service serves the clients of every local user; the client serves only its own user.
    void setAcceptOtherUsers(bool accept) { m_acceptOtherUsers = accept; }

    QStringList directoryWhitelist() const { return m_directoryWhitelist; }

public slots:
    // Trusts the programs below the folder from now on; a folder that does not exist adds nothing.
    void addDirectoryToWhitelist(const QString& directory);

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    bool isAcceptable(const PeerIdentity& peer, quintptr socketDescriptor) const;
    bool isOwnProgram(const QFileInfo& executable) const;
    bool isInWhitelistedDirectory(const QFileInfo& executable) const;
    bool hasValidSignature(const QFileInfo& executable) const;
    void refuse(quintptr socketDescriptor);

    QStringList m_directoryWhitelist;
    SignatureVerifier m_signatureVerifier;
    bool m_acceptOtherUsers = false;
};
