// Plays a second start of the client: hands its arguments (or, with "--quit", a quit request) to the running
// client's server the way the start sequence does, and tells by its exit code how that went.
//   0 the running client accepted, 3 no connection, 4 an error reply or no valid reply

#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/LocalServerAddress.h"

#include <QCoreApplication>
#include <QJsonArray>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);

    JsonRpcLocalClient client;
    if (!client.connectToServer(LocalServerAddress::clientServer(), 3000))
        return 3;
    const JsonRpcMessage reply = arguments.value(0) == QLatin1String("--quit")
        ? client.rpcSocket()->invokeRemoteMethodBlocking(QStringLiteral("CLI.quit"))
        : client.rpcSocket()->invokeRemoteMethodBlocking(
            QStringLiteral("CLI.cliInvoked"), QJsonArray { QJsonArray::fromStringList(arguments) });
    client.disconnectFromServer(3000);
    return reply.type() == JsonRpcMessage::Response ? 0 : 4;
}
