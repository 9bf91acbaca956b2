#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"

#include "shared/jsonrpc/JsonRpcSocket.h"
#include "shared/jsonrpc/LocalSocketListener.h"
#include "shared/logging/NDC.h"
#include "shared/platform/CrashHandler.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/SharedMemoryChild.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/platform/SystemError.h"

#include <QDir>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <cerrno>

namespace {

QString formatHandle(quintptr value)
{
    return QStringLiteral("0x%1").arg(qulonglong(value), 8, 16, QLatin1Char('0'));
}

// Each user's checks run on threads of the user's own, late ones included (see startChecks): a thread for every user
// whose peers are checked at once, for more users than connect at once on one machine.
constexpr int signatureCheckThreads = 256;

class SignatureCheckPool : public QThreadPool
{
public:
    SignatureCheckPool() { setMaxThreadCount(signatureCheckThreads); }
};

Q_GLOBAL_STATIC(SignatureCheckPool, signatureCheckPool)

// A check that still runs when the program ends must end before the libraries it uses (OpenSSL, the logging)
// are torn down after main returns; the application object goes first, so it waits for them.
void waitForSignatureChecks()
{
    if (signatureCheckPool.exists())
        signatureCheckPool()->waitForDone();
}

SignatureCheckPool* startedSignatureCheckPool()
{
    static const bool waits = [] {
        qAddPostRoutine(&waitForSignatureChecks);
        return true;
    }();
    Q_UNUSED(waits)
    return signatureCheckPool();
}

}

const char* const SecureJsonRpcLocalServer::peerProcessIdProperty = "IncomingSocketDescriptor";

SecureJsonRpcLocalServer::SecureJsonRpcLocalServer(QObject* parent)
    : JsonRpcLocalServer(parent)
    , m_signatureVerifier(&SecureJsonRpcLocalServer::hasTrustedSignature)
{
    setSocketOptions(QLocalServer::UserAccessOption);
}

SecureJsonRpcLocalServer::~SecureJsonRpcLocalServer()
{
    // A check still running goes on without anyone waiting for it; its watcher goes with this server. The
    // connections that wait are closed by the base, which holds them.
    m_waitingChecks.clear();
    m_undecidedChecks.clear();
}

namespace {

// Each read of a user's file that hangs in the kernel holds on to a process of this one's: past the bound, no more of
// that user's files are read until one of them is let go.
void logStuckReads(const PeerIdentity& peer, int refused)
{
    LOG_USE_LOGGER("SecureJsonRpcLocalServer");
    LOG_WARN("Not checking the signature of process %1: %2 reads of files of %3 hang where they do not answer",
        peer.processId(),
        refused == EAGAIN ? SharedMemoryChild::maximumStuckPerUser : SharedMemoryChild::maximumStuck,
        refused == EAGAIN ? QStringLiteral("user %1").arg(peer.userId()) : QStringLiteral("all users"));
}

}

bool SecureJsonRpcLocalServer::hasTrustedSignature(const PeerIdentity& peer, UserFileReader& image)
{
    // The signature file lies where the peer's user may have put anything: it is read with that user's rights.
    SignatureCheck::ReadOptions options;
    options.reader = UserAccount::fromUserId(peer.userId());
    if (!options.reader.isValid() && peer.userId() != PeerIdentity::currentUserId())
        return false;
    // Each read of a user's file that hangs in the kernel holds on to a process of this one's: past the bound, no
    // more of that user's files are read until one of them is let go.
    const int refused = options.reader.isValid()
        ? SharedMemoryChild::refusal(uid_t(peer.userId()), SharedMemoryChild::Work::Read)
        : 0;
    if (refused != 0) {
        logStuckReads(peer, refused);
        return false;
    }
    options.deadline = QDeadlineTimer(defaultSignatureCheckTimeout);
    return AuthenticodeVerifier::verifySource(image, peer.executablePath(), QString(), options);
}

SecureJsonRpcLocalServer::CheckResult SecureJsonRpcLocalServer::checkImage(
    const SignatureVerifier& verifier, const PeerIdentity& peer)
{
    UserFileReader image(peer.processId(), uid_t(peer.userId()));
    if (!image.isOpen()) {
        if (image.error() == EAGAIN || image.error() == ENFILE) {
            logStuckReads(peer, image.error());
        } else {
            LOG_USE_LOGGER("SecureJsonRpcLocalServer");
            LOG_WARN("The program of process %1 cannot be read: %2", peer.processId(), SystemError::text(image.error()));
        }
        return CheckResult::Unreadable;
    }
    // The image is still the file at its path, and the one the process ran when it connected.
    const ProcessTable::FileIdentity& connected = peer.executableFile();
    if (!image.isIntact() || quint64(image.status().st_dev) != connected.device
        || quint64(image.status().st_ino) != connected.inode)
        return CheckResult::Replaced;
    return verifier && verifier(peer, image) ? CheckResult::Trusted : CheckResult::Untrusted;
}

void SecureJsonRpcLocalServer::addDirectoryToWhitelist(const QString& directory)
{
    const QString canonical = QDir(directory).canonicalPath();
    LOG_TRACE("Adding directory to whitelist: %1", canonical);
    if (!canonical.isEmpty())
        m_directoryWhitelist.append(canonical);
}

void SecureJsonRpcLocalServer::removeDirectoryFromWhitelist(const QString& directory)
{
    // A folder that is gone has no canonical path any more; its entry was made from the path it had then.
    QString canonical = QDir(directory).canonicalPath();
    if (canonical.isEmpty() || !m_directoryWhitelist.contains(canonical))
        canonical = QDir::cleanPath(QDir(directory).absolutePath());
    LOG_TRACE("Removing directory from whitelist: %1", canonical);
    m_directoryWhitelist.removeOne(canonical);
}

void SecureJsonRpcLocalServer::incomingConnection(quintptr socketDescriptor)
{
    Logging::NDC ndc(serverName());

    const PeerIdentity peer = PeerIdentity::fromSocketDescriptor(qintptr(socketDescriptor));
    LOG_TRACE(
        "Incoming JSON RPC connection from process %1 on socket %2", peer.processId(), formatHandle(socketDescriptor));
    switch (screen(peer)) {
    case Verdict::Refused:
        closeConnection(socketDescriptor);
        return;
    case Verdict::Admitted:
        admit(socketDescriptor, peer);
        return;
    case Verdict::NeedsSignature:
        checkSignature(socketDescriptor, peer);
        return;
    }
}

SecureJsonRpcLocalServer::Verdict SecureJsonRpcLocalServer::screen(const PeerIdentity& peer) const
{
    if (!peer.isValid()) {
        LOG_WARN("Aborting JSON RPC connection because connecting process could not be identified");
        return Verdict::Refused;
    }
    if (!m_acceptOtherUsers && peer.userId() != PeerIdentity::currentUserId()) {
        LOG_WARN("Aborting JSON RPC connection from process %1 because it runs as another user (uid %2)",
            peer.processId(),
            peer.userId());
        return Verdict::Refused;
    }
    LOG_TRACE("Process %1 executable: %2", peer.processId(), peer.executablePath());
    // Another start of this very program file (a second client handing over its command line) is trusted as the
    // program serving it is; a signed release passes the signature test as well, an unsigned build only this.
    if (peer.runsCurrentProgram())
        return Verdict::Admitted;
    if (isInWhitelistedDirectory(peer.executablePath())) {
        // The running image is no longer the file at its path (deleted, or replaced after the start): whatever
        // lies there now says nothing about the process. The signature check tells the same of its image.
        if (peer.isExecutableIntact())
            return Verdict::Admitted;
        LOG_WARN("Aborting JSON RPC connection from process %1 because its executable was deleted or replaced",
            peer.processId());
        return Verdict::Refused;
    }
    if (!m_signatureVerifier) {
        LOG_WARN("Aborting JSON RPC connection from process %1 because process is not whitelisted", peer.processId());
        return Verdict::Refused;
    }
    return Verdict::NeedsSignature;
}

bool SecureJsonRpcLocalServer::isInWhitelistedDirectory(const QString& executablePath) const
{
    // The kernel's path of the image has its links resolved already; resolving it again would follow whatever
    // links lie on that path by now.
    if (executablePath.isEmpty())
        return false;
    // Whole path components only: "/games/a" trusts "/games/a/bin/x", never "/games/ab/x".
    for (const QString& directory : m_directoryWhitelist) {
        const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
        if (executablePath.startsWith(prefix))
            return true;
    }
    return false;
}

void SecureJsonRpcLocalServer::checkSignature(quintptr socketDescriptor, const PeerIdentity& peer)
{
    const uint userId = peer.userId();
    if (pendingChecks(userId) >= m_maximumPendingChecksPerUser) {
        LOG_WARN("Aborting JSON RPC connection from process %1 because %2 connections of user %3 wait for their "
                 "check already",
            peer.processId(),
            m_maximumPendingChecksPerUser,
            userId);
        closeConnection(socketDescriptor);
        return;
    }
    LOG_TRACE("Checking the signature of process %1", peer.processId());
    m_waitingChecks[userId].append({ socketDescriptor, peer });
    startChecks(userId);
}

int SecureJsonRpcLocalServer::pendingChecks(uint userId) const
{
    int count = m_waitingChecks.value(userId).size();
    for (const Check& check : m_undecidedChecks)
        count += check.peer.userId() == userId;
    return count;
}

void SecureJsonRpcLocalServer::startChecks(uint userId)
{
    while (m_runningChecks.value(userId) < concurrentSignatureChecksPerUser && m_waitingChecks.contains(userId)) {
        QList<Check>& waiting = m_waitingChecks[userId];
        const Check check = waiting.takeFirst();
        if (waiting.isEmpty())
            m_waitingChecks.remove(userId);
        // A peer that left while it waited is not worth the hashing.
        if (LocalSocketListener::peerHasClosed(qintptr(check.socketDescriptor))) {
            closeConnection(check.socketDescriptor);
            continue;
        }
        runCheck(check);
    }
}

void SecureJsonRpcLocalServer::runCheck(const Check& check)
{
    const quint64 checkId = ++m_lastCheckId;
    const uint userId = check.peer.userId();
    m_undecidedChecks.insert(checkId, check);
    ++m_runningChecks[userId];

    auto* watcher = new QFutureWatcher<CheckResult>(this);
    connect(watcher, &QFutureWatcher<CheckResult>::finished, this, [this, watcher, checkId, userId] {
        watcher->deleteLater();
        if (--m_runningChecks[userId] <= 0)
            m_runningChecks.remove(userId);
        if (m_undecidedChecks.contains(checkId))
            decide(checkId, watcher->result());
        // The user may start its next check now, also when this one had run out of time before.
        startChecks(userId);
    });
    if (m_signatureCheckTimeout > 0) {
        QTimer::singleShot(m_signatureCheckTimeout, watcher, [this, checkId] {
            if (!m_undecidedChecks.contains(checkId))
                return;
            Logging::NDC ndc(serverName());
            LOG_WARN("Aborting JSON RPC connection from process %1 because its signature check takes more than "
                     "%2 ms",
                m_undecidedChecks.value(checkId).peer.processId(),
                m_signatureCheckTimeout);
            // Its thread still runs: the user's next check waits for it to end.
            decide(checkId, CheckResult::Unreadable);
        });
    }
    // The check gets copies: this server may be gone before it ends.
    const SignatureVerifier verifier = m_signatureVerifier;
    const PeerIdentity peer = check.peer;
    watcher->setFuture(QtConcurrent::run(startedSignatureCheckPool(), [verifier, peer] {
        CrashHandler::protectCurrentThread();
        return checkImage(verifier, peer);
    }));
}

void SecureJsonRpcLocalServer::decide(quint64 checkId, CheckResult result)
{
    const Check check = m_undecidedChecks.take(checkId);
    Logging::NDC ndc(serverName());
    if (result == CheckResult::Replaced) {
        LOG_WARN("Aborting JSON RPC connection from process %1 because its executable was deleted or replaced",
            check.peer.processId());
        closeConnection(check.socketDescriptor);
        return;
    }
    if (result != CheckResult::Trusted) {
        LOG_WARN(
            "Aborting JSON RPC connection from process %1 because process is not whitelisted", check.peer.processId());
        closeConnection(check.socketDescriptor);
        return;
    }
    // Whatever it wrote before it went would be answered to nobody.
    if (LocalSocketListener::peerHasClosed(qintptr(check.socketDescriptor))) {
        LOG_INFO("Process %1 closed its JSON RPC connection before its signature was checked", check.peer.processId());
        closeConnection(check.socketDescriptor);
        return;
    }
    admit(check.socketDescriptor, check.peer);
}

void SecureJsonRpcLocalServer::admit(quintptr socketDescriptor, const PeerIdentity& peer)
{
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

#include "moc_SecureJsonRpcLocalServer.cpp"
