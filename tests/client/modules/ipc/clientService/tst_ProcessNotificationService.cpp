#include "client/modules/ipc/clientService/ProcessNotificationService.h"

#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

QByteArray notification(const QString& method, const QJsonValue& params)
{
    QJsonObject message { { QStringLiteral("jsonrpc"), QStringLiteral("2.0") }, { QStringLiteral("method"), method } };
    if (!params.isUndefined())
        message.insert(QStringLiteral("params"), params);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

const QString processStarted = QStringLiteral("ProcessNotificationService.processStarted");
const QString processTerminated = QStringLiteral("ProcessNotificationService.processTerminated");
const QString processChainTerminated = QStringLiteral("ProcessNotificationService.processChainTerminated");

}

// The launcher service's side is played by a plain local server that writes the notifications as the service
// sends them; the client's side is the JSON-RPC client the module uses, with the service registered on it.
class tst_ProcessNotificationService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emitsTheSignalOfEachNotification_data();
    void emitsTheSignalOfEachNotification();
    void ignoresNotificationsThatDoNotFit_data();
    void ignoresNotificationsThatDoNotFit();

private:
    void send(const QByteArray& text);

    std::unique_ptr<QLocalServer> m_server;
    QLocalSocket* m_serviceEnd = nullptr;
    std::unique_ptr<JsonRpcLocalClient> m_client;
    std::unique_ptr<ProcessNotificationService> m_service;
    std::unique_ptr<QSignalSpy> m_started;
    std::unique_ptr<QSignalSpy> m_terminated;
    std::unique_ptr<QSignalSpy> m_chainTerminated;
};

void tst_ProcessNotificationService::init()
{
    m_server = std::make_unique<QLocalServer>();
    const QString path = QDir::temp().filePath(QStringLiteral("notifications.sock"));
    QLocalServer::removeServer(path);
    QVERIFY(m_server->listen(path));
    m_client = std::make_unique<JsonRpcLocalClient>();
    QVERIFY(m_client->connectToServer(path, 5000));
    QTRY_VERIFY(m_server->hasPendingConnections());
    m_serviceEnd = m_server->nextPendingConnection();
    // What the client asked while connecting (its probe, unanswered here) is no part of the cases. It was sent
    // before the connect returned; a busy machine may only take its time to hand it over.
    QVERIFY(m_serviceEnd->bytesAvailable() > 0 || m_serviceEnd->waitForReadyRead(60000));
    m_serviceEnd->readAll();

    m_service = std::make_unique<ProcessNotificationService>();
    QVERIFY(m_client->rpcSocket()->addService(m_service.get()));
    m_started = std::make_unique<QSignalSpy>(m_service.get(), &ProcessNotificationService::processStarted);
    m_terminated = std::make_unique<QSignalSpy>(m_service.get(), &ProcessNotificationService::processTerminated);
    m_chainTerminated
        = std::make_unique<QSignalSpy>(m_service.get(), &ProcessNotificationService::processChainTerminated);
}

void tst_ProcessNotificationService::cleanup()
{
    m_started.reset();
    m_terminated.reset();
    m_chainTerminated.reset();
    m_client.reset();
    m_service.reset();
    m_server.reset();
}

void tst_ProcessNotificationService::send(const QByteArray& text)
{
    m_serviceEnd->write(text);
    QVERIFY(m_serviceEnd->waitForBytesWritten(5000));
}

void tst_ProcessNotificationService::emitsTheSignalOfEachNotification_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");
    QTest::addColumn<QVariantList>("started");
    QTest::addColumn<QVariantList>("terminated");
    QTest::addColumn<QVariantList>("chainTerminated");

    // Process ids beyond 32 bits and negative exit codes (a signal's end) travel as they are.
    QTest::newRow("started") << processStarted << QJsonArray { 5000000000LL, 5000000001LL, "game.bin" }
                             << QVariantList { 5000000000LL, 5000000001LL, QStringLiteral("game.bin") }
                             << QVariantList() << QVariantList();
    QTest::newRow("terminated") << processTerminated << QJsonArray { 41, 42, -9 } << QVariantList()
                                << QVariantList { 41LL, 42LL, -9 } << QVariantList();
    QTest::newRow("chain terminated") << processChainTerminated << QJsonArray { 41, 3 } << QVariantList()
                                      << QVariantList() << QVariantList { 41LL, 3 };
    // A root that nobody here started is reported all the same.
    QTest::newRow("unknown root") << processChainTerminated << QJsonArray { 7, 0 } << QVariantList() << QVariantList()
                                  << QVariantList { 7LL, 0 };
}

void tst_ProcessNotificationService::emitsTheSignalOfEachNotification()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    QFETCH(QVariantList, started);
    QFETCH(QVariantList, terminated);
    QFETCH(QVariantList, chainTerminated);

    send(notification(method, params));
    QTRY_COMPARE(m_started->count() + m_terminated->count() + m_chainTerminated->count(), 1);
    QCOMPARE(m_started->value(0), started);
    QCOMPARE(m_terminated->value(0), terminated);
    QCOMPARE(m_chainTerminated->value(0), chainTerminated);
    // Notifications are not answered.
    QCOMPARE(m_serviceEnd->bytesAvailable(), 0);
}

void tst_ProcessNotificationService::ignoresNotificationsThatDoNotFit_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("unknown method") << notification(
        QStringLiteral("ProcessNotificationService.processSuspended"), QJsonArray { 1, 2 });
    QTest::newRow("unknown service") << notification(QStringLiteral("Other.processStarted"), QJsonArray { 1, 2, "a" });
    QTest::newRow("too few params") << notification(processStarted, QJsonArray { 1, 2 });
    QTest::newRow("too many params") << notification(processChainTerminated, QJsonArray { 1, 2, 3 });
    QTest::newRow("no params") << notification(processTerminated, QJsonValue::Undefined);
    QTest::newRow("text for a number") << notification(processTerminated, QJsonArray { "one", 2, 3 });
    QTest::newRow("number for a text") << notification(processStarted, QJsonArray { 1, 2, 3 });
    QTest::newRow("params an object without the names")
        << notification(processChainTerminated, QJsonObject { { "root", 1 } });
}

void tst_ProcessNotificationService::ignoresNotificationsThatDoNotFit()
{
    QFETCH(QByteArray, text);

    send(text);
    // The next notification still arrives, and is the only one that does.
    send(notification(processChainTerminated, QJsonArray { 11, 0 }));
    QTRY_COMPARE(m_chainTerminated->count(), 1);
    QCOMPARE(m_chainTerminated->value(0), (QVariantList { 11LL, 0 }));
    QCOMPARE(m_started->count(), 0);
    QCOMPARE(m_terminated->count(), 0);
    QCOMPARE(m_client->localSocket().state(), QLocalSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(tst_ProcessNotificationService)
#include "tst_ProcessNotificationService.moc"
