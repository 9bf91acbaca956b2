/*
 * Runs the JSON-RPC module in the test process and starts a separate peer program that acts as the
 * second client instance. The init slot builds the command-line recorder, client library and
 * JSON-RPC module under the shared registry, and cleanup deletes them again. Nothing listens until
 * a test calls initialize(), so whatever must exist earlier, such as a stale file or the mutex, is
 * prepared first. A command line travels from the peer through the local socket to the CLI
 * service, whose signals end in the recorder, while the peer's exit code tells how its side of the
 * exchange went.
 */
#include "client/modules/ipc/clientLibrary/ClientLibraryModule.h"
#include "client/modules/ipc/commandLine/CommandLineRpcService.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/ipc/jsonRpc/JsonRpcModule.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/SystemMutex.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestSigning.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

namespace {

// Records what the CLI service hands over; owns and wires its service as the command-line module does.
class TestCommandLineModule : public ICommandLineModule
{
    Q_OBJECT
public:
    explicit TestCommandLineModule(QObject* parent)
        : ICommandLineModule(parent)
        , m_service(new CommandLineRpcService(this))
    {
        // Both objects live in one thread, so this default connection runs the slot inside the
        // emit and the recorder needs no further event loop turn.
        connect(m_service, &CommandLineRpcService::cliInvoked, this, &TestCommandLineModule::parseAndHandleCommandLine);
        // Queued, so the quit request leaves only when control is back in the event loop and does
        // not interrupt the call that is still being answered.
        connect(
            m_service, &CommandLineRpcService::quit, this, &ICommandLineModule::quitRequested, Qt::QueuedConnection);
    }

    QStringList getArguments() override { return {}; }
    void parseCommandLine() override { }
    void handleParameters(const QVariantMap&) override { }
    bool hasParameter(const QString&) override { return false; }
    bool hasParameter(CommandLineParameter::Parameter) override { return false; }
    QVariant getParameter(const QString&, const QVariant& defaultValue) override { return defaultValue; }
    QVariant getParameter(const QString&) override { return {}; }
    QVariant getParameter(CommandLineParameter::Parameter, const QVariant& defaultValue) override
    {
        return defaultValue;
    }
    QVariant getParameter(CommandLineParameter::Parameter) override { return {}; }
    QVariant getParameters() override { return QVariantMap(); }
    CommandLineParameter::UriCommand::Command getUriCommand() override
    {
        return CommandLineParameter::UriCommand::Command(-1);
    }
    // The service is a child of this object, so the returned pointer is valid only as long as this
    // module lives.
    CommandLineRpcService* getRpcService() override { return m_service; }
    QString helpText() const override { return {}; }

    // Each call adds one whole list. An invocation without arguments therefore adds an empty list,
    // which differs from no invocation at all.
    void parseAndHandleCommandLine(const QStringList& parameters) override { handedOver.append(parameters); }

    QList<QStringList> handedOver;

private:
    CommandLineRpcService* m_service;
};

// Runs the second instance while this process's event loop serves it; returns its exit code, -1 unless it ended
// normally.
int runSecondInstance(const QString& program, const QStringList& arguments)
{
    const ChildProcess::Result result = ChildProcess::runProgram(program, arguments);
    // The peer itself returns 0, 3 or 4, so -1 cannot be mistaken for one of its answers.
    return result.finished && result.exitStatus == QProcess::NormalExit ? result.exitCode : -1;
}

}

class tst_JsonRpcModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listensOnlyOnceInitialized();
    void removesAStaleSocketOnlyAsTheMutexOwner_data();
    void removesAStaleSocketOnlyAsTheMutexOwner();
    void handsACommandLineOver();
    void handsAQuitOverAfterTheReply();
    void refusesAnUnsignedSecondInstance();
    void whitelistsTheAbsoluteFolder();

private:
    QString m_signedPeer;
    JsonRpcModule* m_module = nullptr;
    TestCommandLineModule* m_commandLine = nullptr;
    ClientLibraryModule* m_clientLibrary = nullptr;
};

void tst_JsonRpcModule::initTestCase()
{
    // The second instance is admitted because it carries the publisher's signature: a test authority and a
    // certificate in the publisher's name sign a copy of it.
    const TestSigning signing(QDir::tempPath());
    QVERIFY(signing.makeTrustedPublisher());

    m_signedPeer = QDir::temp().filePath("signed/zkclient");
    // QFile::copy neither creates folders nor overwrites, so the folder must exist and the target
    // must not. Only the copy gets signed; the original stays unsigned for
    // refusesAnUnsignedSecondInstance.
    QDir().mkpath(QFileInfo(m_signedPeer).absolutePath());
    QVERIFY(QFile::copy(QStringLiteral(ZK_HAND_OVER_PEER), m_signedPeer));
    QVERIFY(signing.signAsPublisher(m_signedPeer));
}

void tst_JsonRpcModule::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    m_commandLine = new TestCommandLineModule(registry);
    m_clientLibrary = new ClientLibraryModule(registry);
    m_module = new JsonRpcModule(registry);
}

void tst_JsonRpcModule::cleanup()
{
    // Deletes in reverse order of creation. Each deleted object also leaves the registry's list of
    // children, so it is not deleted twice.
    delete m_module;
    delete m_clientLibrary;
    delete m_commandLine;
    // The row without the mutex leaves its plain file in place, which would block the name for the
    // next test.
    QFile::remove(LocalServerAddress::clientServer());
}

void tst_JsonRpcModule::listensOnlyOnceInitialized()
{
    QCOMPARE(LocalServerAddress::clientServer(),
        qEnvironmentVariable("XDG_RUNTIME_DIR") + "/" + Constants::clientJsonRpcServerNamePattern);
    QLocalSocket probe;
    probe.connectToServer(LocalServerAddress::clientServer());
    // Must fail before initialize(); the same probe then succeeds below, so the difference comes
    // from that call alone.
    QVERIFY(!probe.waitForConnected(1000));

    m_module->initialize();
    QVERIFY(m_module->server()->isListening());
    QCOMPARE(m_module->server()->fullServerName(), LocalServerAddress::clientServer());
    probe.connectToServer(LocalServerAddress::clientServer());
    QVERIFY(probe.waitForConnected(1000));
}

void tst_JsonRpcModule::removesAStaleSocketOnlyAsTheMutexOwner_data()
{
    QTest::addColumn<bool>("owner");
    QTest::newRow("this instance holds the application mutex") << true;
    QTest::newRow("it does not") << false;
}

void tst_JsonRpcModule::removesAStaleSocketOnlyAsTheMutexOwner()
{
    QFETCH(bool, owner);

    // What a crashed client leaves behind: the name is taken, nobody serves it.
    QFile stale(LocalServerAddress::clientServer());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    // Has to exist before initialize() and stays alive until the end of the test.
    SystemMutex mutex(Constants::appMutexNamePattern, owner ? SystemMutex::CreateAndOwn : SystemMutex::Create);
    m_module->initialize();
    QCOMPARE(m_module->server()->isListening(), owner);
    // isFile() is true only for a regular file. With owner true the path now holds a socket, so it
    // gives false; with owner false the plain file is untouched and it gives true.
    QCOMPARE(QFileInfo(LocalServerAddress::clientServer()).isFile(), !owner);
}

void tst_JsonRpcModule::handsACommandLineOver()
{
    m_module->initialize();
    const QStringList arguments = { "--hidden-start", "zkclient://play?game=abc" };
    QCOMPARE(runSecondInstance(m_signedPeer, arguments), 0);
    QCOMPARE(m_commandLine->handedOver, QList<QStringList> { arguments });

    // The entry before this one is not empty, so an empty last() proves that the second run was
    // recorded too.
    QCOMPARE(runSecondInstance(m_signedPeer, {}), 0);
    QCOMPARE(m_commandLine->handedOver.last(), QStringList());
}

void tst_JsonRpcModule::handsAQuitOverAfterTheReply()
{
    m_module->initialize();
    // The spy has to be attached before the peer runs, or the signal could be missed.
    QSignalSpy quit(m_commandLine, &ICommandLineModule::quitRequested);
    QCOMPARE(runSecondInstance(m_signedPeer, { "--quit" }), 0);
    // The peer may have ended before the queued signal is delivered, so this keeps the event loop
    // running until it arrives or the wait times out.
    QTRY_COMPARE(quit.size(), 1);
    QVERIFY(m_commandLine->handedOver.isEmpty());
}

void tst_JsonRpcModule::refusesAnUnsignedSecondInstance()
{
    m_module->initialize();
    // Exit code 3 means the peer got no connection at all; a call that was answered with an error
    // would give 4.
    QCOMPARE(runSecondInstance(QStringLiteral(ZK_HAND_OVER_PEER), { "zkclient://quit?x=1" }), 3);
    QVERIFY(m_commandLine->handedOver.isEmpty());
}

void tst_JsonRpcModule::whitelistsTheAbsoluteFolder()
{
    QDir::setCurrent(QDir::tempPath());
    // canonicalFilePath() returns an empty string for a path that does not exist, so the folder is
    // created before the comparison.
    QDir().mkpath("games/one");
    // Passes a relative folder, which resolves only against the current directory set above, while
    // the expected entry is absolute with symbolic links resolved.
    m_module->addDirectoryToWhitelist(QDir("games/one"));
    QCOMPARE(m_module->server()->directoryWhitelist(),
        QStringList { QFileInfo(QDir::temp().filePath("games/one")).canonicalFilePath() });
}

QTEST_MAIN(tst_JsonRpcModule)
#include "tst_JsonRpcModule.moc"
