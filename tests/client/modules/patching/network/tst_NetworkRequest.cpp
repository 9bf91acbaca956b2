/*
 * Sends HEAD requests with NetworkRequest and checks the length, status and log lines that come
 * out of them. head() performs the request at once; getInfo() and effectiveUrl() then read the
 * result from the curl handle. A failed request drops that handle, after which the object can't be
 * used again, while a question for an unknown key leaves it intact. The servers are set up once in
 * initTestCase(), before any data function asks for their ports.
 */
#include "client/modules/patching/network/NetworkRequest.h"

#include "shared/logging/Logging.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestHttpServer.h"

#include <QTcpServer>
#include <QTest>

#include <chrono>
#include <curl/curl.h>

using namespace std::chrono_literals;
using Util::INetworkRequest;
using Util::NetworkRequest;

namespace {

// What curl_easy_strerror says for the codes the cases meet.
const QString couldNotConnect = QStringLiteral("Couldn't connect to server");
const QString timedOut = QStringLiteral("Timeout was reached");
// Reported when a value is asked for after the handle is gone, not for a request of its own.
const QString failedInit = QStringLiteral("Failed initialization");
const QString unsupportedProtocol = QStringLiteral("Unsupported protocol");

}

// HEAD requests against a real HTTP server on loopback, a port nobody listens on and one that never answers.
class tst_NetworkRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheAnnouncedLength_data();
    void readsTheAnnouncedLength();
    void failedRequestGivesUpTheHandle_data();
    void failedRequestGivesUpTheHandle();
    void unknownKeyKeepsTheHandle();
    void sendsUrlsAsUtf8();

private:
    TestHttpServer m_server;
    // A member, because its port has to stay open from the data function until the rows have run.
    QTcpServer m_silent;
};

void tst_NetworkRequest::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
    TestHttpServer::Response length = TestHttpServer::Response::file(QByteArray(990, 'x'));
    m_server.setResponse("/length", length);
    TestHttpServer::Response noLength = TestHttpServer::Response::file(QByteArray(12, 'x'));
    // Without an announced length the closing of the connection marks the end of the response.
    noLength.contentLength = false;
    noLength.stop = TestHttpServer::Stop::Close;
    m_server.setResponse("/no-length", noLength);
    TestHttpServer::Response redirect = TestHttpServer::Response::redirect(302, "/length");
    // Seven bytes against the 990 of the target, so the length read shows which of the two
    // responses it came from.
    redirect.body = QByteArray(7, 'r');
    m_server.setResponse("/redirect", redirect);
    // Accepts connections (the kernel does, without the event loop) and never says a word.
    QVERIFY(m_silent.listen(QHostAddress::LocalHost));
}

// A missing length is reported as -1, which keeps it apart from an announced length of 0.
void tst_NetworkRequest::readsTheAnnouncedLength_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("status");
    QTest::newRow("length") << "/length" << qint64(990) << 200;
    QTest::newRow("no length") << "/no-length" << qint64(-1) << 200;
    // Not followed: the length is the redirect's own, which the status tells apart.
    QTest::newRow("redirect") << "/redirect" << qint64(7) << 302;
}

void tst_NetworkRequest::readsTheAnnouncedLength()
{
    QFETCH(QString, path);
    QFETCH(qint64, length);
    QFETCH(int, status);
    m_server.clearRequests();
    LogCapture::Attachment log;
    NetworkRequest request;
    const QVariant value = request.setUrl(m_server.url(path).toString()).head().getInfo(INetworkRequest::ContentLength);
    QVERIFY(value.isValid());
    QCOMPARE(value.toLongLong(), length);
    QCOMPARE(request.getInfo(INetworkRequest::ResponseCode), QVariant(status));
    QCOMPARE(request.effectiveUrl(), m_server.url(path).toString());
    // A single request also proves that the redirect was not followed, since following it would
    // bring a second one for "/length".
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().first().method, QByteArray("HEAD"));
    QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join('\n')));
}

void tst_NetworkRequest::failedRequestGivesUpTheHandle_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");

    // Listening for a moment yields a port number that was free; after close() connections to it
    // are refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 refusedPort = closed.serverPort();
    closed.close();
    QTest::newRow("refused port") << QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(refusedPort)
                                  << couldNotConnect;
    QTest::newRow("server that hangs") << QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(m_silent.serverPort())
                                       << timedOut;
    // A URL with the file scheme ends in an error instead of the length of a local file.
    QTest::newRow("file url") << QStringLiteral("file:///etc/passwd") << unsupportedProtocol;
}

void tst_NetworkRequest::failedRequestGivesUpTheHandle()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    LogCapture::Attachment log;
    // One second for each limit keeps the row with the silent server short.
    NetworkRequest request(1s, 1s);
    const QVariant value = request.setUrl(url).head().getInfo(INetworkRequest::ContentLength);
    QVERIFY(!value.isValid());
    // Without a handle the URL is silently unknown, and every further call only logs.
    QCOMPARE(request.effectiveUrl(), QString());
    request.head();
    // The lines belong to the failed head(), the getInfo() after it and the second head(). The
    // call of effectiveUrl() in between adds none, and the exact comparison would show it.
    QCOMPARE(log.linesWithLevel(),
        QStringList({
            QStringLiteral("ERROR Failed to perform request. Error: %1").arg(error),
            QStringLiteral("ERROR Failed to get value for 0. Error: %1").arg(failedInit),
            QStringLiteral("ERROR No valid curl handle. Failed to set option: %1").arg(int(CURLOPT_NOBODY)),
        }));
}

// The key is refused with a log line and an invalid value, and the same object can still perform
// its request afterwards.
void tst_NetworkRequest::unknownKeyKeepsTheHandle()
{
    LogCapture::Attachment log;
    NetworkRequest request;
    request.setUrl(m_server.url(QStringLiteral("/length")).toString());
    QVERIFY(!request.getInfo(2).isValid());
    QCOMPARE(log.linesWithLevel(),
        QStringList { QStringLiteral("ERROR Failed to get value for 2. Key unknown or not implemented.") });
    QCOMPARE(request.head().getInfo(INetworkRequest::ContentLength).toLongLong(), qint64(990));
}

void tst_NetworkRequest::sendsUrlsAsUtf8()
{
    m_server.clearRequests();
    NetworkRequest request;
    // The query is appended to the finished text, so QUrl has no chance to encode it first.
    request.setUrl(m_server.url(QStringLiteral("/length")).toString() + QStringLiteral("?name=Über")).head();
    QCOMPARE(m_server.requests().size(), 1);
    // The "Ü" is expected as its two UTF-8 bytes C3 9C, not as a percent-encoded "%C3%9C".
    QCOMPARE(m_server.requests().first().target, QByteArray("/length?name=") + QStringLiteral("Über").toUtf8());
}

QTEST_MAIN(tst_NetworkRequest)
#include "tst_NetworkRequest.moc"
