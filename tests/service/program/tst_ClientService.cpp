/*
 * Starts the built service program as a real process and checks its life from start to end: in the
 * foreground, as a daemon, beside a running instance, after a crash, with its socket path blocked
 * and for a user other than root. The tests judge it from outside, by exit codes, error text,
 * connections to its socket, file modes, /proc entries and its log file. They share one socket
 * path and one copy of the program, so the state that a test leaves behind matters to the next,
 * and cleanup lets none begin while a service still runs.
 */
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/SystemMutex.h"
#include "tests/common/TestServiceProgram.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString serviceSocket()
{
    return LocalServerAddress::serviceServer();
}

QString logFolder()
{
    return StatePaths::systemRoot() + QStringLiteral("/var/log/zkservice");
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. The result holds the
// file type as well as the rights, hence the mask 07777 at the callers; a failed call gives 0.
mode_t fileMode(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

ino_t fileNode(const QString& path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A connection proves that somebody listens, which the socket file alone does not: after a crash
// the file is still there.
bool canConnect()
{
    QLocalSocket socket;
    socket.connectToServer(serviceSocket());
    return socket.waitForConnected(5000);
}

// An unreadable file and an empty one look alike to the caller. Files under /proc report a size of
// 0, but QFile::readAll reads them to their end all the same.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// The service program running the service: in the foreground, as a daemon, once at a time.
class tst_ClientService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void runsInTheForegroundUntilStopped_data();
    void runsInTheForegroundUntilStopped();
    void detachesAsADaemonThatRuns();
    void refusesASecondService_data();
    void refusesASecondService();
    void takesOverFromACrashedService();
    void endsWhenItCannotListen();
    void logsWhereOnlyRootReads();
    void runsForRootOnly();

private:
    // The threshold of the service's log (log.conf beside the program).
    bool setLogThreshold(const QByteArray& threshold) const;

    QString m_program = QDir::temp().filePath(QStringLiteral("service/zkservice"));
};

void tst_ClientService::initTestCase()
{
    // A skip in initTestCase skips the whole class, so the tests below can count on root rights.
    if (::geteuid() != 0)
        QSKIP("The service runs as root only");
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_program));
    QVERIFY(setLogThreshold("info"));
}

// Replaces the whole file with one line, such as "threshold = info". The file is flushed and
// closed as the function returns, so a program started afterwards finds the new value.
bool tst_ClientService::setLogThreshold(const QByteArray& threshold) const
{
    QFile logConf(QFileInfo(m_program).absolutePath() + QStringLiteral("/log.conf"));
    return logConf.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && logConf.write("threshold = " + threshold + '\n') > 0;
}

// Runs after each test, failed ones included. The process may take a moment to disappear, so its
// end is polled for.
void tst_ClientService::cleanup()
{
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
}

// Options and signals are paired, not crossed: two runs use each of the four values once.
void tst_ClientService::runsInTheForegroundUntilStopped_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("signal");
    QTest::newRow("--foreground, SIGTERM") << "--foreground" << SIGTERM;
    QTest::newRow("-e, SIGINT") << "-e" << SIGINT;
}

void tst_ClientService::runsInTheForegroundUntilStopped()
{
    QFETCH(QString, option);
    QFETCH(int, signal);

    QProcess service;
    service.start(m_program, { option });
    QVERIFY(service.waitForStarted());
    // The service owns its mutex first and then listens.
    QTRY_VERIFY(canConnect());
    // Equal process ids show that the program stayed in the process that was started and did not
    // fork away.
    QCOMPARE(TestServiceProgram::runningProcessId(), service.processId());
    // Every user may connect (the peer check decides who is served); nobody but root may replace the socket.
    QCOMPARE(fileMode(serviceSocket()) & 07777, mode_t(0666));
    QVERIFY(S_ISSOCK(fileMode(serviceSocket())));
    // Replacing a file takes write access to its folder, so 0755 here protects the socket although
    // its own mode is 0666.
    QCOMPARE(fileMode(QFileInfo(serviceSocket()).absolutePath()) & 07777, mode_t(0755));

    ::kill(pid_t(service.processId()), signal);
    QTRY_COMPARE(service.state(), QProcess::NotRunning);
    // NormalExit means that the service handled the signal and returned by itself; death by the
    // signal would be a CrashExit.
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
    QVERIFY(!QFileInfo::exists(serviceSocket()));
}

void tst_ClientService::detachesAsADaemonThatRuns()
{
    QProcess launcher;
    launcher.start(m_program, QStringList());
    QVERIFY(launcher.waitForStarted());
    // Saved now, because QProcess reports 0 once the process has ended.
    const qint64 launcherId = launcher.processId();
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitCode(), 0);

    // The launching process returns once the daemon runs and serves.
    const qint64 daemon = TestServiceProgram::runningProcessId();
    QVERIFY(daemon > 0);
    QVERIFY(daemon != launcherId);
    QVERIFY(canConnect());
    const QString proc = QStringLiteral("/proc/%1/").arg(daemon);
    // With "/" as its working folder the daemon keeps no other file system busy, and with
    // /dev/null it holds no terminal or pipe of its starter.
    QCOMPARE(QFileInfo(proc + "cwd").symLinkTarget(), QStringLiteral("/"));
    QCOMPARE(QFileInfo(proc + "fd/0").symLinkTarget(), QStringLiteral("/dev/null"));
    QCOMPARE(QFileInfo(proc + "fd/2").symLinkTarget(), QStringLiteral("/dev/null"));
    // A session of its own, without a terminal: the seventh field of its status is the terminal, 0 for none.
    const QList<QByteArray> status = readAll(proc + "stat").split(')').last().simplified().split(' ');
    // Splitting at ")" drops the process id and the name, which may hold blanks itself. The rest
    // counts from the state: in "S 1 40 40 0", index 3 is the session, 40, and index 4 the
    // terminal, 0.
    QCOMPARE(status.value(4), QByteArray("0"));
    QVERIFY(status.value(3).toLongLong() != ::getsid(0));

    ::kill(pid_t(daemon), SIGTERM);
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
    QVERIFY(!QFileInfo::exists(serviceSocket()));
}

void tst_ClientService::refusesASecondService_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("in the foreground") << QStringList { "--foreground" };
    QTest::newRow("as a daemon") << QStringList();
}

void tst_ClientService::refusesASecondService()
{
    QFETCH(QStringList, arguments);
    QProcess first;
    first.start(m_program, { "--foreground" });
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY(canConnect());
    QCOMPARE(TestServiceProgram::runningProcessId(), first.processId());
    const ino_t socket = fileNode(serviceSocket());
    // Without this check a file missing both now and later would compare equal, as 0 with 0.
    QVERIFY(socket != 0);

    // Whoever started the second one hears why it does not run, even where the service logs nothing.
    QVERIFY(setLogThreshold("off"));
    // The guard also runs when a check below fails and leaves the function, so later tests find
    // the log switched on.
    const auto logAgain = qScopeGuard([this] { setLogThreshold("info"); });
    const TestServiceProgram::Run second = TestServiceProgram::run(m_program, arguments);
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(
        second.errors.contains(QStringLiteral("The service runs already (process %1)").arg(first.processId()).toUtf8()),
        second.errors.constData());
    // The failed start must leave the first service untouched: same process, same socket file,
    // still accepting connections.
    QCOMPARE(TestServiceProgram::runningProcessId(), first.processId());
    QCOMPARE(fileNode(serviceSocket()), socket);
    QVERIFY(canConnect());

    first.terminate();
    QTRY_COMPARE(first.state(), QProcess::NotRunning);
}

void tst_ClientService::takesOverFromACrashedService()
{
    QCOMPARE(TestServiceProgram::run(m_program, {}).exitCode, 0);
    // A client that watches the service's mutex keeps it open past the crash.
    const SystemMutex watcher(Constants::clientServiceMutexName, SystemMutex::Open);
    QCOMPARE(watcher.error(), SystemMutex::NoError);
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
    // The crashed service's socket file is left, with nobody listening.
    QVERIFY(QFileInfo::exists(serviceSocket()));
    QVERIFY(!canConnect());

    // This start has to get past both leftovers: the mutex that the watcher still holds open and
    // the stale socket file.
    QCOMPARE(TestServiceProgram::run(m_program, {}).exitCode, 0);
    QVERIFY(TestServiceProgram::runningProcessId() > 0);
    QVERIFY(canConnect());
}

void tst_ClientService::endsWhenItCannotListen()
{
    // Something that is no socket file, which the service does not remove, in the socket's place.
    QFile::remove(serviceSocket());
    // mkpath makes a folder of the socket path itself, so the service cannot create its socket
    // there.
    QVERIFY(QDir().mkpath(serviceSocket()));
    QProcess service;
    service.start(m_program, { "--foreground" });
    QVERIFY(service.waitForFinished(30000));
    QCOMPARE(service.exitCode(), 1);
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
    QVERIFY(service.readAllStandardError().contains(
        "JSON RPC server could not start listening on address " + QFile::encodeName(serviceSocket())));

    // As a daemon, its launcher says so.
    QCOMPARE(TestServiceProgram::run(m_program, {}).exitCode, 1);
    // Clears the path for later tests; rmdir succeeds only if the folder is still there and empty.
    QVERIFY(QDir().rmdir(serviceSocket()));
}

void tst_ClientService::logsWhereOnlyRootReads()
{
    // A folder of the log that others could read is closed.
    QVERIFY(QDir().mkpath(logFolder()));
    // These flags make mode 0705, which the service has to narrow to 0700 when it starts.
    QVERIFY(QFile::setPermissions(
        logFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    QCOMPARE(TestServiceProgram::run(m_program, {}).exitCode, 0);
    QCOMPARE(fileMode(logFolder()) & 07777, mode_t(0700));
    const QByteArray log = readAll(logFolder() + QStringLiteral("/zkservice.log"));
    QVERIFY(log.contains("Starting JSON RPC server"));
    QVERIFY(log.contains("JSON RPC server is listening"));
    // Nothing in the shared temporary folder.
    QVERIFY(QDir::temp().entryList({ "*.log" }, QDir::Files).isEmpty());
}

void tst_ClientService::runsForRootOnly()
{
    const QStringList asUser = TestServiceProgram::asUser();
    if (asUser.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    const TestServiceProgram::Run refused = TestServiceProgram::run(m_program, { "--foreground" }, asUser);
    // 13 is EACCES on Linux, the code that the command words also give to callers without root
    // rights.
    QCOMPARE(refused.exitCode, 13);
    QVERIFY(refused.errors.contains("root"));
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
}

QTEST_GUILESS_MAIN(tst_ClientService)
#include "tst_ClientService.moc"
