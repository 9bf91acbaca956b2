/*
 * Takes a service process from its command line through detaching, start and event loop to its
 * stop. exec() runs these phases in order, while signals, failStart and stopService steer it
 * through shared flags. During start() a stop is only noted, and exec() acts on it once start()
 * returns; later it ends the event loop directly. The subclass's stop() is reached through runStop
 * alone, which lets it run once.
 */
#include "service/serviceFrame/ServiceBase.h"

#include "shared/platform/ServiceManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ServiceFrame {

namespace {

const QStringList foregroundOptions
    = { QStringLiteral("-e"), QStringLiteral("-exec"), ServiceManager::foregroundOption };
const QStringList helpOptions = { QStringLiteral("-h"), QStringLiteral("--help") };

// The self-pipe through which the signal handler hands SIGTERM and SIGINT to the event loop: the handler may
// only make async-signal-safe calls, the stop must run on the main thread.
int signalPipe[2] = { -1, -1 };

// Restores errno because the signal may land between a failed call and the code that reads its
// errno. If the pipe is full the byte is lost, which does no harm: the bytes already there wake
// the event loop.
void forwardSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}

ServiceBase::ServiceBase(int argc, char** argv, const QString& name)
    : m_argc(argc)
    , m_argv(argv)
    , m_name(name)
{
    for (int i = 1; i < argc; ++i)
        m_arguments.append(QString::fromLocal8Bit(argv[i]));
}

ServiceBase::~ServiceBase() = default;

QString ServiceBase::usage() const
{
    const QString program = m_argc > 0 ? QFileInfo(QString::fromLocal8Bit(m_argv[0])).fileName() : m_name;
    return QStringLiteral("Usage: %1 [-e | --foreground]\n"
                          "Runs %2 (as root): as a daemon, or in the foreground with -e or --foreground.")
        .arg(program, m_description.isEmpty() ? m_name : m_description);
}

int ServiceBase::exec()
{
    bool foreground = false;
    // Options come before the root check, so any user can ask for help.
    for (const QString& argument : qAsConst(m_arguments)) {
        if (foregroundOptions.contains(argument)) {
            foreground = true;
        } else if (helpOptions.contains(argument)) {
            printError(usage());
            return 0;
        } else {
            printError(QStringLiteral("Unknown option: %1\n").arg(argument) + usage());
            return UsageError;
        }
    }
    if (::geteuid() != 0) {
        printError(QStringLiteral("%1 runs as root only.").arg(m_name));
        return NotRoot;
    }
    // A write to a connection that a peer has closed must fail, not end the service.
    ::signal(SIGPIPE, SIG_IGN);
    if (!foreground && !ServiceManager::detachAsDaemon()) {
        printError(QStringLiteral("%1 could not detach itself from the terminal.").arg(m_name));
        return StartFailed;
    }

    // The application must exist before watchSignals, whose notifier needs its event loop and
    // becomes its child.
    createApplication(m_argc, m_argv);
    if (!watchSignals()) {
        ServiceManager::reportStarted(false);
        return StartFailed;
    }
    m_starting = true;
    start();
    m_starting = false;
    // False after failStart or stopService within start(). A signal that arrives meanwhile waits
    // in the pipe until events are processed.
    const bool running = !m_stopRequested;
    if (!running && !m_startFailure.isEmpty())
        printError(m_startFailure);
    ServiceManager::reportStarted(running, m_startFailure);
    if (!running) {
        // stop() runs after a failed start too, so a subclass must cope with objects that start()
        // never made.
        runStop();
        return StartFailed;
    }
    const int code = executeApplication();
    // Does nothing if stopService already ran stop(); it covers an event loop that ended in
    // another way.
    runStop();
    return code;
}

bool ServiceBase::watchSignals()
{
    // Non-blocking on both ends: the handler must never hang, and the draining loop in onSignal
    // ends when the pipe is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(m_signalNotifier, &QSocketNotifier::activated, [this] { onSignal(); });
    struct sigaction action = {};
    action.sa_handler = &forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Empties the pipe first, so three signals in quick succession leave three bytes but lead to one
// stop.
void ServiceBase::onSignal()
{
    char buffer[16];
    while (::read(signalPipe[0], buffer, sizeof(buffer)) > 0) { }
    stopService();
}

// The first reason given wins. Once start() has returned the reason is dropped, but the service
// still stops.
void ServiceBase::failStart(const QString& why)
{
    if (m_starting && m_startFailure.isEmpty())
        m_startFailure = why;
    stopService();
}

void ServiceBase::stopService()
{
    if (m_starting) {
        m_stopRequested = true;
        return;
    }
    if (m_stopped)
        return;
    ServiceManager::reportStopping();
    runStop();
    exitApplication(0);
}

void ServiceBase::runStop()
{
    if (m_stopped)
        return;
    // Set before the call, so that a stopService() from within stop() returns at once instead of
    // recursing.
    m_stopped = true;
    stop();
}

}
