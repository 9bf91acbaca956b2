#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QAbstractSocket>
#include <QLocalServer>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Listens on a Unix socket file and hands every accepted connection over as a descriptor. QLocalServer gives its
// socket up for good when one accept fails (too many open files), removing the socket file, and lets the kernel
// queue only 50 connects; this listener keeps listening whatever an accept meets: a failed accept pauses
// accepting for a moment, and the kernel queues as many connects as it allows.
//
// The socket file is bound exactly at the path: a file already there makes listen() fail, whoever left it (the
// one process that holds the instance lock removes a stale socket before it listens). close() removes the file
// only while it still is the one this listener bound.
class LocalSocketListener : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // How long accepting pauses after an accept failed for want of descriptors or memory; the connects wait in
    // the kernel's queue meanwhile.
    static constexpr int retryInterval = 100;
    // How many connections one wake-up accepts at most, so that a flood of connects cannot keep the event loop
    // from serving the connections it has.
    static constexpr int acceptBatch = 64;

    explicit LocalSocketListener(QObject* parent = nullptr);
    ~LocalSocketListener() override;

    // Listens on the socket path; the options choose who may connect, as QLocalServer's do (NoOptions leaves
    // the file as the umask makes it). False, with error() and errorString() set, when the path is taken or
    // cannot be bound.
    bool listen(const QString& path, QLocalServer::SocketOptions options);
    // Stops listening and removes the socket file if it is still this listener's own.
    void close();
    bool isListening() const { return m_descriptor >= 0; }
    QString path() const { return m_path; }
    QAbstractSocket::SocketError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    // Whether the peer of a connected socket has closed its end entirely (a peer that only stopped writing
    // still waits for answers). Reads nothing.
    static bool peerHasClosed(qintptr descriptor);

signals:
    // A connection was accepted. The receiver owns the descriptor (non-blocking, closed on exec).
    void accepted(qintptr descriptor);

private:
    void acceptPending();
    bool fail(QAbstractSocket::SocketError error, const char* action, const QString& path, int errorNumber);

    int m_descriptor = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_path;
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
    bool m_acceptFailing = false;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
};
