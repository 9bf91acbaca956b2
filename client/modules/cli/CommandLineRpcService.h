#pragma once

#include "shared/jsonrpc/JsonRpcService.h"

#include <QStringList>

class ICommandLineModule;

// The JSON-RPC service "CLI" through which a second start of the client hands its command line, or a request
// to quit, to the running client. Each of its two methods emits the signal of the same name: "CLI.cliInvoked"
// runs the command-line module's handling of the arguments inside the request, "CLI.quit" asks the module to
// quit only after the answer has gone out.
class CommandLineRpcService : public JsonRpcService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "CLI")
    ZK_LOG_CONTEXT
public:
    CommandLineRpcService(ICommandLineModule* commandLine, QObject* parent = nullptr);

signals:
    // The second instance's arguments, without its program path.
    void cliInvoked(const QStringList& parameters);
    void quit();
};
