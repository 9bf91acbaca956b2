#pragma once

#include "shared/jsonrpc/JsonRpcService.h"

#include <QStringList>

// The JSON-RPC service "CLI" through which a second start of the client hands its command line, or a request
// to quit, to the running client. Each of its two methods emits the signal of the same name; the command-line
// module that owns the service acts on them.
class CommandLineRpcService : public JsonRpcService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "CLI")
    ZK_LOG_CONTEXT
public:
    explicit CommandLineRpcService(QObject* parent = nullptr);

signals:
    // "CLI.cliInvoked": the second instance's arguments, without its program path.
    void cliInvoked(const QStringList& parameters);
    // "CLI.quit".
    void quit();
};
