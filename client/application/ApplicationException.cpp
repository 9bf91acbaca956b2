/*
 * Supplies the out-of-class part of the exceptions that stop the client's start, one macro line
 * for each class the header declares with ZK_EXCEPTION.
 */
#include "client/application/ApplicationException.h"

// The second argument must name the same base as the header's ZK_EXCEPTION; the third joins the
// nested names without Exceptions, so Application::Running gives ApplicationRunning.
ZK_DEFINE_EXCEPTION(Exceptions::Application, Exception, Application)
ZK_DEFINE_EXCEPTION(Exceptions::Application::Running, Exceptions::Application, ApplicationRunning)
ZK_DEFINE_EXCEPTION(Exceptions::Application::UpdateRunning, Exceptions::Application, ApplicationUpdateRunning)
ZK_DEFINE_EXCEPTION(
    Exceptions::Application::ZkHelperErrorMessage, Exceptions::Application, ApplicationZkHelperErrorMessage)
ZK_DEFINE_EXCEPTION(Exceptions::Application::CLIOnlyCommand, Exceptions::Application, ApplicationCLIOnlyCommand)
ZK_DEFINE_EXCEPTION(Exceptions::Application::JsonRPC, Exceptions::Application, ApplicationJsonRPC)
ZK_DEFINE_EXCEPTION(Exceptions::Application::NoDisplay, Exceptions::Application, ApplicationNoDisplay)
ZK_DEFINE_EXCEPTION(Exceptions::ClientIntegrityFailed, Exception, ClientIntegrityFailed)
