// Round trips over the local socket: JSON-RPC calls (blocking invocation on the client, dispatch by name on the
// server) beside a raw echo of the same bytes on the same kind of socket, measured in the same run. The two take
// turns, one round trip each, so that load from elsewhere on the machine weighs on both alike. Prints calls per
// second, latency percentiles and the ratios between the two. A ratio is no verdict; exits 1 when it cannot
// measure (a server that does not listen, a call that fails or an echo that does not come back).
//
//   bench_JsonRpcRoundTrip [--calls 5000]

#include "bench/common/BenchProgram.h"
#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/JsonRpcService.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"

#include <QCommandLineParser>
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
#include <functional>
#include <numeric>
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

// The calls per second are those of the side's own round trips back to back.
Result summarize(std::vector<qint64>& nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const auto at = [&nanoseconds](double fraction) {
        return nanoseconds[std::min(nanoseconds.size() - 1, size_t(fraction * double(nanoseconds.size())))] / 1000.0;
    };
    const double total = double(std::accumulate(nanoseconds.begin(), nanoseconds.end(), qint64(0)));
    return { double(nanoseconds.size()) * 1e9 / total, at(0.5), at(0.9), at(0.99) };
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

// Makes the calls, the two sides in turns, and prints the figures; returns the reason when it could not.
QString measure(const QString& rpcPath, const QString& rawPath, int calls)
{
    const QString payload = QStringLiteral("a typical answer of the client: en-GB");

    // The same request bytes, echoed back unparsed: what the socket alone costs.
    const QByteArray bytes = JsonRpcMessage::createRequest("Bench.echo", QJsonArray { payload }).toJson();
    JsonRpcLocalClient client;
    QLocalSocket raw;
    raw.connectToServer(rawPath);
    if (!client.connectToServer(rpcPath, 3000) || !raw.waitForConnected(3000))
        return QStringLiteral("could not connect to the servers");
    const auto rpcCall = [&] {
        const JsonRpcMessage reply
            = client.rpcSocket()->invokeRemoteMethodBlocking("Bench.echo", QJsonArray { payload });
        return reply.type() == JsonRpcMessage::Response ? QString() : reply.errorMessage();
    };
    const auto rawCall = [&] {
        raw.write(bytes);
        raw.flush();
        qint64 received = 0;
        while (received < bytes.size() && raw.waitForReadyRead(3000))
            received += raw.readAll().size();
        return received == bytes.size() ? QString() : QStringLiteral("the echo did not come back whole");
    };
    struct Side
    {
        const char* name;
        std::function<QString()> call;
        std::vector<qint64> times;
    } sides[] = { { "JSON-RPC call", rpcCall, {} }, { "raw echo", rawCall, {} } };
    for (int i = 0; i < calls; ++i) {
        for (Side& side : sides) {
            QElapsedTimer one;
            one.start();
            const QString error = side.call();
            side.times.push_back(one.nsecsElapsed());
            if (!error.isEmpty())
                return QStringLiteral("%1 %2 failed: %3").arg(QLatin1String(side.name)).arg(i).arg(error);
        }
    }
    const Result rpc = summarize(sides[0].times);
    const Result echo = summarize(sides[1].times);

    std::printf("%d round trips of %d bytes over a local socket\n", calls, int(bytes.size()));
    print("JSON-RPC", rpc);
    print("raw echo", echo);
    std::printf("ratio raw/JSON-RPC: throughput %.2f, p50 latency JSON-RPC/raw %.2f, p99 %.2f\n",
        echo.callsPerSecond / rpc.callsPerSecond,
        rpc.p50 / echo.p50,
        rpc.p99 / echo.p99);

    client.disconnectFromServer(1000);
    raw.disconnectFromServer();
    return QString();
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption callsOption(
        QStringLiteral("calls"), QStringLiteral("Round trips of each side."), QStringLiteral("n"), "5000");
    BenchProgram::parse(
        parser, QStringLiteral("JSON-RPC round trips beside a raw echo over a local socket."), { callsOption });
    const int calls = BenchProgram::number(parser, callsOption, 10);
    QTemporaryDir folder;
    if (!folder.isValid())
        return BenchProgram::cannotMeasure(QStringLiteral("cannot create a temporary folder"));
    BenchProgram::removeOnSignal(folder.path());
    const QString rpcPath = QDir(folder.path()).filePath("rpc.sock");
    const QString rawPath = QDir(folder.path()).filePath("raw.sock");

    // Both servers run on one thread of their own, as the client's server runs on its main thread.
    QThread serverThread;
    serverThread.start();
    QObject context;
    context.moveToThread(&serverThread);
    JsonRpcLocalServer* rpcServer = nullptr;
    QLocalServer* rawServer = nullptr;
    bool listening = false;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            rpcServer = new JsonRpcLocalServer;
            rpcServer->addService(new EchoService);
            listening = rpcServer->listen(rpcPath);
            rawServer = new QLocalServer;
            QObject::connect(rawServer, &QLocalServer::newConnection, rawServer, [rawServer] {
                QLocalSocket* socket = rawServer->nextPendingConnection();
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                    socket->write(socket->readAll());
                    socket->flush();
                });
            });
            listening = rawServer->listen(rawPath) && listening;
        },
        Qt::BlockingQueuedConnection);

    const QString error = listening ? measure(rpcPath, rawPath, calls) : QStringLiteral("a server does not listen");
    QMetaObject::invokeMethod(
        &context,
        [&] {
            delete rpcServer;
            delete rawServer;
        },
        Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return error.isEmpty() ? 0 : BenchProgram::cannotMeasure(error);
}

#include "bench_JsonRpcRoundTrip.moc"
