#pragma once

#include "shared/commandLine/CommandLineParameter.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/module/Module.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class CommandLineRpcService;
class IGame;
class GameStartParameters;

// The client's own command line: its options for the other modules, and the requests it makes (a client
// URI, or the user interface when there is none). A second instance's command line, handed over through
// the module's JSON-RPC service "CLI" (getRpcService), is handled here too: the sender's arguments (without
// its program path) go to parseAndHandleCommandLine, and its quit request becomes quitRequested only after
// the request has been answered.
//
// The invokable operations follow the ThrowingObject convention: an error is kept, announced by
// exception() and the operation returns its default (false, an invalid QVariant, nothing, or
// UnknownCommand).
class ICommandLineModule : public Module
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit ICommandLineModule(QObject* parent = nullptr);

    // The process's argument list (program path first), taken once from QCoreApplication; the recovery of
    // parseCommandLine may have dropped a bad URI or every argument from it. Safe from any thread.
    virtual QStringList getArguments() = 0;
    // Parses getArguments() once; later calls do nothing.
    virtual void parseCommandLine() = 0;
    // Acts on a parsed command line (getParameters()): its URI, else a request for the user interface.
    virtual void handleParameters(const QVariantMap& parameters) = 0;

    Q_INVOKABLE virtual bool hasParameter(const QString& paramName) = 0;
    virtual bool hasParameter(CommandLineParameter::Parameter parameter) = 0;
    Q_INVOKABLE virtual QVariant getParameter(const QString& paramName, const QVariant& defaultValue) = 0;
    Q_INVOKABLE virtual QVariant getParameter(const QString& paramName) = 0;
    virtual QVariant getParameter(CommandLineParameter::Parameter parameter, const QVariant& defaultValue) = 0;
    virtual QVariant getParameter(CommandLineParameter::Parameter parameter) = 0;
    // A QVariantMap of the options by name, with the URI under "uri" when one was given.
    Q_INVOKABLE virtual QVariant getParameters() = 0;
    // The command of the parsed URI; UnknownCommand without one.
    Q_INVOKABLE virtual CommandLineParameter::UriCommand::Command getUriCommand() = 0;
    // The service "CLI", created with the module and owned by it; the JSON-RPC module offers it on the
    // client's local server.
    virtual CommandLineRpcService* getRpcService() = 0;

    virtual QString helpText() const = 0;

public slots:
    // Handles a command line handed over by a second instance: parsed with a parser of its own, so the
    // answers about this process's options stay as they are.
    virtual void parseAndHandleCommandLine(const QStringList& parameters) = 0;

signals:
    // The command line carried no URI: the user interface is wanted.
    void uiRequested();
    void showPageRequested(CommandLineParameter::StartClientIdentifiers startClientIds);
    void quitRequested();
    // "game-login", "view", "uninstall".
    void viewRequested(IGame* game);
    // "download", "install".
    void installRequested(IGame* game);
    // "start", "play" with a game.
    void prepareGameSessionRequested(IGame* game);
    // For receivers only (the game manager); the command line never emits it.
    void startRequested(const GameStartParameters& startParameters);
    // A client URI could not be handled.
    void handleCommandLineFailed();
};
