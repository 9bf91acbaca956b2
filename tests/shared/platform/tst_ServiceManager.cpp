/*
 * Drives ServiceManager through a service's whole life: install, query, start, stop and remove.
 * The tests call its static methods and then look at what was left behind: the record in
 * RegistryStore, the systemd unit file, the running process and the code in lastError. Nearly all
 * of them use one service name and so one registry key, which is why cleanup has to stop the
 * process and remove the record before the next test begins. Two kinds of program are started: the
 * real test service, which takes the mutex and serves, and a shell script that just sleeps. Root
 * is required.
 */
#include "shared/platform/ServiceManager.h"

#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/SharedMemoryChild.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// Where install is expected to put the record of TestService. Reading it through RegistryStore
// checks the stored values without relying on ServiceManager's own queries.
const QString serviceKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\Services\\TestService");

// Varies the program path alone; tests that need another name overwrite it afterwards. The mutex
// named here is the one by which a started program is seen to be serving.
ServiceManager::ServiceConfig testConfig(const QString& binaryPath)
{
    ServiceManager::ServiceConfig config;
    config.name = QStringLiteral("TestService");
    config.displayName = QStringLiteral("Test Service");
    config.binaryPath = binaryPath;
    config.startType = ServiceManager::DemandStart;
    config.mutexName = Constants::clientServiceMutexName;
    return config;
}

// An unreadable file gives an empty list, so a missing unit shows up as a failed contains check in
// the caller.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A service program that never takes the mutex: it writes its process id beside itself and sleeps.
QString writeSleeper(const QString& path)
{
    // QFile does not create missing folders, so opening the script would fail without this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    // $$ is the shell's process id, and exec puts sleep in that same process, so the id written
    // stays valid for signals. The file's name is the script's path plus ".pid".
    script.write("#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    script.close();
    // The script has to be executable for its owner, as a freshly written file is not, and nobody
    // else gets any right to it.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Gives 0 for a file that is missing, empty or not a number, so callers can poll until the value
// is above 0.
qint64 readPid(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

}

class tst_ServiceManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void recordsAnInstalledService();
    void refusesASecondInstall();
    void removesOnlyWhatIsInstalled();
    void refusesNamesThatCannotBeKeys_data();
    void refusesNamesThatCannotBeKeys();
    void takesARecordThatWasNeverCompletedAsAbsent();
    void writesTheUnitIntoTheConfiguredFolder_data();
    void writesTheUnitIntoTheConfiguredFolder();
    void writesNoUnitWithoutSystemd();
    void leavesNothingForAPathNoUnitCanHold_data();
    void leavesNothingForAPathNoUnitCanHold();
    void letsOnlyRootChangeTheRecord();
    void followsTheServiceThroughItsStates();
    void pendsUntilTheStartedProgramServes();
    void startsOnlyAProgramRootAloneCanChange();
    void failsToStartAMissingProgram();

private:
    // Path of the placed service program; set once in initTestCase and shared by the tests that
    // need a program that really serves.
    QString m_program;
};

void tst_ServiceManager::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("Services are installed and controlled by root only");
    m_program = QDir::temp().filePath(QStringLiteral("service/zkservice"));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_program));
}

// Runs after each test function and each data row, also after a failed one. The process must be
// gone before the record is removed, and the unit folder's variable is cleared last, so that
// remove still finds a unit written there. The result of remove is ignored because many tests
// leave nothing installed.
void tst_ServiceManager::cleanup()
{
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
    ServiceManager::remove(QStringLiteral("TestService"));
    qunsetenv("ZK_SYSTEMD_UNIT_DIR");
}

void tst_ServiceManager::recordsAnInstalledService()
{
    // The quotes belong to the path, as it contains a blank. They are kept in ImagePath and in
    // queryConfig's answer; programPath is what takes them off.
    QVERIFY(ServiceManager::install(testConfig(QStringLiteral("\"/opt/Zerkan Client/zkservice\""))));
    QCOMPARE(ServiceManager::lastError(), 0);

    // The record as others read it: the values of the service control manager.
    const RegistryStore store;
    QCOMPARE(store.value(serviceKey, "ImagePath").toString(), QStringLiteral("\"/opt/Zerkan Client/zkservice\""));
    QCOMPARE(store.value(serviceKey, "DisplayName").toString(), QStringLiteral("Test Service"));
    // The stored number for DemandStart, the start type testConfig asks for; queryConfig turns it
    // back below.
    QCOMPARE(store.value(serviceKey, "Start").toInt(), 3);
    QCOMPARE(store.value(serviceKey, "Type").toInt(), 16);
    QCOMPARE(store.value(serviceKey, "ErrorControl").toInt(), 1);
    QCOMPARE(store.value(serviceKey, "MutexName").toString(), Constants::clientServiceMutexName);

    ServiceManager::ServiceConfig config;
    QVERIFY(ServiceManager::queryConfig(QStringLiteral("TestService"), &config));
    QCOMPARE(config.binaryPath, QStringLiteral("\"/opt/Zerkan Client/zkservice\""));
    QCOMPARE(ServiceManager::programPath(config.binaryPath), QStringLiteral("/opt/Zerkan Client/zkservice"));
    QCOMPARE(config.startType, ServiceManager::DemandStart);
}

void tst_ServiceManager::refusesASecondInstall()
{
    QVERIFY(ServiceManager::install(testConfig(QStringLiteral("/opt/first/zkservice"))));
    // The second path differs from the first, so the check of ImagePath below shows that a refused
    // install leaves the existing record as it was.
    QVERIFY(!ServiceManager::install(testConfig(QStringLiteral("/opt/second/zkservice"))));
    // The code for a name that is already installed.
    QCOMPARE(ServiceManager::lastError(), 1073);
    QCOMPARE(RegistryStore().value(serviceKey, "ImagePath").toString(), QStringLiteral("/opt/first/zkservice"));
}

void tst_ServiceManager::removesOnlyWhatIsInstalled()
{
    QVERIFY(ServiceManager::install(testConfig(m_program)));
    QVERIFY(ServiceManager::remove(QStringLiteral("TestService")));
    // The whole key must go, not just its values, or childKeys would still list the service.
    QVERIFY(!RegistryStore().keyExists(serviceKey));

    QVERIFY(!ServiceManager::remove(QStringLiteral("TestService")));
    // The code for a service that is not installed; remove, queryConfig and queryState all report
    // it.
    QCOMPARE(ServiceManager::lastError(), 1060);
    ServiceManager::ServiceConfig config;
    QVERIFY(!ServiceManager::queryConfig(QStringLiteral("TestService"), &config));
    QCOMPARE(ServiceManager::lastError(), 1060);
    ServiceManager::State state = ServiceManager::Running;
    QVERIFY(!ServiceManager::queryState(QStringLiteral("TestService"), &state));
    QCOMPARE(ServiceManager::lastError(), 1060);
    // An unknown service has process id 0, the same answer as for one that is not serving.
    QCOMPARE(ServiceManager::processId(QStringLiteral("TestService")), 0);
}

// The name serves both as a single registry key and as the unit's file name. "Test\\Service" in
// the source is Test\Service, which would be a key Service below a key Test, and "../Service"
// would leave the unit folder.
void tst_ServiceManager::refusesNamesThatCannotBeKeys_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("key separator") << "Test\\Service";
    QTest::newRow("path separator") << "../Service";
    QTest::newRow("parent folder") << "..";
    QTest::newRow("blank") << "Test Service";
    QTest::newRow("line break") << "Test\nService";
}

void tst_ServiceManager::refusesNamesThatCannotBeKeys()
{
    QFETCH(QString, name);
    ServiceManager::ServiceConfig config = testConfig(m_program);
    config.name = name;
    QVERIFY(!ServiceManager::install(config));
    QCOMPARE(ServiceManager::lastError(), EINVAL);
    // Looks at the parent key rather than at serviceKey, because a bad name might have created a
    // key elsewhere below it. This relies on cleanup having emptied the parent after earlier
    // tests.
    QVERIFY(RegistryStore().childKeys(ServiceManager::servicesRegistryPath).isEmpty());
}

void tst_ServiceManager::takesARecordThatWasNeverCompletedAsAbsent()
{
    // What an install killed before it wrote the program path leaves behind.
    QCOMPARE(RegistryStore().setValue(serviceKey, "DisplayName", "Half written"), RegistryStore::Success);
    ServiceManager::ServiceConfig config;
    QVERIFY(!ServiceManager::queryConfig(QStringLiteral("TestService"), &config));
    QCOMPARE(ServiceManager::lastError(), 1060);

    // The leftover key must not count as an installed service, or this would fail with 1073. The
    // new display name then has to replace "Half written".
    QVERIFY(ServiceManager::install(testConfig(m_program)));
    QVERIFY(ServiceManager::queryConfig(QStringLiteral("TestService"), &config));
    QCOMPARE(config.displayName, QStringLiteral("Test Service"));
}

// Pairs a binary path with the line it must yield. The program is quoted in the unit whether or
// not the path came with quotes, and --foreground is added outside them.
void tst_ServiceManager::writesTheUnitIntoTheConfiguredFolder_data()
{
    QTest::addColumn<QString>("binaryPath");
    QTest::addColumn<QString>("execStart");

    QTest::newRow("plain path") << "/opt/zerkan/zkservice"
                                << "ExecStart=\"/opt/zerkan/zkservice\" --foreground";
    QTest::newRow("quoted path with a blank") << "\"/opt/Zerkan Client/zkservice\""
                                              << "ExecStart=\"/opt/Zerkan Client/zkservice\" --foreground";
    // A specifier's mark stands for itself.
    QTest::newRow("percent sign") << "/opt/100%/zkservice"
                                  << "ExecStart=\"/opt/100%%/zkservice\" --foreground";
}

void tst_ServiceManager::writesTheUnitIntoTheConfiguredFolder()
{
    QFETCH(QString, binaryPath);
    QFETCH(QString, execStart);

    const QString folder = QDir::temp().filePath(QStringLiteral("units"));
    // Names the folder for units outright, so they are written even though the test's system root
    // is not the machine's.
    qputenv("ZK_SYSTEMD_UNIT_DIR", folder.toLocal8Bit());
    QVERIFY(ServiceManager::install(testConfig(binaryPath)));

    const QString unit = folder + QStringLiteral("/TestService.service");
    QCOMPARE(ServiceManager::unitFilePath(QStringLiteral("TestService")), unit);
    const QStringList lines = fileLines(unit);
    QVERIFY2(lines.contains(execStart), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(QStringLiteral("Description=Test Service")));
    QVERIFY(lines.contains(QStringLiteral("Type=notify")));
    // Stopping the service must not end the programs it started for users.
    QVERIFY(lines.contains(QStringLiteral("KillMode=process")));
    QVERIFY(lines.contains(QStringLiteral("WantedBy=multi-user.target")));
    // The processes that users' starts leave hanging in the kernel hold a descriptor and a task each: the limits
    // leave room for all of them beside the connections, whatever the machine's defaults.
    const QStringList descriptors = lines.filter(QRegularExpression(QStringLiteral("^LimitNOFILE=")))
                                        .value(0)
                                        .section(QLatin1Char('='), 1)
                                        .split(QLatin1Char(':'));
    QCOMPARE(descriptors.size(), 2);
    const quint64 leftHanging = SharedMemoryChild::maximumStuck;
    // Both limits must be plain numbers: toULongLong turns a word such as "infinity" into 0, which
    // fails here.
    QVERIFY(descriptors.at(0).toULongLong() > leftHanging + JsonRpcLocalServer::defaultMaximumConnections);
    // A soft limit cannot exceed the hard one.
    QVERIFY(descriptors.at(1).toULongLong() >= descriptors.at(0).toULongLong());
    const QString tasks
        = lines.filter(QRegularExpression(QStringLiteral("^TasksMax="))).value(0).section(QLatin1Char('='), 1);
    QVERIFY2(tasks.toULongLong() > leftHanging, qPrintable(tasks));
    // Masks out all but the write bits of group and others, so the check holds whatever the unit's
    // read bits are.
    QCOMPARE(QFileInfo(unit).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());

    QVERIFY(ServiceManager::remove(QStringLiteral("TestService")));
    // The variable is still set at this point, so remove has to look in the same folder that
    // install wrote to.
    QVERIFY(!QFileInfo::exists(unit));
}

void tst_ServiceManager::writesNoUnitWithoutSystemd()
{
    // The test's system root is not the machine's: no unit of the machine is ever touched.
    QVERIFY(StatePaths::systemRoot() != QStringLiteral("/"));
    // With neither the variable nor the real system root there is no folder for units. Install
    // still succeeds, leaving the registry record alone, and unitFilePath is empty.
    QVERIFY(ServiceManager::unitFolder().isEmpty());
    QVERIFY(ServiceManager::install(testConfig(m_program)));
    QVERIFY(ServiceManager::unitFilePath(QStringLiteral("TestService")).isEmpty());
}

void tst_ServiceManager::leavesNothingForAPathNoUnitCanHold_data()
{
    QTest::addColumn<QString>("binaryPath");
    // A line break would end ExecStart early and let the rest of the path be read as a line of its
    // own.
    QTest::newRow("line break") << "/opt/line\nbreak/zkservice";
    // systemd reads these as a variable, quotes and an escape: the unit would name another file.
    QTest::newRow("dollar sign") << "/opt/$HOME/zkservice";
    QTest::newRow("double quote") << "/opt/a\"b/zkservice";
    QTest::newRow("single quote") << "/opt/a'b/zkservice";
    QTest::newRow("backslash") << "/opt/a\\b/zkservice";
}

// A refused path must leave neither half behind: no registry key and no unit. The folder is
// configured, so unitFilePath gives a real path to look at.
void tst_ServiceManager::leavesNothingForAPathNoUnitCanHold()
{
    QFETCH(QString, binaryPath);
    qputenv("ZK_SYSTEMD_UNIT_DIR", QDir::temp().filePath(QStringLiteral("units")).toLocal8Bit());
    QVERIFY(!ServiceManager::install(testConfig(binaryPath)));
    QCOMPARE(ServiceManager::lastError(), EINVAL);
    QVERIFY(!RegistryStore().keyExists(serviceKey));
    QVERIFY(!QFileInfo::exists(ServiceManager::unitFilePath(QStringLiteral("TestService"))));
}

void tst_ServiceManager::letsOnlyRootChangeTheRecord()
{
    qputenv("ZK_SYSTEMD_UNIT_DIR", QDir::temp().filePath(QStringLiteral("units")).toLocal8Bit());
    QVERIFY(ServiceManager::install(testConfig(m_program)));
    // The file on disk that holds the key, whose mode and owner decide who can change the record.
    const QString record = RegistryStore().locate(serviceKey).fileName;
    const QString unit = ServiceManager::unitFilePath(QStringLiteral("TestService"));
    // Mode 0666, wider than allowed, so that applyAccessRights has something to take back on both
    // files.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
        | QFile::ReadOther | QFile::WriteOther;
    QVERIFY(QFile::setPermissions(record, open));
    QVERIFY(QFile::setPermissions(unit, open));

    QVERIFY(ServiceManager::applyAccessRights(QStringLiteral("TestService")));
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    for (const QString& file : { record, unit }) {
        // Qt also reports what the current user may do, in the User flags. They are masked out so
        // that the owner, group and other bits can be compared with 0644.
        QCOMPARE(QFileInfo(file).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), readable);
        QCOMPARE(QFileInfo(file).ownerId(), 0u);
    }
    QVERIFY(!ServiceManager::applyAccessRights(QStringLiteral("NotInstalled")));
    QCOMPARE(ServiceManager::lastError(), 1060);
}

void tst_ServiceManager::followsTheServiceThroughItsStates()
{
    const QString name = QStringLiteral("TestService");
    QVERIFY(ServiceManager::install(testConfig(m_program)));
    // Starts out as a value that would be wrong here, so Stopped can only have come from
    // queryState.
    ServiceManager::State state = ServiceManager::Running;
    QVERIFY(ServiceManager::queryState(name, &state));
    QCOMPARE(state, ServiceManager::Stopped);
    QVERIFY(!ServiceManager::stop(name));
    // The code for stopping a service that is not running.
    QCOMPARE(ServiceManager::lastError(), 1062);

    QVERIFY(ServiceManager::start(name));
    // Polls, because start may return before the program has taken its mutex and the state is
    // Running.
    QTRY_VERIFY(ServiceManager::queryState(name, &state) && state == ServiceManager::Running);
    // Running means serving.
    QLocalSocket socket;
    // Connects right after the state turns Running, without retrying the connection, so a state
    // reported too early would fail here.
    socket.connectToServer(LocalServerAddress::serviceServer());
    QVERIFY(socket.waitForConnected(5000));
    const qint64 pid = ServiceManager::processId(name);
    QVERIFY(pid > 0);
    // Compares the id with one found independently of ServiceManager.
    QCOMPARE(pid, TestServiceProgram::runningProcessId());
    QVERIFY(!ServiceManager::start(name));
    // The code for starting a service that already runs.
    QCOMPARE(ServiceManager::lastError(), 1056);

    // Stopped, the process first finishes its stop, then lets the mutex go.
    ::kill(pid_t(pid), SIGSTOP);
    // The process is frozen by SIGSTOP, so it cannot finish its stop and still holds the mutex.
    // That keeps StopPending in place long enough to be seen; otherwise the process might be gone
    // before the query.
    QVERIFY(ServiceManager::stop(name));
    QVERIFY(ServiceManager::queryState(name, &state));
    QCOMPARE(state, ServiceManager::StopPending);
    ::kill(pid_t(pid), SIGCONT);
    // Once continued, the process acts on the stop that was waiting for it, and the state settles
    // at Stopped.
    QTRY_VERIFY(ServiceManager::queryState(name, &state) && state == ServiceManager::Stopped);
    QCOMPARE(ServiceManager::processId(name), 0);
}

// Shows that a live process is not enough: without the mutex the service stays at StartPending and
// has no process id to report.
void tst_ServiceManager::pendsUntilTheStartedProgramServes()
{
    const QString name = QStringLiteral("TestService");
    const QString sleeper = writeSleeper(QDir::temp().filePath(QStringLiteral("sleeper/program")));
    QVERIFY(!sleeper.isEmpty());
    QVERIFY(ServiceManager::install(testConfig(sleeper)));
    QVERIFY(ServiceManager::start(name));
    // The script writes its id some time after start returns, so wait for the file before reading
    // it.
    QTRY_VERIFY(readPid(sleeper + ".pid") > 0);
    const qint64 pid = readPid(sleeper + ".pid");

    ServiceManager::State state = ServiceManager::Stopped;
    QVERIFY(ServiceManager::queryState(name, &state));
    QCOMPARE(state, ServiceManager::StartPending);
    // The process does exist, as pid shows, but processId reports it only once it serves.
    QCOMPARE(ServiceManager::processId(name), 0);

    ::kill(pid_t(pid), SIGKILL);
    // A program that dies before it ever served must take the service back to Stopped, not leave
    // it pending for good.
    QTRY_VERIFY(ServiceManager::queryState(name, &state) && state == ServiceManager::Stopped);
}

void tst_ServiceManager::startsOnlyAProgramRootAloneCanChange()
{
    if (UnprivilegedUser::userId() < 0)
        QSKIP("Needs the unprivileged test account");
    // The record names a program that a user may replace: it never runs as root.
    const QString sleeper = writeSleeper(QDir::temp().filePath(QStringLiteral("users/program")));
    QVERIFY(!sleeper.isEmpty());
    // Only the folder changes hands; the script still belongs to root. The folder's owner could
    // rename it and put another in its place, which is reason enough to refuse.
    QVERIFY(UnprivilegedUser::give(QFileInfo(sleeper).path()));
    // Install accepts the path; ownership is judged at start, when the program would be run.
    QVERIFY(ServiceManager::install(testConfig(sleeper)));
    QVERIFY(!ServiceManager::start(QStringLiteral("TestService")));
    QCOMPARE(ServiceManager::lastError(), EPERM);
    // The script writes this file first thing, so its absence shows that the program did not run.
    QVERIFY(!QFile::exists(sleeper + ".pid"));
}

void tst_ServiceManager::failsToStartAMissingProgram()
{
    // Install does not ask for the program to exist, so the missing file comes to light at start,
    // as ENOENT. A service without a record gives 1060 instead, which keeps the two cases apart.
    QVERIFY(ServiceManager::install(testConfig(QDir::temp().filePath(QStringLiteral("nowhere/zkservice")))));
    QVERIFY(!ServiceManager::start(QStringLiteral("TestService")));
    QCOMPARE(ServiceManager::lastError(), ENOENT);
    QVERIFY(!ServiceManager::start(QStringLiteral("NotInstalled")));
    QCOMPARE(ServiceManager::lastError(), 1060);
}

// Supplies the QCoreApplication whose event loop the polling macros and the socket work with,
// without a GUI.
QTEST_GUILESS_MAIN(tst_ServiceManager)
#include "tst_ServiceManager.moc"
