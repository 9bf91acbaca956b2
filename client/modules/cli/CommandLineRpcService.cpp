/*
 * Registers two remote methods that emit signals, and connects those signals to the command-line
 * module.
 */
#include "client/modules/cli/CommandLineRpcService.h"

#include "client/modules/commandLine/ICommandLineModule.h"

CommandLineRpcService::CommandLineRpcService(ICommandLineModule* commandLine, QObject* parent)
    : JsonRpcService(parent)
{
    addMethod(QStringLiteral("cliInvoked"),
        { { QStringLiteral("parameters"), QMetaType::QStringList } },
        [this](const Call& call) {
            // Index 0 is the single string-list parameter declared for this method.
            emit cliInvoked(call.arguments.at(0).toStringList());
            return QVariant();
        });
    addMethod(QStringLiteral("quit"), {}, [this](const Call&) {
        emit quit();
        return QVariant();
    });
    connect(this, &CommandLineRpcService::cliInvoked, commandLine, &ICommandLineModule::parseAndHandleCommandLine);
    // Signal to signal: the module's own quitRequested is emitted from the event loop, once this
    // call has returned.
    connect(this, &CommandLineRpcService::quit, commandLine, &ICommandLineModule::quitRequested, Qt::QueuedConnection);
}
