#include "tests/shared/jsonrpc/TestService.h"

#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/platform/PeerIdentity.h"

#include <QJsonArray>
#include <QTest>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Closes every connection right after accepting it, as the secure server does to a peer it refuses. (This
// test program cannot be refused by the secure server itself: it would connect as the server's own program.)
class DroppingServer : public JsonRpcLocalServer
{
public:
    using JsonRpcLocalServer::JsonRpcLocalServer;

protected:
    void incomingConnection(quintptr socketDescriptor) override
    {
        QLocalSocket socket;
        socket.setSocketDescriptor(qintptr(socketDescriptor), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
        socket.abort();
    }
};

// A server on a thread of its own, so that blocking calls of the client (which run no event loop) are answered.
class ServerThread
{
public:
    explicit ServerThread(bool dropping)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, dropping] {
                server = dropping ? new DroppingServer : new JsonRpcLocalServer;
                service = new TestService(server);
                server->addService(service);
                const QString path
                    = QDir(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).filePath("client-test.sock");
                QLocalServer::removeServer(path);
                server->listen(path);
                name = server->fullServerName();
            },
            Qt::BlockingQueuedConnection);
    }

    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    template <typename Work> void run(Work work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

    int connectionCount()
    {
        int count = 0;
        run([this, &count] { count = server->connections().size(); });
        return count;
    }

    JsonRpcLocalServer* server = nullptr;
    TestService* service = nullptr;
    QString name;

private:
    QThread m_thread;
    QObject m_context;
};

}

class tst_JsonRpcLocalClient : public QObject
{
    Q_OBJECT
private slots:
    void findsNoServer_data();
    void findsNoServer();
    void countsADroppedConnectionAsFailed();
    void refusesAServerItDoesNotTrust();
    void callsAndReconnectsWithAFreshSocket();
    void disconnectsWhenNeverConnected();
    void timesOutAndNoticesAnAbortedConnection_data();
    void timesOutAndNoticesAnAbortedConnection();
    void receivesNotifications();
    void closesWhenDestroyed();
};

void tst_JsonRpcLocalClient::findsNoServer_data()
{
    QTest::addColumn<bool>("staleSocket");
    QTest::newRow("no socket file") << false;
    // What a crashed server leaves behind: the socket file, with nobody listening on it.
    QTest::newRow("socket file of a server that is gone") << true;
}

void tst_JsonRpcLocalClient::findsNoServer()
{
    QFETCH(bool, staleSocket);
    const QString path = QDir::temp().filePath("nobody.sock");
    QFile::remove(path);
    if (staleSocket) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        QVERIFY(size_t(encoded.size()) < sizeof(address.sun_path));
        qstrcpy(address.sun_path, encoded.constData());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(path));
    }
    JsonRpcLocalClient client;
    QVERIFY(!client.connectToServer(path, 1000));
    QVERIFY(!client.serverFound());
    QVERIFY(!client.rpcSocket());
}

void tst_JsonRpcLocalClient::countsADroppedConnectionAsFailed()
{
    ServerThread server(true);
    JsonRpcLocalClient client;
    QVERIFY(!client.connectToServer(server.name, 3000));
    QVERIFY(client.serverFound());
    QVERIFY(!client.rpcSocket());
}

void tst_JsonRpcLocalClient::refusesAServerItDoesNotTrust()
{
    ServerThread server(false);
    JsonRpcLocalClient client;
    qint64 seenProcess = 0;
    client.setServerVerifier([&seenProcess](const PeerIdentity& peer) {
        seenProcess = peer.processId();
        return false;
    });
    QVERIFY(!client.connectToServer(server.name, 3000));
    QVERIFY(client.serverFound());
    QCOMPARE(seenProcess, QCoreApplication::applicationPid());
}

void tst_JsonRpcLocalClient::callsAndReconnectsWithAFreshSocket()
{
    ServerThread server(false);
    JsonRpcLocalClient client;
    QVERIFY(client.connectToServer(server.name, 3000));
    QPointer<JsonRpcServiceSocket> first = client.rpcSocket();
    QVERIFY(first);
    const JsonRpcMessage reply = first->invokeRemoteMethodBlocking("Test.echo", QJsonArray { "x" });
    QCOMPARE(reply.type(), JsonRpcMessage::Response);
    QCOMPARE(reply.result(), QJsonValue("x"));

    QVERIFY(client.disconnectFromServer(3000));
    QVERIFY(client.connectToServer(server.name, 3000));
    QVERIFY(!first);
    QVERIFY(client.rpcSocket());
    QCOMPARE(client.findChildren<JsonRpcServiceSocket*>().size(), 1);
    QCOMPARE(client.rpcSocket()->invokeRemoteMethodBlocking("Test.add", QJsonArray { 1, 2 }).result(), QJsonValue(3));
}

void tst_JsonRpcLocalClient::disconnectsWhenNeverConnected()
{
    JsonRpcLocalClient client;
    QVERIFY(client.disconnectFromServer(100));
}

void tst_JsonRpcLocalClient::timesOutAndNoticesAnAbortedConnection_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("code");
    QTest::newRow("no answer") << "Test.later" << 300 << int(JsonRpcMessage::TimeoutError);
    QTest::newRow("server hangs up") << "Test.hangUp" << JsonRpcSocket::defaultTimeout
                                     << int(JsonRpcMessage::ConnectionError);
}

void tst_JsonRpcLocalClient::timesOutAndNoticesAnAbortedConnection()
{
    QFETCH(QString, method);
    QFETCH(int, timeout);
    QFETCH(int, code);

    ServerThread server(false);
    JsonRpcLocalClient client;
    QVERIFY(client.connectToServer(server.name, 3000));
    const QJsonArray params = method == "Test.later" ? QJsonArray { "x" } : QJsonArray {};
    const JsonRpcMessage reply = client.rpcSocket()->invokeRemoteMethodBlocking(method, params, timeout);
    QCOMPARE(reply.type(), JsonRpcMessage::Error);
    QCOMPARE(reply.errorCode(), code);
}

void tst_JsonRpcLocalClient::receivesNotifications()
{
    ServerThread server(false);
    JsonRpcLocalClient client;
    QVERIFY(client.connectToServer(server.name, 3000));
    TestService listener;
    client.rpcSocket()->addService(&listener);
    QTRY_COMPARE(server.connectionCount(), 1);
    server.run([&server] { server.server->notifyConnectedClients("Test.remember", QJsonArray { "note" }); });
    QTRY_COMPARE(listener.notes, QStringList { "note" });
}

void tst_JsonRpcLocalClient::closesWhenDestroyed()
{
    ServerThread server(false);
    auto* client = new JsonRpcLocalClient;
    QVERIFY(client->connectToServer(server.name, 3000));
    QTRY_COMPARE(server.connectionCount(), 1);
    delete client;
    QTRY_COMPARE(server.connectionCount(), 0);
}

QTEST_MAIN(tst_JsonRpcLocalClient)
#include "tst_JsonRpcLocalClient.moc"
