/*
 * Registers the three notification methods with the JSON-RPC base class, each with a typed
 * parameter list and a handler that turns the call's arguments into a Qt signal. The handlers read
 * the arguments by position, so a parameter list and the indexes in its handler have to change
 * together. They return an empty QVariant, as a notification has no result.
 */
#include "client/modules/ipc/clientService/ProcessNotificationService.h"

ProcessNotificationService::ProcessNotificationService(QObject* parent)
    : JsonRpcService(parent)
{
    const Parameter rootProcessId { QStringLiteral("rootProcessId"), QMetaType::LongLong };
    const Parameter processId { QStringLiteral("processId"), QMetaType::LongLong };
    const Parameter exitCode { QStringLiteral("exitCode"), QMetaType::Int };

    addMethod(QStringLiteral("processStarted"),
        { rootProcessId, processId, { QStringLiteral("processName"), QMetaType::QString } },
        [this](const Call& call) {
            emit processStarted(
                call.arguments.at(0).toLongLong(), call.arguments.at(1).toLongLong(), call.arguments.at(2).toString());
            return QVariant();
        });
    addMethod(QStringLiteral("processTerminated"), { rootProcessId, processId, exitCode }, [this](const Call& call) {
        emit processTerminated(
            call.arguments.at(0).toLongLong(), call.arguments.at(1).toLongLong(), call.arguments.at(2).toInt());
        return QVariant();
    });
    // There is no processId in this list, so the exit code sits at index 1 here and not at 2 as in
    // processTerminated.
    addMethod(QStringLiteral("processChainTerminated"), { rootProcessId, exitCode }, [this](const Call& call) {
        emit processChainTerminated(call.arguments.at(0).toLongLong(), call.arguments.at(1).toInt());
        return QVariant();
    });
}

#include "moc_ProcessNotificationService.cpp"
