#include "client/modules/ipc/clientService/ServiceWatcher.h"

#include "shared/constants/Constants.h"
#include "shared/logging/Logging.h"
#include "shared/platform/ServiceManager.h"
#include "shared/platform/SystemMutex.h"
#include "shared/serviceControl/ServiceControl.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const ServiceControl::WaitTiming quickSteps { 20ms, 10000ms };

}

class tst_ServiceWatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void followsTheServiceThroughACrashAndARestart();
    void reportsAServiceThatRunsAlready();
    void endsSoonAfterTheStopRequest();
    void followsTheServiceAsAnotherUser();

private:
    void stopWatcher();
    QStringList infoLines() const;

    const TestSigning m_signing { QDir::tempPath() };
    const QString m_program = QDir::temp().filePath(QStringLiteral("service/zkservice"));
    std::unique_ptr<ClientService::ServiceWatcher> m_watcher;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_ServiceWatcher::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The service is installed and controlled by root only");
    Logging::ensureInitialized();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_program));
    QVERIFY(m_signing.signAsPublisher(m_program));
    const TestServiceProgram::Run install = TestServiceProgram::run(m_program, { QStringLiteral("-install") });
    QVERIFY2(install.exitCode == 0, install.errors.constData());
}

void tst_ServiceWatcher::init()
{
    m_log.emplace();
    m_watcher = std::make_unique<ClientService::ServiceWatcher>(Constants::clientServiceMutexName);
}

void tst_ServiceWatcher::cleanup()
{
    stopWatcher();
    m_log.reset();
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
}

void tst_ServiceWatcher::stopWatcher()
{
    if (!m_watcher)
        return;
    m_watcher->requestStop();
    m_watcher->wait();
    m_watcher.reset();
}

QStringList tst_ServiceWatcher::infoLines() const
{
    return m_log->linesWithLevel().filter(QStringLiteral("INFO Service "));
}

void tst_ServiceWatcher::followsTheServiceThroughACrashAndARestart()
{
    QSignalSpy started(m_watcher.get(), &ClientService::ServiceWatcher::serviceStarted);
    QSignalSpy stopped(m_watcher.get(), &ClientService::ServiceWatcher::serviceStopped);
    QSignalSpy silentStarting(m_watcher.get(), &ClientService::ServiceWatcher::serviceStarting);
    QSignalSpy silentStopping(m_watcher.get(), &ClientService::ServiceWatcher::serviceStopping);
    m_watcher->start();

    // Not running at first: reported once, without a log line, and not again while nothing changes.
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY(infoLines().isEmpty());

    ServiceControl::startService(quickSteps);
    QTRY_COMPARE(started.count(), 1);
    QCOMPARE(infoLines(), QStringList { QStringLiteral("INFO Service started") });

    // A crash leaves the lock file behind; the mutex is gone all the same.
    TestServiceProgram::killRunning();
    QTRY_COMPARE(stopped.count(), 2);
    QCOMPARE(infoLines().last(), QStringLiteral("INFO Service stopped"));
    QVERIFY(QFile::exists(SystemMutex::lockFilePath(Constants::clientServiceMutexName)));

    ServiceControl::startService(quickSteps);
    QTRY_COMPARE(started.count(), 2);
    QCOMPARE(stopped.count(), 2);
    QCOMPARE(infoLines(),
        QStringList({ QStringLiteral("INFO Service started"),
            QStringLiteral("INFO Service stopped"),
            QStringLiteral("INFO Service started") }));

    QVERIFY(ServiceControl::stopService(quickSteps));
    QTRY_COMPARE(stopped.count(), 3);
    QCOMPARE(silentStarting.count(), 0);
    QCOMPARE(silentStopping.count(), 0);
}

void tst_ServiceWatcher::reportsAServiceThatRunsAlready()
{
    ServiceControl::startService(quickSteps);
    QSignalSpy started(m_watcher.get(), &ClientService::ServiceWatcher::serviceStarted);
    QSignalSpy stopped(m_watcher.get(), &ClientService::ServiceWatcher::serviceStopped);
    m_watcher->start();
    QTRY_COMPARE(started.count(), 1);
    QCOMPARE(infoLines(), QStringList { QStringLiteral("INFO Service started") });
    // Further passes see the same holder and stay quiet.
    QTest::qWait(3 * ClientService::ServiceWatcher::passMilliseconds);
    QCOMPARE(started.count(), 1);
    QCOMPARE(stopped.count(), 0);
}

void tst_ServiceWatcher::endsSoonAfterTheStopRequest()
{
    QSignalSpy stopped(m_watcher.get(), &ClientService::ServiceWatcher::serviceStopped);
    m_watcher->start();
    QTRY_COMPARE(stopped.count(), 1);
    m_watcher->requestStop();
    // The loop ends after its current rest, well within a second.
    QVERIFY(m_watcher->wait(5000));
}

void tst_ServiceWatcher::followsTheServiceAsAnotherUser()
{
    // The client runs as an ordinary user, who may only look at the lock file of root's service.
    const QStringList asUser = TestServiceProgram::asUser();
    if (asUser.isEmpty())
        QSKIP("Needs root, setpriv and the test user");
    const QString probe = QDir::temp().filePath(QStringLiteral("probe/watcherprobe"));
    QVERIFY(TestServiceProgram::place(QStringLiteral(ZK_WATCHER_PROBE), probe));
    QProcess watcher;
    watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watcher.start(asUser.first(), asUser.mid(1) << probe);
    const auto nextReport = [&watcher] {
        if (!watcher.canReadLine())
            (void)QTest::qWaitFor([&watcher] { return watcher.waitForReadyRead(100) && watcher.canReadLine(); }, 10000);
        return QString::fromUtf8(watcher.readLine()).trimmed();
    };

    QCOMPARE(nextReport(), QStringLiteral("stopped"));
    ServiceControl::startService(quickSteps);
    QCOMPARE(nextReport(), QStringLiteral("started"));
    TestServiceProgram::killRunning();
    QCOMPARE(nextReport(), QStringLiteral("stopped"));
    ServiceControl::startService(quickSteps);
    QCOMPARE(nextReport(), QStringLiteral("started"));

    watcher.closeWriteChannel();
    QVERIFY(watcher.waitForFinished(10000));
    QCOMPARE(watcher.exitCode(), 0);
    QCOMPARE(watcher.readAll(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_ServiceWatcher)
#include "tst_ServiceWatcher.moc"
