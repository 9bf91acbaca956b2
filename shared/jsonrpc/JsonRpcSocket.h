#pragma once

#include "shared/jsonrpc/JsonRpcMessage.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"
#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QIODevice;
class JsonRpcServiceProvider;

// One end of a JSON-RPC connection over a stream device (a local socket). Writes each message as one compact
// JSON object; reads the objects back to back (see JsonRpcStreamReader). Requests and notifications that arrive
// are dispatched to the service provider, if one is set, and their answers sent back; responses complete the
// blocking calls made on this socket. A peer that breaks the framing (bytes that are no JSON text, brackets that
// close the wrong kind, a message over the size limit, a message still unfinished a while after the last whole
// one) gets the answers to the requests that came whole before, then one error, and the
// connection is closed, because the stream cannot be trusted to resynchronise; a text that is framed but not
// valid JSON-RPC gets its error and the connection goes on. A peer that does not read what it is sent is
// dropped once too much waits for it (maximumQueuedOutput).
//
// The event loop's turn reads at most readPerTurn bytes of the connection; what is left is read on the next turns,
// in order. The thread that reads many connections thus goes round all of them between two pieces of one peer's
// batch, however much that peer sends at once. A blocking call reads everything that has come.
class JsonRpcSocket : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // How long a blocking call waits for its answer unless told otherwise.
    static constexpr int defaultTimeout = 30000;
    // 4 MiB: how much output the peer may leave unread before the connection is dropped. A peer that reads
    // its answers never comes near it; one that only writes would otherwise make this process queue its
    // answers without bound.
    static constexpr qint64 maximumQueuedOutput = 4 * 1024 * 1024;

    // 10 s: a peer writes each message at once, so one that stays unfinished this long is garbage that happens
    // to leave a bracket open; the requests behind it would otherwise wait for ever. Long enough for the largest
    // message on a loaded machine.
    static constexpr int defaultUnfinishedMessageTimeout = 10000;

    // 64 KiB: what one turn of the event loop reads of the connection, a message of the largest registry value
    // and then some. Parsing and handling that much takes a millisecond at most; a whole batch of large
    // messages would keep every other connection of the thread waiting for all of it.
    static constexpr qint64 readPerTurn = 64 * 1024;

    explicit JsonRpcSocket(QIODevice* device, QObject* parent = nullptr);
    ~JsonRpcSocket() override;

    QIODevice* device() const { return m_device.data(); }
    bool isConnected() const;

    void setServiceProvider(JsonRpcServiceProvider* provider) { m_provider = provider; }
    void setMaximumMessageSize(qint64 bytes) { m_reader.setMaximumMessageSize(bytes); }
    void setUnfinishedMessageTimeout(int milliseconds) { m_unfinishedTimer.setInterval(milliseconds); }

    // Writes the message (error data without stack traces, see JsonRpcMessage::withoutStackTraces); false when
    // the connection is gone or the write failed. When the peer has left more than maximumQueuedOutput bytes
    // unread, the connection is dropped instead.
    bool sendMessage(const JsonRpcMessage& message);

    // Sends a request and waits for its answer without running the event loop. On time-out the result is an
    // error message with TimeoutError, when the connection closes first one with ConnectionError.
    JsonRpcMessage invokeRemoteMethodBlocking(
        const QString& method, const QJsonValue& params = QJsonValue::Undefined, int milliseconds = defaultTimeout);
    JsonRpcMessage sendMessageBlocking(const JsonRpcMessage& request, int milliseconds = defaultTimeout);

    // Whether the peer has sent one whole message yet (a request, a notification, an answer, or a framed text
    // that was not valid JSON-RPC).
    bool hasReceivedMessage() const { return m_receivedMessage; }
    // The peer's requests that were dispatched and still wait for their answer (methods that answer later).
    int requestsInFlight() const { return m_requestsInFlight.size(); }

    // Closes the connection at once and without a word; what is queued for the peer goes as well.
    void dropConnection(const QString& reason);

signals:
    // Every message received, after it has been handled (requests dispatched, responses matched).
    void messageReceived(const JsonRpcMessage& message);
    // The peer broke the framing; the connection is being closed.
    void protocolError(const QString& reason);

private slots:
    void readIncoming();
    void readRest();
    void giveUpOnUnfinishedMessage();

private:
    // Reads at most that many bytes (all for a negative count) and handles the messages they complete.
    void readPiece(qint64 maximum);
    void handleText(const QByteArray& text);
    void dispatchIncoming();
    void failConnection(int code, const QString& reason);
    bool waitForIncoming(int milliseconds);

    QPointer<QIODevice> m_device;
    JsonRpcServiceProvider* m_provider = nullptr;
    JsonRpcStreamReader m_reader;
    QTimer m_unfinishedTimer;
    QList<JsonRpcMessage> m_incoming;
    bool m_dispatching = false;
    bool m_failed = false;
    bool m_receivedMessage = false;
    // The rest of what has come is read on the next turn (readRest).
    bool m_restScheduled = false;
    // The ids (as reply keys) of the peer's requests that were dispatched and not yet answered.
    QList<QString> m_requestsInFlight;
    // The ids (as reply keys) of this end's blocking calls that wait for their answers.
    QList<QString> m_awaited;
    QHash<QString, JsonRpcMessage> m_replies;
};
