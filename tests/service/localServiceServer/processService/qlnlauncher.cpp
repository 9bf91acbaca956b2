// A game's own launcher for the tests of its restart by the launcher service.
//
//   qlnlauncher <socket path> <params>   asks the service to restart it with the params; writes the answer (one
//                                        JSON object) to "reply" in its working folder
//   qlnlauncher ... --qlnrestarting      (as the service restarts it) writes its user ids and arguments to
//                                        "restarted" in its working folder, one per line
//
// Exit code 0 when it could do its part, 1 otherwise.

#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 5000;
const QString restartMarker = QStringLiteral("--qlnrestarting");

// The test reads a file as soon as it exists: it appears whole, never half written.
bool writeFile(const QString& name, const QByteArray& content)
{
    QSaveFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.last() == restartMarker) {
        uid_t real = 0;
        uid_t effective = 0;
        uid_t saved = 0;
        ::getresuid(&real, &effective, &saved);
        const QString report = QStringLiteral("%1,%2,%3\n").arg(real).arg(effective).arg(saved)
            + arguments.mid(1).join(QLatin1Char('\n'));
        return writeFile(QStringLiteral("restarted"), report.toUtf8()) ? 0 : 1;
    }
    if (arguments.size() != 3)
        return 1;
    JsonRpcLocalClient client;
    if (!client.connectToServer(arguments.at(1), connectTimeoutMs))
        return 1;
    const JsonRpcMessage reply = client.rpcSocket()->invokeRemoteMethodBlocking(
        QStringLiteral("ProcessService.startQlnForGameId"), QJsonArray { arguments.at(2) });
    return writeFile(QStringLiteral("reply"), QJsonDocument(reply.toObject()).toJson(QJsonDocument::Compact)) ? 0 : 1;
}
