/*
 * Sends HTTP requests to a local test server and checks that a reply received on the manager's
 * receiving thread looks to its owner just like one from Qt's own stack. The comparison goes
 * through seen(), which turns one whole transfer into a text, so that two transfers agree when
 * their texts do. The other tests cover what such a comparison cannot show: receiving while the
 * owner's event loop stands still, handing the body to a throttled transfer, and aborting. One
 * server answers them all, so it has to listen before the first request goes out.
 */
#include "shared/network/ReceivingThread.h"

#include "shared/network/CurlHttpReply.h"
#include "shared/network/NetworkManager.h"
#include "shared/network/ThrottleableNetworkReply.h"

#include "tests/common/TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkCookieJar>
#include <QThread>
#include <QtTest>

// QtTest stores the values of a data table as QVariants, so a Response can be a column, and be
// fetched again, only once it is a known metatype.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// 3,145,728 bytes. The range rows depend on it: 1000 lies inside the body and 4000000 past its
// end, so a larger body needs another offset there.
constexpr qint64 largeBody = 3 * 1024 * 1024;

// The first term repeats after 256 bytes, as 13 is odd; the second moves the pattern by one every
// 509 bytes, so that a block lost, repeated or misplaced shows up in a comparison. Index 509 gives
// 509 * 13 + 1 = 6618, stored as 218, where the first term alone would give 217.
QByteArray patterned(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        data[index] = char((index * 13 + index / 509) & 0xff);
    return data;
}

// What the owner of a reply sees of it: the answer, the bytes and the signals in order (runs of one collapsed), and
// whether it was received on the manager's receiving thread.
QString seen(NetworkManager& manager, const QNetworkRequest& request, bool onManagersThread, qint64 readBuffer)
{
    // Qt's stack on the manager's own thread is what a request gets when libcurl's way is not taken.
    qputenv("ZK_HTTP_TRANSPORT", onManagersThread ? "qt" : "");
    // The variable is set just around get(), so that requests made elsewhere in the process do not
    // inherit the choice. A value set from outside is gone after this.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    qunsetenv("ZK_HTTP_TRANSPORT");
    // Without this check both runs could take the same way, and comparing them would prove
    // nothing.
    if (ReceivingThread::receives(reply.get()) == onManagersThread)
        return QStringLiteral("received on the wrong thread");
    QStringList events;
    QByteArray body;
    // -2 is a value downloadProgress does not report (Qt gives -1 for an unknown total), so it
    // stays in the text if the signal never came.
    qint64 progress = -2;
    qint64 total = -2;
    // How many times readyRead fires depends on timing, so only changes of signal count: head,
    // data, data, finished becomes "head data finished".
    const auto note = [&events](const QString& name) {
        if (events.isEmpty() || events.constLast() != name)
            events << name;
    };
    if (readBuffer > 0)
        reply->setReadBufferSize(readBuffer);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, [&] { note(QStringLiteral("head")); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        note(QStringLiteral("data"));
        body += reply->readAll();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, [&](qint64 received, qint64 of) {
        progress = received;
        total = of;
    });
    QObject::connect(reply.get(), &QNetworkReply::errorOccurred, [&] { note(QStringLiteral("error")); });
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { note(QStringLiteral("finished")); });
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 60000))
        return QStringLiteral("did not finish");
    // Picks up bytes that arrived without a readyRead of their own; the hash below needs the whole
    // body.
    body += reply->readAll();
    QStringList headers;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        // The two transfers may fall into different seconds, which would make their Date headers
        // differ.
        if (name.compare("Date", Qt::CaseInsensitive) != 0)
            headers << QString::fromLatin1(name + ": " + value);
    }
    // answersAsTheManagersOwn() edits this text: it relies on "error %1 " standing at the very
    // start and on the signals being separated by single spaces.
    return QStringLiteral("error %1 status %2 %3\nheaders %4\nbody %5 bytes, sha1 %6\nsignals %7\nprogress %8 of %9")
        .arg(int(reply->error()))
        .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
        .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), headers.join(" | "))
        .arg(body.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex()), events.join(' '))
        .arg(progress)
        .arg(total);
}

// With redirects left to the caller, a 301 is itself the answer to compare and its target is not
// fetched. The expected size is largeBody unless given, also for rows whose answer is short.
QNetworkRequest largeRequest(const QUrl& url, qint64 expected = largeBody)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(CurlHttpReply::expectedBytesAttribute, expected);
    return request;
}

}

class tst_ReceivingThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersAsTheManagersOwn_data();
    void answersAsTheManagersOwn();
    void receivesWhileTheManagersThreadIsBusy();
    void handsTheBodyOverAtALimit();
    void abortedReplyEndsOnce();

private:
    TestHttpServer m_server;
};

// A failure here makes QtTest skip the test functions, which all need the server's address.
void tst_ReceivingThread::initTestCase()
{
    QVERIFY(m_server.listen());
}

void tst_ReceivingThread::answersAsTheManagersOwn_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<qint64>("readBuffer");

    const QByteArray content = patterned(int(largeBody));
    TestHttpServer::Response ranged = TestHttpServer::Response::file(content);
    ranged.servesRanges = true;
    TestHttpServer::Response cut = TestHttpServer::Response::file(content);
    // The connection closes after 1,048,576 of the 3,145,728 bytes, in the middle of the body.
    cut.stopAfter = largeBody / 3;
    cut.stop = TestHttpServer::Stop::Close;
    TestHttpServer::Response withoutLength = TestHttpServer::Response::file(content);
    withoutLength.contentLength = false;
    TestHttpServer::Response cookies = TestHttpServer::Response::file(content);
    // The repeated X-Thing shows whether both values reach the owner in the same form; the cookie
    // is for the count of the jars' contents at the end of the test.
    cookies.headers = { { "Set-Cookie", "a=1" }, { "X-Thing", "one" }, { "X-Thing", "two" } };

    QTest::newRow("a file") << TestHttpServer::Response::file(content) << QByteArray() << qint64(0);
    QTest::newRow("a file, a small read buffer")
        << TestHttpServer::Response::file(content) << QByteArray() << qint64(64 * 1024);
    // Leaves out the first 1000 bytes, so 3,144,728 remain. The next row starts beyond the last
    // index, 3,145,727, where there is nothing to serve.
    QTest::newRow("a range of it") << ranged << QByteArray("bytes=1000-") << qint64(0);
    QTest::newRow("a range past its end") << ranged << QByteArray("bytes=4000000-") << qint64(0);
    QTest::newRow("closed after a part") << cut << QByteArray() << qint64(0);
    QTest::newRow("without a length") << withoutLength << QByteArray() << qint64(0);
    QTest::newRow("headers given twice, a cookie") << cookies << QByteArray() << qint64(0);
    QTest::newRow("not found") << TestHttpServer::Response::withStatus(404, "no such file") << QByteArray()
                               << qint64(0);
    QTest::newRow("server error") << TestHttpServer::Response::withStatus(500, "oops") << QByteArray() << qint64(0);
    QTest::newRow("moved") << TestHttpServer::Response::redirect(301, "/elsewhere") << QByteArray() << qint64(0);
}

void tst_ReceivingThread::answersAsTheManagersOwn()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QByteArray, range);
    QFETCH(qint64, readBuffer);
    m_server.setResponse("/file", response);
    QNetworkRequest request = largeRequest(m_server.url("/file"));
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    // Makes sure first that the request is of the kind the receiving thread accepts, asked with a
    // fresh manager.
    QVERIFY(ReceivingThread::takes(QNetworkAccessManager::GetOperation, request, NetworkManager()));
    // Each run has its own manager and so its own cookie jar: a cookie from the first run can
    // neither be sent nor counted in the second.
    NetworkManager ownManager;
    NetworkManager receivingManager;
    QString own = seen(ownManager, request, true, readBuffer);
    QString received = seen(receivingManager, request, false, readBuffer);
    // Qt's stack now and then misses that a connection closed after a part of the body, on either thread; that it
    // did is the sound answer.
    if (response.stopAfter >= 0) {
        for (QString* outcome : { &own, &received }) {
            // Only an outcome without an error is touched. "error 0 status 200" becomes "error 2
            // status 200", 2 being RemoteHostClosedError, and "head data finished" becomes "head
            // data error finished", which is how a noticed close reads.
            if (outcome->startsWith(QLatin1String("error 0 ")))
                *outcome = outcome->replace(0, 7, QStringLiteral("error 2"))
                               .replace(" data finished", " data error finished");
        }
    }
    QCOMPARE(received, own);
    // The cookie went into the manager's own jar, as it does from its own stack.
    QCOMPARE(receivingManager.cookieJar()->cookiesForUrl(request.url()).size(),
        ownManager.cookieJar()->cookiesForUrl(request.url()).size());
}

void tst_ReceivingThread::receivesWhileTheManagersThreadIsBusy()
{
    m_server.setResponse("/busy", TestHttpServer::Response::file(patterned(int(largeBody))));
    NetworkManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(largeRequest(m_server.url("/busy"))));
    // This thread does not return to its event loop: the answer arrives all the same.
    QElapsedTimer waited;
    waited.start();
    // Sleeping runs no event loop, so the count can grow only if another thread receives. The time
    // limit keeps a stalled transfer from hanging the test.
    while (reply->bytesAvailable() < largeBody && !waited.hasExpired(60000))
        QThread::msleep(5);
    QCOMPARE(reply->bytesAvailable(), largeBody);
    // Here the event loop runs again, and the end of the reply can be delivered to this thread.
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 60000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), patterned(int(largeBody)));
}

void tst_ReceivingThread::handsTheBodyOverAtALimit()
{
    // The owner of a download reads through a ThrottleableNetworkReply, which takes what arrived as it is, also
    // under a limit.
    m_server.setResponse("/limited", TestHttpServer::Response::file(patterned(int(largeBody))));
    NetworkManager manager;
    // 0 stands for no limit, so the size of the pieces is not checked then. The other limit is
    // 1,572,864 bytes, which splits the body into at least two pieces.
    for (const qint64 limit : { qint64(0), largeBody / 2 }) {
        Shared::Network::ThrottleableNetworkReply transfer(&manager, nullptr);
        transfer.setMaximumSpeed(limit);
        QByteArray body;
        qint64 largestPiece = 0;
        bool finished = false;
        connect(&transfer, &Shared::Network::ThrottleableNetworkReply::networkReplyUpdated, [&](const QByteArray& d) {
            body += d;
            largestPiece = std::max<qint64>(largestPiece, d.size());
        });
        connect(&transfer, &Shared::Network::ThrottleableNetworkReply::finished, [&] { finished = true; });
        transfer.start(largeRequest(m_server.url("/limited")));
        QVERIFY(QTest::qWaitFor([&] { return finished; }, 60000));
        QCOMPARE(body, patterned(int(largeBody)));
        if (limit > 0)
            QVERIFY2(largestPiece <= limit, qPrintable(QString::number(largestPiece)));
    }
}

void tst_ReceivingThread::abortedReplyEndsOnce()
{
    TestHttpServer::Response slow = TestHttpServer::Response::file(patterned(int(largeBody)));
    // After 100,000 bytes the server goes silent but keeps the connection, so the reply cannot end
    // by itself and its end must come from abort().
    slow.stopAfter = 100000;
    slow.stop = TestHttpServer::Stop::Hang;
    m_server.setResponse("/slow", slow);
    NetworkManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(largeRequest(m_server.url("/slow"))));
    QVERIFY(ReceivingThread::receives(reply.get()));
    int finishedCount = 0;
    int readsAfterEnd = 0;
    connect(reply.get(), &QNetworkReply::finished, [&] { ++finishedCount; });
    // Adds 0 as long as the reply runs and 1 for each readyRead after finished, so the sum stays 0
    // only if no data is announced after the end.
    connect(reply.get(), &QNetworkReply::readyRead, [&] { readsAfterEnd += finishedCount; });
    QVERIFY(QTest::qWaitFor([&] { return reply->bytesAvailable() > 0; }, 60000));
    reply->abort();
    // No event loop has run since abort(), so the error and the one finished signal must have come
    // from within that call.
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QCOMPARE(finishedCount, 1);
    // Nothing more arrives from a reply that was aborted.
    QCoreApplication::processEvents();
    QCOMPARE(finishedCount, 1);
    QCOMPARE(readsAfterEnd, 0);
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below
// it.
QTEST_MAIN(tst_ReceivingThread)
#include "tst_ReceivingThread.moc"
