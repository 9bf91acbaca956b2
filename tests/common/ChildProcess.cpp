/*
 * Starts programs in processes of their own and collects how they ended and what they printed.
 * start() and run() launch this same executable with a marker and a child name in front of the
 * arguments, and dispatch() recognises these in the new process and calls the matching function.
 * run() is runProgram() on the own executable, and both ways of starting share prepare() and
 * launch(). The arguments dispatch() stores are what ownArguments() returns later in the child.
 */
#include "tests/common/ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

#include <unistd.h>

namespace ChildProcess {

namespace {

// Written by startArguments() and looked for by dispatch(), so the two sides agree.
const char childOption[] = "--child";

// What the running child was given after its name.
QStringList givenArguments;

// Has to run before launch(), because QProcess hands these settings to the program as it starts.
void prepare(QProcess& process, const Options& options)
{
    process.setProcessEnvironment(options.environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setProcessChannelMode(options.channels);
}

void launch(QProcess& process, const Options& options, const QString& program, const QStringList& arguments)
{
    if (options.wrapper.isEmpty()) {
        process.start(program, arguments);
        return;
    }
    // A wrapper of "unshare --mount" with program P and argument a starts unshare with "--mount P
    // a".
    process.start(options.wrapper.first(), options.wrapper.mid(1) + QStringList { program } + arguments);
}

}

std::optional<int> dispatch(int argc, char** argv, std::initializer_list<Child> children)
{
    if (argc < 2 || qstrcmp(argv[1], childOption) != 0)
        return std::nullopt;
    // A start that ends after the marker gets an empty name and normally falls through to exit
    // code 2.
    const char* name = argc > 2 ? argv[2] : "";
    // Stored before the child runs, so its function can already call ownArguments().
    for (int index = 3; index < argc; ++index)
        givenArguments.append(QString::fromLocal8Bit(argv[index]));
    for (const Child& child : children) {
        if (qstrcmp(name, child.name) == 0)
            return child.function(argc, argv);
    }
    std::fprintf(stderr, "%s has no child \"%s\"\n", argv[0], name);
    return 2;
}

QStringList ownArguments()
{
    return givenArguments;
}

// For "print-threshold" with the argument 5 this gives "--child print-threshold 5", of which the
// child sees 5 as its own.
QStringList startArguments(const QString& name, const QStringList& arguments)
{
    return QStringList { QString::fromLatin1(childOption), name } + arguments;
}

bool Result::succeeded() const
{
    // QProcess gives a meaningful exit code after a normal exit alone, so the code does not
    // suffice by itself.
    return finished && exitStatus == QProcess::NormalExit && exitCode == 0;
}

QByteArray Result::report() const
{
    QString ending;
    // Tested first: without an end, exitStatus still has its initial CrashExit and would read as a
    // crash.
    if (!finished)
        ending = QStringLiteral("did not end by itself: %1").arg(error);
    else if (exitStatus == QProcess::CrashExit)
        ending = QStringLiteral("crashed");
    else
        ending = QStringLiteral("exit code %1").arg(exitCode);
    return ending.toUtf8() + "\n--- standard output:\n" + standardOutput + "\n--- standard error:\n" + standardError;
}

// The caller owns the process, and destroying the object kills a child that still runs. The
// timeout in the options has no effect here.
std::unique_ptr<QProcess> start(const QString& name, const QStringList& arguments, const Options& options)
{
    auto process = std::make_unique<QProcess>();
    prepare(*process, options);
    launch(*process, options, QCoreApplication::applicationFilePath(), startArguments(name, arguments));
    return process;
}

Result run(const QString& name, const QStringList& arguments, const Options& options)
{
    return runProgram(QCoreApplication::applicationFilePath(), startArguments(name, arguments), options);
}

bool waitForEnd(QProcess& process, int timeoutMs)
{
    return QTest::qWaitFor(
        // Looking without waiting also sees the end where this thread has no event loop to report it.
        [&] { return process.state() == QProcess::NotRunning || process.waitForFinished(0); },
        timeoutMs);
}

Result runProgram(const QString& program, const QStringList& arguments, const Options& options)
{
    QProcess process;
    prepare(process, options);
    launch(process, options, program, arguments);
    Result result;
    // Starting and ending each get the full time, so with 60000 ms a run can take up to two
    // minutes before the kill.
    result.finished = process.waitForStarted(options.timeoutMs) && waitForEnd(process, options.timeoutMs);
    if (result.finished) {
        result.exitStatus = process.exitStatus();
        result.exitCode = process.exitCode();
    } else {
        // Read before the kill, which would replace it with the error of a crash.
        result.error = process.errorString();
        process.kill();
        process.waitForFinished(10000);
    }
    // Also read after a kill, so the report shows what the program printed until then.
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

QString whyNoMountNamespace()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can make a mount namespace");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare is needed to make a mount namespace");
    return QString();
}

QStringList inOwnMountNamespace()
{
    // Private propagation keeps mounts made in the child from spreading back to the parent
    // namespace.
    return {
        QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")
    };
}

bool mountVolume(const QString& folder, int mebibytes)
{
    // The mount is tried after the folder exists. A mount command that cannot be started gives a
    // negative result and so counts as failure too.
    return QDir().mkpath(folder)
        && QProcess::execute(QStringLiteral("mount"),
               { QStringLiteral("-t"),
                   QStringLiteral("tmpfs"),
                   QStringLiteral("-o"),
                   QStringLiteral("size=%1m").arg(mebibytes),
                   QStringLiteral("tmpfs"),
                   folder })
        == 0;
}

}
