/*
 * Holds CurlHttpReply to the behaviour of Qt's own network stack. fetch sends a request through a
 * NetworkManager with the transport chosen by an environment variable and gathers everything the
 * reply's owner can observe into an Outcome; most comparisons then set the text form of the two
 * outcomes side by side. TestHttpServer gives the regular answers and RawServer the malformed or
 * unusual ones. The remaining tests cover a slow reader, abort, and which requests
 * CurlHttpReply::takes leaves to Qt, including those for which the manager has a cookie to send.
 */
#include "shared/network/CurlHttpReply.h"
#include "shared/network/NetworkManager.h"

#include "tests/common/TestHttpServer.h"

#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>

// Lets a Response be stored in a QVariant, which the test data columns need.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// Answers every connection with the same bytes once it has read a request's head, then closes it (or keeps it
// open and silent). For answers a well-behaved server never gives.
class RawServer : public QObject
{
public:
    // The server gets its own thread, and m_server moves along as a child of this object. The
    // thread must be running before the blocking call, which would otherwise wait forever; once it
    // returns, m_listening is settled and can be read from the test thread.
    RawServer()
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this, [this] { m_listening = m_server.listen(QHostAddress::LocalHost); }, Qt::BlockingQueuedConnection);
        connect(&m_server, &QTcpServer::newConnection, this, &RawServer::accept);
    }

    // Sockets have to be closed and deleted in the thread they live in, while its event loop still
    // runs. Only after that is the thread ended and waited for, so that no handler can run while
    // the members are destroyed.
    ~RawServer() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_server.close();
                qDeleteAll(findChildren<QTcpSocket*>());
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool listening() const { return m_listening; }

    // The assignment happens in the server's thread, where the answers are also sent, so no lock
    // is needed. As the call blocks, the new answer is in force on return.
    void setAnswer(const QByteArray& answer, bool close)
    {
        QMetaObject::invokeMethod(
            this,
            [this, answer, close] {
                m_answer = answer;
                m_close = close;
            },
            Qt::BlockingQueuedConnection);
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    void accept()
    {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // A head can arrive in pieces. They are collected per socket until the blank line
                // that ends it, and nothing is sent before that.
                m_heads[socket] += socket->readAll();
                if (!m_heads[socket].contains("\r\n\r\n"))
                    return;
                m_heads.remove(socket);
                socket->write(m_answer);
                // disconnectFromHost first sends what is still waiting to be written, so the
                // answer goes out whole. With an empty answer the client sees a connection closed
                // without a reply.
                if (m_close)
                    socket->disconnectFromHost();
            });
        }
    }

    QThread m_thread;
    QTcpServer m_server { this };
    bool m_listening = false;
    QByteArray m_answer;
    bool m_close = true;
    QHash<QTcpSocket*, QByteArray> m_heads;
};

// What an owner of a reply sees of it.
struct Outcome
{
    int error = 0;
    QString errorString;
    QVariant status;
    QVariant reason;
    QVariant redirection;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
    // The signals in order, runs of one collapsed.
    QStringList signalsSeen;
    // Qt reports an unknown total as -1, so -2 stays recognisable as no progress signal at all.
    qint64 progress = -2;
    qint64 total = -2;
    // Left out of describe, since the two transports are meant to differ in it.
    bool throughCurl = false;

    // Puts everything comparable into one text, so that a single QCOMPARE covers it and a failure
    // shows both sides. The header order counts as well.
    QString describe() const
    {
        QStringList names;
        for (const auto& [name, value] : headers) {
            // Differ in every answer.
            if (name.compare("Date", Qt::CaseInsensitive) != 0)
                names << QString::fromLatin1(name + ": " + value);
        }
        // Each arg call fills the lowest markers left: the error takes %1, the five strings %2 to
        // %6, the body size %7, the digest and signals %8 and %9, the progress %10 and %11. A new
        // marker therefore has to be matched by an argument at the same position.
        return QStringLiteral("error %1 \"%2\"\nstatus %3 \"%4\" redirection %5\nheaders %6\nbody %7 bytes, sha1 %8\n"
                              "signals %9\nprogress %10 of %11")
            .arg(error)
            .arg(errorString, status.toString(), reason.toString(), redirection.toString(), names.join(" | "))
            .arg(body.size())
            .arg(QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex()),
                signalsSeen.join(' '))
            .arg(progress)
            .arg(total);
    }
};

// Runs one GET to its end and returns what was observed. A readBuffer of 0 means no limit, with
// the body taken as it arrives; a positive one limits the reply's buffer and has a timer empty it
// slowly.
Outcome fetch(NetworkManager& manager, const QNetworkRequest& request, bool curl, qint64 readBuffer = 0)
{
    // The variable is set only around get, so the choice covers this request and does not leak
    // into later ones.
    qputenv("ZK_HTTP_TRANSPORT", curl ? "curl" : "qt");
    QNetworkReply* reply = manager.get(request);
    qunsetenv("ZK_HTTP_TRANSPORT");
    Outcome outcome;
    outcome.throughCurl = qobject_cast<CurlHttpReply*>(reply) != nullptr;
    if (readBuffer > 0)
        reply->setReadBufferSize(readBuffer);
    // How many pieces a body arrives in depends on timing. Collapsing runs turns head, data, data,
    // finished into head, data, finished, which can be compared between transports.
    const auto note = [&outcome](const QString& name) {
        if (outcome.signalsSeen.isEmpty() || outcome.signalsSeen.constLast() != name)
            outcome.signalsSeen << name;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, [note] { note(QStringLiteral("head")); });
    QObject::connect(reply, &QNetworkReply::readyRead, [&outcome, note, reply, readBuffer] {
        note(QStringLiteral("data"));
        // A small buffer is read slowly, so that the sender is held back.
        if (readBuffer == 0)
            outcome.body += reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, [&outcome](qint64 received, qint64 total) {
        outcome.progress = received;
        outcome.total = total;
    });
    QObject::connect(reply, &QNetworkReply::errorOccurred, [note](QNetworkReply::NetworkError error) {
        note(QStringLiteral("error"));
        Q_UNUSED(error)
    });
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, [&finished, note] {
        note(QStringLiteral("finished"));
        finished = true;
    });
    QTimer drain;
    if (readBuffer > 0) {
        QObject::connect(
            &drain, &QTimer::timeout, [&outcome, reply, readBuffer] { outcome.body += reply->read(readBuffer); });
        // At most readBuffer bytes leave the reply every 5 ms, whatever has arrived in the
        // meantime.
        drain.start(5);
    }
    // A reply that never finishes is given up after a minute. The text set here survives the check
    // below, so it is not replaced by the reply's own.
    if (!QTest::qWaitFor([&finished] { return finished; }, 60000))
        outcome.errorString = QStringLiteral("did not finish");
    drain.stop();
    // Collects what was still buffered when the reply finished; with a small read buffer the timer
    // may not have got to it.
    outcome.body += reply->readAll();
    outcome.error = int(reply->error());
    if (outcome.errorString.isEmpty())
        outcome.errorString = reply->errorString();
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    outcome.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    outcome.redirection = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    outcome.headers = reply->rawHeaderPairs();
    // Deleting it directly is possible because the wait has returned and no signal of the reply is
    // being handled. It also ends the connections that refer to local variables.
    delete reply;
    return outcome;
}

// Content that can be reproduced and shows misplaced pieces. The second term breaks the repetition
// every 256 bytes: byte 0 is 0 and byte 256 is (1792 + 1) & 0xff = 1. Pieces of 64 KiB differ too,
// as byte 65536 is 5.
QByteArray patterned(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        data[index] = char((index * 7 + index / 251) & 0xff);
    return data;
}

}

class tst_CurlHttpReply : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersAsQtsOwn_data();
    void answersAsQtsOwn();
    void rawAnswersAsQtsOwn_data();
    void rawAnswersAsQtsOwn();
    void fullBufferHoldsTheSenderBack();
    void abortedReplyEndsOnce();
    void requestsItCannotSendAlikeGoToQt_data();
    void requestsItCannotSendAlikeGoToQt();
    void cookiesAreStoredAndThenSentByQt();

private:
    TestHttpServer m_server;
};

void tst_CurlHttpReply::initTestCase()
{
    QVERIFY(m_server.listen());
}

void tst_CurlHttpReply::answersAsQtsOwn_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QByteArray>("range");

    const QByteArray content = patterned(300000);
    TestHttpServer::Response ranged = TestHttpServer::Response::file(content);
    ranged.servesRanges = true;
    TestHttpServer::Response repeated = TestHttpServer::Response::withStatus(200, "body");
    repeated.headers = { { "X-Thing", "one" },
        { "X-Thing", "two" },
        { "Set-Cookie", "a=1" },
        { "Set-Cookie", "b=2" },
        { "Content-Type", "text/plain" } };
    // With no Content-Length, only the closing of the connection tells the client that the body is
    // complete.
    TestHttpServer::Response withoutLength = TestHttpServer::Response::file(content);
    withoutLength.contentLength = false;
    TestHttpServer::Response cut = TestHttpServer::Response::file(content);
    cut.stopAfter = 100000;
    cut.stop = TestHttpServer::Stop::Close;
    TestHttpServer::Response unauthorized = TestHttpServer::Response::withStatus(401, "who are you");
    unauthorized.headers = { { "WWW-Authenticate", "Basic realm=\"files\"" } };

    QTest::newRow("a file") << TestHttpServer::Response::file(content) << QByteArray();
    QTest::newRow("a range of it") << ranged << QByteArray("bytes=1000-");
    // The last byte of the content is number 299999, so this range starts just past the end.
    QTest::newRow("a range past its end") << ranged << QByteArray("bytes=300000-");
    QTest::newRow("empty") << TestHttpServer::Response::withStatus(200) << QByteArray();
    QTest::newRow("headers given twice") << repeated << QByteArray();
    QTest::newRow("without a length, ended by the close") << withoutLength << QByteArray();
    QTest::newRow("closed after a part") << cut << QByteArray();
    QTest::newRow("not found") << TestHttpServer::Response::withStatus(404, "no such file") << QByteArray();
    QTest::newRow("forbidden") << TestHttpServer::Response::withStatus(403, "no") << QByteArray();
    QTest::newRow("gone") << TestHttpServer::Response::withStatus(410) << QByteArray();
    QTest::newRow("teapot") << TestHttpServer::Response::withStatus(418) << QByteArray();
    QTest::newRow("too many requests") << TestHttpServer::Response::withStatus(429) << QByteArray();
    QTest::newRow("server error") << TestHttpServer::Response::withStatus(500, "oops") << QByteArray();
    QTest::newRow("unavailable") << TestHttpServer::Response::withStatus(503) << QByteArray();
    QTest::newRow("bad gateway") << TestHttpServer::Response::withStatus(502) << QByteArray();
    QTest::newRow("credentials asked for") << unauthorized << QByteArray();
    QTest::newRow("moved, relative") << TestHttpServer::Response::redirect(301, "/elsewhere?x=1") << QByteArray();
    // The redirection is reported and not followed, as the test asks for the manual policy, so
    // nothing has to listen at the target.
    QTest::newRow("found, absolute") << TestHttpServer::Response::redirect(302, "http://127.0.0.1:1/other")
                                     << QByteArray();
    QTest::newRow("see other") << TestHttpServer::Response::redirect(303, "next") << QByteArray();
    QTest::newRow("temporary") << TestHttpServer::Response::redirect(307, "/t") << QByteArray();
    QTest::newRow("permanent") << TestHttpServer::Response::redirect(308, "/p") << QByteArray();
    QTest::newRow("not modified") << TestHttpServer::Response::withStatus(304) << QByteArray();
    QTest::newRow("multiple choices") << TestHttpServer::Response::redirect(300, "/m") << QByteArray();
}

void tst_CurlHttpReply::answersAsQtsOwn()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QByteArray, range);
    // Afterwards the first recorded request is from Qt's stack and the last from libcurl, which
    // the comparisons at the end rely on.
    m_server.clearRequests();
    m_server.setResponse("/file", response);
    QNetworkRequest request(m_server.url("/file"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    // Each transport gets its own manager and thus its own cookie jar. With a shared one, the
    // cookies of the "headers given twice" row would be there for the second request, and a
    // request with cookies to send is not taken by CurlHttpReply.
    NetworkManager qtManager;
    NetworkManager curlManager;
    Outcome qt = fetch(qtManager, request, false);
    const Outcome curl = fetch(curlManager, request, true);
    QVERIFY(!qt.throughCurl);
    QVERIFY(curl.throughCurl);
    // Qt's stack now and then misses that a connection closed after a part of the body; that it did is the
    // sound answer, which libcurl always gives.
    if (response.stopAfter >= 0 && qt.error == QNetworkReply::NoError) {
        qt.error = QNetworkReply::RemoteHostClosedError;
        qt.errorString = QStringLiteral("Connection closed");
        // Goes in before the last entry, so head, data, finished becomes head, data, error,
        // finished.
        qt.signalsSeen.insert(qt.signalsSeen.size() - 1, QStringLiteral("error"));
    }
    QCOMPARE(curl.describe(), qt.describe());
    // The server read the same request (but for the connection header, which Qt's stack sends and libcurl need not).
    const QList<TestHttpServer::Request> requests = m_server.requests("/file");
    // Makes sure that the first and last requests are two different ones, or the checks below
    // would compare a request with itself.
    QVERIFY(requests.size() >= 2);
    QCOMPARE(requests.constLast().header("Range"), requests.constFirst().header("Range"));
    QCOMPARE(requests.constLast().header("User-Agent"), requests.constFirst().header("User-Agent"));
    QCOMPARE(requests.constLast().header("Accept"), requests.constFirst().header("Accept"));
}

void tst_CurlHttpReply::rawAnswersAsQtsOwn_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Where this is false the connection stays open, so the client has to find the end of the body
    // from the length or the chunks.
    QTest::addColumn<bool>("close");

    QTest::newRow("closed before an answer") << QByteArray() << true;
    QTest::newRow("an interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << true;
    // Two chunks of 5 and 6 bytes make up "hello world", and the chunk of size 0 ends the body.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                             << false;
    QTest::newRow("a reason of several words")
        << QByteArray("HTTP/1.1 404 Not Found Here\r\nContent-Length: 2\r\n\r\nno") << false;
    QTest::newRow("HTTP/1.0 without a length") << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << true;
    // Six bytes follow although three are announced; both transports must treat the surplus alike.
    QTest::newRow("a body longer than said")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef") << false;
    QTest::newRow("garbage") << QByteArray("this is not HTTP\r\n\r\n") << true;
    QTest::newRow("connection refused") << QByteArray() << true;
}

void tst_CurlHttpReply::rawAnswersAsQtsOwn()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    RawServer server;
    QVERIFY(server.listening());
    server.setAnswer(answer, close);
    QUrl url = server.url(QStringLiteral("/raw"));
    // This row is recognised by its name alone. Renamed in only one place, it would silently
    // repeat the "closed before an answer" row.
    if (QByteArray(QTest::currentDataTag()) == "connection refused") {
        // A port nobody listens on: one that was just free.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url.setPort(probe.serverPort());
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    NetworkManager qtManager;
    NetworkManager curlManager;
    const Outcome qt = fetch(qtManager, request, false);
    const Outcome curl = fetch(curlManager, request, true);
    QVERIFY(curl.throughCurl);
    QCOMPARE(curl.describe(), qt.describe());
}

void tst_CurlHttpReply::fullBufferHoldsTheSenderBack()
{
    // Read 64 KiB at a time every few milliseconds: the body still arrives whole and in order.
    const QByteArray content = patterned(4 * 1024 * 1024);
    m_server.setResponse("/big", TestHttpServer::Response::file(content));
    QNetworkRequest request(m_server.url("/big"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    NetworkManager manager;
    // 4 MiB in reads of 64 KiB takes at least 64 reads, one every 5 ms, so the transfer lasts some
    // 320 ms and the buffer has time to fill up.
    const Outcome curl = fetch(manager, request, true, 64 * 1024);
    QVERIFY(curl.throughCurl);
    QCOMPARE(curl.error, 0);
    // The size is compared first, as it says more on failure than the plain check of the content,
    // which proves the order.
    QCOMPARE(curl.body.size(), content.size());
    QVERIFY(curl.body == content);
}

void tst_CurlHttpReply::abortedReplyEndsOnce()
{
    TestHttpServer::Response slow = TestHttpServer::Response::file(patterned(1000000));
    // At this rate the body would take about ten seconds, so the abort comes while it is still on
    // its way.
    slow.bytesPerSecond = 100000;
    m_server.setResponse("/slow", slow);
    for (const bool curl : { false, true }) {
        QNetworkRequest request(m_server.url("/slow"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        NetworkManager manager;
        qputenv("ZK_HTTP_TRANSPORT", curl ? "curl" : "qt");
        // Declared after the manager and so destroyed before it, which would otherwise delete the
        // reply as its child.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        qunsetenv("ZK_HTTP_TRANSPORT");
        QCOMPARE(qobject_cast<CurlHttpReply*>(reply.get()) != nullptr, curl);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
        QTRY_VERIFY(reply->bytesAvailable() > 0);
        reply->abort();
        // No event loop has run since abort, so both signals must have been emitted from within
        // that call.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QVERIFY(reply->isFinished());
        // A second abort on a finished reply must do nothing. The wait gives a late or queued
        // signal the chance to show up.
        reply->abort();
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
    }
}

// Each row changes one thing about a request that would be taken; the empty one is the unchanged
// case.
void tst_CurlHttpReply::requestsItCannotSendAlikeGoToQt_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("alike") << QString();
    QTest::newRow("redirections followed") << "follow";
    QTest::newRow("a proxy") << "proxy";
    QTest::newRow("from the cache") << "cache";
    QTest::newRow("HTTPS") << "https";
    QTest::newRow("credentials in the URL") << "credentials";
    QTest::newRow("a small body expected") << "small";
    QTest::newRow("a large body expected") << "large";
}

// Only asks takes for its decision and sends nothing, so neither the proxy nor an HTTPS server has
// to exist.
void tst_CurlHttpReply::requestsItCannotSendAlikeGoToQt()
{
    QFETCH(QString, change);
    NetworkManager manager;
    QUrl url = m_server.url("/file");
    QNetworkRequest request;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        change == QLatin1String("follow") ? QNetworkRequest::NoLessSafeRedirectPolicy
                                          : QNetworkRequest::ManualRedirectPolicy);
    if (change == QLatin1String("proxy"))
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    if (change == QLatin1String("cache"))
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    if (change == QLatin1String("https"))
        url.setScheme(QStringLiteral("https"));
    if (change == QLatin1String("credentials"))
        url.setUserInfo(QStringLiteral("user:secret"));
    // Tests both sides of the limit: a body of exactly largestTakenBody is still taken, one byte
    // more is not.
    if (change == QLatin1String("small") || change == QLatin1String("large"))
        request.setAttribute(CurlHttpReply::expectedBytesAttribute,
            change == QLatin1String("small") ? CurlHttpReply::largestTakenBody : CurlHttpReply::largestTakenBody + 1);
    request.setUrl(url);
    const bool alike = change.isEmpty() || change == QLatin1String("small");
    QCOMPARE(CurlHttpReply::takes(QNetworkAccessManager::GetOperation, request, manager), alike);
    // HEAD is refused in every row, even where the same request as a GET is taken.
    QVERIFY(!CurlHttpReply::takes(QNetworkAccessManager::HeadOperation, request, manager));
}

void tst_CurlHttpReply::cookiesAreStoredAndThenSentByQt()
{
    TestHttpServer::Response setting = TestHttpServer::Response::withStatus(200, "hi");
    setting.headers = { { "Set-Cookie", "session=abc; Path=/" } };
    m_server.setResponse("/cookie", setting);
    NetworkManager manager;
    QNetworkRequest request(m_server.url("/cookie"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QVERIFY(CurlHttpReply::takes(QNetworkAccessManager::GetOperation, request, manager));
    const Outcome first = fetch(manager, request, true);
    QVERIFY(first.throughCurl);
    // The cookie came in through libcurl and must have reached the jar of the manager, where Qt's
    // stack finds it.
    QCOMPARE(manager.cookieJar()->cookiesForUrl(request.url()).size(), 1);
    // Now there is a cookie to send: Qt's stack sends it.
    QVERIFY(!CurlHttpReply::takes(QNetworkAccessManager::GetOperation, request, manager));
    m_server.clearRequests();
    // Asks for libcurl once more, but the cookie now in the jar outweighs the variable. The
    // requests were cleared before, so the last one recorded belongs to this call.
    fetch(manager, request, true);
    QCOMPARE(m_server.requests("/cookie").constLast().header("Cookie"), QByteArray("session=abc"));
}

QTEST_MAIN(tst_CurlHttpReply)
#include "tst_CurlHttpReply.moc"
