/*
 * Runs a small HTTP/1.1 server on a thread of its own and gives the answers a test has set, also
 * slow, cut off or wrongly chunked ones. Worker accepts the sockets and makes a Connection for
 * each, which parses a request, has it recorded, gets a response from answer() and sends it piece
 * by piece. Routes, recorded requests and counts are shared with the test's thread under m_mutex.
 * Starting, closing connections and destruction run on the server's thread by blocking calls, so a
 * handler, which runs there already, must not ask for them: it would wait for itself.
 */
#include "tests/common/TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace TestHttp {

namespace {

// How much the server keeps queued in a socket before it waits for the peer to take it.
constexpr qint64 queuedLimit = 256 * 1024;
// The most that one step of pump() sends, and so also the largest chunk of a chunked answer.
constexpr qint64 pieceSize = 64 * 1024;
// A request head larger than this ends the connection.
constexpr int headLimit = 64 * 1024;
// How often a paced answer is topped up: at 100000 bytes per second about 2000 bytes each time.
constexpr int pacingIntervalMs = 20;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The first and last byte a "Range" header asks for, of a body of that size; nothing when the header is not
// one range of bytes. first may lie at or after the end.
std::optional<QPair<qint64, qint64>> parseRange(const QByteArray& header, qint64 size)
{
    const QByteArray value = header.trimmed();
    // Several ranges in one header are not served as such: respond() then sends the whole body.
    if (!value.startsWith("bytes=") || value.contains(','))
        return std::nullopt;
    const QByteArray byteRange = value.mid(6).trimmed();
    const int dash = byteRange.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    bool ok = true;
    // A suffix counts from the end: "bytes=-100" of 1000 bytes gives 900 to 999, and "bytes=-2000"
    // starts at 0.
    if (dash == 0) {
        const qint64 suffix = byteRange.mid(1).toLongLong(&ok);
        if (!ok || suffix <= 0)
            return std::nullopt;
        return qMakePair(std::max<qint64>(0, size - suffix), size - 1);
    }
    const qint64 first = byteRange.left(dash).toLongLong(&ok);
    if (!ok || first < 0)
        return std::nullopt;
    // Stays so for an open end: "bytes=500-" of 1000 bytes gives 500 to 999.
    qint64 last = size - 1;
    if (dash + 1 < byteRange.size()) {
        last = byteRange.mid(dash + 1).toLongLong(&ok);
        if (!ok || last < first)
            return std::nullopt;
        // "bytes=900-5000" of 1000 bytes gives 900 to 999. When first lies past the end, last ends
        // up below it; respond() looks at first before it uses last.
        last = std::min(last, size - 1);
    }
    return qMakePair(first, last);
}

}

// One connection on the server's thread: reads requests one after the other and sends each answer before it
// reads the next.
class Connection : public QObject
{
public:
    Connection(TestHttpServer& server, QTcpSocket* socket, int number)
        : m_server(server)
        , m_socket(socket)
        , m_number(number)
    {
        // The socket goes with this object, which deletes itself once the peer or the server has
        // disconnected.
        socket->setParent(this);
        m_secure = qobject_cast<QSslSocket*>(socket) != nullptr;
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readInput);
        // Goes on with an answer that pump() broke off because the socket's queue was full.
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        m_pacing.setInterval(pacingIntervalMs);
        connect(&m_pacing, &QTimer::timeout, this, &Connection::pump);
    }

    // Drops what is still queued. The object itself goes later, through deleteLater(), so
    // closeConnections() can walk the list of children meanwhile.
    void close() { m_socket->abort(); }

private:
    // Hung is final: input is still collected, but nothing is answered until the connection
    // closes.
    enum class State { Reading, Sending, Hung };

    void readInput()
    {
        m_input += m_socket->readAll();
        // Input that comes during an answer only collects in m_input; pump() turns to it when the
        // answer is out, so the answers keep the order of the requests.
        if (m_state == State::Reading)
            handleNext();
    }

    void handleNext()
    {
        // Until head and body have both arrived, m_input stays as it is and the next arrival
        // parses it again from the start.
        const int headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // Checked only while the end of the head is missing, so a body may be larger than the
            // limit.
            if (m_input.size() > headLimit)
                m_socket->abort();
            return;
        }
        TestHttpServer::Request request;
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        // value() gives an empty array for a missing part, so a malformed line leads to an empty
        // method or target rather than an index out of range.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (int index = 1; index < lines.size(); ++index) {
            const QByteArray line = lines.at(index).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        // The body is measured by this header alone; without it the size is 0 and the request ends
        // with its head.
        const qint64 bodySize = request.header("Content-Length").toLongLong();
        if (m_input.size() < headEnd + 4 + bodySize)
            return;
        request.body = m_input.mid(headEnd + 4, int(bodySize));
        // Takes out just this request (the 4 is the blank line after the head). What follows
        // belongs to the next one and stays.
        m_input.remove(0, int(headEnd + 4 + bodySize));
        request.secure = m_secure;
        if (m_secure)
            request.peerCertificate = static_cast<QSslSocket*>(m_socket)->peerCertificate();
        request.connection = m_number;
        // Recorded before it is answered: a handler already finds its own request in requests(),
        // and one left without an answer is listed too.
        m_server.record(request);
        respond(request, m_server.answer(request));
    }

    void respond(const TestHttpServer::Request& request, const TestHttpServer::Response& response)
    {
        // Not even a head is sent, and the connection takes no further request.
        if (response.silent) {
            m_state = State::Hung;
            return;
        }
        // The connection may have sent another answer before, whose body must not be taken for
        // this one's.
        m_body.reset();
        m_bodyData.clear();
        qint64 size = response.body.size();
        if (!response.bodyFile.isEmpty()) {
            m_body = std::make_unique<QFile>(response.bodyFile);
            if (!m_body->open(QIODevice::ReadOnly))
                qWarning("TestHttpServer cannot read %s", qPrintable(response.bodyFile));
            size = m_body->size();
        } else {
            m_bodyData = response.body;
        }

        int status = response.status;
        QByteArray head;
        m_offset = 0;
        // The bytes from m_offset up to but not including m_end are sent; a range narrows them.
        m_end = size;
        if (response.servesRanges) {
            head += "Accept-Ranges: bytes\r\n";
            const QByteArray rangeHeader = request.header("Range");
            // Without a header, or with one that parseRange() does not take, the whole body goes
            // out under the response's own status.
            const auto range = rangeHeader.isNull() ? std::nullopt : parseRange(rangeHeader, size);
            // A start at or past the end, such as "bytes=1000-" of 1000 bytes, gets 416 with the
            // size and no body.
            if (range && range->first >= size) {
                status = 416;
                head += "Content-Range: bytes */" + QByteArray::number(size) + "\r\n";
                m_end = 0;
            } else if (range) {
                status = 206;
                head += "Content-Range: bytes " + QByteArray::number(range->first) + '-'
                    + QByteArray::number(range->second) + '/' + QByteArray::number(size) + "\r\n";
                m_offset = range->first;
                // The header's last byte is included, m_end is not: "bytes=0-99" gives m_end 100
                // and a Content-Length of 100.
                m_end = range->second + 1;
            }
        }
        m_chunked = response.chunked;
        m_chunkLieAt = response.chunkLieAt;
        m_chunkLieBy = response.chunkLieBy;
        if (m_chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (response.contentLength)
            head += "Content-Length: " + QByteArray::number(m_end - m_offset) + "\r\n";
        // With neither a length nor chunks, the client knows the end of the body only by the end
        // of the connection.
        m_closeAtEnd = (!response.contentLength && !m_chunked) || request.header("Connection").toLower() == "close";
        if (m_closeAtEnd)
            head += "Connection: close\r\n";
        for (const auto& header : response.headers)
            head += header.first + ": " + header.second + "\r\n";
        head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n" + head + "\r\n";
        // Must follow the Content-Length above, which is worked out from m_end: a HEAD request
        // gets the length but no body.
        if (request.method == "HEAD")
            m_end = m_offset;

        // stopAfter counts from the first byte sent, not from the start of the body: a range from
        // 500 with stopAfter 100 stops at 600. A negative value means no early stop.
        m_stopAt = response.stopAfter < 0 ? m_end : std::min(m_end, m_offset + response.stopAfter);
        m_stop = response.stop;
        m_bytesPerSecond = response.bytesPerSecond;
        m_sent = 0;
        m_state = State::Sending;
        m_socket->write(head);
        // A rate of 0 leaves the timer off, and the body goes as fast as the socket takes it.
        if (m_bytesPerSecond > 0) {
            m_clock.start();
            m_pacing.start();
        }
        pump();
    }

    // Sends what the queue and the pace allow, then returns and keeps its place in m_offset. It is
    // called by respond(), by bytesWritten and by the pacing timer, in any order.
    void pump()
    {
        // bytesWritten still comes for the last bytes of an answer that is already over.
        if (m_state != State::Sending)
            return;
        while (m_offset < m_stopAt && m_socket->bytesToWrite() < queuedLimit) {
            qint64 count = std::min(pieceSize, m_stopAt - m_offset);
            // A chunk begins where the lie is to be told.
            if (m_chunked && m_chunkLieAt > m_offset)
                count = std::min(count, m_chunkLieAt - m_offset);
            if (m_bytesPerSecond > 0) {
                // What the rate allows by now less what has gone: at 1000 bytes per second, after
                // 500 ms with 300 bytes sent, 200 more may go.
                const qint64 allowed = m_bytesPerSecond * m_clock.elapsed() / 1000 - m_sent;
                count = std::min(count, allowed);
                // Nothing is due yet; the timer calls again.
                if (count <= 0)
                    return;
            }
            QByteArray piece;
            if (m_body) {
                m_body->seek(m_offset);
                piece = m_body->read(count);
                // The file gave less than the size the head was made from, so the answer cannot be
                // completed.
                if (piece.isEmpty()) {
                    m_socket->abort();
                    return;
                }
            } else {
                piece = m_bodyData.mid(int(m_offset), int(count));
            }
            // The announced size alone is false: 100 bytes with a lie of 10 go out as "6e" (110).
            // The default of -1 matches no offset, and an answer without chunks ignores the value.
            const qint64 announced = piece.size() + (m_offset == m_chunkLieAt ? m_chunkLieBy : 0);
            m_socket->write(m_chunked ? QByteArray::number(announced, 16) + "\r\n" + piece + "\r\n" : piece);
            m_offset += piece.size();
            m_sent += piece.size();
        }
        // The queue is full: bytesWritten calls again once the peer has taken some.
        if (m_offset < m_stopAt)
            return;
        m_pacing.stop();
        // With Stop::Close a chunked body cut short still gets its closing chunk, so it looks
        // complete to the client.
        const bool lastChunk = m_chunked && (m_offset == m_end || m_stop == TestHttpServer::Stop::Close);
        if (lastChunk)
            m_socket->write("0\r\n\r\n");
        if (m_offset < m_end && !lastChunk) {
            // A hung answer sends nothing more and reads no further requests.
            m_state = State::Hung;
            if (m_stop == TestHttpServer::Stop::Close || m_stop == TestHttpServer::Stop::Abort)
                m_socket->disconnectFromHost();
            return;
        }
        // Must come before handleNext(), which may start the next answer at once.
        m_state = State::Reading;
        if (m_closeAtEnd) {
            m_socket->disconnectFromHost();
            return;
        }
        // A request that is already in m_input brings no further readyRead, so it is looked for
        // here. This stays the last step, because it may go through respond() and replace all the
        // fields of the answer.
        handleNext();
    }

    TestHttpServer& m_server;
    QTcpSocket* m_socket;
    int m_number;
    bool m_secure = false;
    QByteArray m_input;

    State m_state = State::Reading;
    // The answer being sent.
    std::unique_ptr<QFile> m_body;
    // The body when m_body is null.
    QByteArray m_bodyData;
    qint64 m_offset = 0;
    qint64 m_end = 0;
    // While sending, m_offset <= m_stopAt <= m_end holds.
    qint64 m_stopAt = 0;
    TestHttpServer::Stop m_stop = TestHttpServer::Stop::Hang;
    bool m_closeAtEnd = false;
    bool m_chunked = false;
    qint64 m_chunkLieAt = -1;
    qint64 m_chunkLieBy = 0;
    qint64 m_bytesPerSecond = 0;
    // Body bytes only, without head and chunk sizes; measured against m_clock for the pace.
    qint64 m_sent = 0;
    QElapsedTimer m_clock;
    QTimer m_pacing;
};

// The listening socket on the server's thread.
class Worker : public QTcpServer
{
public:
    explicit Worker(TestHttpServer& server)
        : m_server(server)
    {
    }

    // Runs on the server's thread. The certificate arguments count only when secure is set.
    bool start(bool secure,
        const QSslCertificate& certificate,
        const QSslKey& key,
        TestHttpServer::ClientCertificate clientCertificate,
        const QList<QSslCertificate>& clientAuthorities,
        quint16 port)
    {
        m_secure = secure;
        if (secure) {
            m_tls = QSslConfiguration::defaultConfiguration();
            m_tls.setLocalCertificate(certificate);
            m_tls.setPrivateKey(key);
            // Client certificates are checked against these alone, in place of the default
            // authorities.
            m_tls.setCaCertificates(clientAuthorities);
            switch (clientCertificate) {
            case TestHttpServer::ClientCertificate::NotAsked:
                m_tls.setPeerVerifyMode(QSslSocket::VerifyNone);
                break;
            case TestHttpServer::ClientCertificate::Requested:
                // The handshake goes on without a valid certificate as well, so a test can see in
                // peerCertificate what the client sent.
                m_tls.setPeerVerifyMode(QSslSocket::QueryPeer);
                break;
            case TestHttpServer::ClientCertificate::Required:
                m_tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
                break;
            }
        }
        // Only this machine can connect. Port 0 lets the system choose a free one.
        return QTcpServer::listen(QHostAddress::LocalHost, port);
    }

    void closeConnections()
    {
        // Connection has no meta object of its own, so findChildren would take the server's other children
        // (its socket engine) for connections too.
        for (QObject* child : children()) {
            if (auto* connection = dynamic_cast<Connection*>(child))
                connection->close();
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Numbers the connections from 1 in the order they came, so that a test can tell from
        // Request::connection whether two requests shared one.
        ++m_connections;
        if (!m_secure) {
            auto* socket = new QTcpSocket;
            socket->setSocketDescriptor(descriptor);
            (new Connection(m_server, socket, m_connections))->setParent(this);
            return;
        }
        auto* socket = new QSslSocket;
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(m_tls);
        auto* connection = new Connection(m_server, socket, m_connections);
        // Deleting the worker thereby also deletes the connections still open.
        connection->setParent(this);
        // Shared by the two lambdas below, which outlive this call.
        auto handshakeDone = std::make_shared<bool>(false);
        connect(socket, &QSslSocket::encrypted, connection, [handshakeDone] { *handshakeDone = true; });
        // A connection that ends before its encryption stands counts as a failed handshake, also
        // when the client left without beginning one.
        connect(socket, &QAbstractSocket::disconnected, this, [this, handshakeDone] {
            if (!*handshakeDone)
                m_server.countFailedHandshake();
        });
        // Comes last, when the slots for its outcome are connected.
        socket->startServerEncryption();
    }

private:
    TestHttpServer& m_server;
    bool m_secure = false;
    QSslConfiguration m_tls;
    int m_connections = 0;
};

}

QByteArray TestHttpServer::Request::path() const
{
    // "/a?b=1" gives "/a": routes and counts go by the path without the query.
    const int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QByteArray TestHttpServer::Request::header(const QByteArray& name) const
{
    // The first header of that name counts. An absent one gives a null array, which hasHeader()
    // and respond() test for.
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

bool TestHttpServer::Request::hasHeader(const QByteArray& name) const
{
    return !header(name).isNull();
}

TestHttpServer::Response TestHttpServer::Response::file(const QByteArray& content)
{
    Response response;
    response.body = content;
    // Lets respond() answer a Range header with 206 or 416.
    response.servesRanges = true;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::withStatus(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::redirect(int status, const QByteArray& location)
{
    Response response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Location"), location));
    return response;
}

TestHttpServer::TestHttpServer()
    : m_thread(new QThread)
    , m_worker(new TestHttp::Worker(*this))
{
    m_thread->setObjectName(QStringLiteral("TestHttpServer"));
    // Done before it listens, so that the sockets and timers made for connections belong to the
    // server's thread.
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

TestHttpServer::~TestHttpServer()
{
    TestHttp::Worker* worker = m_worker;
    // The worker's sockets and timers must be deleted on their own thread, which needs its event
    // loop for this; so the thread is told to quit only afterwards.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

quint16 TestHttpServer::unusedPort()
{
    QTcpServer probe;
    // The probe lets go of the port on return, so another process may take it before the test
    // does. 0 means none was found.
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

bool TestHttpServer::listen(quint16 port)
{
    return listenTls(QSslCertificate(), QSslKey(), ClientCertificate::NotAsked, {}, port);
}

bool TestHttpServer::listenTls(const QSslCertificate& certificate,
    const QSslKey& key,
    ClientCertificate clientCertificate,
    const QList<QSslCertificate>& clientAuthorities,
    quint16 port)
{
    // A null certificate, as listen() passes it, means plain HTTP.
    const bool secure = !certificate.isNull();
    bool listening = false;
    TestHttp::Worker* worker = m_worker;
    // The call blocks until the lambda is done, so it may hold references to the locals and
    // parameters.
    QMetaObject::invokeMethod(
        worker,
        [&] {
            // A server that already listens is not started again; the call returns false.
            listening = !worker->isListening()
                && worker->start(secure, certificate, key, clientCertificate, clientAuthorities, port);
        },
        Qt::BlockingQueuedConnection);
    QMutexLocker lock(&m_mutex);
    m_secure = secure;
    m_port = listening ? m_worker->serverPort() : 0;
    return listening;
}

quint16 TestHttpServer::port() const
{
    QMutexLocker lock(&m_mutex);
    return m_port;
}

QUrl TestHttpServer::url(const QString& pathAndQuery) const
{
    QMutexLocker lock(&m_mutex);
    // The path follows the port directly, so it must begin with a slash. It is filled in last, so
    // a "%20" in it is not taken for a place to fill.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_secure ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_port)
                    .arg(pathAndQuery));
}

void TestHttpServer::setResponse(const QByteArray& path, const Response& response)
{
    setResponses(path, { response });
}

void TestHttpServer::setResponses(const QByteArray& path, const QList<Response>& responses)
{
    QMutexLocker lock(&m_mutex);
    // Replaces whatever the path had, and the list is served from its beginning again.
    m_routes.insert(path, Route { responses, Handler(), 0 });
}

void TestHttpServer::setHandler(const QByteArray& path, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, Route { {}, std::move(handler), 0 });
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    // A copy, so the test can go through it while the server records more.
    return m_requests;
}

QList<TestHttpServer::Request> TestHttpServer::requests(const QByteArray& path) const
{
    QList<Request> found;
    // Works on the copy, so the lock is not held during the search.
    for (const Request& request : requests()) {
        if (request.path() == path)
            found.append(request);
    }
    return found;
}

int TestHttpServer::requestCount(const QByteArray& path) const
{
    return requests(path).size();
}

int TestHttpServer::failedHandshakes() const
{
    QMutexLocker lock(&m_mutex);
    return m_failedHandshakes;
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

void TestHttpServer::closeConnections()
{
    // Also ends connections with a hanging answer. All are aborted when the call returns.
    TestHttp::Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->closeConnections(); }, Qt::BlockingQueuedConnection);
}

TestHttpServer::Response TestHttpServer::answer(const Request& request)
{
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        auto route = m_routes.find(request.path());
        if (route == m_routes.end())
            return Response::withStatus(404, "no such path");
        if (!route->handler) {
            // Served in order, and the last one repeats: two responses give the indexes 0, 1, 1,
            // 1. An empty list gives -1 and so a 404.
            const int index = std::min(route->served++, int(route->responses.size()) - 1);
            return index < 0 ? Response::withStatus(404, "no answer") : route->responses.at(index);
        }
        // Copied, so that it can still be called when the test replaces the route meanwhile.
        handler = route->handler;
    }
    // Outside the lock, so that a handler may ask the server about earlier requests.
    return handler(request);
}

void TestHttpServer::record(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

void TestHttpServer::countFailedHandshake()
{
    QMutexLocker lock(&m_mutex);
    ++m_failedHandshakes;
}
