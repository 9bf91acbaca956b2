#include "shared/jsonrpc/JsonRpcSocket.h"

#include "shared/jsonrpc/JsonRpcServiceProvider.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <limits>

namespace {

constexpr int closeGracePeriod = 1000;

}

JsonRpcSocket::JsonRpcSocket(QIODevice* device, QObject* parent)
    : QObject(parent)
    , m_device(device)
{
    m_unfinishedTimer.setSingleShot(true);
    m_unfinishedTimer.setInterval(defaultUnfinishedMessageTimeout);
    connect(&m_unfinishedTimer, &QTimer::timeout, this, &JsonRpcSocket::giveUpOnUnfinishedMessage);
    if (device) {
        connect(device, &QIODevice::readyRead, this, &JsonRpcSocket::readIncoming);
        // Bytes that arrived before this object existed (a request written right after connecting).
        if (device->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &JsonRpcSocket::readIncoming, Qt::QueuedConnection);
    }
}

JsonRpcSocket::~JsonRpcSocket() = default;

bool JsonRpcSocket::isConnected() const
{
    if (!m_device || !m_device->isOpen())
        return false;
    if (const auto* local = qobject_cast<const QLocalSocket*>(m_device.data()))
        return local->state() == QLocalSocket::ConnectedState;
    return true;
}

bool JsonRpcSocket::sendMessage(const JsonRpcMessage& message)
{
    if (!isConnected() || !message.isValid())
        return false;
    // What the peer has not taken yet stays in this process. A peer that keeps asking and never reads would
    // make it grow without end; one single large answer still goes out whole.
    if (m_device->bytesToWrite() > maximumQueuedOutput) {
        dropConnection(
            QStringLiteral("the peer does not read its answers (more than %1 bytes waiting)").arg(maximumQueuedOutput));
        return false;
    }
    if (message.type() == JsonRpcMessage::Response || message.type() == JsonRpcMessage::Error)
        m_requestsInFlight.removeOne(message.idKey());
    const QByteArray bytes = message.withoutStackTraces().toJson();
    if (m_device->write(bytes) != bytes.size())
        return false;
    // Local sockets write from the event loop; a caller that blocks next (or a peer that reads and closes at
    // once) must not find the bytes still queued here.
    if (auto* local = qobject_cast<QLocalSocket*>(m_device.data()))
        local->flush();
    return true;
}

void JsonRpcSocket::readIncoming()
{
    // The piece for this turn is asked for already.
    if (m_restScheduled)
        return;
    readPiece(readPerTurn);
}

void JsonRpcSocket::readRest()
{
    m_restScheduled = false;
    readPiece(readPerTurn);
}

void JsonRpcSocket::readPiece(qint64 maximum)
{
    if (!m_device)
        return;
    // After a framing error, what comes is dropped unread (however much).
    const QByteArray bytes = maximum < 0 || m_failed ? m_device->readAll() : m_device->read(maximum);
    if (bytes.isEmpty() || m_failed)
        return;
    const QList<QByteArray> texts = m_reader.feed(bytes);
    // A receiver of a message may delete this socket while it is told; the rest of the batch goes with it.
    const QPointer<JsonRpcSocket> alive(this);
    for (const QByteArray& text : texts) {
        handleText(text);
        if (!alive)
            return;
        // Dropped while answering: the rest of the batch would only be parsed for nothing.
        if (m_failed)
            break;
    }
    if (m_reader.status() != JsonRpcStreamReader::Ok) {
        // The requests that arrived whole before the break are the peer's as much as any: they are answered
        // before the error that ends the connection.
        dispatchIncoming();
        if (!alive)
            return;
    }
    switch (m_reader.status()) {
    case JsonRpcStreamReader::Ok:
        break;
    case JsonRpcStreamReader::Garbage:
        failConnection(JsonRpcMessage::ParseError, QStringLiteral("Parse error: the stream holds no JSON text"));
        break;
    case JsonRpcStreamReader::TooLarge:
        failConnection(JsonRpcMessage::InvalidRequest,
            QStringLiteral("Invalid request: message larger than %1 bytes").arg(m_reader.maximumMessageSize()));
        break;
    case JsonRpcStreamReader::Unbalanced:
        failConnection(JsonRpcMessage::ParseError, QStringLiteral("Parse error: a bracket closes one of another kind"));
        break;
    }
    // The time an unfinished message may take runs from the last message that came whole.
    if (m_failed || m_reader.pendingBytes() == 0)
        m_unfinishedTimer.stop();
    else if (!texts.isEmpty() || !m_unfinishedTimer.isActive())
        m_unfinishedTimer.start();
    dispatchIncoming();
    if (!alive)
        return;
    // What is left comes after every other connection's turn; no readyRead tells of bytes read already.
    if (!m_restScheduled && !m_failed && m_device && m_device->bytesAvailable() > 0) {
        m_restScheduled = true;
        QMetaObject::invokeMethod(this, &JsonRpcSocket::readRest, Qt::QueuedConnection);
    }
}

void JsonRpcSocket::giveUpOnUnfinishedMessage()
{
    if (m_failed || m_reader.pendingBytes() == 0)
        return;
    failConnection(JsonRpcMessage::ParseError,
        QStringLiteral("Parse error: a message did not end within %1 ms").arg(m_unfinishedTimer.interval()));
}

void JsonRpcSocket::handleText(const QByteArray& text)
{
    m_receivedMessage = true;
    if (!text.startsWith('{') && !text.startsWith('[')) {
        // A bare value is JSON all right, only no request (JSON-RPC 2.0 answers "1" so); Qt reads it inside an
        // array.
        QJsonParseError valueError {};
        QJsonDocument::fromJson('[' + text + ']', &valueError);
        const bool parsed = valueError.error == QJsonParseError::NoError;
        LOG_WARN("Received a bare JSON value, which is no request");
        sendMessage(
            JsonRpcMessage::createStandaloneError(parsed ? JsonRpcMessage::InvalidRequest : JsonRpcMessage::ParseError,
                parsed ? QStringLiteral("Invalid request: a request is a JSON object")
                       : QStringLiteral("Parse error: %1").arg(valueError.errorString())));
        return;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        LOG_WARN("Received malformed JSON: %1", parseError.errorString());
        sendMessage(JsonRpcMessage::createStandaloneError(
            JsonRpcMessage::ParseError, QStringLiteral("Parse error: %1").arg(parseError.errorString())));
        return;
    }
    if (!document.isObject()) {
        LOG_WARN("Received a batch, which is not supported");
        sendMessage(JsonRpcMessage::createStandaloneError(
            JsonRpcMessage::InvalidRequest, QStringLiteral("Invalid request: batches are not supported")));
        return;
    }
    const JsonRpcMessage message = JsonRpcMessage::fromObject(document.object(), text);
    switch (message.type()) {
    case JsonRpcMessage::Invalid: {
        LOG_WARN("Received an invalid message: %1", message.validationMessage());
        const JsonRpcMessage error
            = message.createErrorResponse(message.validationError(), message.validationMessage());
        // A malformed answer to one of our own calls completes that call; it is never answered, so that two
        // ends cannot keep sending errors at each other.
        if (m_awaited.contains(message.idKey()))
            m_replies.insert(message.idKey(), error);
        else
            sendMessage(error);
        return;
    }
    case JsonRpcMessage::Response:
    case JsonRpcMessage::Error:
        if (m_awaited.contains(message.idKey()))
            m_replies.insert(message.idKey(), message);
        emit messageReceived(message);
        return;
    case JsonRpcMessage::Request:
    case JsonRpcMessage::Notification:
        m_incoming.append(message);
        return;
    }
}

void JsonRpcSocket::dispatchIncoming()
{
    // A method that makes a blocking call of its own reads from this socket again; requests that come in then
    // wait until the outer dispatch has finished, so that requests are handled one after the other, in order.
    if (m_dispatching)
        return;
    m_dispatching = true;
    QPointer<JsonRpcSocket> self(this);
    while (self && !m_incoming.isEmpty()) {
        const JsonRpcMessage message = m_incoming.takeFirst();
        JsonRpcMessage response;
        // Until its answer is sent: at once, or later by a method that answers later.
        if (message.type() == JsonRpcMessage::Request)
            m_requestsInFlight.append(message.idKey());
        if (m_provider) {
            response = m_provider->processMessage(message, this);
        } else if (message.type() == JsonRpcMessage::Request) {
            response = message.createErrorResponse(
                JsonRpcMessage::MethodNotFound, QStringLiteral("Method not found: %1").arg(message.method()));
        }
        if (!self)
            return;
        if (response.isValid() && !sendMessage(response))
            LOG_WARN("Could not answer %1: the connection is closed", message.method());
        emit messageReceived(message);
    }
    if (self)
        m_dispatching = false;
}

void JsonRpcSocket::failConnection(int code, const QString& reason)
{
    if (m_failed)
        return;
    m_failed = true;
    m_unfinishedTimer.stop();
    LOG_WARN("Closing JSON RPC connection: %1", reason);
    sendMessage(JsonRpcMessage::createStandaloneError(code, reason));
    emit protocolError(reason);
    // Keep reading (and dropping) for a moment before closing: a peer still busy writing the rest of its
    // message would otherwise fail on its write and never read the error.
    QTimer::singleShot(closeGracePeriod, this, [this] {
        if (auto* local = qobject_cast<QLocalSocket*>(m_device.data()))
            local->disconnectFromServer();
        else if (m_device)
            m_device->close();
    });
}

void JsonRpcSocket::dropConnection(const QString& reason)
{
    if (!m_device || !m_device->isOpen())
        return;
    m_failed = true;
    m_incoming.clear();
    LOG_WARN("Dropping JSON RPC connection: %1", reason);
    // Without a word and at once: the peer would not read one, and what is queued for it goes as well.
    if (auto* local = qobject_cast<QLocalSocket*>(m_device.data()))
        local->abort();
    else if (m_device)
        m_device->close();
}

bool JsonRpcSocket::waitForIncoming(int milliseconds)
{
    if (!m_device)
        return false;
    if (auto* local = qobject_cast<QLocalSocket*>(m_device.data())) {
        if (local->state() != QLocalSocket::ConnectedState)
            return false;
        return local->waitForReadyRead(milliseconds);
    }
    return m_device->waitForReadyRead(milliseconds);
}

JsonRpcMessage JsonRpcSocket::invokeRemoteMethodBlocking(
    const QString& method, const QJsonValue& params, int milliseconds)
{
    return sendMessageBlocking(JsonRpcMessage::createRequest(method, params), milliseconds);
}

JsonRpcMessage JsonRpcSocket::sendMessageBlocking(const JsonRpcMessage& request, int milliseconds)
{
    const auto failure = [&request](int code) {
        return request.createErrorResponse(code, JsonRpcMessage::standardErrorMessage(code));
    };
    if (request.type() != JsonRpcMessage::Request)
        return failure(JsonRpcMessage::InvalidRequest);
    const QString key = request.idKey();
    m_awaited.append(key);
    const auto finish = [this, &key](const JsonRpcMessage& result) {
        m_awaited.removeOne(key);
        m_replies.remove(key);
        return result;
    };
    if (!sendMessage(request))
        return finish(failure(JsonRpcMessage::ConnectionError));

    QDeadlineTimer deadline(milliseconds < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(milliseconds));
    QPointer<JsonRpcSocket> self(this);
    while (true) {
        if (m_device && m_device->bytesAvailable() > 0)
            readPiece(-1);
        if (!self)
            return failure(JsonRpcMessage::ConnectionError);
        if (m_replies.contains(key))
            return finish(m_replies.value(key));
        if (!isConnected() || m_failed)
            return finish(failure(JsonRpcMessage::ConnectionError));
        if (deadline.hasExpired())
            return finish(failure(JsonRpcMessage::TimeoutError));
        const qint64 left = deadline.remainingTime();
        if (!waitForIncoming(left < 0 ? -1 : int(qMin<qint64>(left, std::numeric_limits<int>::max())))) {
            if (!self)
                return failure(JsonRpcMessage::ConnectionError);
            if (m_device && m_device->bytesAvailable() > 0)
                continue;
            if (!isConnected())
                return finish(failure(JsonRpcMessage::ConnectionError));
        }
    }
}

#include "moc_JsonRpcSocket.cpp"
