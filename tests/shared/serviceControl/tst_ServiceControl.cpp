/*
 * Runs ServiceControl against a real service: programs are placed and signed under the temporary
 * directory, registered as the client service, started, stopped and replaced, and the state
 * numbers, exceptions and trust answers are compared. In these checks state 1 covers both stopped
 * and not installed, 2 a start that has not finished, and 4 running. The tests share one
 * registration, under Constants::clientServiceName, so a test must leave neither a process nor a
 * registration to the next, which cleanup sees to. initTestCase has to place and sign the programs
 * first, and root is required throughout.
 */
#include "shared/serviceControl/ServiceControl.h"

#include "shared/constants/Constants.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/ServiceManager.h"
#include "shared/serviceControl/ServiceExceptions.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <functional>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Steps short enough for a test; the limit still gives a real service the time it needs.
const ServiceControl::WaitTiming quickSteps { 20ms, 10000ms };

// Only builds the path; the directories and the file have to be made by whoever writes there.
QString tempPath(const QString& relative)
{
    return QDir::temp().filePath(relative);
}

// A service program that never comes up: it writes its process id beside itself and sleeps.
bool writeSleeper(const QString& path)
{
    // QFile::open does not create missing directories, so the parent has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // exec replaces the shell but keeps its process id, so the number written by echo $$ is also
    // that of the sleep and killing it ends the whole program. For sleeper/zkservice the number
    // lands in sleeper/zkservice.pid.
    script.write("#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Returns 0 when the file is missing or holds no number, which callers can tell from a real
// process id. The trim drops the newline that echo adds.
qint64 readPid(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// Turns an expected exception into its message, so that a test can compare type and text in one
// step. An exception of a type unrelated to Failure passes through, and a call that throws nothing
// gives "(no failure)", which then shows up in the failed comparison.
template <typename Failure> QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

}

class tst_ServiceControl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void knowsNothingOfAServiceThatIsNotInstalled();
    void startsAndStopsTheInstalledService();
    void refusesToStartAnUnsignedProgram();
    void failsAStartThatNeverComesUp();
    void trustsOnlyTheRegisteredProgramRunningAsRoot();
    void letsAnotherUserTrustTheServiceItCannotInspect();
    void reinstallsThroughTheSignedProgramBesideIt();

private:
    // Not a slot, so Qt Test does not run it as a test. A failed QVERIFY2 in it records the
    // failure but returns from this helper alone; the calling test goes on.
    void install(const QString& program);

    const TestSigning m_signing { QDir::tempPath() };
    // A path with a blank: it is registered in double quotes.
    const QString m_program = tempPath(QStringLiteral("Program Files/Zerkan/zkservice"));
    // Placed like m_program but never signed, and in a directory of its own so that no signature
    // file lies beside it.
    const QString m_unsigned = tempPath(QStringLiteral("unsigned/zkservice"));
    // A client-side peer, signed so that the service serves it.
    const QString m_peer = tempPath(QStringLiteral("peer/servicePeer"));
};

void tst_ServiceControl::initTestCase()
{
    // A skip in initTestCase skips all the tests of the class, not just this function.
    if (::geteuid() != 0)
        QSKIP("The service is installed and controlled by root only");
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_program));
    // The signature is made once the program is in place, and is kept beside it in a file with the
    // suffix .sig.
    QVERIFY(m_signing.signAsPublisher(m_program));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_unsigned));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.signAsPublisher(m_peer));
}

// Runs after failed tests too, where a check has returned early and left the service running. The
// process must be gone before the registration is removed. The result of the removal is ignored,
// because some tests end with nothing installed.
void tst_ServiceControl::cleanup()
{
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
    ServiceManager::remove(Constants::clientServiceName);
}

void tst_ServiceControl::install(const QString& program)
{
    // The program registers itself when called with -install; its error output becomes the failure
    // message.
    const TestServiceProgram::Run run = TestServiceProgram::run(program, { QStringLiteral("-install") });
    QVERIFY2(run.exitCode == 0, run.errors.constData());
}

void tst_ServiceControl::knowsNothingOfAServiceThatIsNotInstalled()
{
    QCOMPARE(ServiceControl::queryServiceState(), 1);
    QVERIFY(!ServiceControl::isServiceRunning());
    QVERIFY(ServiceControl::serviceExecutablePath().isEmpty());
    QVERIFY(!ServiceControl::isServiceExecutableSigned());
    QVERIFY(!ServiceControl::isRunningServiceTrusted());
    // Without a registration the start throws, while the stop below reports the same condition by
    // returning false.
    QCOMPARE(failureOf<ServiceExceptions::CouldNotStartService>([] { ServiceControl::startService(quickSteps); }),
        QStringLiteral("Could not open service."));
    QVERIFY(!ServiceControl::stopService(quickSteps));
    QCOMPARE(ServiceManager::lastError(), 1060);
}

void tst_ServiceControl::startsAndStopsTheInstalledService()
{
    install(m_program);
    // The quotes are part of the registered path and come back with it; a path without a blank is
    // returned bare, as the reinstall test expects.
    QCOMPARE(ServiceControl::serviceExecutablePath(), QLatin1Char('"') + m_program + QLatin1Char('"'));
    QVERIFY(ServiceControl::isServiceExecutableSigned());
    QCOMPARE(ServiceControl::queryServiceState(), 1);
    // Stopped already: nothing to tell it.
    QVERIFY(ServiceControl::stopService(quickSteps));

    ServiceControl::startService(quickSteps);
    // Compared once, without retrying: startService must not return before the service has reached
    // state 4.
    QCOMPARE(ServiceControl::queryServiceState(), 4);
    QVERIFY(ServiceControl::isServiceRunning());
    QVERIFY(ServiceControl::isRunningServiceTrusted());
    // Kept to show at the end that the second start launched no second process.
    const qint64 pid = TestServiceProgram::runningProcessId();

    // A running service is taken as it is: no signature is checked on the way.
    QVERIFY(QFile::rename(m_program + ".sig", m_program + ".sig.away"));
    ServiceControl::startService(quickSteps);
    // Trust is worked out anew on each call: the same running process loses it while its signature
    // file is away.
    QVERIFY(!ServiceControl::isRunningServiceTrusted());
    // The signature has to come back, since later tests install the same program.
    QVERIFY(QFile::rename(m_program + ".sig.away", m_program + ".sig"));
    QCOMPARE(TestServiceProgram::runningProcessId(), pid);

    // The stop also has to wait for its result, as the state and the process are checked at once
    // afterwards.
    QVERIFY(ServiceControl::stopService(quickSteps));
    QCOMPARE(ServiceControl::queryServiceState(), 1);
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
}

void tst_ServiceControl::refusesToStartAnUnsignedProgram()
{
    install(m_unsigned);
    QVERIFY(!ServiceControl::isServiceExecutableSigned());
    QCOMPARE(failureOf<ServiceExceptions::UntrustedService>([] { ServiceControl::startService(quickSteps); }),
        QStringLiteral("Could not find a valid signature on the service executable."));
    // Still 1, so the signature was checked before anything was launched.
    QCOMPARE(ServiceControl::queryServiceState(), 1);
}

void tst_ServiceControl::failsAStartThatNeverComesUp()
{
    const QString sleeper = tempPath(QStringLiteral("sleeper/zkservice"));
    QVERIFY(writeSleeper(sleeper));
    // Signed, so that the start gets past the signature check and fails on the time limit instead
    // of with UntrustedService.
    QVERIFY(m_signing.signAsPublisher(sleeper));
    // Registered directly through ServiceManager, because the script ignores its arguments and
    // would sleep on -install instead of registering itself.
    ServiceManager::ServiceConfig config;
    config.name = Constants::clientServiceName;
    config.displayName = Constants::clientServiceDisplayName;
    config.binaryPath = sleeper;
    config.mutexName = Constants::clientServiceMutexName;
    QVERIFY(ServiceManager::install(config));

    // A limit of 200 ms at steps of 20 ms leaves room for about ten looks at the state before the
    // start gives up.
    const ServiceControl::WaitTiming shortWait { 20ms, 200ms };
    QCOMPARE(failureOf<ServiceExceptions::CouldNotStartService>([&] { ServiceControl::startService(shortWait); }),
        QStringLiteral("Service start failed."));
    // Giving up does not end the process: the service stays in state 2 until the program dies.
    QCOMPARE(ServiceControl::queryServiceState(), 2);
    QVERIFY(!ServiceControl::isServiceRunning());

    const qint64 pid = readPid(sleeper + ".pid");
    // Guards the kill below: a process id of 0 would send the signal to the test's own process
    // group.
    QVERIFY(pid > 0);
    ::kill(pid_t(pid), SIGKILL);
    // The death of the process is noticed with some delay, hence the retry.
    QTRY_COMPARE(ServiceControl::queryServiceState(), 1);
}

void tst_ServiceControl::trustsOnlyTheRegisteredProgramRunningAsRoot()
{
    install(m_program);
    ServiceControl::startService(quickSteps);
    const qint64 pid = TestServiceProgram::runningProcessId();
    // The running service is the positive case; the checks after it each take away something it
    // has.
    QVERIFY(ServiceControl::isTrustedServiceProcess(PeerIdentity::fromProcessId(pid)));
    // Root, but another program.
    QVERIFY(!ServiceControl::isTrustedServiceProcess(PeerIdentity::fromProcessId(::getpid())));
    QVERIFY(!ServiceControl::isTrustedServiceProcess(PeerIdentity()));

    // The client's end checks the server it reaches: the running service passes, another root server does not.
    const QString peer = m_peer;
    const QString call = QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"Nothing.here","params":[]})");
    // The peer exits with 0 when it accepts the server it reached and with 3 when it refuses it,
    // so the same call serves for both halves.
    QCOMPARE(TestServiceProgram::run(peer, { LocalServerAddress::serviceServer(), call }).exitCode, 0);
    QLocalServer impostor;
    const QString impostorPath = tempPath(QStringLiteral("impostor.sock"));
    QVERIFY(impostor.listen(impostorPath));
    QProcess process;
    process.start(peer, { impostorPath, call });
    // The impostor lives in this thread and needs its event loop, which the retry keeps turning; a
    // blocking wait would starve it. A peer that failed to start would also be NotRunning, but
    // without the exit code 3 checked next.
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 30000);
    QCOMPARE(process.exitCode(), 3);
}

void tst_ServiceControl::letsAnotherUserTrustTheServiceItCannotInspect()
{
    // The command prefix that runs a program as the test user; an empty list means that this is
    // not possible here.
    const QStringList asUser = TestServiceProgram::asUser();
    if (asUser.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    install(m_program);
    ServiceControl::startService(quickSteps);

    const QString peer = m_peer;
    const QString call = QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"Nothing.here","params":[]})");
    QCOMPARE(TestServiceProgram::run(peer, { LocalServerAddress::serviceServer(), call }, asUser).exitCode, 0);

    // A process of another user is never the service.
    QProcess sleeper;
    // The first element of the prefix is the program to start, the rest are its arguments, and the
    // sleep command follows them.
    sleeper.start(asUser.first(), asUser.mid(1) + QStringList { QStringLiteral("/bin/sleep"), QStringLiteral("30") });
    QVERIFY(sleeper.waitForStarted());
    // The prefix command starts as root and changes user a moment later. Without this wait the
    // next check could look at a process that still belongs to root.
    QTRY_COMPARE(PeerIdentity::fromProcessId(sleeper.processId()).userId(), uint(TestServiceProgram::testUserId()));
    QVERIFY(!ServiceControl::isTrustedServiceProcess(PeerIdentity::fromProcessId(sleeper.processId())));
    sleeper.kill();
    sleeper.waitForFinished();
}

void tst_ServiceControl::reinstallsThroughTheSignedProgramBesideIt()
{
    // reinstallService takes the program from the directory of the running executable, here that
    // of the test itself.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/zkservice");
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), beside));
    // An interrupted earlier run may have left a signature, which would make the refusal below
    // fail to appear.
    QFile::remove(beside + ".sig");
    QCOMPARE(failureOf<ServiceExceptions::UntrustedService>([] { ServiceControl::reinstallService(); }),
        QStringLiteral("Could not find a valid signature on the service executable"));
    QVERIFY(ServiceControl::serviceExecutablePath().isEmpty());

    QVERIFY(m_signing.signAsPublisher(beside));
    // Another program is registered and running first, so the reinstall has both a process to stop
    // and a registration to replace.
    install(m_program);
    ServiceControl::startService(quickSteps);
    QCOMPARE(ServiceControl::reinstallService(), 0);
    // The running service was stopped, and the program beside the caller is the service now.
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
    // Compared without quotes, so the test relies on a build directory whose path holds no blank.
    QCOMPARE(ServiceControl::serviceExecutablePath(), beside);
    QFile::remove(beside);
    QFile::remove(beside + ".sig");
}

// Creates a QCoreApplication without a display; applicationDirPath and the local server depend on
// it.
QTEST_GUILESS_MAIN(tst_ServiceControl)
#include "tst_ServiceControl.moc"
