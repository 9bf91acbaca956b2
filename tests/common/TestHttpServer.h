#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QThread;

namespace TestHttp {
class Connection;
class Worker;
}

// An HTTP/1.1 server on a free loopback port, plain or over TLS, for tests that need a real peer for their
// requests. Each path is scripted: a fixed answer, answers given in turn, or a handler that builds the answer
// from the request. An answer can serve ranges like a file server or ignore them, leave out Content-Length,
// send part of its body and then hang or close, go in chunks, trickle at a set rate, or never come. Every request
// is recorded.
//
// The server runs on a thread of its own, so it keeps answering while the test waits in any way, and it may
// serve other processes. Its methods may be called from any thread; handlers run on the server's thread. A path
// without a script is answered with 404.
class TestHttpServer
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        // As on the request line: path and query.
        QByteArray target;
        Headers headers;
        QByteArray body;
        bool secure = false;
        // The client's certificate, when it showed one over TLS.
        QSslCertificate peerCertificate;
        // Counts the connections from 1, so that requests on one connection can be told apart.
        int connection = 0;

        QByteArray path() const;
        // The first header of that name (any letter case), or a null array.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    enum class Stop {
        // Keep the connection open without sending more.
        Hang,
        // Close the connection once what was sent has left.
        Close,
        // Close it the same way, but without the last chunk of an answer in chunks.
        Abort,
    };

    struct Response
    {
        int status = 200;
        // Sent after the server's own (Content-Length, Accept-Ranges, Content-Range, Connection).
        Headers headers;
        QByteArray body;
        // The body comes from this file instead (for bodies too large to keep in memory).
        QString bodyFile;
        // Answer "Range: bytes=first-[last]" and "bytes=-suffix" as a file server does: 206 with that part, or 416
        // with "Content-Range: bytes */size" when the range starts at or after the end. Otherwise ranges are
        // ignored and the whole body goes out with the status.
        bool servesRanges = false;
        // Without it the body ends with the connection.
        bool contentLength = true;
        // Bytes of the body that go out before the server stops as said (-1: the whole body).
        qint64 stopAfter = -1;
        Stop stop = Stop::Hang;
        // The rate at which the body goes out; 0: as fast as the connection takes it.
        qint64 bytesPerSecond = 0;
        // The body goes out in chunks (Transfer-Encoding: chunked, without Content-Length). One that stops with
        // Stop::Close sends its last chunk there and keeps the connection, ending the body early but cleanly.
        bool chunked = false;
        // In chunks: the chunk that begins at this byte of the content (-1: none) announces this many bytes more than
        // it carries.
        qint64 chunkLieAt = -1;
        qint64 chunkLieBy = 0;
        // The server reads the request and then sends nothing at all, keeping the connection open.
        bool silent = false;

        // A file server's answer with the content.
        static Response file(const QByteArray& content);
        static Response withStatus(int status, const QByteArray& body = QByteArray());
        static Response redirect(int status, const QByteArray& location);
    };

    using Handler = std::function<Response(const Request&)>;

    enum class ClientCertificate {
        NotAsked,
        // Asked for; the handshake also succeeds without one.
        Requested,
        // The handshake fails without a certificate that one of the client authorities issued.
        Required,
    };

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Listens for plain HTTP on the loopback port, a free one when it is 0; false when the port could not be had.
    bool listen(quint16 port = 0);
    // A loopback port on which nothing listens at the moment, so that connections to it are refused until a server
    // takes it (listen(port)); 0 when none could be had.
    static quint16 unusedPort();
    // Listens for HTTPS with the certificate and key; the client authorities decide which client certificates
    // are accepted.
    bool listenTls(const QSslCertificate& certificate,
        const QSslKey& key,
        ClientCertificate clientCertificate = ClientCertificate::NotAsked,
        const QList<QSslCertificate>& clientAuthorities = {},
        quint16 port = 0);

    quint16 port() const;
    // "http(s)://127.0.0.1:<port>" followed by the path (and query).
    QUrl url(const QString& pathAndQuery) const;

    void setResponse(const QByteArray& path, const Response& response);
    // One answer per request, in order; the last one stays.
    void setResponses(const QByteArray& path, const QList<Response>& responses);
    void setHandler(const QByteArray& path, Handler handler);

    QList<Request> requests() const;
    QList<Request> requests(const QByteArray& path) const;
    int requestCount(const QByteArray& path) const;
    // TLS handshakes that did not complete.
    int failedHandshakes() const;
    void clearRequests();
    // Closes every open connection, hung ones included.
    void closeConnections();

private:
    friend class TestHttp::Connection;
    friend class TestHttp::Worker;

    struct Route
    {
        QList<Response> responses;
        Handler handler;
        int served = 0;
    };

    // Called on the server's thread.
    Response answer(const Request& request);
    void record(const Request& request);
    void countFailedHandshake();

    mutable QMutex m_mutex;
    QMap<QByteArray, Route> m_routes;
    QList<Request> m_requests;
    int m_failedHandshakes = 0;
    bool m_secure = false;
    quint16 m_port = 0;

    std::unique_ptr<QThread> m_thread;
    TestHttp::Worker* m_worker = nullptr;
};
