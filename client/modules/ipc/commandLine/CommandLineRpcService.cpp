/*
 * Binds each remote method name to a lambda that emits a signal, so a call from another process
 * becomes an ordinary Qt signal here.
 */
#include "client/modules/ipc/commandLine/CommandLineRpcService.h"

CommandLineRpcService::CommandLineRpcService(QObject* parent)
    : JsonRpcService(parent)
{
    addMethod(QStringLiteral("cliInvoked"),
        { { QStringLiteral("parameters"), QMetaType::QStringList } },
        [this](const Call& call) {
            emit cliInvoked(call.arguments.at(0).toStringList());
            // An invalid QVariant serves as the result, since the call has no value to report.
            return QVariant();
        });
    addMethod(QStringLiteral("quit"), {}, [this](const Call&) {
        emit quit();
        return QVariant();
    });
}

#include "moc_CommandLineRpcService.cpp"
