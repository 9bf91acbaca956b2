#pragma once

#include "shared/jsonrpc/JsonRpcService.h"

#include <QString>

// The client's receiver of the launcher service's notifications about the process trees it started for the
// client ("ProcessNotificationService.<method>"). Each method emits the signal of its name, on the thread that
// reads the connection. The service sends them to whoever is connected; a root that nobody here started is
// reported all the same.
class ProcessNotificationService : public JsonRpcService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "ProcessNotificationService")
    ZK_LOG_CONTEXT
public:
    explicit ProcessNotificationService(QObject* parent = nullptr);

signals:
    // rootProcessId is the process id that ProcessService.startProcess (or startElevatedProcess) returned for
    // the tree; processName the file name of the process's program, without its folder.
    void processStarted(qlonglong rootProcessId, qlonglong processId, const QString& processName);
    void processTerminated(qlonglong rootProcessId, qlonglong processId, int exitCode);
    // The last process of the tree has ended.
    void processChainTerminated(qlonglong rootProcessId, int exitCode);
};
