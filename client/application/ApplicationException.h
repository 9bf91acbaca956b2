#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// The ways the client's start ends before it becomes the running client. The family's base is never thrown by
// itself.
class Application : public Exception
{
    ZK_EXCEPTION(Exceptions::Application, Exception)
public:
    class Running;
    class UpdateRunning;
    class ZkHelperErrorMessage;
    class CLIOnlyCommand;
    class JsonRPC;
    class NoDisplay;
};

// Another client runs; the command line was handed to it, or could not be.
class Application::Running : public Application
{
    ZK_EXCEPTION(Exceptions::Application::Running, Application)
};

// The client's setup program runs.
class Application::UpdateRunning : public Application
{
    ZK_EXCEPTION(Exceptions::Application::UpdateRunning, Application)
};

// The elevation helper shows an error that must stay in front.
class Application::ZkHelperErrorMessage : public Application
{
    ZK_EXCEPTION(Exceptions::Application::ZkHelperErrorMessage, Application)
};

// An option that only asks something of the command line (version, help, quit) was given.
class Application::CLIOnlyCommand : public Application
{
    ZK_EXCEPTION(Exceptions::Application::CLIOnlyCommand, Application)
};

// A running client was found but did not take the command line.
class Application::JsonRPC : public Application
{
    ZK_EXCEPTION(Exceptions::Application::JsonRPC, Application)
};

// This process would become the running client, but it has no display to show the client on.
class Application::NoDisplay : public Application
{
    ZK_EXCEPTION(Exceptions::Application::NoDisplay, Application)
};

// A file the client cannot work without is missing from its installation.
class ClientIntegrityFailed : public Exception
{
    ZK_EXCEPTION(Exceptions::ClientIntegrityFailed, Exception)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Application)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Application::Running)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Application::UpdateRunning)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Application::ZkHelperErrorMessage)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Application::CLIOnlyCommand)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Application::JsonRPC)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Application::NoDisplay)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::ClientIntegrityFailed)
