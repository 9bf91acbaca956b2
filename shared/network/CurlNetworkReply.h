#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include <functional>

class CurlMultiDriver;

// A plain-http GET carried by libcurl instead of Qt's stack, for callers that fetch many small files: Qt's stack
// costs far more processor time per request. To its owner it is a QNetworkReply like Qt's own: the same signals in
// the same order (metaDataChanged once the head is in, readyRead and downloadProgress as the body comes, on the end
// errorOccurred if it failed, a last downloadProgress, readChannelFinished and finished), the same status, reason,
// headers and redirection target, the same error codes in the same situations, the body decoded as Qt decodes it.
// The request goes out as Qt's stack sends it, with the manager's cookies, and its Set-Cookie headers go back into
// the manager's jar.
//
// The read buffer size is a real bound: once the reply holds that much, curl stops reading the connection until the
// owner reads, so that the sender is held back. Redirections are never followed, and curl keeps no time-out of its
// own: the request's transfer time-out (the manager's when it has none) ends a transfer that receives nothing for
// that long, as an abort.
//
// An answer that curl refuses where Qt's stack takes it (a header line longer than curl holds) is fetched again
// through Qt's stack, whose reply this one then relays; the owner sees one reply either way.
//
// It runs on the thread of the manager that made it, through that manager's CurlMultiDriver.
class CurlNetworkReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Makes the request's reply on Qt's stack.
    using QtReplyFactory = std::function<QNetworkReply*()>;

    CurlNetworkReply(QNetworkAccessManager* manager,
        CurlMultiDriver* driver,
        const QNetworkRequest& request,
        QtReplyFactory qtReply);
    ~CurlNetworkReply() override;

    void abort() override;
    void close() override;
    void setReadBufferSize(qint64 size) override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override;

    // Called by the driver, outside curl's runs: tells the owner what came since the last time.
    void deliver();
    // Called by the driver once curl ended the transfer with that result.
    void complete(CURLcode result);
    // The driver is going away with the transfer: the reply ends as aborted.
    void detach();

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    struct Failure
    {
        NetworkError code;
        QString message;
    };

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    void start();
    void configure();
    curl_slist* requestHeaders() const;
    void takeHeaderLine(const QByteArray& line);
    void announceHead();
    // Asks the manager's owner for credentials; true when a second attempt carries them.
    bool askForCredentials();
    Failure failureOf(CURLcode result) const;
    Failure failureOfStatus() const;
    void finish(NetworkError code, const QString& message);
    void stopTransfer();
    // Sends the request again if the connection closed before the head was whole and it was not sent as often as
    // Qt's stack would; false when it was.
    bool askAgain(bool partOfAnAnswerCame);
    void handOverToQt();
    void takeFromQt();
    void relayQtHead();
    void resume();
    void noteActivity();
    void onStalled();
    qint64 total() const;

    QPointer<CurlMultiDriver> m_driver;
    QtReplyFactory m_qtReply;
    // Qt's reply that carries the request instead, once curl refused the answer.
    QPointer<QNetworkReply> m_relayed;
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    bool m_running = false;
    QByteArray m_url;
    char m_curlError[CURL_ERROR_SIZE] = {};

    // The head as it comes in; an interim answer's is replaced by the next one.
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_headComplete = false;
    // curl decodes what the answer encodes, having asked for it; the answer did encode its body.
    bool m_decodes = false;
    bool m_decoding = false;
    bool m_headAnnounced = false;
    // A first answer of 401 whose body is dropped: the request goes again with the credentials given.
    bool m_retryWithCredentials = false;
    bool m_credentialsTried = false;
    // How often the request went out again after its connection closed before the head was whole.
    int m_askedAgain = 0;
    QByteArray m_user;
    QByteArray m_password;
    unsigned long m_authMethod = CURLAUTH_BASIC;

    // The body received and not yet read, in the pieces curl handed over; the first one is read from m_offset.
    QList<QByteArray> m_pieces;
    qint64 m_offset = 0;
    qint64 m_buffered = 0;
    qint64 m_received = 0;
    qint64 m_announced = 0;
    bool m_arrivalNoted = false;
    bool m_paused = false;
    bool m_resumeScheduled = false;

    int m_timeoutMs = 0;
    QTimer m_stallTimer;
    QElapsedTimer m_sinceActivity;
    QElapsedTimer m_sinceProgress;
};
