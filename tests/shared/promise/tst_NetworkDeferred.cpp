/*
 * Runs real requests against a local HTTP server and checks how a QNetworkReply wrapped in a
 * deferred settles its promise: by HTTP status, on a refused connection, on abort, on deletion of
 * the reply, and when the reply had finished beforehand. The manager and the server are shared by
 * the tests, and initTestCase fills the server with canned responses before the first of them
 * runs. A resolved promise carries ReplyData, a rejected one an Error that contains ReplyData as
 * well. Wrapping a reply does not take it over: each test disposes of its own.
 */
#include "shared/promise/NetworkDeferred.h"
#include "shared/promise/Promise.h"

#include "tests/common/TestHttpServer.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using QtPromise::NetworkDeferred;
using QtPromise::Promise;

namespace {

// 524288 bytes. It sets both the size of the body served at /big and the sizes expected from it,
// so the two cannot drift apart.
constexpr int bigBodySize = 512 * 1024;

// Gives each canned response the same two headers. X-Request-ID is read back in settlesByTheReply
// to show that the reply's headers can still be reached after the promise has settled.
TestHttpServer::Response answer(int status, const QByteArray& body)
{
    TestHttpServer::Response response = TestHttpServer::Response::withStatus(status, body);
    response.headers = { { "Content-Type", "text/plain" }, { "X-Request-ID", "test-request" } };
    return response;
}

}

class tst_NetworkDeferred : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settlesByTheReply_data();
    void settlesByTheReply();
    void refusedConnectionRejects();
    void downloadProgressIsNotified();
    void abortedReplyRejects();
    void destroyedReplyRejects();
    void finishedReplySettlesAtOnce();

private:
    QNetworkAccessManager m_manager;
    TestHttpServer m_server;
};

void tst_NetworkDeferred::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which would have no server to talk to.
    QVERIFY(m_server.listen());
    m_server.setResponse("/ok", answer(200, "hello"));
    m_server.setResponse("/missing", answer(404, R"({"errors":["BRANCH_NOT_FOUND"]})"));
    m_server.setResponse("/broken", answer(500, "down"));
    m_server.setResponse("/big", answer(200, QByteArray(bigBodySize, 'x')));
    // Sends its head and then nothing more, so a request for it stays under way.
    TestHttpServer::Response hang = answer(200, "never sent");
    hang.stopAfter = 0;
    m_server.setResponse("/hang", hang);
}

void tst_NetworkDeferred::settlesByTheReply_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QByteArray>("body");

    // The path column is a QString; streaming a plain literal works because QTestData turns a
    // const char* into one.
    QTest::newRow("200") << "/ok" << true << 200 << int(QNetworkReply::NoError) << QByteArray("hello");
    // An HTTP error status rejects the promise, yet the body sent with it must not be lost, so the
    // error rows expect a body too.
    QTest::newRow("404") << "/missing" << false << 404 << int(QNetworkReply::ContentNotFoundError)
                         << QByteArray(R"({"errors":["BRANCH_NOT_FOUND"]})");
    QTest::newRow("500") << "/broken" << false << 500 << int(QNetworkReply::InternalServerError) << QByteArray("down");
}

void tst_NetworkDeferred::settlesByTheReply()
{
    QFETCH(QString, path);
    QFETCH(bool, resolved);
    QFETCH(int, httpStatus);
    QFETCH(int, errorCode);
    QFETCH(QByteArray, body);

    QNetworkReply* reply = m_manager.get(QNetworkRequest(m_server.url(path)));
    QThread* ranIn = nullptr;
    const Promise::Ptr promise = NetworkDeferred::create(reply)->promise();
    // always() covers the resolved and the rejected rows alike. Its result has to be kept in a
    // variable, since a chain nobody holds is dropped without running.
    const Promise::Ptr next = promise->always([&] { ranIn = QThread::currentThread(); });
    // Waiting on next instead of promise ensures that the continuation has run before ranIn is
    // looked at.
    QTRY_VERIFY(!next->isPending());
    QCOMPARE(ranIn, QThread::currentThread());
    QCOMPARE(promise->isResolved(), resolved);

    // Filled from either branch: directly from a resolution, or from inside the Error of a
    // rejection. The checks after the branches then apply to both.
    NetworkDeferred::ReplyData replyData;
    if (resolved) {
        // value() returns a default-constructed object when the type does not match, so the type
        // is checked first to make a wrong one fail here.
        QVERIFY(promise->data().canConvert<NetworkDeferred::ReplyData>());
        replyData = promise->data().value<NetworkDeferred::ReplyData>();
    } else {
        QVERIFY(promise->data().canConvert<NetworkDeferred::Error>());
        const auto error = promise->data().value<NetworkDeferred::Error>();
        QCOMPARE(int(error.code), errorCode);
        QVERIFY(!error.message.isEmpty());
        replyData = error.replyData;
    }
    QCOMPARE(replyData.data, body);
    QCOMPARE(replyData.qReply.data(), reply);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), httpStatus);
    // Header names are matched without regard to case, so the lower-case name finds X-Request-ID.
    QCOMPARE(reply->rawHeader("x-request-id"), QByteArray("test-request"));
    // If a check above returns early, this line is not reached and the reply is left to the
    // manager, which is its parent.
    reply->deleteLater();
}

void tst_NetworkDeferred::refusedConnectionRejects()
{
    QTcpServer closed;
    // Listening without a port number makes the system pick a free one. It must be read before
    // close(), after which the server reports 0, and closing leaves nobody listening there, so the
    // connection is refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    QNetworkReply* reply = m_manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    const Promise::Ptr promise = NetworkDeferred::create(reply)->promise();
    QTRY_VERIFY(promise->isRejected());
    QCOMPARE(promise->data().value<NetworkDeferred::Error>().code, QNetworkReply::ConnectionRefusedError);
    reply->deleteLater();
}

void tst_NetworkDeferred::downloadProgressIsNotified()
{
    QNetworkReply* reply = m_manager.get(QNetworkRequest(m_server.url(QStringLiteral("/big"))));
    QList<NetworkDeferred::Progress> progress;
    const Promise::Ptr promise = NetworkDeferred::create(reply)->promise()->progress([&](const QVariant& value) {
        // Values of another type are left out instead of being added as default-constructed
        // Progress entries.
        if (value.canConvert<NetworkDeferred::Progress>())
            progress.append(value.value<NetworkDeferred::Progress>());
    });
    QTRY_VERIFY(promise->isResolved());
    QCOMPARE(promise->data().value<NetworkDeferred::ReplyData>().data.size(), bigBodySize);
    QVERIFY(!progress.isEmpty());
    const NetworkDeferred::Progress last = progress.last();
    QCOMPARE(last.direction, NetworkDeferred::Progress::Download);
    // The final notification has to report completion, with current and total both at 524288.
    QCOMPARE(last.current, qint64(bigBodySize));
    QCOMPARE(last.total, qint64(bigBodySize));
    reply->deleteLater();
}

void tst_NetworkDeferred::abortedReplyRejects()
{
    // The server is shared, so earlier requests for this path may be counted already; only the
    // increase by one matters.
    const int before = m_server.requestCount("/hang");
    QNetworkReply* reply = m_manager.get(QNetworkRequest(m_server.url(QStringLiteral("/hang"))));
    const Promise::Ptr promise = NetworkDeferred::create(reply)->promise();
    // The request is under way when it is aborted.
    QTRY_COMPARE(m_server.requestCount("/hang"), before + 1);
    // Shows that the rejection below comes from abort() and that the request had not settled on
    // its own.
    QVERIFY(promise->isPending());
    reply->abort();
    QTRY_VERIFY(promise->isRejected());
    QCOMPARE(promise->data().value<NetworkDeferred::Error>().code, QNetworkReply::OperationCanceledError);
    reply->deleteLater();
}

void tst_NetworkDeferred::destroyedReplyRejects()
{
    QNetworkReply* reply = m_manager.get(QNetworkRequest(m_server.url(QStringLiteral("/hang"))));
    const NetworkDeferred::Ptr deferred = NetworkDeferred::create(reply);
    QCOMPARE(deferred->reply(), reply);
    const Promise::Ptr promise = deferred->promise();
    // Deleted in place and not with deleteLater(), so the reply is gone before the event loop runs
    // again. The promise must still settle, or whoever waits for it would wait forever.
    delete reply;
    QTRY_VERIFY(promise->isRejected());
    const auto error = promise->data().value<NetworkDeferred::Error>();
    QCOMPARE(error.code, QNetworkReply::OperationCanceledError);
    // No reply is left to point to, so both the error and the deferred give null instead of a
    // dangling pointer.
    QVERIFY(error.replyData.qReply.isNull());
    QVERIFY(!deferred->reply());
}

void tst_NetworkDeferred::finishedReplySettlesAtOnce()
{
    QNetworkReply* reply = m_manager.get(QNetworkRequest(m_server.url(QStringLiteral("/ok"))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Once this returns, finished() has already been emitted and will not come again, so the
    // deferred has to notice the state of the reply by itself.
    QVERIFY(finished.wait(10000));
    const Promise::Ptr promise = NetworkDeferred::create(reply)->promise();
    // A plain QVERIFY, not a QTRY: the promise must be settled by the time create() returns,
    // without an event loop turn.
    QVERIFY(promise->isResolved());
    QCOMPARE(promise->data().value<NetworkDeferred::ReplyData>().data, QByteArray("hello"));
    reply->deleteLater();
}

QTEST_GUILESS_MAIN(tst_NetworkDeferred)
#include "tst_NetworkDeferred.moc"
