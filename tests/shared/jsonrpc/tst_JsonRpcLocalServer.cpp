#include "tests/shared/jsonrpc/TestService.h"

#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A raw client: writes bytes as given and reads the replies with the same framing rules the peers follow.
class RawClient
{
public:
    explicit RawClient(const QString& server)
    {
        socket.connectToServer(server);
        connected = socket.waitForConnected(5000);
    }

    void write(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // Runs the event loop until the replies have come, the connection closed, or a hang guard ran out.
    QList<QJsonObject> replies(int count)
    {
        (void)QTest::qWaitFor(
            [&] {
                for (const QByteArray& text : reader.feed(socket.readAll())) {
                    texts.append(text);
                    received.append(QJsonDocument::fromJson(text).object());
                }
                return received.size() >= count
                    || (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0);
            },
            20000);
        return received.mid(0, count);
    }

    bool closedByServer()
    {
        return QTest::qWaitFor([&] { return socket.state() != QLocalSocket::ConnectedState; }, 20000);
    }

    QLocalSocket socket;
    JsonRpcStreamReader reader { 64 * 1024 * 1024 };
    QList<QJsonObject> received;
    // The replies as they came, for what a JSON parser would change (numbers beyond a double's precision).
    QList<QByteArray> texts;
    bool connected = false;
};

QByteArray request(int id, const QString& method, const QJsonValue& params)
{
    QJsonObject object { { "jsonrpc", "2.0" }, { "id", id }, { "method", method } };
    if (!params.isUndefined())
        object.insert("params", params);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

int errorCode(const QJsonObject& reply)
{
    return reply.value("error").toObject().value("code").toInt();
}

// Whether an exception's stack trace, or the function or line of its throw site, lies anywhere in the value; with
// sourceFile also the source file of the throw site.
bool holdsStackTrace(const QJsonValue& value, bool sourceFile = false)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains("stacktrace") || object.contains("function") || object.contains("line"))
            return true;
        if (sourceFile && object.value("file").toString().contains(QLatin1String(".h")))
            return true;
        for (const QJsonValue& entry : object)
            if (holdsStackTrace(entry, sourceFile))
                return true;
    }
    if (value.isArray()) {
        for (const QJsonValue& entry : value.toArray())
            if (holdsStackTrace(entry, sourceFile))
                return true;
    }
    return false;
}

// Runs the test peer (a separate process with a plain POSIX socket) to its end while the event loop serves it;
// its exit code, or -1 when it did not end.
int runPeer(const QStringList& arguments)
{
    const ChildProcess::Result peer = ChildProcess::runProgram(QStringLiteral(ZK_TEST_PEER), arguments);
    return peer.finished && peer.exitStatus == QProcess::NormalExit ? peer.exitCode : -1;
}

}

class tst_JsonRpcLocalServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answersCalls_data();
    void answersCalls();
    void answersWithTheStandardError_data();
    void answersWithTheStandardError();
    void readsAMessageSplitIntoSingleBytes();
    void answersSeveralMessagesOfOneWrite();
    void readsALargeBatchPieceByPiece_data();
    void readsALargeBatchPieceByPiece();
    void neverAnswersANotification();
    void refusesANotificationToAMethodThatAnswersLater();
    void refusesAMessageOverTheLimit();
    void servesTenMegabytesWhenAllowed();
    void closesOnGarbageAndServesOthers();
    void answersWithTheIdAsSent_data();
    void answersWithTheIdAsSent();
    void answersAnInvalidBatchAtOnce();
    void answersAMessageThatNeverEnds();
    void answersWholeRequestsBeforeAFramingError_data();
    void answersWholeRequestsBeforeAFramingError();
    void dropsAPeerThatNeverReads();
    void sendsNoStackTraceToPeers_data();
    void sendsNoStackTraceToPeers();
    void keepsListeningWhenAnAcceptFails();
    void queuesManyConnectsUntilTheyAreAccepted();
    void closesConnectionsBeyondTheMaximum();
    void makesTheSocketFileAsTheOptionsSay_data();
    void makesTheSocketFileAsTheOptionsSay();
    void neverTakesOrRemovesAnotherSocketFile();
    void dropsTheAnswerOfAClientThatLeft();
    void answersLater();
    void closesAPeerThatSendsNothing_data();
    void closesAPeerThatSendsNothing();
    void refusesRequestsBeyondTheUsersBound();

private:
    JsonRpcLocalServer* m_server = nullptr;
    TestService* m_service = nullptr;
};

void tst_JsonRpcLocalServer::init()
{
    m_server = new JsonRpcLocalServer;
    m_service = new TestService(m_server);
    m_server->addService(m_service);
    const QString path = QDir(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).filePath("test.sock");
    QLocalServer::removeServer(path);
    QVERIFY2(m_server->listen(path), qPrintable(m_server->errorString()));
}

void tst_JsonRpcLocalServer::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

void tst_JsonRpcLocalServer::answersCalls_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonValue>("params");
    QTest::addColumn<QJsonValue>("result");

    QTest::newRow("by position") << "Test.echo" << QJsonValue(QJsonArray { "hi" }) << QJsonValue("hi");
    QTest::newRow("by name") << "Test.echo" << QJsonValue(QJsonObject { { "text", "hi" } }) << QJsonValue("hi");
    QTest::newRow("integers") << "Test.add" << QJsonValue(QJsonArray { 2, 40 }) << QJsonValue(42);
    QTest::newRow("text list") << "Test.reverse" << QJsonValue(QJsonArray { QJsonArray { "a", "b" } })
                               << QJsonValue(QJsonArray { "b", "a" });
    QTest::newRow("no params") << "Test.running" << QJsonValue(QJsonValue::Undefined) << QJsonValue(true);
    QTest::newRow("unused names") << "Test.running" << QJsonValue(QJsonObject { { "sessionId", "x" } })
                                  << QJsonValue(true);
    QTest::newRow("a signal") << "Test.fired" << QJsonValue(QJsonArray { "x" }) << QJsonValue(QJsonValue::Null);
    QTest::newRow("unicode") << "Test.echo" << QJsonValue(QJsonArray { QString::fromUtf8("\xc3\xa4\xe2\x82\xac") })
                             << QJsonValue(QString::fromUtf8("\xc3\xa4\xe2\x82\xac"));
}

void tst_JsonRpcLocalServer::answersCalls()
{
    QFETCH(QString, method);
    QFETCH(QJsonValue, params);
    QFETCH(QJsonValue, result);

    QSignalSpy fired(m_service, &TestService::fired);
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(request(7, method, params));
    const QList<QJsonObject> replies = client.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().value("jsonrpc"), QJsonValue("2.0"));
    QCOMPARE(replies.first().value("id"), QJsonValue(7));
    QVERIFY2(!replies.first().contains("error"), QJsonDocument(replies.first()).toJson());
    QCOMPARE(replies.first().value("result"), result);
    QCOMPARE(fired.size(), method == "Test.fired" ? 1 : 0);
}

void tst_JsonRpcLocalServer::answersWithTheStandardError_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QJsonValue>("id");

    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("malformed JSON") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":})") << -32700 << null;
    QTest::newRow("wrong version") << QByteArray(R"({"jsonrpc":"1.0","id":2,"method":"Test.echo","params":["x"]})")
                                   << -32600 << QJsonValue(2);
    QTest::newRow("no version") << QByteArray(R"({"id":3,"method":"Test.echo","params":["x"]})") << -32600
                                << QJsonValue(3);
    QTest::newRow("method not a text") << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":5})") << -32600
                                       << QJsonValue(4);
    QTest::newRow("params not structured")
        << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"Test.echo","params":"x"})") << -32600 << QJsonValue(5);
    QTest::newRow("batch") << QByteArray(R"([{"jsonrpc":"2.0","id":6,"method":"Test.running"}])") << -32600 << null;
    // JSON all right, but no request.
    QTest::newRow("a bare number") << QByteArray("1") << -32600 << null;
    QTest::newRow("a bare text") << QByteArray(R"("x")") << -32600 << null;
    QTest::newRow("true") << QByteArray("true") << -32600 << null;
    QTest::newRow("null") << QByteArray("null") << -32600 << null;
    QTest::newRow("a malformed number") << QByteArray("1.2.3") << -32700 << null;
    QTest::newRow("unknown method") << request(7, "Test.nothing", QJsonArray {}) << -32601 << QJsonValue(7);
    QTest::newRow("unknown service") << request(8, "Nope.echo", QJsonArray { "x" }) << -32601 << QJsonValue(8);
    QTest::newRow("no service") << request(9, "echo", QJsonArray { "x" }) << -32601 << QJsonValue(9);
    QTest::newRow("number for text") << request(10, "Test.echo", QJsonArray { 1 }) << -32602 << QJsonValue(10);
    QTest::newRow("text for number") << request(11, "Test.add", QJsonArray { "1", 2 }) << -32602 << QJsonValue(11);
    QTest::newRow("fraction for integer") << request(12, "Test.add", QJsonArray { 1.5, 2 }) << -32602 << QJsonValue(12);
    QTest::newRow("too many") << request(13, "Test.echo", QJsonArray { "a", "b" }) << -32602 << QJsonValue(13);
    QTest::newRow("missing name") << request(14, "Test.echo", QJsonObject { { "txt", "a" } }) << -32602
                                  << QJsonValue(14);
    QTest::newRow("list of numbers") << request(15, "Test.reverse", QJsonArray { QJsonArray { 1 } }) << -32602
                                     << QJsonValue(15);
    QTest::newRow("failing method") << request(16, "Test.failing", QJsonArray {}) << -32603 << QJsonValue(16);
    QTest::newRow("text id") << QByteArray(R"({"jsonrpc":"2.0","id":"abc","method":"Test.x"})") << -32601
                             << QJsonValue("abc");
}

void tst_JsonRpcLocalServer::answersWithTheStandardError()
{
    QFETCH(QByteArray, message);
    QFETCH(int, code);
    QFETCH(QJsonValue, id);

    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(message);
    client.write(request(99, "Test.echo", QJsonArray { "still there" }));
    const QList<QJsonObject> replies = client.replies(2);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(errorCode(replies.at(0)), code);
    QVERIFY(!replies.at(0).value("error").toObject().value("message").toString().isEmpty());
    QCOMPARE(replies.at(0).value("id"), id);
    // The framing held, so the connection goes on.
    QCOMPARE(replies.at(1).value("result"), QJsonValue("still there"));
}

void tst_JsonRpcLocalServer::readsAMessageSplitIntoSingleBytes()
{
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    const QByteArray message = request(1, "Test.echo", QJsonArray { QString::fromUtf8("sp\xc3\xa4t \"}{\"") });
    for (char byte : message) {
        client.write(QByteArray(1, byte));
        QCoreApplication::processEvents();
    }
    const QList<QJsonObject> replies = client.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().value("result"), QJsonValue(QString::fromUtf8("sp\xc3\xa4t \"}{\"")));
}

void tst_JsonRpcLocalServer::answersSeveralMessagesOfOneWrite()
{
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(request(1, "Test.echo", QJsonArray { "a" }) + "\n" + request(2, "Test.add", QJsonArray { 1, 1 })
        + request(3, "Test.echo", QJsonArray { "c" }));
    const QList<QJsonObject> replies = client.replies(3);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).value("result"), QJsonValue("a"));
    QCOMPARE(replies.at(1).value("result"), QJsonValue(2));
    QCOMPARE(replies.at(2).value("id"), QJsonValue(3));
}

void tst_JsonRpcLocalServer::readsALargeBatchPieceByPiece_data()
{
    QTest::addColumn<bool>("closesAfterWriting");
    QTest::newRow("connection kept") << false;
    QTest::newRow("connection closed right after the batch") << true;
}

void tst_JsonRpcLocalServer::readsALargeBatchPieceByPiece()
{
    QFETCH(bool, closesAfterWriting);
    // A batch of several pieces' worth of notifications, all of it in the kernel's buffer before the server reads.
    constexpr int batch = 1500;
    QByteArray texts;
    for (int index = 0; index < batch; ++index) {
        const QString note = QStringLiteral("first %1 ").arg(index, 4, 10, QLatin1Char('0')).leftJustified(64, '.');
        texts += R"({"jsonrpc":"2.0","method":"Test.fired","params":[")" + note.toLatin1() + R"("]})";
    }
    QVERIFY(texts.size() > 2 * JsonRpcSocket::readPerTurn);
    RawClient first(m_server->fullServerName());
    RawClient second(m_server->fullServerName());
    QVERIFY(first.connected && second.connected);
    QStringList fired;
    connect(m_service, &TestService::fired, this, [&](const QString& text) {
        fired.append(text);
        // Another peer's call comes while the batch is being read.
        if (fired.size() == 1)
            second.write(request(1, "Test.fired", QJsonArray { "second" }));
    });
    first.write(texts);
    QCOMPARE(first.socket.bytesToWrite(), qint64(0));
    if (closesAfterWriting)
        first.socket.disconnectFromServer();
    QVERIFY(QTest::qWaitFor([&] { return fired.size() == batch + 1; }, 20000));
    // The other peer's call was not kept waiting for the whole batch, which was handled whole and in order.
    const int secondAt = fired.indexOf(QStringLiteral("second"));
    QVERIFY2(secondAt > 0 && secondAt < batch, qPrintable(QString::number(secondAt)));
    fired.removeAt(secondAt);
    QStringList sorted = fired;
    sorted.sort();
    QCOMPARE(fired, sorted);
    QVERIFY(fired.first().startsWith(QStringLiteral("first 0000")));
    QVERIFY(fired.last().startsWith(QStringLiteral("first %1").arg(batch - 1)));
    QCOMPARE(second.replies(1).value(0).value("id"), QJsonValue(1));
}

void tst_JsonRpcLocalServer::neverAnswersANotification()
{
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(R"({"jsonrpc":"2.0","method":"Test.remember","params":["note"]})");
    client.write(R"({"jsonrpc":"2.0","method":"Test.nothing","params":[]})");
    client.write(request(2, "Test.echo", QJsonArray { "after" }));
    const QList<QJsonObject> replies = client.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().value("id"), QJsonValue(2));
    QCOMPARE(m_service->notes, QStringList { "note" });
    QCOMPARE(client.received.size(), 1);
}

void tst_JsonRpcLocalServer::refusesANotificationToAMethodThatAnswersLater()
{
    // Nobody waits for the answer the method would give later, so the method never runs.
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(R"({"jsonrpc":"2.0","method":"Test.later","params":["unasked"]})");
    client.write(request(2, "Test.echo", QJsonArray { "after" }));
    const QList<QJsonObject> replies = client.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().value("id"), QJsonValue(2));
    QVERIFY(m_service->delayed.isEmpty());
    QVERIFY(m_service->delayedTexts.isEmpty());
    QCOMPARE(client.received.size(), 1);
}

void tst_JsonRpcLocalServer::refusesAMessageOverTheLimit()
{
    RawClient big(m_server->fullServerName());
    RawClient other(m_server->fullServerName());
    QVERIFY(big.connected && other.connected);
    big.write(request(1, "Test.echo", QJsonArray { QString(10 * 1024 * 1024, QLatin1Char('x')) }));
    const QList<QJsonObject> replies = big.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(errorCode(replies.first()), -32600);
    QVERIFY(big.closedByServer());

    other.write(request(2, "Test.echo", QJsonArray { "served" }));
    QCOMPARE(other.replies(1).value(0).value("result"), QJsonValue("served"));
}

void tst_JsonRpcLocalServer::servesTenMegabytesWhenAllowed()
{
    m_server->setMaximumMessageSize(16 * 1024 * 1024);
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    const QString text(10 * 1024 * 1024, QLatin1Char('y'));
    client.write(request(1, "Test.echo", QJsonArray { text }));
    const QList<QJsonObject> replies = client.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().value("result").toString().size(), text.size());
}

void tst_JsonRpcLocalServer::closesOnGarbageAndServesOthers()
{
    RawClient garbage(m_server->fullServerName());
    RawClient other(m_server->fullServerName());
    QVERIFY(garbage.connected && other.connected);
    garbage.write("GET / HTTP/1.0\r\n\r\n");
    const QList<QJsonObject> replies = garbage.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(errorCode(replies.first()), -32700);
    QVERIFY(garbage.closedByServer());

    other.write(request(2, "Test.echo", QJsonArray { "served" }));
    QCOMPARE(other.replies(1).value(0).value("result"), QJsonValue("served"));
}

void tst_JsonRpcLocalServer::answersWithTheIdAsSent_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("method");
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << "Test.echo";
    QTest::newRow("2^53 + 1, in an error") << QByteArray("9007199254740993") << "Test.nothing";
    QTest::newRow("largest 64-bit") << QByteArray("9223372036854775807") << "Test.echo";
    QTest::newRow("smallest 64-bit") << QByteArray("-9223372036854775808") << "Test.echo";
    QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551617") << "Test.echo";
    QTest::newRow("beyond 64 bits, in an error") << QByteArray("123456789012345678901234567890") << "Test.nothing";
    QTest::newRow("fraction") << QByteArray("0.1000000000000000055511151231257827") << "Test.echo";
}

void tst_JsonRpcLocalServer::answersWithTheIdAsSent()
{
    QFETCH(QByteArray, id);
    QFETCH(QString, method);

    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method.toUtf8() + R"(","params":["x"]})");
    QCOMPARE(client.replies(1).size(), 1);
    QVERIFY2(client.texts.first().contains(R"("id":)" + id + ','), client.texts.first().constData());
}

void tst_JsonRpcLocalServer::answersAnInvalidBatchAtOnce()
{
    // JSON-RPC 2.0's own example of an invalid batch, whose brackets never balance, and a request behind it.
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(
        R"([ {"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"},{"jsonrpc": "2.0", "method" ])");
    client.write(request(2, "Test.echo", QJsonArray { "behind" }));
    const QList<QJsonObject> replies = client.replies(1);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(errorCode(replies.first()), -32700);
    QCOMPARE(replies.first().value("id"), QJsonValue(QJsonValue::Null));
    QVERIFY(client.closedByServer());
}

void tst_JsonRpcLocalServer::answersAMessageThatNeverEnds()
{
    // Garbage that leaves a bracket open would take every request behind it as its own content.
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(request(1, "Test.echo", QJsonArray { "before" }) + R"({"half": )");
    client.write(request(2, "Test.echo", QJsonArray { "behind" }));
    const QList<QJsonObject> replies = client.replies(2);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.first().value("result"), QJsonValue("before"));
    QCOMPARE(errorCode(replies.last()), -32700);
    QVERIFY(client.closedByServer());
}

void tst_JsonRpcLocalServer::answersWholeRequestsBeforeAFramingError_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QJsonArray>("results");

    QTest::newRow("a request, then garbage")
        << request(1, "Test.echo", QJsonArray { "a" }) + "garbage" << QJsonArray { "a" };
    QTest::newRow("two requests and a notification, then garbage") << request(1, "Test.echo", QJsonArray { "a" })
            + R"({"jsonrpc":"2.0","method":"Test.remember","params":["note"]})"
            + request(2, "Test.add", QJsonArray { 2, 3 }) + "\x01" << QJsonArray { "a", 5 };
}

void tst_JsonRpcLocalServer::answersWholeRequestsBeforeAFramingError()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QJsonArray, results);

    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    // One write, so that the server reads the requests and the garbage together.
    client.write(bytes);
    const QList<QJsonObject> replies = client.replies(results.size() + 1);
    QCOMPARE(replies.size(), results.size() + 1);
    for (int i = 0; i < results.size(); ++i)
        QCOMPARE(replies.at(i).value("result"), results.at(i));
    QCOMPARE(errorCode(replies.last()), -32700);
    QVERIFY(client.closedByServer());
}

void tst_JsonRpcLocalServer::dropsAPeerThatNeverReads()
{
    // Every "{}" earns an error reply about fifty times its size; a peer that never reads would make the server
    // queue those for as long as it keeps writing.
    QCOMPARE(runPeer({ m_server->fullServerName(), "{}", "--flood", QString::number(4 * 1024 * 1024) }), 3);
    QTRY_VERIFY(m_server->connections().isEmpty());

    RawClient other(m_server->fullServerName());
    other.write(request(2, "Test.echo", QJsonArray { "served" }));
    QCOMPARE(other.replies(1).value(0).value("result"), QJsonValue("served"));
}

void tst_JsonRpcLocalServer::sendsNoStackTraceToPeers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("withCause");

    QTest::newRow("thrown") << "Test.failing" << false;
    QTest::newRow("thrown with a cause") << "Test.failingWithCause" << true;
    QTest::newRow("the map answered later") << "Test.later" << true;
}

void tst_JsonRpcLocalServer::sendsNoStackTraceToPeers()
{
    QFETCH(QString, method);
    QFETCH(bool, withCause);

    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(request(1, method, method == "Test.later" ? QJsonArray { "x" } : QJsonArray {}));
    if (method == "Test.later") {
        // As services answer with an exception's map themselves.
        QTRY_COMPARE(m_service->delayed.size(), 1);
        Exceptions::InternalError error(QStringLiteral("The test method failed"), this, ZK_SITE);
        error.setNestedException(Exceptions::InternalError(QStringLiteral("The cause"), this, ZK_SITE));
        const QJsonObject map = QJsonObject::fromVariantMap(error.toVariantMap());
        QVERIFY(holdsStackTrace(map));
        QVERIFY(m_service->delayed.first().respondError(1, error.message(), QJsonObject { { "error", map } }));
    }
    const QList<QJsonObject> replies = client.replies(1);
    QCOMPARE(replies.size(), 1);
    const QJsonObject error = replies.first().value("error").toObject();
    // A service that answers with a map of its own is the one to leave the source file out.
    QVERIFY2(!holdsStackTrace(error, method != "Test.later"), QJsonDocument(error).toJson());

    // The peer still learns what failed, and why.
    QJsonObject data = error.value("data").toObject();
    if (data.contains("error"))
        data = data.value("error").toObject();
    QCOMPARE(data.value("type").toString(), QStringLiteral("Exceptions::InternalError"));
    QCOMPARE(data.value("message").toString(), QStringLiteral("The test method failed"));
    QCOMPARE(data.value("nestedException").toObject().value("message").toString(),
        withCause ? QStringLiteral("The cause") : QString());
}

void tst_JsonRpcLocalServer::keepsListeningWhenAnAcceptFails()
{
    const LogCapture::Attachment log;

    QProcess peer;
    peer.start(QStringLiteral(ZK_TEST_PEER),
        { m_server->fullServerName(), QString::fromUtf8(request(1, "Test.echo", QJsonArray { "after" })), "--wait" });
    QVERIFY(peer.waitForStarted(10000));

    // Use up this process's descriptors, so that the accept of the peer's connect fails.
    rlimit original {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = 512;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QVector<int> fillers;
    for (int filler = ::dup(0); filler >= 0; filler = ::dup(0))
        fillers.append(filler);
    const int exhausted = errno;
    const auto release = [&fillers, original] {
        for (int filler : qAsConst(fillers))
            ::close(filler);
        fillers.clear();
        ::setrlimit(RLIMIT_NOFILE, &original);
    };
    const auto releaseAtLast = qScopeGuard(release);
    QCOMPARE(exhausted, EMFILE);

    peer.write("connect\n");
    QTRY_VERIFY(!log.messages().filter("Could not accept a connection").isEmpty());
    QVERIFY(m_server->isListening());
    QVERIFY(QFileInfo::exists(m_server->fullServerName()));

    release();
    QTRY_VERIFY(peer.state() == QProcess::NotRunning);
    QCOMPARE(peer.exitCode(), 0);
    QCOMPARE(QJsonDocument::fromJson(peer.readAllStandardOutput()).object().value("result"), QJsonValue("after"));
}

void tst_JsonRpcLocalServer::queuesManyConnectsUntilTheyAreAccepted()
{
    // Clients that connect together, while the server is busy: the kernel keeps their connects until the
    // server gets to accept them.
    constexpr int clients = 200;
    // All of this one user's, who may hold that many here.
    m_server->setMaximumConnectionsPerUser(clients);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_server->fullServerName());
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QVector<int> sockets;
    const auto closeAll = qScopeGuard([&sockets] {
        for (int socket : qAsConst(sockets))
            ::close(socket);
    });
    int refused = 0;
    for (int i = 0; i < clients; ++i) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(socket >= 0);
        sockets.append(socket);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            ++refused;
    }
    QCOMPARE(refused, 0);
    QTRY_COMPARE(m_server->connections().size(), clients);
}

void tst_JsonRpcLocalServer::closesConnectionsBeyondTheMaximum()
{
    m_server->setMaximumConnections(3);
    QList<std::shared_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i)
        held.append(std::make_shared<RawClient>(m_server->fullServerName()));
    QTRY_COMPARE(m_server->connections().size(), 3);

    RawClient beyond(m_server->fullServerName());
    QVERIFY(beyond.closedByServer());

    held.first()->socket.abort();
    QTRY_COMPARE(m_server->connections().size(), 2);
    RawClient next(m_server->fullServerName());
    next.write(request(2, "Test.echo", QJsonArray { "served" }));
    QCOMPARE(next.replies(1).value(0).value("result"), QJsonValue("served"));
}

void tst_JsonRpcLocalServer::makesTheSocketFileAsTheOptionsSay_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("mode");

    QTest::newRow("no options: as the umask makes it") << int(QLocalServer::NoOptions) << 0755;
    QTest::newRow("the user") << int(QLocalServer::UserAccessOption) << 0700;
    QTest::newRow("user and group") << int(QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption) << 0770;
    // Others must be able to write to connect: the umask does not take that away.
    QTest::newRow("everybody") << int(QLocalServer::WorldAccessOption) << 0777;
}

void tst_JsonRpcLocalServer::makesTheSocketFileAsTheOptionsSay()
{
    QFETCH(int, options);
    QFETCH(int, mode);

    const QString before = m_server->fullServerName();
    m_server->close();
    QVERIFY(!QFileInfo::exists(before));
    const mode_t umask = ::umask(022);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });
    m_server->setSocketOptions(QLocalServer::SocketOptions(options));
    const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("options.sock");
    QLocalServer::removeServer(path);
    QVERIFY2(m_server->listen(path), qPrintable(m_server->errorString()));

    struct stat file
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(m_server->fullServerName()).constData(), &file), 0);
    QVERIFY(S_ISSOCK(file.st_mode));
    QCOMPARE(int(file.st_mode & 0777), mode);
    RawClient client(m_server->fullServerName());
    client.write(request(1, "Test.echo", QJsonArray { "served" }));
    QCOMPARE(client.replies(1).value(0).value("result"), QJsonValue("served"));
}

void tst_JsonRpcLocalServer::neverTakesOrRemovesAnotherSocketFile()
{
    const QString path = m_server->fullServerName();
    // A name that is taken stays with whoever took it.
    JsonRpcLocalServer second;
    QVERIFY(!second.listen(path));
    QCOMPARE(second.serverError(), QAbstractSocket::AddressInUseError);
    QVERIFY(!second.errorString().isEmpty());
    RawClient first(path);
    first.write(request(1, "Test.echo", QJsonArray { "first" }));
    QCOMPARE(first.replies(1).value(0).value("result"), QJsonValue("first"));

    // Whoever removed the file and listens there now keeps it when this server closes.
    QVERIFY(QFile::remove(path));
    QVERIFY(second.listen(path));
    m_server->close();
    QVERIFY(!m_server->isListening());
    QVERIFY(QFileInfo::exists(path));
    second.close();
    QVERIFY(!QFileInfo::exists(path));
}

void tst_JsonRpcLocalServer::dropsTheAnswerOfAClientThatLeft()
{
    {
        RawClient client(m_server->fullServerName());
        QVERIFY(client.connected);
        client.write(request(1, "Test.later", QJsonArray { "gone" }));
        QTRY_COMPARE(m_service->delayed.size(), 1);
        client.socket.abort();
    }
    QTRY_VERIFY(m_server->connections().isEmpty());
    QVERIFY(!m_service->delayed.first().respond(QJsonValue("too late")));

    RawClient next(m_server->fullServerName());
    next.write(request(2, "Test.echo", QJsonArray { "next" }));
    QCOMPARE(next.replies(1).value(0).value("result"), QJsonValue("next"));
}

void tst_JsonRpcLocalServer::answersLater()
{
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    client.write(request(5, "Test.later", QJsonArray { "x" }));
    client.write(request(6, "Test.echo", QJsonArray { "first" }));
    QCOMPARE(client.replies(1).value(0).value("id"), QJsonValue(6));
    QCOMPARE(m_service->delayed.size(), 1);
    QVERIFY(m_service->delayed.first().respond(QJsonValue("second")));
    const QList<QJsonObject> replies = client.replies(2);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies.at(1).value("id"), QJsonValue(5));
    QCOMPARE(replies.at(1).value("result"), QJsonValue("second"));
}

void tst_JsonRpcLocalServer::closesAPeerThatSendsNothing_data()
{
    // What the peer sends, whether it keeps its connection, and how many answers it gets for it.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("answers");
    QTest::newRow("nothing") << QByteArray() << false << 0;
    QTest::newRow("half a message") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":)") << false << 0;
    QTest::newRow("a request") << request(1, "Test.echo", QJsonArray { "x" }) << true << 1;
    QTest::newRow("a request in flight") << request(1, "Test.later", QJsonArray { "x" }) << true << 0;
}

void tst_JsonRpcLocalServer::closesAPeerThatSendsNothing()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, kept);
    QFETCH(int, answers);
    m_server->setIdleTimeout(300);
    RawClient client(m_server->fullServerName());
    QVERIFY(client.connected);
    if (!sent.isEmpty())
        client.write(sent);
    // Connected after the client, it is closed after it would have been.
    RawClient silent(m_server->fullServerName());
    QVERIFY(silent.closedByServer());

    if (!kept) {
        QVERIFY(client.closedByServer());
        return;
    }
    // A peer that has spoken keeps its connection however long it is quiet then.
    QCOMPARE(client.socket.state(), QLocalSocket::ConnectedState);
    client.write(request(2, "Test.echo", QJsonArray { "still served" }));
    QCOMPARE(client.replies(answers + 1).value(answers).value("result"), QJsonValue("still served"));
}

void tst_JsonRpcLocalServer::refusesRequestsBeyondTheUsersBound()
{
    m_server->setMaximumRequestsInFlightPerUser(2);
    RawClient first(m_server->fullServerName());
    RawClient second(m_server->fullServerName());
    first.write(request(1, "Test.later", QJsonArray { "a" }));
    second.write(request(2, "Test.later", QJsonArray { "b" }));
    QTRY_COMPARE(m_service->delayed.size(), 2);

    // The user's connections together have as many requests waiting as it may.
    second.write(request(3, "Test.later", QJsonArray { "c" }));
    const QJsonObject busy = second.replies(1).value(0);
    QCOMPARE(busy.value("id"), QJsonValue(3));
    QCOMPARE(errorCode(busy), -32002);
    QCOMPARE(m_service->delayed.size(), 2);

    // Once one is answered, the next is taken on.
    QVERIFY(m_service->delayed.first().respond(QJsonValue("done")));
    QCOMPARE(first.replies(1).value(0).value("result"), QJsonValue("done"));
    second.write(request(4, "Test.later", QJsonArray { "d" }));
    QTRY_COMPARE(m_service->delayed.size(), 3);
    QCOMPARE(m_service->delayedTexts.last(), QStringLiteral("d"));
}

QTEST_MAIN(tst_JsonRpcLocalServer)
#include "tst_JsonRpcLocalServer.moc"
