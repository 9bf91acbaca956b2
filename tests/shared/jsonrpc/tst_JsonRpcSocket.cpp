#include "shared/jsonrpc/JsonRpcSocket.h"

#include "shared/jsonrpc/JsonRpcMessage.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTest>

// The socket's own life while it tells its receivers about messages.
class tst_JsonRpcSocket : public QObject
{
    Q_OBJECT

private slots:
    void aReceiverMayDeleteTheSocketMidBatch();
};

void tst_JsonRpcSocket::aReceiverMayDeleteTheSocketMidBatch()
{
    QLocalServer server;
    QVERIFY(server.listen(QDir::temp().filePath(QStringLiteral("socket-life"))));
    QLocalSocket client;
    client.connectToServer(server.fullServerName());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket* accepted = server.nextPendingConnection();
    QVERIFY(accepted);

    QPointer<JsonRpcSocket> socket = new JsonRpcSocket(accepted);
    int received = 0;
    connect(socket, &JsonRpcSocket::messageReceived, this, [&](const JsonRpcMessage&) {
        ++received;
        delete socket.data();
    });

    // Three responses and a request in one write: the receiver deletes the socket at the first; the rest goes
    // with it.
    client.write(R"({"jsonrpc":"2.0","id":1,"result":1}{"jsonrpc":"2.0","id":2,"result":2})"
                 R"({"jsonrpc":"2.0","id":3,"result":3}{"jsonrpc":"2.0","id":4,"method":"a.b"})");
    QVERIFY(client.waitForBytesWritten(5000));
    QTRY_VERIFY(socket.isNull());
    // Nothing comes to wait for: a moment for any message still queued behind the deletion to show up wrongly.
    QTest::qWait(50);
    QCOMPARE(received, 1);
}

QTEST_GUILESS_MAIN(tst_JsonRpcSocket)
#include "tst_JsonRpcSocket.moc"
