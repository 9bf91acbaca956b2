#include "bench/common/BenchProgram.h"

#include "shared/platform/ProcessTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace BenchProgram {

namespace {

// Written by the signal handler, read by the thread that ends the program: a handler may do little more than
// write to a descriptor.
int signalPipe[2] = { -1, -1 };
std::atomic_bool ending { false };

std::mutex stepsLock;
QMap<int, std::function<void()>> steps;
int nextStepId = 0;

void onSignal(int number)
{
    const int saved = errno;
    // At once, so that a main thread that fails for what the end takes away holds instead of reporting it.
    ending = true;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// The processes below this one, parents before their children.
QList<qint64> treeBelow(qint64 processId)
{
    QList<qint64> tree;
    QList<qint64> pending { processId };
    while (!pending.isEmpty()) {
        for (const qint64 child : ProcessTable::childProcessIds(pending.takeFirst())) {
            if (!ProcessTable::entry(child).hasEnded()) {
                tree.append(child);
                pending.append(child);
            }
        }
    }
    return tree;
}

void endChildren()
{
    for (const qint64 child : ProcessTable::childProcessIds(::getpid()))
        endTree(child);
}

// Runs the steps added for an end by a signal, each once, the last added first.
void runSteps()
{
    QList<std::function<void()>> pending;
    {
        const std::lock_guard<std::mutex> lock(stepsLock);
        pending = steps.values();
        steps.clear();
    }
    while (!pending.isEmpty())
        pending.takeLast()();
}

void endEverything(int number)
{
    ending = true;
    std::fflush(stdout);
    std::fprintf(stderr, "\nended by signal %d: ending what the benchmark started\n", number);
    endChildren();
    runSteps();
    // The main thread goes on meanwhile, and may have started the next program after its last one was ended.
    endChildren();
    ::_exit(128 + number);
}

void waitForSignals()
{
    char number = 0;
    while (::read(signalPipe[0], &number, 1) != 1) {
        if (errno != EINTR)
            return;
    }
    endEverything(number);
}

// Once the end on a signal has begun, the main thread must not end the process before it is done; the thread
// that does it exits for both.
void holdWhileEnding()
{
    while (ending)
        ::pause();
}

// Ends the program before it measured anything, with what it has set up (e.g. a machine's folders) taken away.
[[noreturn]] void endEarly(int code)
{
    std::fflush(stdout);
    runSteps();
    std::exit(code);
}

[[noreturn]] void usageError(const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    endEarly(usageCode);
}

}

void needDisplay(int argc, char** argv)
{
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (!qEnvironmentVariableIsEmpty(name))
            return;
    }
    for (int index = 1; index < argc; ++index) {
        const QByteArray argument(argv[index]);
        if (argument == "-h" || argument == "--help" || argument == "--help-all" || argument == "-?") {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            return;
        }
    }
    std::exit(cannotMeasure(QStringLiteral("there is no display; run it under xvfb-run")));
}

int cannotMeasure(const QString& reason)
{
    // A measure that failed because the end on a signal took its programs away is no failure to report.
    holdWhileEnding();
    std::fflush(stdout);
    std::fprintf(stderr, "cannot measure: %s\n", qPrintable(reason));
    return cannotMeasureCode;
}

void parse(QCommandLineParser& parser,
    const QString& description,
    const QList<QCommandLineOption>& options,
    const QStringList& arguments)
{
    parser.setApplicationDescription(description);
    const QCommandLineOption help = parser.addHelpOption();
    for (QCommandLineOption option : options) {
        if (!option.defaultValues().isEmpty())
            option.setDescription(option.description()
                + QStringLiteral(" Default: %1.").arg(option.defaultValues().join(QLatin1Char(','))));
        parser.addOption(option);
    }
    const bool understood = parser.parse(arguments.isEmpty() ? QCoreApplication::arguments() : arguments);
    // Asked for help, the program answers with its options whatever else the line holds.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        endEarly(0);
    }
    if (!understood)
        usageError(parser.errorText() + QStringLiteral(" See --help."));
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("Unexpected argument '%1'. See --help.").arg(parser.positionalArguments().first()));
    endOnSignals();
}

int number(const QCommandLineParser& parser, const QCommandLineOption& option, int minimum)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < minimum)
        usageError(QStringLiteral("--%1 takes a whole number of at least %2, not '%3'.")
                       .arg(option.names().first())
                       .arg(minimum)
                       .arg(parser.value(option)));
    return value;
}

QList<qint64> numbers(const QCommandLineParser& parser, const QCommandLineOption& option, qint64 minimum)
{
    QList<qint64> values;
    const QString list = parser.value(option).trimmed();
    if (list == QLatin1String("none"))
        return values;
    for (const QString& text : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        values.append(text.trimmed().toLongLong(&ok));
        if (!ok || values.last() < minimum)
            usageError(QStringLiteral("--%1 takes whole numbers of at least %2 separated by commas, not '%3'.")
                           .arg(option.names().first())
                           .arg(minimum)
                           .arg(text));
    }
    return values;
}

void endOnSignals()
{
    if (signalPipe[0] >= 0)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        std::perror("cannot watch for signals");
        std::exit(cannotMeasureCode);
    }
    std::thread(waitForSignals).detach();
    std::atexit(holdWhileEnding);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int atSignal(std::function<void()> step)
{
    const std::lock_guard<std::mutex> lock(stepsLock);
    steps.insert(nextStepId, std::move(step));
    return nextStepId++;
}

int removeOnSignal(const QString& folder)
{
    return atSignal([folder] {
        // The main thread may still be writing into it, and a write by path makes the folder again: removed until
        // it stays away for a moment, just before the process ends.
        for (int attempt = 0; attempt < 20; ++attempt) {
            QDir(folder).removeRecursively();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!QFileInfo::exists(folder))
                break;
        }
    });
}

void dropSignalStep(int id)
{
    const std::lock_guard<std::mutex> lock(stepsLock);
    steps.remove(id);
}

void endTree(qint64 processId)
{
    if (processId <= 0 || ProcessTable::entry(processId).hasEnded())
        return;
    // Stopped processes start no others; what one started before it stopped shows in the next look.
    QList<qint64> held { processId };
    ::kill(pid_t(processId), SIGSTOP);
    for (bool grew = true; grew;) {
        grew = false;
        for (const qint64 process : treeBelow(processId)) {
            if (!held.contains(process)) {
                ::kill(pid_t(process), SIGSTOP);
                held.append(process);
                grew = true;
            }
        }
    }
    for (const qint64 process : qAsConst(held))
        ::kill(pid_t(process), SIGKILL);
}

}
