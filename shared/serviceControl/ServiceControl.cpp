/*
 * Answers questions about one named service and starts, stops or reinstalls it. The queries build
 * on queryState and isInstalled, and the two public waits are waitForState with different pairs of
 * states. Starting and reinstalling check a signature before anything is run; trusting a process
 * also compares its executable with the registered one. A failed query reads as stopped, so code
 * that must tell a missing service from a stopped one asks separately for its configuration.
 */
#include "shared/serviceControl/ServiceControl.h"

#include "shared/constants/Constants.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/ProcessStart.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/serviceControl/ServiceExceptions.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace ServiceControl {

namespace {

const QString reinstallArgument = QStringLiteral("/reinstall");
const QString elevationProgram = QStringLiteral("pkexec");
// pkexec's own exit codes: the user dismissed the authentication, or was not authorised.
constexpr int elevationDismissed = 126;
constexpr int elevationRefused = 127;

// Writes to the result only on success, so the caller's earlier value survives a failed query;
// waitForState relies on this.
bool queryState(int* state)
{
    ServiceManager::State current = ServiceManager::Stopped;
    if (!ServiceManager::queryState(Constants::clientServiceName, &current))
        return false;
    *state = current;
    return true;
}

// The first query is made without sleeping, and only the pending state keeps the loop going. With
// the default timing it sleeps 1000 ms per turn and gives up after about ten turns, once more than
// 10000 ms have passed.
bool waitForState(int target, int pending, const WaitTiming& timing)
{
    int state = ServiceManager::Stopped;
    if (!queryState(&state))
        return false;
    if (state == target)
        return true;
    QElapsedTimer timer;
    timer.start();
    while (state == pending) {
        QThread::msleep(ulong(timing.step.count()));
        // The query comes before the clock check, so a change seen on the last turn still counts.
        // When the query fails, state still holds the pending value and the result is false.
        if (!queryState(&state) || timer.elapsed() > timing.limit.count())
            break;
    }
    return state == target;
}

bool isInstalled()
{
    ServiceManager::ServiceConfig config;
    return ServiceManager::queryConfig(Constants::clientServiceName, &config);
}

}

int queryServiceState()
{
    int state = ServiceManager::Stopped;
    return queryState(&state) ? state : int(ServiceManager::Stopped);
}

bool isServiceRunning()
{
    return queryServiceState() == ServiceManager::Running;
}

QString serviceExecutablePath()
{
    ServiceManager::ServiceConfig config;
    return ServiceManager::queryConfig(Constants::clientServiceName, &config) ? config.binaryPath : QString();
}

bool isServiceExecutableSigned()
{
    return AuthenticodeVerifier::verifyFile(serviceExecutablePath(), QString());
}

bool isTrustedServiceProcess(const PeerIdentity& process)
{
    // The signature checked here is that of the registered program, not of the process; the path
    // comparison below ties the two together.
    if (!process.isValid() || process.userId() != 0 || !isServiceExecutableSigned())
        return false;
    // The kernel shows the executable of a process of root's to root alone. Another user can only know that
    // the process runs as root, which nobody but the machine's administrator can bring about, and that the
    // installed program, which only root can register, is signed.
    if (process.executablePath().isEmpty() && PeerIdentity::currentUserId() != 0)
        return true;
    const QString registered = QFileInfo(ServiceManager::programPath(serviceExecutablePath())).canonicalFilePath();
    const QString running = QFileInfo(process.executablePath()).canonicalFilePath();
    // canonicalFilePath resolves symbolic links and is empty for a file that does not exist;
    // without the emptiness check two missing files would compare as equal.
    return process.isExecutableIntact() && !registered.isEmpty() && registered == running;
}

bool isRunningServiceTrusted()
{
    const qint64 pid = ServiceManager::processId(Constants::clientServiceName);
    return pid > 0 && isTrustedServiceProcess(PeerIdentity::fromProcessId(pid));
}

bool waitForServiceStopped(const WaitTiming& timing)
{
    return waitForState(ServiceManager::Stopped, ServiceManager::StopPending, timing);
}

bool waitForServiceRunning(const WaitTiming& timing)
{
    return waitForState(ServiceManager::Running, ServiceManager::StartPending, timing);
}

void startService(const WaitTiming& timing)
{
    if (queryServiceState() == ServiceManager::Running)
        return;
    // A missing service also reads as stopped above, so it is told apart here to get its own
    // message.
    if (!isInstalled())
        throw ServiceExceptions::CouldNotStartService(QStringLiteral("Could not open service."));
    if (!isServiceExecutableSigned()) {
        throw ServiceExceptions::UntrustedService(
            QStringLiteral("Could not find a valid signature on the service executable."));
    }
    if (!ServiceManager::start(Constants::clientServiceName))
        throw ServiceExceptions::CouldNotStartService(QStringLiteral("Could not start service."));
    if (!waitForServiceRunning(timing))
        throw ServiceExceptions::CouldNotStartService(QStringLiteral("Service start failed."));
}

bool stopService(const WaitTiming& timing)
{
    if (!isInstalled())
        return false;
    // A stopped or running service is not waited for, only a stop already under way; one that
    // outlasts the limit is told to stop again below.
    if (waitForServiceStopped(timing))
        return true;
    if (!ServiceManager::stop(Constants::clientServiceName))
        return false;
    // Told to stop is what counts; the wait only gives the service the time to do it.
    waitForServiceStopped(timing);
    return true;
}

int reinstallService()
{
    const QString program
        = ExecutablePath::currentDirectory() + QLatin1Char('/') + Constants::clientServiceExecutableName;
    if (!AuthenticodeVerifier::verifyFile(program, QString())) {
        throw ServiceExceptions::UntrustedService(
            QStringLiteral("Could not find a valid signature on the service executable"));
    }
    QProcess process;
    process.setWorkingDirectory(ExecutablePath::currentDirectory());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const bool asRoot = ProcessStart::isElevated();
    if (asRoot) {
        process.start(program, { reinstallArgument });
    } else {
        const QString elevator = QStandardPaths::findExecutable(elevationProgram);
        if (elevator.isEmpty())
            return -1;
        process.start(elevator, { program, reinstallArgument });
    }
    // -1 means no time limit, since the user may take long to authenticate. A crashed program has
    // no usable exit code and counts as not run.
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    const int code = process.exitCode();
    // Run directly, 126 and 127 are the program's own codes and are passed on; through pkexec they
    // become -1.
    if (!asRoot && (code == elevationDismissed || code == elevationRefused))
        return -1;
    return code;
}

}
