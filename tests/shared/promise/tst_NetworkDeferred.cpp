#include "shared/promise/NetworkDeferred.h"
#include "shared/promise/Promise.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using QtPromise::NetworkDeferred;
using QtPromise::Promise;

namespace {

// A small HTTP/1.1 server on loopback that answers by path:
//   /ok       200 "hello"
//   /missing  404 with a JSON body
//   /broken   500 "down"
//   /big      200 with bigBodySize bytes
//   /hang     never answers
constexpr int bigBodySize = 512 * 1024;

class HttpServer : public QObject
{
public:
    HttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // How many requests for the path have come in.
    int received(const QByteArray& path) const { return m_received.count(path); }

private:
    void serve(QTcpSocket* socket)
    {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QByteArray path = requestLine.value(1);
            buffer->clear();
            m_received.append(path);
            if (path == "/ok")
                answer(socket, 200, "OK", "hello");
            else if (path == "/missing")
                answer(socket, 404, "Not Found", R"({"errors":["BRANCH_NOT_FOUND"]})");
            else if (path == "/broken")
                answer(socket, 500, "Internal Server Error", "down");
            else if (path == "/big")
                answer(socket, 200, "OK", QByteArray(bigBodySize, 'x'));
        });
    }

    static void answer(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body)
    {
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        response += "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        response += "X-Request-ID: test-request\r\nConnection: close\r\n\r\n";
        response += body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QByteArray> m_received;
};

}

class tst_NetworkDeferred : public QObject
{
    Q_OBJECT

private slots:
    void settlesByTheReply_data();
    void settlesByTheReply();
    void refusedConnectionRejects();
    void downloadProgressIsNotified();
    void abortedReplyRejects();
    void destroyedReplyRejects();
    void finishedReplySettlesAtOnce();

private:
    QNetworkAccessManager m_manager;
    HttpServer m_server;
};

void tst_NetworkDeferred::settlesByTheReply_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("200") << "/ok" << true << 200 << int(QNetworkReply::NoError) << QByteArray("hello");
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
    const Promise::Ptr next = promise->always([&] { ranIn = QThread::currentThread(); });
    QTRY_VERIFY(!next->isPending());
    QCOMPARE(ranIn, QThread::currentThread());
    QCOMPARE(promise->isResolved(), resolved);

    NetworkDeferred::ReplyData replyData;
    if (resolved) {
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
    QCOMPARE(reply->rawHeader("x-request-id"), QByteArray("test-request"));
    reply->deleteLater();
}

void tst_NetworkDeferred::refusedConnectionRejects()
{
    QTcpServer closed;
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
        if (value.canConvert<NetworkDeferred::Progress>())
            progress.append(value.value<NetworkDeferred::Progress>());
    });
    QTRY_VERIFY(promise->isResolved());
    QCOMPARE(promise->data().value<NetworkDeferred::ReplyData>().data.size(), bigBodySize);
    QVERIFY(!progress.isEmpty());
    const NetworkDeferred::Progress last = progress.last();
    QCOMPARE(last.direction, NetworkDeferred::Progress::Download);
    QCOMPARE(last.current, qint64(bigBodySize));
    QCOMPARE(last.total, qint64(bigBodySize));
    reply->deleteLater();
}

void tst_NetworkDeferred::abortedReplyRejects()
{
    const int before = m_server.received("/hang");
    QNetworkReply* reply = m_manager.get(QNetworkRequest(m_server.url(QStringLiteral("/hang"))));
    const Promise::Ptr promise = NetworkDeferred::create(reply)->promise();
    // The request is under way when it is aborted.
    QTRY_COMPARE(m_server.received("/hang"), before + 1);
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
    delete reply;
    QTRY_VERIFY(promise->isRejected());
    const auto error = promise->data().value<NetworkDeferred::Error>();
    QCOMPARE(error.code, QNetworkReply::OperationCanceledError);
    QVERIFY(error.replyData.qReply.isNull());
    QVERIFY(!deferred->reply());
}

void tst_NetworkDeferred::finishedReplySettlesAtOnce()
{
    QNetworkReply* reply = m_manager.get(QNetworkRequest(m_server.url(QStringLiteral("/ok"))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    const Promise::Ptr promise = NetworkDeferred::create(reply)->promise();
    QVERIFY(promise->isResolved());
    QCOMPARE(promise->data().value<NetworkDeferred::ReplyData>().data, QByteArray("hello"));
    reply->deleteLater();
}

QTEST_GUILESS_MAIN(tst_NetworkDeferred)
#include "tst_NetworkDeferred.moc"
