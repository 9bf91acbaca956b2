#include "shared/platform/ExecutablePath.h"
#include "shared/platform/ProcessTable.h"

#include <QProcess>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child of this process that waits to be collected after ending with the status.
pid_t endedChild(int exitCode)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(exitCode);
    siginfo_t info = {};
    ::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT);
    return child;
}

}

// The kernel's view of processes: who they are (id and start time together), their parents and sessions, and
// the status of those that ended.
class tst_ProcessTable : public QObject
{
    Q_OBJECT
private slots:
    void describesARunningProcess();
    void describesAnEndedChildUntilItIsCollected();
    void aStartTimeNamesOneProcess();
    void executablePath();
    void executableFileIsTheFileThatRuns();
    void exitCodeOf_data();
    void exitCodeOf();
};

void tst_ProcessTable::describesARunningProcess()
{
    const ProcessTable::Entry self = ProcessTable::entry(::getpid());
    QVERIFY(self.isValid());
    QCOMPARE(self.parentProcessId, qint64(::getppid()));
    QCOMPARE(self.sessionId, qint64(::getsid(0)));
    QCOMPARE(self.processGroupId, qint64(::getpgrp()));
    QVERIFY(self.startTime > 0);
    QVERIFY(!self.hasEnded());
    QVERIFY(ProcessTable::processIds().contains(::getpid()));
    QVERIFY(ProcessTable::processIds().contains(::getppid()));
}

void tst_ProcessTable::describesAnEndedChildUntilItIsCollected()
{
    const pid_t child = endedChild(7);
    QVERIFY(ProcessTable::childProcessIds(::getpid()).contains(child));
    const ProcessTable::Entry ended = ProcessTable::entry(child);
    QVERIFY(ended.hasEnded());
    QCOMPARE(ProcessTable::exitCodeOf(ended.waitStatus), 7);
    QVERIFY(!ProcessTable::isRunning(child, ended.startTime));

    QCOMPARE(::waitpid(child, nullptr, 0), child);
    QVERIFY(!ProcessTable::entry(child).isValid());
    QCOMPARE(ProcessTable::startTime(child), quint64(0));
    QVERIFY(!ProcessTable::childProcessIds(::getpid()).contains(child));
}

void tst_ProcessTable::aStartTimeNamesOneProcess()
{
    const quint64 started = ProcessTable::startTime(::getpid());
    QVERIFY(ProcessTable::isRunning(::getpid(), started));
    // Another start time under the same id is another process: the one that had the id before, or will.
    QVERIFY(!ProcessTable::isRunning(::getpid(), started - 1));
    QVERIFY(!ProcessTable::isRunning(::getpid(), 0));
}

void tst_ProcessTable::executablePath()
{
    int error = -1;
    QCOMPARE(ProcessTable::executablePath(::getpid(), &error), ExecutablePath::current());
    QCOMPARE(error, 0);

    // A process that is gone has no program, and that is no failure.
    const pid_t child = endedChild(0);
    ::waitpid(child, nullptr, 0);
    error = -1;
    QVERIFY(ProcessTable::executablePath(child, &error).isNull());
    QCOMPARE(error, 0);
}

void tst_ProcessTable::executableFileIsTheFileThatRuns()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto identityAt = [](const QString& path) {
        struct stat status = {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0
            ? ProcessTable::FileIdentity { quint64(status.st_dev), quint64(status.st_ino) }
            : ProcessTable::FileIdentity();
    };
    const QString program = folder.filePath(QStringLiteral("program"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QVERIFY(QFile::link(folder.path(), folder.filePath(QStringLiteral("linked"))));

    // Started by a path through a link: the file at the end of it.
    QProcess process;
    process.start(folder.filePath(QStringLiteral("linked/program")), { QStringLiteral("600") });
    QVERIFY(process.waitForStarted());
    const ProcessTable::FileIdentity running = ProcessTable::executableFile(process.processId());
    QVERIFY(running.isValid());
    QVERIFY(running == identityAt(program));

    // Its path now leads to another file: it still runs its own.
    const QString update = folder.filePath(QStringLiteral("update"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), update));
    QCOMPARE(::rename(QFile::encodeName(update).constData(), QFile::encodeName(program).constData()), 0);
    QVERIFY(identityAt(program) != running);
    QVERIFY(ProcessTable::executableFile(process.processId()) == running);

    process.kill();
    QVERIFY(process.waitForFinished());
    QVERIFY(!ProcessTable::executableFile(process.processId()).isValid());
}

void tst_ProcessTable::exitCodeOf_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("exit 0") << 0 << 0;
    QTest::newRow("exit 3") << (3 << 8) << 3;
    QTest::newRow("exit 255") << (255 << 8) << 255;
    QTest::newRow("killed") << SIGKILL << -SIGKILL;
    QTest::newRow("aborted with a core dump") << (SIGABRT | 0x80) << -SIGABRT;
}

void tst_ProcessTable::exitCodeOf()
{
    QFETCH(int, status);
    QFETCH(int, exitCode);
    QCOMPARE(ProcessTable::exitCodeOf(status), exitCode);
}

QTEST_GUILESS_MAIN(tst_ProcessTable)
#include "tst_ProcessTable.moc"
