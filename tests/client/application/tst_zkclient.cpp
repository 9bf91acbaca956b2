// The client program itself, started as child processes: the first start serves, a second start hands its
// command line (or a quit) to it, the command-line-only options end quietly, and the mutexes of the elevation
// helper, the setup and another client stop a start before it does anything.
//
// The client cannot work without the launcher service, which serves programs signed by the publisher only: the
// cases run a signed copy of the client (signed by a certificate in the publisher's name under a test authority)
// against a signed copy of the service, installed in the test's system root, which the first start starts.

#include "shared/constants/Constants.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RegistryStore.h"
#include "shared/splashScreen/SplashHost.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/MutexHolder.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"
#include "tests/common/TestUiPackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 30000;

QString userDataFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/Zerkanhq/" + Constants::applicationName;
}

QString mainLogPath()
{
    return userDataFolder() + "/zkclient.log";
}

QString secondaryLogPath()
{
    return userDataFolder() + "/zkclient_secondary.log";
}

QString serverSocketPath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + "/" + Constants::clientJsonRpcServerNamePattern;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Lets another process hold the named mutex for as long as the holder lives.
bool holdMutex(MutexHolder& holder, const QString& key)
{
    return holder.start(key, QStringLiteral("create")) && holder.readLine() == QStringLiteral("opened NoError 1");
}

// The environment of a shell over ssh or a script: no display server and no platform chosen for Qt.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}
}

class tst_zkclient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void handsTheCommandLineToTheRunningClient();
    void anUnsignedBuildIsRefusedByTheService();
    void aClientWithoutItsServiceEnds();
    void startsOverTheSocketOfACrashedClient();
    void quitOptionEndsTheRunningClient_data();
    void quitOptionEndsTheRunningClient();
    void commandLineOnlyOptionsEndQuietly_data();
    void commandLineOnlyOptionsEndQuietly();
    void mutexesStopTheStartBeforeAnything_data();
    void mutexesStopTheStartBeforeAnything();
    void ignoringTheSetupMutexStartsTheClient();
    void anotherClientWithoutServerEndsTheStart();
    void quitUriEndsAFirstStart();
    void switchFilesAreReadBeforeLoading();
    void createsTheModulesInOrderWithTheQueueOfItsEnvironment();
    void loadsAfterTheUpdateDecision_data();
    void loadsAfterTheUpdateDecision();
    void closesTheHostWindowItWasStartedWith();
    void startsThatShowNothingNeedNoDisplay_data();
    void startsThatShowNothingNeedNoDisplay();
    void aFirstStartWithoutDisplayEndsWithAnError();
    void optionValuesCannotForgeLogLines();
    void aMissingShippedFileEndsTheStart();
    void aMissingUiPackageClearsTheStoredUiVersion();
    void showsTheFrontEndFromItsPackage();
    void migratesFromTheEarlierClientsAtStart();

private:
    // Starts the client that keeps running and waits until it serves.
    bool startFirst(const QStringList& arguments = {});
    // Runs a start of the client to its end; its exit code is -1 unless it ended normally.
    ChildProcess::Result runClient(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    bool firstEnded(int* exitCode);
    QString translationsFolder() const { return QFileInfo(m_program).absolutePath() + "/translations"; }

    QString m_program;
    std::unique_ptr<QProcess> m_first;
};

void tst_zkclient::initTestCase()
{
    const QString built = qEnvironmentVariable("ZK_TEST_BINARY_DIR") + "/bin/zkclient";
    QVERIFY2(QFileInfo(built).isExecutable(), qPrintable(built));
    QVERIFY(QFileInfo(QStringLiteral(ZK_MUTEX_HOLDER)).isExecutable());

    const TestSigning signing(QDir::tempPath());
    QVERIFY(signing.makeTrustedPublisher());

    m_program = QDir::temp().filePath("signed/zkclient");
    QVERIFY(QDir().mkpath(QFileInfo(m_program).absolutePath()));
    QVERIFY(QFile::copy(built, m_program));
    QVERIFY(signing.signAsPublisher(m_program));
    // The client refuses to start without the files shipped beside it.
    const QDir builtTranslations(QFileInfo(built).absolutePath() + "/translations");
    const QStringList catalogues = builtTranslations.entryList({ "*.qm" }, QDir::Files);
    QVERIFY(!catalogues.isEmpty());
    QVERIFY(QDir().mkpath(translationsFolder()));
    for (const QString& catalogue : catalogues)
        QVERIFY(QFile::copy(builtTranslations.filePath(catalogue), translationsFolder() + '/' + catalogue));
    // The helpers the client ships beside it.
    for (const QString& helper : { QStringLiteral("LumetWebHelper"), QStringLiteral("zkHelper") })
        QVERIFY(QFile::copy(
            QFileInfo(built).absolutePath() + '/' + helper, QFileInfo(m_program).absolutePath() + '/' + helper));

    if (::geteuid() != 0)
        QSKIP("The client needs the launcher service, which only root installs and runs");
    const QString service = QDir::temp().filePath("service/zkservice");
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), service));
    QVERIFY(signing.signAsPublisher(service));
    const TestServiceProgram::Run installed = TestServiceProgram::run(service, { "-install" });
    QVERIFY2(installed.exitCode == 0, installed.errors.constData());

    // Every start logs everything into its log file; log.conf next to the program would win over this.
    QVERIFY(!QFile::exists(QFileInfo(m_program).absolutePath() + "/log.conf"));
    QSettings settings(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Zerkanhq/" + Constants::applicationName + ".ini",
        QSettings::IniFormat);
    settings.setValue("MainApp/LogThreshold", "TRACE");
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

void tst_zkclient::cleanupTestCase()
{
    TestServiceProgram::killRunning();
}

void tst_zkclient::cleanup()
{
    if (m_first) {
        if (m_first->state() != QProcess::NotRunning) {
            m_first->kill();
            m_first->waitForFinished(10000);
        }
        m_first.reset();
    }
    // A killed client leaves its socket file behind; the next one would clear it, but cases look for it.
    QFile::remove(serverSocketPath());
    QFile::remove(mainLogPath());
    QFile::remove(secondaryLogPath());
}

bool tst_zkclient::startFirst(const QStringList& arguments)
{
    m_first = std::make_unique<QProcess>();
    m_first->setStandardErrorFile(QProcess::nullDevice());
    m_first->start(m_program, arguments);
    if (!m_first->waitForStarted(10000))
        return false;
    // The socket appears when the client listens; the start ends right after.
    return QTest::qWaitFor(
               [this] { return QFileInfo::exists(serverSocketPath()) || m_first->state() == QProcess::NotRunning; },
               startTimeoutMs)
        && m_first->state() == QProcess::Running
        && QTest::qWaitFor([] { return readText(mainLogPath()).contains("Client shown"); }, startTimeoutMs);
}

ChildProcess::Result tst_zkclient::runClient(const QStringList& arguments, const QProcessEnvironment& environment)
{
    ChildProcess::Options options;
    options.environment = environment;
    options.timeoutMs = startTimeoutMs;
    ChildProcess::Result result = ChildProcess::runProgram(m_program, arguments, options);
    if (result.exitStatus != QProcess::NormalExit)
        result.exitCode = -1;
    return result;
}

bool tst_zkclient::firstEnded(int* exitCode)
{
    if (!ChildProcess::waitForEnd(*m_first, startTimeoutMs) || m_first->exitStatus() != QProcess::NormalExit)
        return false;
    *exitCode = m_first->exitCode();
    return true;
}

void tst_zkclient::handsTheCommandLineToTheRunningClient()
{
    QVERIFY2(startFirst(), qPrintable(readText(mainLogPath()).right(900)));

    const ChildProcess::Result second = runClient({ "zkclient://show-page?game=g1&productName=Prod&client=c1" });
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.standardOutput, QByteArray());

    // Only the arguments reached the running client, not the second start's program path (nor the query, which
    // stays out of the log).
    QTRY_VERIFY_WITH_TIMEOUT(readText(mainLogPath()).contains("product name \"Prod\""), startTimeoutMs);
    const QString log = readText(mainLogPath());
    QVERIFY2(log.contains("##]  Command line interface was called: zkclient://show-page\n"), qPrintable(log));
    QVERIFY(log.contains("Showing the front end: library page, game \"\", product name \"Prod\""));
    const QString secondLog = readText(secondaryLogPath());
    QVERIFY2(secondLog.contains("AppMutex \"" + Constants::appMutexNamePattern + "\" already exists."),
        qPrintable(secondLog));
    QVERIFY(secondLog.contains("Passed command line parameters to running instance"));
    QVERIFY(secondLog.contains("Quitting because application is already running."));

    // The first goes on serving.
    QCOMPARE(m_first->state(), QProcess::Running);
    QVERIFY(QFileInfo::exists(serverSocketPath()));
}

void tst_zkclient::anUnsignedBuildIsRefusedByTheService()
{
    const QString signedCopy = m_program;
    m_program = qEnvironmentVariable("ZK_TEST_BINARY_DIR") + "/bin/zkclient";
    const auto restore = qScopeGuard([&] { m_program = signedCopy; });

    // Without a display the dialog has nobody to see it, and the start ends all the same.
    const ChildProcess::Result finished = runClient({}, withoutDisplay());
    QCOMPARE(finished.exitCode, 69);
    const QString log = readText(mainLogPath());
    QVERIFY2(log.contains(" FATAL [main][ClientApplication] "), qPrintable(log));
    QVERIFY(log.contains("Service seems to be running, but we are not allowed to connect to it"));
    QVERIFY(log.contains("The Zerkan Client service could not be verified."));
    QVERIFY(log.contains("Cannot show a dialog here"));
    QVERIFY(!log.contains("Creating application modules"));
    QVERIFY(!QFileInfo::exists(serverSocketPath()));

    // It let go of the single-instance mutex, and the service serves the signed client that starts next.
    m_program = signedCopy;
    QVERIFY2(startFirst(), qPrintable(readText(mainLogPath())));
}

void tst_zkclient::aClientWithoutItsServiceEnds()
{
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
    const QString service = QDir::temp().filePath("service/zkservice");
    const auto reinstall = qScopeGuard([&] { TestServiceProgram::run(service, { "-install" }); });
    QCOMPARE(TestServiceProgram::run(service, { "-uninstall" }).exitCode, 0);
    // The built program, which finds its translations beside it.
    const QString signedCopy = m_program;
    m_program = qEnvironmentVariable("ZK_TEST_BINARY_DIR") + "/bin/zkclient";
    const auto restore = qScopeGuard([&] { m_program = signedCopy; });

    const ChildProcess::Result finished = runClient({}, withoutDisplay());
    QCOMPARE(finished.exitCode, 69);
    const QString log = readText(mainLogPath());
    QVERIFY2(log.contains("Service could not be started"), qPrintable(log));
    QVERIFY(log.contains("The client could not connect to the Zerkan Client service."));
    QVERIFY(!log.contains("Creating application modules"));
}

void tst_zkclient::startsOverTheSocketOfACrashedClient()
{
    QVERIFY(startFirst());
    m_first->kill();
    QVERIFY(ChildProcess::waitForEnd(*m_first, 10000));
    QVERIFY(QFileInfo::exists(serverSocketPath()));
    QFile::remove(mainLogPath());

    // Nobody listens on the file left behind: the next start is the running client and takes the name over.
    QVERIFY2(startFirst(), qPrintable(readText(mainLogPath())));
    const ChildProcess::Result second = runClient({ "--quit" });
    QCOMPARE(second.exitCode, 0);
    int exitCode = -1;
    QVERIFY(firstEnded(&exitCode));
    QCOMPARE(exitCode, 0);
}

void tst_zkclient::quitOptionEndsTheRunningClient_data()
{
    QTest::addColumn<QString>("argument");

    QTest::newRow("option") << "--quit";
    QTest::newRow("URI command") << "zkclient://quit?";
}

void tst_zkclient::quitOptionEndsTheRunningClient()
{
    QFETCH(QString, argument);
    QVERIFY(startFirst());

    const ChildProcess::Result second = runClient({ argument });
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.standardOutput, QByteArray());

    int exitCode = -1;
    QVERIFY2(firstEnded(&exitCode), qPrintable(readText(mainLogPath())));
    QCOMPARE(exitCode, 0);
    QVERIFY(!QFileInfo::exists(serverSocketPath()));
    const QString log = readText(mainLogPath());
    // The way out: the service forgets the tracked processes, the application modules go, the service stops.
    const int closing = log.indexOf("ClientApplication::closeClient()");
    const int modulesGone = log.indexOf("ClientApplication::destructAppModules()");
    QVERIFY2(closing >= 0 && modulesGone > closing, qPrintable(log));
    QVERIFY(!log.contains("Error calling ProcessService.removeTrackedProcessesFile"));
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
    QVERIFY(readText(secondaryLogPath()).contains("Passed command line parameters to running instance"));

    // The single-instance mutex went with the first: a new start is the running client again, and starts the
    // service again.
    QVERIFY(startFirst());
    QVERIFY(TestServiceProgram::runningProcessId() > 0);
}

void tst_zkclient::commandLineOnlyOptionsEndQuietly_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("command");

    QTest::newRow("version") << "--version"
                             << "version";
    QTest::newRow("help") << "--help"
                          << "help";
    QTest::newRow("quit with no client running") << "--quit"
                                                 << "quit";
    QTest::newRow("Windows form of an option") << "/version"
                                               << "version";
}

void tst_zkclient::commandLineOnlyOptionsEndQuietly()
{
    QFETCH(QString, option);
    QFETCH(QString, command);

    const ChildProcess::Result finished = runClient({ option });
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.standardOutput, QByteArray());

    const QString log = readText(mainLogPath());
    const int modules = log.indexOf("Creating base modules");
    const int cliCommand = log.indexOf("##]  CLI command: " + command + "\n");
    QVERIFY2(modules >= 0 && cliCommand > modules, qPrintable(log));
    QVERIFY(log.indexOf("Quitting after executing CLI command.") > cliCommand);
    QVERIFY(!log.contains("Creating application modules"));
    QVERIFY(!QFileInfo::exists(serverSocketPath()));
}

void tst_zkclient::mutexesStopTheStartBeforeAnything_data()
{
    QTest::addColumn<QString>("mutex");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("setup runs") << Constants::setupMutexNamePattern << QStringList();
    QTest::newRow("setup runs, Windows form of the ignore option")
        << Constants::setupMutexNamePattern << QStringList { "/ignore-setup-mutex" };
    QTest::newRow("elevation helper shows an error") << Constants::helperMessageMutexName << QStringList();
    QTest::newRow("elevation helper shows an error, setup mutex ignored")
        << Constants::helperMessageMutexName << QStringList { "--ignore-setup-mutex" };
}

void tst_zkclient::mutexesStopTheStartBeforeAnything()
{
    QFETCH(QString, mutex);
    QFETCH(QStringList, arguments);

    MutexHolder holder(QStringLiteral(ZK_MUTEX_HOLDER));
    QVERIFY(holdMutex(holder, mutex));
    const ChildProcess::Result finished = runClient(arguments);
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.standardOutput, QByteArray());
    // It ended before logging was set up.
    QVERIFY(!QFile::exists(mainLogPath()));
    QVERIFY(!QFile::exists(secondaryLogPath()));
    QVERIFY(!QFileInfo::exists(serverSocketPath()));
}

void tst_zkclient::ignoringTheSetupMutexStartsTheClient()
{
    MutexHolder holder(QStringLiteral(ZK_MUTEX_HOLDER));
    QVERIFY(holdMutex(holder, Constants::setupMutexNamePattern));
    // The check of the raw arguments ignores letter case (the parser later refuses this spelling).
    QVERIFY(startFirst({ "--IGNORE-SETUP-MUTEX" }));

    const ChildProcess::Result second = runClient({ "--quit", "--ignore-setup-mutex" });
    QCOMPARE(second.exitCode, 0);
    int exitCode = -1;
    QVERIFY2(firstEnded(&exitCode), qPrintable(readText(mainLogPath())));
    QCOMPARE(exitCode, 0);
}

void tst_zkclient::anotherClientWithoutServerEndsTheStart()
{
    // Another client holds the single-instance mutex but serves nothing (yet): the command line cannot be handed
    // over, and this start ends all the same.
    MutexHolder holder(QStringLiteral(ZK_MUTEX_HOLDER));
    QVERIFY(holdMutex(holder, Constants::appMutexNamePattern));
    const ChildProcess::Result finished = runClient({});
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.standardOutput, QByteArray());
    const QString log = readText(secondaryLogPath());
    QVERIFY2(log.contains("No JSON RPC server found"), qPrintable(log));
    QVERIFY(log.indexOf("Quitting because application is already running.") > log.indexOf("No JSON RPC server found"));
    QVERIFY(!QFile::exists(mainLogPath()));
    QVERIFY(!QFileInfo::exists(serverSocketPath()));
}

void tst_zkclient::quitUriEndsAFirstStart()
{
    // The URI is handled while the client loads, before its event loop runs.
    const ChildProcess::Result finished = runClient({ "zkclient://quit?" });
    QVERIFY2(finished.exitCode == 0, qPrintable(readText(mainLogPath())));
    QCOMPARE(finished.standardOutput, QByteArray());
    const QString log = readText(mainLogPath());
    QVERIFY2(log.contains("Creating application modules"), qPrintable(log));
    QVERIFY(log.contains("ClientApplication::closeClient()"));
    QVERIFY(log.contains("ClientApplication::destructAppModules()"));
    QVERIFY(!QFileInfo::exists(serverSocketPath()));
}

void tst_zkclient::switchFilesAreReadBeforeLoading()
{
    const QString environmentFile = QDir::temp().filePath(QStringLiteral("no-environment.txt"));
    const ChildProcess::Result finished
        = runClient({ QStringLiteral("--environment"), environmentFile, QStringLiteral("zkclient://quit?") });
    QVERIFY2(finished.exitCode == 0, qPrintable(readText(mainLogPath())));
    const QString log = readText(mainLogPath());
    const int missing = log.indexOf(QStringLiteral("Environment switch file %1 not found.").arg(environmentFile));
    const int environment = log.indexOf("Environment switch file changed to Production.");
    const int channelMissing = log.indexOf("Update channel switch file updateChannel.txt not found.");
    const int channel = log.indexOf("Update channel switch file changed to Final.");
    const int loading = log.indexOf("Creating application modules");
    QVERIFY2(missing >= 0 && missing < environment && environment < channelMissing && channelMissing < channel
            && channel < loading,
        qPrintable(log));
    QCOMPARE(log.count("Environment switch file changed to"), 1);
}

void tst_zkclient::createsTheModulesInOrderWithTheQueueOfItsEnvironment()
{
    // The text that selects the environment Dev in a build with the default switch-file digests.
    const QByteArray selectingDev = QByteArrayLiteral("Zerkanhq environment Dev");
    if (QCryptographicHash::hash(selectingDev, QCryptographicHash::Sha1).toHex() != ZK_SWITCH_DIGEST_DEV)
        QSKIP("This build selects its environments with other switch files");
    const QString environmentFile = QDir::temp().filePath(QStringLiteral("dev-environment.txt"));
    QFile file(environmentFile);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(selectingDev) == selectingDev.size());
    file.close();

    // Earlier starts of the production environment left its queue.
    for (const QString& queue : { QStringLiteral("/monitoring.db"), QStringLiteral("/monitoring_dev.db") })
        QFile::remove(userDataFolder() + queue);
    const ChildProcess::Result finished
        = runClient({ QStringLiteral("--environment"), environmentFile, QStringLiteral("zkclient://quit?") });
    QVERIFY2(finished.exitCode == 0, qPrintable(readText(mainLogPath())));
    const QString log = readText(mainLogPath());
    QStringList created;
    const QRegularExpression creation(QStringLiteral("Created module (\\S+)"));
    for (auto match = creation.globalMatch(log); match.hasNext();)
        created.append(match.next().captured(1));
    const QStringList baseBatch = { "Modules::Locale::LocaleModule",
        "CommandLineModule",
        "ClientServiceModule",
        "SwitchFileModule",
        "UserSessionModule",
        "EncryptionModule",
        "SystemIntegrationModule",
        "ClientVersionModule",
        "EncryptionModule",
        "NetworkModule",
        "PlatformModule",
        "SettingModule",
        "Modules::FileSystem::FileSystemModule",
        "TaskDialogModule",
        "ToastNotificationModule",
        "QuitHandlerModule",
        "SplashScreenModule",
        "UpdateModule" };
    const QStringList applicationBatch = { "ClientLibraryModule",
        "GameManagerModule",
        "Modules::GameInstallation::GameInstallationModule",
        "MonitoringModule",
        "GameSessionModule",
        "GameSettingModule",
        "JsonRpcModule",
        "LoggingModule",
        "Modules::Patching::PatchingModule",
        "ProcessingModule",
        "ProcessingSerializerModule",
        "RunningGameModule",
        "NavigationModule",
        "RenderingModule",
        "ShortcutModule",
        "GuiModule" };
    QCOMPARE(created, baseBatch + applicationBatch);
    const int baseEnd = log.indexOf(QStringLiteral("Created module ") + baseBatch.last());
    QVERIFY(baseEnd < log.indexOf(QStringLiteral("Creating application modules")));

    // Each environment queues its telemetry in a file of its own.
    QVERIFY(QFileInfo::exists(userDataFolder() + QStringLiteral("/monitoring_dev.db")));
    QVERIFY(!QFileInfo::exists(userDataFolder() + QStringLiteral("/monitoring.db")));
}

void tst_zkclient::loadsAfterTheUpdateDecision_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("checks");
    QTest::newRow("update checked first") << QStringList { "zkclient://quit?" } << true;
    QTest::newRow("skip-update loads at once") << QStringList { "--skip-update", "zkclient://quit?" } << false;
}

// The update channel of this build lies out of reach, so the check fails, and the client loads after it.
void tst_zkclient::loadsAfterTheUpdateDecision()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, checks);
    QFile::remove(mainLogPath());
    const ChildProcess::Result finished = runClient(arguments);
    QVERIFY2(finished.exitCode == 0, qPrintable(readText(mainLogPath())));
    const QString log = readText(mainLogPath());
    const int checking = log.indexOf(QStringLiteral("Checking for update"));
    const int loading = log.indexOf(QStringLiteral("Creating application modules"));
    QVERIFY(loading >= 0);
    QCOMPARE(checking >= 0, checks);
    if (checks) {
        QVERIFY(checking < loading);
        const int failed = log.indexOf(QStringLiteral("Script fetch failed"));
        QVERIFY(failed > checking && failed < loading);
    }
}

// A window of another program (the setup's) that shows the start: the client shows no splash of its own, sends
// it no texts of its own splash, and closes it once it is shown.
void tst_zkclient::closesTheHostWindowItWasStartedWith()
{
    QMutex lock;
    QList<SplashScreen::HostMessage> received;
    SplashScreen::SplashHost host([&](const SplashScreen::HostMessage& message) {
        QMutexLocker locked(&lock);
        received << message;
        return qint64(0);
    });
    const quint64 number = quint64(QCoreApplication::applicationPid()) * 10 + 1;
    QVERIFY(host.listen(number));
    const ChildProcess::Result finished = runClient({ QStringLiteral("zkclient://quit?host=%1").arg(number) });
    QVERIFY2(finished.exitCode == 0, qPrintable(readText(mainLogPath())));
    QMutexLocker locked(&lock);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().message, SplashScreen::HostMessage::closeMessage);
}

void tst_zkclient::startsThatShowNothingNeedNoDisplay_data()
{
    QTest::addColumn<bool>("clientRuns");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("logged");

    QTest::newRow("version") << false << QStringList { "--version" } << "CLI command: version";
    QTest::newRow("help") << false << QStringList { "--help" } << "CLI command: help";
    QTest::newRow("quit with no client running") << false << QStringList { "--quit" } << "CLI command: quit";
    QTest::newRow("hands its command line over")
        << true << QStringList { "zkclient://show-page?game=g1&productName=Prod" }
        << "Passed command line parameters to running instance";
    QTest::newRow("quits the running client")
        << true << QStringList { "--quit" } << "Passed command line parameters to running instance";
}

void tst_zkclient::startsThatShowNothingNeedNoDisplay()
{
    QFETCH(bool, clientRuns);
    QFETCH(QStringList, arguments);
    QFETCH(QString, logged);
    // The running client has its display; only the new start lacks one.
    if (clientRuns)
        QVERIFY(startFirst());

    const ChildProcess::Result finished = runClient(arguments, withoutDisplay());
    QVERIFY2(finished.exitCode == 0, finished.standardError.constData());
    QCOMPARE(finished.standardOutput, QByteArray());
    const QString log = readText(clientRuns ? secondaryLogPath() : mainLogPath());
    QVERIFY2(log.contains(logged), qPrintable(log));
    QVERIFY(!log.contains("No display"));

    if (clientRuns && arguments == QStringList { "--quit" }) {
        int exitCode = -1;
        QVERIFY(firstEnded(&exitCode));
        QCOMPARE(exitCode, 0);
    } else if (clientRuns) {
        QTRY_VERIFY_WITH_TIMEOUT(readText(mainLogPath()).contains("product name \"Prod\""), startTimeoutMs);
        QCOMPARE(m_first->state(), QProcess::Running);
    }
}

void tst_zkclient::aFirstStartWithoutDisplayEndsWithAnError()
{
    const ChildProcess::Result finished = runClient({}, withoutDisplay());
    QCOMPARE(finished.exitCode, 69);
    QVERIFY2(finished.standardError.contains("No display to show the client on"), finished.standardError.constData());
    const QString log = readText(mainLogPath());
    QVERIFY2(log.contains(" FATAL [main][ClientApplication] "), qPrintable(log));
    QVERIFY(log.contains("No display to show the client on"));
    QVERIFY(!log.contains("Creating application modules"));
    QVERIFY(!QFileInfo::exists(serverSocketPath()));

    // It let go of the single-instance mutex: the next start with a display is the running client.
    QVERIFY(startFirst());
}

void tst_zkclient::optionValuesCannotForgeLogLines()
{
    // Without the "#" of a real line: the command line is logged only up to a URI's query or fragment.
    const QString forged = "2019-09-18 07:23:01,795 FATAL [main][ClientApplication] (x.cpp:1) () forged";
    const ChildProcess::Result finished = runClient({ "--version", "--environment=x\n" + forged });
    QCOMPARE(finished.exitCode, 0);

    const QString log = readText(mainLogPath());
    QVERIFY2(log.contains("--environment=x\\n" + forged), qPrintable(log));
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        QVERIFY2(!line.startsWith(forged), qPrintable(line));
}

void tst_zkclient::aMissingShippedFileEndsTheStart()
{
    const QString catalogue = translationsFolder() + "/client_fr.qm";
    const QString aside = QDir::temp().filePath("client_fr.qm");
    QVERIFY(QFile::rename(catalogue, aside));
    const auto restore = qScopeGuard([&] { QFile::rename(aside, catalogue); });

    const ChildProcess::Result finished = runClient({}, withoutDisplay());
    QCOMPARE(finished.exitCode, 69);
    const QString log = readText(mainLogPath());
    QVERIFY2(log.contains(" FATAL [main][ClientApplication] "), qPrintable(log));
    QVERIFY(log.contains("Exceptions::ClientIntegrityFailed: Required file translations/client_fr.qm not found."));
    QVERIFY(!log.contains("Creating application modules"));
    QVERIFY(!QFileInfo::exists(serverSocketPath()));
}

void tst_zkclient::aMissingUiPackageClearsTheStoredUiVersion()
{
    // This build ships no web UI package; the stored version of one is therefore emptied at every start, so that
    // the client's update brings the package again.
    QVERIFY(!QFileInfo::exists(QFileInfo(m_program).absolutePath() + "/resources/frontend.pak"));
    const QString mainApp
        = Constants::companyRegistryPathLocalMachine + Constants::applicationName + QStringLiteral("\\MainApp");
    QCOMPARE(RegistryStore().setValue(mainApp, "FrontendVersion", "1.2.3"), RegistryStore::Success);

    const ChildProcess::Result finished = runClient({ "--version" });
    QCOMPARE(finished.exitCode, 0);
    QVERIFY(readText(mainLogPath()).contains("Required Frontend not found: "));
    QCOMPARE(RegistryStore().value(mainApp, "FrontendVersion").toString(), QString());
}

void tst_zkclient::migratesFromTheEarlierClientsAtStart()
{
    const QString earlier = Constants::companyRegistryPathLocalMachine + QStringLiteral("RUXClientQX2");
    const QString mainApp
        = Constants::companyRegistryPathLocalMachine + Constants::applicationName + QStringLiteral("\\MainApp");
    const QString earlierId = QStringLiteral("5e4d3c2b-1a09-4877-9665-544332211000");
    const auto removeEarlier = qScopeGuard([earlier] { RegistryStore().deleteKey(earlier); });
    QCOMPARE(RegistryStore().setValue(earlier + QStringLiteral("\\MainApp"), "InstallationId", earlierId),
        RegistryStore::Success);

    QVERIFY(startFirst());
    // The ids before the command line, through the service; the games once the application modules exist.
    QCOMPARE(RegistryStore().value(mainApp, "InstallationId").toString(), earlierId);
    const QString log = readText(mainLogPath());
    const int applicationModules = log.indexOf("Created module GameManagerModule");
    const int gameImport = log.indexOf("Starting Game import for Ferrowyn");
    QVERIFY2(applicationModules >= 0 && gameImport > applicationModules, qPrintable(log));
    QVERIFY(log.indexOf("Starting Game import for Drovek Two") > gameImport);
}

void tst_zkclient::showsTheFrontEndFromItsPackage()
{
    // The page says when it has drawn its first frame; the engine logs what the page writes to its console.
    const QByteArray page = "<!doctype html><html><body><h1>Zerkan</h1><script>"
                            "requestAnimationFrame(() => requestAnimationFrame(() => console.log('front end drawn')));"
                            "</script></body></html>";
    const QString package = QFileInfo(m_program).absolutePath() + "/resources/frontend.pak";
    QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
    QVERIFY(TestUiPackage::write(package, { { "index.html", page } }));
    const auto removePackage = qScopeGuard([&] { QFile::remove(package); });

    m_first = std::make_unique<QProcess>();
    m_first->setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The engine draws in software on the offscreen platform, and keeps its sandbox for users other than root.
    environment.insert("QT_QUICK_BACKEND", "software");
    if (::geteuid() == 0)
        environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    m_first->setProcessEnvironment(environment);
    m_first->start(m_program, QStringList());
    QVERIFY(m_first->waitForStarted(10000));
    QTRY_VERIFY2_WITH_TIMEOUT(readText(mainLogPath()).contains("front end drawn"),
        qPrintable(readText(mainLogPath()).right(2000)),
        startTimeoutMs);
    QVERIFY(readText(mainLogPath()).contains("Front end loaded with status 200"));

    // The page's renderer is the helper that ships beside the client.
    const QString helper = QFileInfo(QFileInfo(m_program).absolutePath() + "/LumetWebHelper").canonicalFilePath();
    int helpers = 0;
    QList<qint64> pending { m_first->processId() };
    while (!pending.isEmpty()) {
        for (const qint64 child : ProcessTable::childProcessIds(pending.takeFirst())) {
            pending << child;
            if (ProcessTable::executablePath(child) == helper)
                ++helpers;
        }
    }
    QVERIFY(helpers >= 2);

    const ChildProcess::Result quit = runClient({ "--quit" });
    QCOMPARE(quit.exitCode, 0);
    int exitCode = -1;
    QVERIFY(firstEnded(&exitCode));
    QCOMPARE(exitCode, 0);

    // A start that ends during its own start, with the front end's window open, ends as cleanly.
    const ChildProcess::Result quitAtStart = runClient({ "zkclient://quit?" }, environment);
    QCOMPARE(quitAtStart.exitCode, 0);
}

QTEST_GUILESS_MAIN(tst_zkclient)

#include "tst_zkclient.moc"
