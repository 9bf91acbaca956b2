// A client of the launcher service for the tests. It connects as the client does, checking that the server is
// the trusted service (ServiceControl::isTrustedServiceProcess), writes one text as it is and prints the
// texts it gets back, one per line.
//
//   servicePeer <socket path> <text> [--replies N] [--wait] [--hold] [--any-server]
//
// --replies N   read N texts (default 1)
// --wait        read a line from standard input before connecting (the test changes things in between)
// --hold        read a line from standard input before exiting (keeps the process and its connection)
// --any-server  skip the check of the server
// Exit codes: 0 all replies read; 1 no server; 2 the server closed the connection before all replies (or at
// once: refused); 3 the server is not the trusted service.

#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/serviceControl/ServiceControl.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int connectTimeoutMs = 5000;
// Longer than the service takes for any call, its registry workers' time-out included.
constexpr int replyTimeoutMs = 20000;

void waitForLine()
{
    char line[64];
    if (!std::fgets(line, sizeof(line), stdin))
        return;
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3) {
        std::fprintf(
            stderr, "usage: servicePeer <socket path> <text> [--replies N] [--wait] [--hold] [--any-server]\n");
        return 64;
    }
    const QStringList options = arguments.mid(3);
    const int replyIndex = options.indexOf(QStringLiteral("--replies"));
    const int replies = replyIndex >= 0 ? options.value(replyIndex + 1).toInt() : 1;
    if (options.contains(QStringLiteral("--wait")))
        waitForLine();

    JsonRpcLocalClient client;
    bool untrusted = false;
    if (!options.contains(QStringLiteral("--any-server"))) {
        client.setServerVerifier([&untrusted](const PeerIdentity& server) {
            untrusted = !ServiceControl::isTrustedServiceProcess(server);
            return !untrusted;
        });
    }
    // The texts and their answers are the test's alone.
    client.setProbeOnConnect(false);
    if (!client.connectToServer(arguments.at(1), connectTimeoutMs))
        return untrusted ? 3 : client.serverFound() ? 2 : 1;

    // The texts go out and come back as they are: without the client's JSON-RPC end reading them first.
    delete client.rpcSocket();
    QLocalSocket& socket = client.localSocket();
    socket.write(arguments.at(2).toUtf8());
    socket.waitForBytesWritten(replyTimeoutMs);

    JsonRpcStreamReader reader;
    QList<QByteArray> texts;
    while (texts.size() < replies) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(replyTimeoutMs))
            break;
        texts += reader.feed(socket.readAll());
    }
    for (const QByteArray& text : qAsConst(texts))
        std::printf("%s\n", text.constData());
    std::fflush(stdout);
    if (options.contains(QStringLiteral("--hold")))
        waitForLine();
    return texts.size() >= replies ? 0 : 2;
}
