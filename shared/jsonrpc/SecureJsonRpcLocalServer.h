#pragma once

#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/UserFileReader.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

// The local JSON-RPC server that talks only to peers it has identified. Every accepted connection is checked
// before any byte is read from it: the kernel's credentials of the peer process, its user, and the executable
// that process runs. A peer is served when it runs as this server's user (unless other users are allowed) and
// its executable still is the file at its path and is this server's own program, lies below a whitelisted
// folder or carries a trusted signature. Every other peer has its connection closed at once, without a message. A
// served connection's JsonRpcSocket carries the peer's process id in the property "IncomingSocketDescriptor", so that
// services can tell which process called.
//
// The signature is checked on a worker thread, since hashing a program takes a while and other peers are served
// meanwhile; the connection waits unread until the verdict, and one whose peer has gone by then is closed. What
// is checked is the image the peer process ran when it connected, never the file found at its path later; it is
// opened, read and closed by a child process of its own (UserFileReader), never by this process: it may lie on a file
// system of the peer's user that never answers, and this server waits for that child with a bound. The thread that
// accepts connections touches no peer's file at all but a whitelisted one's path.
//
// The checks are shared out by the peers' users, so that the peers of one user cannot hold up another's: each
// user has a queue of its own and concurrentSignatureChecksPerUser threads of its own, and no user's check ever
// waits for another user's (a check can take seconds: a large program to hash, a signature file on a file system
// of the user's that never answers). At most maximumPendingChecksPerUser() connections of one user wait for or
// undergo a check; a connection beyond that is closed at once. A check that has not ended within
// signatureCheckTimeout() refuses its connection; it counts against its user until it really ends, so that a
// user whose checks never end keeps one thread busy, not more.
//
// What these checks can tell is which program a process started as. A process of the same user can connect and
// then exec a whitelisted program, or alter one that runs (ptrace, LD_PRELOAD), and no server can see that: trust
// between processes of one user goes no further than that user. The launcher service, which serves every user's
// clients, therefore decides what a peer may do by the peer's user id, never by its program alone.
class SecureJsonRpcLocalServer : public JsonRpcLocalServer
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Tells whether the peer's program carries a trusted signature. It runs on a worker thread: it must not
    // touch objects of the server's thread, and reads the program from the image (once, from its start).
    using SignatureVerifier = std::function<bool(const PeerIdentity& peer, UserFileReader& image)>;

    // How many signature checks of one user run at once, on threads of their own, so that peers that make this
    // server hash large programs take no threads from other work.
    static constexpr int concurrentSignatureChecksPerUser = 1;
    // Far more than one user's programs connect at once.
    static constexpr int defaultMaximumPendingChecksPerUser = 8;
    // Hashing the largest program that may be signed takes a second or two.
    static constexpr int defaultSignatureCheckTimeout = 30000;

    static const char* const peerProcessIdProperty;

    explicit SecureJsonRpcLocalServer(QObject* parent = nullptr);
    ~SecureJsonRpcLocalServer() override;

    // The default signature verifier: the running image carries a valid signature of one of the publisher's
    // trusted signers (AuthenticodeVerifier), the signature file lying beside the image's path. That file is
    // read with the rights of the peer's user (it lies where that user may have laid anything); a peer whose
    // user has no account is never trusted.
    static bool hasTrustedSignature(const PeerIdentity& peer, UserFileReader& image);

    // Without a verifier no signature is trusted at all.
    void setSignatureVerifier(SignatureVerifier verifier) { m_signatureVerifier = std::move(verifier); }
    // The launcher service serves the clients of every local user; the client serves only its own user.
    void setAcceptOtherUsers(bool accept) { m_acceptOtherUsers = accept; }

    QStringList directoryWhitelist() const { return m_directoryWhitelist; }

    void setMaximumPendingChecksPerUser(int count) { m_maximumPendingChecksPerUser = count; }
    int maximumPendingChecksPerUser() const { return m_maximumPendingChecksPerUser; }
    // How long one signature check may take before its connection is refused.
    void setSignatureCheckTimeout(int milliseconds) { m_signatureCheckTimeout = milliseconds; }
    int signatureCheckTimeout() const { return m_signatureCheckTimeout; }

public slots:
    // Trusts the programs below the folder from now on; a folder that does not exist adds nothing.
    void addDirectoryToWhitelist(const QString& directory);
    // Takes back one addition of the folder: a folder added twice stays trusted until it was removed twice.
    void removeDirectoryFromWhitelist(const QString& directory);

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    enum class Verdict {
        Refused,
        Admitted,
        NeedsSignature,
    };

    // How a check ended.
    enum class CheckResult {
        Trusted,
        Untrusted,
        // The image is no longer the file at its path, or not the one the peer ran when it connected.
        Replaced,
        // The image could not be read in time, or at all.
        Unreadable,
    };

    // A connection waiting for its signature check, or undergoing it.
    struct Check
    {
        quintptr socketDescriptor;
        PeerIdentity peer;
    };

    Verdict screen(const PeerIdentity& peer) const;
    bool isInWhitelistedDirectory(const QString& executablePath) const;
    void checkSignature(quintptr socketDescriptor, const PeerIdentity& peer);
    // Starts the user's waiting checks while the user has threads free.
    void startChecks(uint userId);
    void runCheck(const Check& check);
    // Settles a check that ended or ran out of time: its connection is served or closed.
    void decide(quint64 checkId, CheckResult result);
    // The check of the peer's image, on a worker thread.
    static CheckResult checkImage(const SignatureVerifier& verifier, const PeerIdentity& peer);
    void admit(quintptr socketDescriptor, const PeerIdentity& peer);
    int pendingChecks(uint userId) const;

    QStringList m_directoryWhitelist;
    SignatureVerifier m_signatureVerifier;
    bool m_acceptOtherUsers = false;
    int m_maximumPendingChecksPerUser = defaultMaximumPendingChecksPerUser;
    int m_signatureCheckTimeout = defaultSignatureCheckTimeout;
    // The checks that wait, per user.
    QHash<uint, QList<Check>> m_waitingChecks;
    // The checks that run and have no verdict yet, by their number.
    QHash<quint64, Check> m_undecidedChecks;
    // Per user, the checks whose thread still runs, with or without a verdict.
    QHash<uint, int> m_runningChecks;
    quint64 m_lastCheckId = 0;
};
