#pragma once

#include "shared/platform/ServiceManager.h"

#include <QString>

#include <chrono>

class PeerIdentity;

// Control of the launcher service, Constants::clientServiceName, through the service-control layer
// (ServiceManager): whether it runs, its program, starting, stopping and reinstalling it. No state is kept:
// every call asks the layer afresh. The calls block while they wait for the service.
//
// A running service is trusted only when its process runs as root and runs the installed program, and that
// program is signed by the publisher (isTrustedServiceProcess); the client asks this of the service's process
// and of its socket's peer before it uses either.
namespace ServiceControl {

// How long the waits for a state change last: a query every step until the limit has passed.
struct WaitTiming
{
    std::chrono::milliseconds step { 1000 };
    std::chrono::milliseconds limit { 10000 };
};

// The service's state (ServiceManager::State as an integer); 1 (stopped) when it is not installed or cannot be
// asked.
int queryServiceState();
bool isServiceRunning();

// The program path registered for the service, in double quotes when it holds a blank; empty when it cannot be
// read.
QString serviceExecutablePath();
// Whether the registered program carries a valid signature of a trusted signer.
bool isServiceExecutableSigned();

// Whether the process is the running service as it must be: root, running the very file of the registered
// program (not one deleted or replaced since), and that program signed. Which file a process of root's runs
// only root can see: for every other caller, root and the signed registered program suffice.
bool isTrustedServiceProcess(const PeerIdentity& process);
// Whether the service runs and its process passes isTrustedServiceProcess.
bool isRunningServiceTrusted();

// Returns at once when the service runs. Otherwise checks the registered program's signature, starts the
// service and waits until it runs. Throws ServiceExceptions::CouldNotStartService ("Could not open service."
// when it is not installed, "Could not start service." when the start is refused, "Service start failed."
// when it does not run after the wait) and ServiceExceptions::UntrustedService ("Could not find a valid
// signature on the service executable.").
void startService(const WaitTiming& timing = WaitTiming());

// True when the service is stopped (also after a pending stop ended within the wait) or was told to stop;
// false when it is not installed or the stop was refused (ServiceManager::lastError() tells why).
bool stopService(const WaitTiming& timing = WaitTiming());

// Runs the service program beside this program with "/reinstall" as root (directly when this process is root,
// else through pkexec) and waits for it. Its exit code; -1 when it could not be run or root rights were not
// granted. Throws ServiceExceptions::UntrustedService ("Could not find a valid signature on the service
// executable") when that program is not signed.
int reinstallService();

// Wait while the service is stop-pending (start-pending) for at most the timing's limit; true when it is
// stopped (running) afterwards. A state that is neither ends the wait at once.
bool waitForServiceStopped(const WaitTiming& timing = WaitTiming());
bool waitForServiceRunning(const WaitTiming& timing = WaitTiming());

}
