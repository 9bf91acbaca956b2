/*
 * Puts copies of the built service in place, runs programs to their end, and finds or kills the
 * running service through the owner of its mutex. run() blocks without handling events, while
 * runPeer() keeps the event loop going so that a server in this process can answer the peer. Both
 * take a command prefix, which asUser() makes for running as another account.
 */
#include "tests/common/TestServiceProgram.h"

#include "shared/constants/Constants.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/SystemMutex.h"
#include "tests/common/TestSystemRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace TestServiceProgram {

// The header's extern declarations give these constants external linkage; a const at namespace
// scope is otherwise local to its source file.
const char testUser[] = "zktest";
const char secondTestUser[] = "zktest2";
const char thirdTestUser[] = "zktest3";

namespace {

constexpr int runTimeoutMs = 60000;

QString binaryDir()
{
    return qEnvironmentVariable("ZK_TEST_BINARY_DIR");
}

}

QString builtProgram()
{
    return binaryDir() + QStringLiteral("/bin/") + Constants::clientServiceExecutableName;
}

QString builtPeer()
{
    return binaryDir() + QStringLiteral("/tests/bin/common/servicePeer");
}

bool place(const QString& source, const QString& path)
{
    // A folder it makes is searchable by everybody and writable by its owner alone, whatever the umask: the
    // service runs only a program that nobody but root may change, and other users run the peer.
    const QString folder = QFileInfo(path).absolutePath();
    // The hex digits stand for owner, current user, group and others, so 0x7755 is the usual mode
    // 755.
    if (!QFileInfo::exists(folder)
        && (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFile::Permissions(0x7755))))
        return false;
    // QFile::copy() refuses to overwrite. Removing the old file also leaves a program still
    // running from it undisturbed.
    QFile::remove(path);
    return QFile::copy(source, path)
        && QFile::setPermissions(path,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
}

Run run(const QString& program, const QStringList& arguments, const QStringList& prefix)
{
    // Every run of the service program installs, serves or removes something on the machine-wide side.
    TestSystemRoot::require("The launcher service program of a test");
    Run result;
    QProcess process;
    // With the prefix { "env", "A=1" }, the program /x/p and the argument "v", this starts env
    // with A=1, /x/p and v.
    if (prefix.isEmpty())
        process.start(program, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList { program } + arguments);
    // A program that reads its input gets the end of it at once instead of waiting for the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(runTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        // After a timeout the output is dropped too. A program that crashes also keeps exit code
        // -1, but its output is returned.
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

PeerRun runPeer(
    const QString& peer, const QString& serverName, const QString& text, int replies, const QStringList& prefix)
{
    PeerRun run;
    // The peer itself comes first, so the list can follow a prefix as it is or be split into
    // program and arguments.
    const QStringList arguments = {
        peer, serverName, text, QStringLiteral("--replies"), QString::number(replies), QStringLiteral("--any-server")
    };
    QProcess process;
    process.start(prefix.isEmpty() ? arguments.first() : prefix.first(),
        prefix.isEmpty() ? arguments.mid(1) : prefix.mid(1) + arguments);
    if (!process.waitForStarted())
        return run;
    run.processId = process.processId();
    // On a timeout the exit code stays -1 although the process id is set, and the QProcess
    // destructor kills the peer.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 30000))
        return run;
    run.exitCode = process.exitCode();
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        // A line that is not a JSON object still counts as a reply, as an empty object.
        if (!line.isEmpty())
            run.replies.append(QJsonDocument::fromJson(line).object());
    }
    return run;
}

qint64 runningProcessId()
{
    return SystemMutex::ownerProcessId(Constants::clientServiceMutexName);
}

void killRunning()
{
    const qint64 pid = runningProcessId();
    // The test's own process may hold the mutex and must not kill itself.
    if (pid > 0 && pid != ::getpid())
        ::kill(pid_t(pid), SIGKILL);
}

QList<qint64> otherProcessesOf(const QString& program)
{
    QList<qint64> found;
    // Resolves symbolic links, since a process's executable path names the real file.
    const QString path = QFileInfo(program).canonicalFilePath();
    for (const qint64 process : ProcessTable::processIds()) {
        if (process != runningProcessId() && ProcessTable::executablePath(process) == path)
            found.append(process);
    }
    return found;
}

qint64 testUserId(const char* account)
{
    const passwd* entry = ::getpwnam(account);
    return entry ? qint64(entry->pw_uid) : -1;
}

qint64 secondTestUserId()
{
    return testUserId(secondTestUser);
}

QStringList asSecondUser()
{
    return asUser(secondTestUser);
}

// Callers must check for an empty list: run() and runPeer() take it as no prefix and start the
// program as the current user, which may be root.
QStringList asUser(const char* account)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const passwd* entry = ::getpwnam(account);
    if (::geteuid() != 0 || setpriv.isEmpty() || !entry)
        return {};
    // The program follows env at the end, as in setpriv --reuid=1001 --regid=1001 --clear-groups
    // env TMPDIR=/tmp program. Clearing the groups takes away root's supplementary groups, which a
    // change of the ids alone would leave.
    return { setpriv,
        QStringLiteral("--reuid=%1").arg(entry->pw_uid),
        QStringLiteral("--regid=%1").arg(entry->pw_gid),
        QStringLiteral("--clear-groups"),
        // The test's temporary folder is root's; the registry store reads through a temporary file.
        QStringLiteral("env"),
        QStringLiteral("TMPDIR=/tmp") };
}

}
