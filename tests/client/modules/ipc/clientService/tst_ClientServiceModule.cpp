/*
 * Checks how the client's service module starts, finds, loses and refuses the launcher service,
 * using a real service process and therefore root rights. A test installs a program, creates the
 * module and calls initialize(), before which the module refuses calls; signal spies and the
 * captured log then show what happened on the way. outcomeOf() turns a thrown failure into text,
 * so that its class and message are compared in one step. The installed service and its process
 * outlive a test's objects, so cleanup() has to kill and unregister them before the next test.
 */
#include "client/modules/ipc/clientService/ClientServiceModule.h"

#include "client/modules/ipc/clientService/ServiceNotStarted.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/platform/ServiceManager.h"
#include "shared/serviceControl/ServiceControl.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include <functional>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <memory>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Starting and stopping a real service program takes a while on a busy machine.
constexpr int serviceTimeoutMs = 60000;

// Steps of 20 ms keep the tests quick, while the limit stays at the full 60 seconds for a slow
// machine.
const ServiceControl::WaitTiming quickSteps { 20ms, std::chrono::milliseconds(serviceTimeoutMs) };

// What a call ended with: "" when it returned, else the failure's class and message.
QString outcomeOf(const std::function<void()>& call)
{
    // Only Exception and classes derived from it are turned into text; anything else thrown passes
    // through and fails the test.
    try {
        call();
    } catch (const Exception& error) {
        // The name comes from the object's own meta object, so a derived class is reported as
        // itself, for example "Exceptions::ServiceNotStarted: Service could not be started".
        return QString::fromLatin1(error.metaObject()->className()) + QStringLiteral(": ") + error.message();
    }
    return QString();
}

// What refusesAServiceItCannotTrust() prepares before it initializes the module. RunningUnsigned
// means that the signature disappears only after the service has started.
enum class Setup {
    NotInstalled,
    InstalledUnsigned,
    RunningUnsigned,
};

using Change = std::function<void(IClientServiceModule&)>;

}
// Both types are columns of test data, which QTest stores by meta type. The macro has to stand at
// global scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Change)

// The module against a real launcher service in the test's system root. The test program signs itself, so that
// the service serves it as it serves the client. The service answers whatever it hosts; this test only relies
// on a call reaching it and coming back, whatever the answer.
class tst_ClientServiceModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusesCallsBeforeItIsInitialized();
    void startsTheServiceAndConnects();
    void usesAServiceThatRunsAlready();
    void reconnectsWhenTheServiceComesBack();
    void startsTheServiceAgainForACallAfterItStopped();
    void failsACallAtOnceWhenTheServiceCannotComeBack();
    void refusesAServiceItCannotTrust_data();
    void refusesAServiceItCannotTrust();
    void reportsFailedChangesToTheCallerWithoutTheirContent_data();
    void reportsFailedChangesToTheCallerWithoutTheirContent();

private:
    void install(const QString& program);
    void createModule();
    // A call that reached the service and came back: answered, or refused by the service itself (not lost on
    // the way or timed out).
    void verifyRoundTrip();

    const TestSigning m_signing { QDir::tempPath() };
    // Two copies of the same built program, of which only this one is signed. A different outcome
    // between them can thus come only from the signature.
    const QString m_program = QDir::temp().filePath(QStringLiteral("service/zkservice"));
    const QString m_unsigned = QDir::temp().filePath(QStringLiteral("unsigned/zkservice"));
    std::unique_ptr<ClientServiceModule> m_module;
    // Optional so that a new capture can begin with every test and end in cleanup().
    std::optional<LogCapture::Attachment> m_log;
};

void tst_ClientServiceModule::initTestCase()
{
    // A skip in initTestCase() skips all the tests of the class.
    if (::geteuid() != 0)
        QSKIP("The service is installed and controlled by root only");
    Logging::ensureInitialized();
    // The tests look for certain messages in the log, so the level must let info messages through
    // whatever the default is.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_program));
    QVERIFY(m_signing.signAsPublisher(m_program));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_unsigned));
    // The service serves only signed peers.
    QVERIFY(m_signing.signAsPublisher(QCoreApplication::applicationFilePath()));
}

void tst_ClientServiceModule::init()
{
    // Attached before the test body runs, so messages from installing and starting the service are
    // caught too.
    m_log.emplace();
}

void tst_ClientServiceModule::cleanup()
{
    // The module goes before the service is killed; otherwise it would notice the loss and could
    // still react to it.
    m_module.reset();
    m_log.reset();
    TestServiceProgram::killRunning();
    // Killing takes a moment. The next test must not find the old process, and 0 means that none
    // is left.
    QTRY_COMPARE_WITH_TIMEOUT(TestServiceProgram::runningProcessId(), 0, serviceTimeoutMs);
    // The result is not checked, because a test may have installed nothing or have removed the
    // service itself.
    ServiceManager::remove(Constants::clientServiceName);
}

void tst_ClientServiceModule::install(const QString& program)
{
    // The program registers itself, so the path given here decides whether the signed or the
    // unsigned copy becomes the service.
    const TestServiceProgram::Run run = TestServiceProgram::run(program, { QStringLiteral("-install") });
    QVERIFY2(run.exitCode == 0, run.errors.constData());
}

void tst_ClientServiceModule::createModule()
{
    // Leaves initialize() to the test, which may first want to attach its spies or make a call too
    // early.
    m_module = std::make_unique<ClientServiceModule>();
    m_module->setServiceWaitTiming(quickSteps);
}

void tst_ClientServiceModule::verifyRoundTrip()
{
    const QString outcome
        = outcomeOf([this] { m_module->createDirectory(QDir(QDir::temp().filePath(QStringLiteral("made")))); });
    // An empty outcome passes, and so does an error that the service sent back. The two codes at
    // the end and the two class prefixes stand for calls that never made the round trip;
    // "Exceptions::ServiceNotStarted: ..." is one that fails here.
    QVERIFY2(!outcome.endsWith(QStringLiteral("(-32001)")) && !outcome.endsWith(QStringLiteral("(-32000)"))
            && !outcome.startsWith(QStringLiteral("Exceptions::Service"))
            && !outcome.startsWith(QStringLiteral("Exceptions::CouldNot")),
        qPrintable(outcome));
}

void tst_ClientServiceModule::refusesCallsBeforeItIsInitialized()
{
    install(m_program);
    createModule();
    // The service is installed and could be started, so the missing initialize() is the only
    // reason left for the refusal.
    QCOMPARE(
        outcomeOf([this] { m_module->deleteRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq")); }),
        QStringLiteral("Exceptions::InternalError: The client service module is not initialized"));
    // Nothing was started on the way.
    QVERIFY(!m_module->isServiceRunning());
}

void tst_ClientServiceModule::startsTheServiceAndConnects()
{
    install(m_program);
    createModule();
    QSignalSpy connected(m_module.get(), &ClientServiceModule::connected);
    QVERIFY(!m_module->isServiceRunning());

    m_module->initialize();
    QVERIFY(m_module->isServiceRunning());
    // No event loop has run since initialize(), so the connection must have been made within that
    // call.
    QCOMPARE(connected.count(), 1);
    const QStringList lines = m_log->messages();
    QVERIFY(lines.contains(QStringLiteral("Service started with attempt #1.")));
    QVERIFY(lines.contains(QStringLiteral("Connected to service in attempt #1")));
    QVERIFY(lines.contains(QStringLiteral("Connected to Service and ready to send requests")));
    verifyRoundTrip();
}

void tst_ClientServiceModule::usesAServiceThatRunsAlready()
{
    install(m_program);
    ServiceControl::startService(quickSteps);
    // Remembered to show below that the module neither stopped nor replaced the running process.
    const qint64 service = TestServiceProgram::runningProcessId();
    createModule();
    m_module->initialize();
    QVERIFY(!m_log->messages().contains(QStringLiteral("Starting Service with a retry count of 3")));
    QCOMPARE(TestServiceProgram::runningProcessId(), service);
    verifyRoundTrip();
}

void tst_ClientServiceModule::reconnectsWhenTheServiceComesBack()
{
    install(m_program);
    createModule();
    m_module->initialize();
    // Attached after initialize(), so the first connection is not counted and the counts start
    // from 0.
    QSignalSpy connected(m_module.get(), &ClientServiceModule::connected);
    QSignalSpy started(m_module.get(), &IClientServiceModule::serviceStarted);
    QSignalSpy stopped(m_module.get(), &IClientServiceModule::serviceStopped);

    TestServiceProgram::killRunning();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, serviceTimeoutMs);
    // Noticing the stop must not make the module connect again while nothing is there to connect
    // to.
    QCOMPARE(connected.count(), 0);

    // Started by somebody else: the module follows on its own.
    ServiceControl::startService(quickSteps);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, serviceTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, serviceTimeoutMs);
    verifyRoundTrip();
    // Still one: the round trip used the connection the module had made on its own and did not
    // open another.
    QCOMPARE(connected.count(), 1);
}

void tst_ClientServiceModule::startsTheServiceAgainForACallAfterItStopped()
{
    install(m_program);
    createModule();
    m_module->initialize();
    QSignalSpy stopped(m_module.get(), &IClientServiceModule::serviceStopped);
    QSignalSpy connected(m_module.get(), &ClientServiceModule::connected);

    QVERIFY(ServiceControl::stopService(quickSteps));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, serviceTimeoutMs);
    // Nobody has started the service again, so this call itself must bring it up and connect
    // before it can return.
    verifyRoundTrip();
    QVERIFY(m_module->isServiceRunning());
    QCOMPARE(connected.count(), 1);
}

void tst_ClientServiceModule::failsACallAtOnceWhenTheServiceCannotComeBack()
{
    install(m_program);
    createModule();
    m_module->initialize();
    QSignalSpy stopped(m_module.get(), &IClientServiceModule::serviceStopped);
    QSignalSpy unavailable(m_module.get(), &IClientServiceModule::serviceUnavailable);

    // With the registration gone there is nothing left to start. It is removed before the process
    // is killed, so the module cannot bring the service back in between.
    QVERIFY(ServiceManager::remove(Constants::clientServiceName));
    TestServiceProgram::killRunning();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, serviceTimeoutMs);
    const QString expected = QStringLiteral("Service could not be started");
    QCOMPARE(outcomeOf([this] {
        m_module->copyRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\A"),
            QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\B"));
    }),
        QStringLiteral("Exceptions::ServiceNotStarted: ") + expected);
    // The caller gets the exception and listeners get the signal, once and with the same text.
    QCOMPARE(unavailable.count(), 1);
    QCOMPARE(unavailable.at(0).at(0).toString(), expected);
}

void tst_ClientServiceModule::refusesAServiceItCannotTrust_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("message");
    // How many log lines report a failed try. A service that does not start is tried three times,
    // while a missing signature ends the matter without a single try.
    QTest::addColumn<int>("failedTries");

    QTest::newRow("not installed") << Setup::NotInstalled << QStringLiteral("Service could not be started") << 3;
    QTest::newRow("unsigned program")
        << Setup::InstalledUnsigned
        << QStringLiteral("Service could not be started as the executable registered to it is not authenticode signed")
        << 0;
    QTest::newRow("running without signature")
        << Setup::RunningUnsigned
        << QStringLiteral("Service has been stopped as the executable registered to it is not authenticode signed")
        << 0;
}

void tst_ClientServiceModule::refusesAServiceItCannotTrust()
{
    QFETCH(Setup, setup);
    QFETCH(QString, message);
    QFETCH(int, failedTries);

    if (setup == Setup::InstalledUnsigned)
        install(m_unsigned);
    if (setup == Setup::RunningUnsigned) {
        install(m_program);
        ServiceControl::startService(quickSteps);
        // The service is started while its signature is still in place; moving the signature file
        // away then leaves a running program without one.
        QVERIFY(QFile::rename(m_program + ".sig", m_program + ".sig.away"));
    }
    // Later tests need the signed program again, and the guard also runs when a check below ends
    // the test early. In the other setups there is no file to move back, and the rename just
    // fails.
    const auto restore = qScopeGuard([this] { QFile::rename(m_program + ".sig.away", m_program + ".sig"); });
    createModule();
    QSignalSpy unavailable(m_module.get(), &IClientServiceModule::serviceUnavailable);
    QSignalSpy untrustable(m_module.get(), &IClientServiceModule::serviceUntrustable);

    QCOMPARE(
        outcomeOf([this] { m_module->initialize(); }), QStringLiteral("Exceptions::ServiceNotStarted: ") + message);
    QCOMPARE(unavailable.count(), 1);
    QCOMPARE(unavailable.at(0).at(0).toString(), message);
    // The refusal is reported through serviceUnavailable alone, even where the signature is the
    // reason.
    QCOMPARE(untrustable.count(), 0);
    QCOMPARE(m_log->messages().filter(QStringLiteral("Failed to start in try")).size(), failedTries);
    // A running service has been told to stop; it may take a moment.
    QTRY_VERIFY_WITH_TIMEOUT(!m_module->isServiceRunning(), serviceTimeoutMs);
}

void tst_ClientServiceModule::reportsFailedChangesToTheCallerWithoutTheirContent_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("errorLine");

    // No registry has a root of this name: whatever the service hosts refuses it.
    const QString key = QStringLiteral("HKEY_NOWHERE\\SOFTWARE\\Zerkanhq\\Token");
    // The key is captured by value because the stored function runs after this data function has
    // returned.
    QTest::newRow("write") << Change([key](IClientServiceModule& module) {
        module.writeRegistryKey(key, QStringLiteral("secret-content"));
    }) << QStringLiteral("Error writing to registry: ");
    QTest::newRow("delete value") << Change([key](IClientServiceModule& module) { module.deleteRegistryValue(key); })
                                  << QStringLiteral("Error deleting registry value: ");
    QTest::newRow("copy") << Change([key](IClientServiceModule& module) {
        module.copyRegistryKey(key, key + QStringLiteral("Copy"));
    }) << QStringLiteral("Error copying registry key: ");
    QTest::newRow("delete key") << Change([key](IClientServiceModule& module) { module.deleteRegistryKey(key); })
                                << QStringLiteral("Error deleting registry key: ");
}

void tst_ClientServiceModule::reportsFailedChangesToTheCallerWithoutTheirContent()
{
    QFETCH(Change, change);
    QFETCH(QString, errorLine);

    install(m_program);
    createModule();
    m_module->initialize();
    const QString outcome = outcomeOf([&] { change(*m_module); });
    // The refusal travels back from the service and reaches the caller as an exception, so a
    // failed change is not mistaken for a finished one.
    QVERIFY2(outcome.startsWith(QStringLiteral("Exceptions::InternalError: Error calling method via RPC: ")),
        qPrintable(outcome));
    // Exactly one line for a failure, under the text that belongs to the kind of change.
    QCOMPARE(m_log->messages().filter(errorLine).size(), 1);
    // Only the row "write" sends this content; in the other rows the check holds by itself.
    QVERIFY(m_log->messages().filter(QStringLiteral("secret-content")).isEmpty());
    // Asking about a key below the same unknown root is no failure: the answer is false and
    // nothing is thrown.
    QVERIFY(!m_module->doesRegistryKeyExist(QStringLiteral("HKEY_NOWHERE\\SOFTWARE\\Zerkanhq")));
}

// No window system is needed, but the QTRY macros and the signals need the core application's
// event loop.
QTEST_GUILESS_MAIN(tst_ClientServiceModule)
#include "tst_ClientServiceModule.moc"
