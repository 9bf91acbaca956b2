#include "client/modules/cli/CommandLineRpcService.h"

#include "client/modules/commandLine/ICommandLineModule.h"

CommandLineRpcService::CommandLineRpcService(ICommandLineModule* commandLine, QObject* parent)
    : JsonRpcService(parent)
{
    connect(this, &CommandLineRpcService::cliInvoked, commandLine, &ICommandLineModule::parseAndHandleCommandLine);
    connect(this, &CommandLineRpcService::quit, commandLine, &ICommandLineModule::quitRequested, Qt::QueuedConnection);
}
