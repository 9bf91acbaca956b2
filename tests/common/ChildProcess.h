#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

// Test programs that start themselves again to run a piece of work in a process of its own: one that crashes or
// is killed, runs as another user, with another environment or in a mount namespace of its own. Such a start is
// "<program> --child <name> <arguments>"; main() hands it to the child of that name before it builds an
// application object or runs a test:
//
//     int main(int argc, char** argv)
//     {
//         if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "print-threshold", printThreshold } }))
//             return *exitCode;
//         QCoreApplication application(argc, argv);
//         ...
//     }
//
// run() and runProgram() wait for the end in this process's event loop, so a child may talk to the test meanwhile.
namespace ChildProcess {

// A child's work, given the program's argc and argv unchanged; it builds the application object it needs, and
// ownArguments() gives what follows its name. Its result is the process's exit code.
using Function = std::function<int(int argc, char** argv)>;

struct Child
{
    const char* name;
    Function function;
};

// When the program was started as a child, runs that child and gives its exit code; otherwise nothing. A name
// that is not in the list ends the start with exit code 2.
std::optional<int> dispatch(int argc, char** argv, std::initializer_list<Child> children);

// In a child: its arguments after its name.
QStringList ownArguments();

// The arguments that start this program, or a copy of it, as the named child.
QStringList startArguments(const QString& name, const QStringList& arguments = {});

struct Options
{
    // A command the program runs under, its own program first (setpriv or unshare with their options).
    QStringList wrapper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Empty: this process's current folder.
    QString workingDirectory;
    QProcess::ProcessChannelMode channels = QProcess::SeparateChannels;
    // How long run() and runProgram() wait for the end before they kill the program.
    int timeoutMs = 60000;
};

struct Result
{
    // It ended by itself (normally or by a crash) within the time.
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    // Why it could not be started, or its error when it ran over the time.
    QString error;

    // Ended normally, with exit code 0.
    bool succeeded() const;
    // How it ended and what it printed, for the message of a failed check.
    QByteArray report() const;
};

// Starts the named child without waiting, for a test that reads from it while it runs, or kills it.
std::unique_ptr<QProcess> start(const QString& name, const QStringList& arguments = {}, const Options& options = {});

// Waits in the event loop until the process has ended, also when its end was seen before; false when it ran over
// the time.
bool waitForEnd(QProcess& process, int timeoutMs);

// Runs the named child to its end.
Result run(const QString& name, const QStringList& arguments = {}, const Options& options = {});

// Runs any program to its end.
Result runProgram(const QString& program, const QStringList& arguments = {}, const Options& options = {});

// A child in a mount namespace of its own may mount volumes that no other process sees. Only root can make one.

// Empty when this process can make such a child, or why it cannot.
QString whyNoMountNamespace();
// The wrapper that starts a child in a mount namespace of its own.
QStringList inOwnMountNamespace();
// In such a child: mounts an empty volume of the size on the folder, which is made when it is missing.
bool mountVolume(const QString& folder, int mebibytes);
// The exit code of a child that could not set up what its checks need, so that the test skips them.
constexpr int cannotSetUp = 77;

}
