// Round trips over the local socket: JSON-RPC calls (blocking invocation on the client, dispatch by name on the
// server) beside a raw echo of the same bytes on the same kind of socket, measured in the same run. Prints calls
// per second, latency percentiles and the ratios between the two. Always exits 0: it informs, it never judges.
//
//   bench_JsonRpcRoundTrip [calls]

#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/JsonRpcService.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class EchoService : public JsonRpcService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "Bench")
public:
    EchoService()
    {
        addMethod(QStringLiteral("echo"), { { QStringLiteral("text"), QMetaType::QString } }, [](const Call& call) {
            return call.arguments.at(0);
        });
    }
};

struct Result
{
    double callsPerSecond = 0;
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
};

Result summarize(std::vector<qint64>& nanoseconds, qint64 totalNanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto at = [&nanoseconds](double fraction) {
        return nanoseconds[std::min(nanoseconds.size() - 1, size_t(fraction * double(nanoseconds.size())))] / 1000.0;
    };
    return { double(nanoseconds.size()) * 1e9 / double(totalNanoseconds), at(0.5), at(0.9), at(0.99) };
}

void print(const char* name, const Result& result)
{
    std::printf("%-10s %10.0f calls/s   p50 %8.1f us   p90 %8.1f us   p99 %8.1f us\n",
        name,
        result.callsPerSecond,
        result.p50,
        result.p90,
        result.p99);
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int calls = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 5000;
    QTemporaryDir folder;
    const QString rpcPath = QDir(folder.path()).filePath("rpc.sock");
    const QString rawPath = QDir(folder.path()).filePath("raw.sock");

    // Both servers run on one thread of their own, as the client's server runs on its main thread.
    QThread serverThread;
    serverThread.start();
    QObject context;
    context.moveToThread(&serverThread);
    JsonRpcLocalServer* rpcServer = nullptr;
    QLocalServer* rawServer = nullptr;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            rpcServer = new JsonRpcLocalServer;
            rpcServer->addService(new EchoService);
            rpcServer->listen(rpcPath);
            rawServer = new QLocalServer;
            QObject::connect(rawServer, &QLocalServer::newConnection, rawServer, [rawServer] {
                QLocalSocket* socket = rawServer->nextPendingConnection();
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                    socket->write(socket->readAll());
                    socket->flush();
                });
            });
            rawServer->listen(rawPath);
        },
        Qt::BlockingQueuedConnection);

    const QString payload = QStringLiteral("a typical answer of the client: en-GB");

    JsonRpcLocalClient client;
    if (!client.connectToServer(rpcPath, 3000)) {
        std::printf("could not connect to the JSON-RPC server\n");
        return 0;
    }
    std::vector<qint64> rpcTimes;
    rpcTimes.reserve(size_t(calls));
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer one;
        one.start();
        const JsonRpcMessage reply
            = client.rpcSocket()->invokeRemoteMethodBlocking("Bench.echo", QJsonArray { payload });
        rpcTimes.push_back(one.nsecsElapsed());
        if (reply.type() != JsonRpcMessage::Response) {
            std::printf("call %d failed: %s\n", i, qPrintable(reply.errorMessage()));
            return 0;
        }
    }
    const Result rpc = summarize(rpcTimes, total.nsecsElapsed());

    // The same request bytes, echoed back unparsed: what the socket alone costs.
    const QByteArray bytes = JsonRpcMessage::createRequest("Bench.echo", QJsonArray { payload }).toJson();
    QLocalSocket raw;
    raw.connectToServer(rawPath);
    raw.waitForConnected(3000);
    std::vector<qint64> rawTimes;
    rawTimes.reserve(size_t(calls));
    total.restart();
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer one;
        one.start();
        raw.write(bytes);
        raw.flush();
        qint64 received = 0;
        while (received < bytes.size() && raw.waitForReadyRead(3000))
            received += raw.readAll().size();
        rawTimes.push_back(one.nsecsElapsed());
    }
    const Result echo = summarize(rawTimes, total.nsecsElapsed());

    std::printf("%d round trips of %d bytes over a local socket\n", calls, int(bytes.size()));
    print("JSON-RPC", rpc);
    print("raw echo", echo);
    std::printf("ratio raw/JSON-RPC: throughput %.2f, p50 latency JSON-RPC/raw %.2f, p99 %.2f\n",
        echo.callsPerSecond / rpc.callsPerSecond,
        rpc.p50 / echo.p50,
        rpc.p99 / echo.p99);

    client.disconnectFromServer(1000);
    raw.disconnectFromServer();
    QMetaObject::invokeMethod(
        &context,
        [&] {
            delete rpcServer;
            delete rawServer;
        },
        Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}

#include "bench_JsonRpcRoundTrip.moc"
