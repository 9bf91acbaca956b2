#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

class CurlHttpSession;

// A GET over plain HTTP done by libcurl instead of Qt's own HTTP stack, for a manager that would send it the same
// way: no proxy, no cache, no cookies to send, no redirection followed. Qt reads the head of an answer on a plain
// connection one byte per system call, which costs more than the whole transfer for a small file; libcurl reads
// in large blocks. The reply behaves as the manager's own: the same attributes (status, reason, redirection
// target resolved against the request's URL), raw headers (repeated ones joined as Qt joins them), errors by
// the HTTP status as Qt maps them, signals in the same order (metaDataChanged once the head is in, readyRead and
// downloadProgress as the body arrives, errorOccurred and then finished), a read buffer that holds the sender back
// when full, the transfer time-out, and cookies the answer sets stored in the manager's jar. A server that asks
// for credentials gets none: the manager's authenticationRequired is signalled, and the reply ends with
// AuthenticationRequiredError as one nobody answered.
class CurlHttpReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Set on a request to the number of bytes the answer is expected to bring, when the sender knows it. libcurl
    // runs on the manager's thread: for a large body its reading there costs that thread more than the one-byte
    // reads of a head cost Qt's network thread, so such a request stays with Qt's stack.
    static constexpr QNetworkRequest::Attribute expectedBytesAttribute
        = QNetworkRequest::Attribute(QNetworkRequest::User + 71);
    // The expected body above which a request stays with Qt's stack, unless its answer is bounded as below.
    static constexpr qint64 largestTakenBody = 256 * 1024;
    // Set on a request to the most, in bytes, that the answer may have waiting unread below its owner: in the
    // system's receive buffer, in libcurl's and in the reply's. For a transfer held to a speed limit, which takes
    // off the network only what it reads: such a request goes this way whatever its size, as Qt's stack can bound
    // only its own buffer, and on a connection of its own, as the bound stays with the connection.
    static constexpr QNetworkRequest::Attribute receiveBufferAttribute
        = QNetworkRequest::Attribute(QNetworkRequest::User + 72);

    // Whether the request can go this way with the result the manager's own stack would give, and gains by it.
    static bool takes(QNetworkAccessManager::Operation operation,
        const QNetworkRequest& request,
        const QNetworkAccessManager& manager);

    CurlHttpReply(const QNetworkRequest& request, CurlHttpSession* session, QNetworkAccessManager* manager);
    ~CurlHttpReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    friend class CurlHttpSession;

    static size_t receiveHeader(char* data, size_t size, size_t count, void* reply);
    static size_t receiveBody(char* data, size_t size, size_t count, void* reply);
    static int configureSocket(void* reply, curl_socket_t socket, curlsocktype purpose);

    CURL* handle() const { return m_handle; }
    // Called by the session outside of libcurl's calls: tells the owner what arrived since the last time.
    void deliver();
    // The transfer ended with that code (CURLE_OK: the whole answer is in).
    void transferEnded(CURLcode code);
    void headLine(const QByteArray& line);
    void headEnded();
    void finishWith(NetworkError error, const QString& text);
    void stopTransfer();
    bool bufferFull() const;
    // A bounded answer's owner now reads up to size bytes, or without a bound when it is 0.
    void widenReceiveBuffer(qint64 size);
    void onTransferTimeout();

    QPointer<CurlHttpSession> m_session;
    QPointer<QNetworkAccessManager> m_manager;
    CURL* m_handle = nullptr;
    curl_slist* m_headers = nullptr;
    // What arrived and has not been read: whole blocks as libcurl gave them, the first one read from m_readOffset.
    QList<QByteArray> m_blocks;
    qint64 m_readOffset = 0;
    qint64 m_buffered = 0;
    qint64 m_received = 0;
    qint64 m_deliveredUpTo = 0;
    qint64 m_readBufferSize = 0;
    // What the system may buffer for the answer while its owner reads under a bound; 0: no bound.
    int m_receiveBuffer = 0;
    bool m_paused = false;
    // The head of the answer being read: its status line and headers.
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_head;
    bool m_headDone = false;
    bool m_headDelivered = false;
    bool m_ended = false;
    CURLcode m_endCode = CURLE_OK;
    bool m_endDelivered = false;
    QTimer m_transferTimeout;
};
