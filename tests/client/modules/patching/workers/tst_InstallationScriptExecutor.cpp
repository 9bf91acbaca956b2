#include "client/modules/patching/workers/InstallationScriptExecutor.h"

#include "client/modules/ipc/clientService/ClientServiceModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestHttpServer.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using Modules::Patching::InstallationScriptExecutor;
using Platform::InstallerData;

namespace {

constexpr int runTimeoutMs = 60000;

}

// Prerequisite installers (small shell programs that leave a note of how they were started and end with the code
// a row asks for) fetched from a loopback server and run through the real launcher service, with the settings'
// record of what is installed.
class tst_InstallationScriptExecutor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void runsInstallers_data();
    void runsInstallers();
    void recordedInstallerIsSkippedUnlessForced();
    void startsOnceTheSizesAreKnown();
    void installerWithoutUrlForThisProcessorIsRefused();
    void killedRunIsTakenUpOrCleared();

private:
    // An installer that writes its one argument to "<notes>/<name>" and exits with the code.
    QByteArray installerProgram(const QString& name, int exitCode) const;
    InstallerData installer(const QString& name, const QString& path, const QByteArray& content) const;
    QString note(const QString& name) const;
    // Every file below the temporary folder, relative to it.
    QStringList temporaryFiles() const;

    LauncherServiceFixture m_launcherService;
    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_programData;
    std::unique_ptr<QTemporaryDir> m_notes;
    std::unique_ptr<QTemporaryDir> m_temporary;
    SettingModule* m_settings = nullptr;
    InstallationScriptExecutor* m_executor = nullptr;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_InstallationScriptExecutor::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
    m_launcherService.startOrSkip(ModuleRegistry::instance().data(),
        QStringLiteral("Installers are run by the launcher service, which only root installs and controls"));
}

void tst_InstallationScriptExecutor::cleanupTestCase()
{
    m_launcherService.stop();
}

void tst_InstallationScriptExecutor::init()
{
    m_programData = std::make_unique<QTemporaryDir>();
    qputenv("programdata", m_programData->path().toLocal8Bit());
    m_settings = new SettingModule(ModuleRegistry::instance().data());
    m_notes = std::make_unique<QTemporaryDir>();
    m_temporary = std::make_unique<QTemporaryDir>();
    m_executor = new InstallationScriptExecutor;
    m_executor->setTemporaryDirectory(QDir(m_temporary->path()));
    m_server.clearRequests();
    m_log.emplace();
}

void tst_InstallationScriptExecutor::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << m_log->linesWithLevel().join('\n');
    m_log.reset();
    delete m_executor;
    m_executor = nullptr;
    delete m_settings;
    m_temporary.reset();
    m_notes.reset();
    qunsetenv("programdata");
    m_programData.reset();
}

QByteArray tst_InstallationScriptExecutor::installerProgram(const QString& name, int exitCode) const
{
    // The test's name makes every installer a different one: the machine's record of installers outlives a test.
    return QStringLiteral("#!/bin/sh\n# %3\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
        .arg(note(name))
        .arg(exitCode)
        .arg(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char(' ')
            + QString::fromLatin1(QTest::currentDataTag()))
        .toUtf8();
}

InstallerData tst_InstallationScriptExecutor::installer(
    const QString& name, const QString& path, const QByteArray& content) const
{
    InstallerData data;
    data.name = name;
    const QUrl url = m_server.url(path);
    data.x86DownloadUrl = url;
    data.x64DownloadUrl = url;
    data.x86DownloadHash = QString::fromLatin1(HashGenerator::getSha1(content));
    data.x64DownloadHash = data.x86DownloadHash;
    data.startParameters = QStringLiteral("/quiet /norestart");
    return data;
}

QString tst_InstallationScriptExecutor::note(const QString& name) const
{
    return m_notes->filePath(name);
}

QStringList tst_InstallationScriptExecutor::temporaryFiles() const
{
    QStringList files;
    QDirIterator it(m_temporary->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(m_temporary->path()).relativeFilePath(it.next());
    return files;
}

void tst_InstallationScriptExecutor::runsInstallers_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("wrongHash");
    QTest::addColumn<bool>("elevated");
    // Why the run fails; None when it succeeds.
    QTest::addColumn<FailureReason::Reason>("reason");
    // How the server answers the size request: "" as a file server, or a status of its own with a body.
    QTest::addColumn<QString>("head");

    const FailureReason::Reason none = FailureReason::None;
    QTest::newRow("exit 0") << QByteArray("/redist/setup.sh") << 0 << false << false << none << "";
    QTest::newRow("exit 1") << QByteArray("/redist/setup.sh") << 1 << false << false
                            << FailureReason::PrerequisiteFailed << "";
    // Codes by which installers report a needed restart are failures too.
    QTest::newRow("exit 3010") << QByteArray("/redist/setup.sh") << 3010 % 256 << false << false
                               << FailureReason::PrerequisiteFailed << "";
    // The download's own check finds it: no installer of that content was fetched.
    QTest::newRow("hash mismatch") << QByteArray("/redist/setup.sh") << 0 << true << false << FailureReason::Unknown
                                   << "";
    QTest::newRow("elevated") << QByteArray("/redist/setup.sh") << 0 << false << true << none << "";
    // The URL's last segment names no file of the client's.
    QTest::newRow("hostile name") << QByteArray("/redist/..%2F..%2F..%2Fevil.sh?x=/../../evil") << 0 << false << false
                                  << none << "";
    // The length of a redirect's or an error page's own body says nothing of the installer.
    QTest::newRow("size request redirected")
        << QByteArray("/redist/setup.sh") << 0 << false << false << none << "redirect";
    QTest::newRow("size request refused")
        << QByteArray("/redist/setup.sh") << 0 << false << false << none << "forbidden";
}

void tst_InstallationScriptExecutor::runsInstallers()
{
    QFETCH(QByteArray, path);
    QFETCH(int, exitCode);
    QFETCH(bool, wrongHash);
    QFETCH(bool, elevated);
    QFETCH(FailureReason::Reason, reason);
    QFETCH(QString, head);
    const bool succeeds = reason == FailureReason::None;
    if (!m_launcherService.module())
        QSKIP("The launcher service does not run here");

    const QByteArray content = installerProgram(QStringLiteral("setup"), exitCode);
    m_server.setHandler(path.split('?').first(), [content, head](const TestHttpServer::Request& request) {
        if (request.method == "HEAD" && head == "redirect") {
            TestHttpServer::Response moved = TestHttpServer::Response::redirect(302, "/redist/elsewhere");
            moved.body = "The installer moved elsewhere.";
            return moved;
        }
        if (request.method == "HEAD" && head == "forbidden")
            return TestHttpServer::Response::withStatus(403, "<html>You may not ask for the size of this.</html>");
        return TestHttpServer::Response::file(content);
    });
    InstallerData data = installer(QStringLiteral("Runtime"), QString::fromLatin1(path), content);
    data.isAdminPrivilegeRequired = elevated;
    if (wrongHash) {
        data.x86DownloadHash = QString::fromLatin1(HashGenerator::getSha1("another program"));
        data.x64DownloadHash = data.x86DownloadHash;
    }

    QSignalSpy completed(m_executor, &ActionExecutor::completed);
    QSignalSpy failed(m_executor, &ActionExecutor::failed);
    m_executor->setInstallers({ data });
    m_executor->resume();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count() + failed.count(), 1, runTimeoutMs);
    QCOMPARE(completed.count(), succeeds ? 1 : 0);
    QCOMPARE(m_executor->failureReason(), reason);

    // Nothing the URL names was made anywhere; the installer itself is gone again.
    QCOMPARE(temporaryFiles(), QStringList());
    QVERIFY(!QFileInfo::exists(QStringLiteral("/evil.sh")));
    const QString folder = m_executor->installerDirectory();
    QVERIFY(folder.startsWith(m_temporary->path() + '/'));
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());

    QFile noteFile(note(QStringLiteral("setup")));
    if (wrongHash) {
        QVERIFY(!noteFile.exists());
    } else {
        QVERIFY(noteFile.open(QIODevice::ReadOnly));
        // The start parameters are the installer's one argument.
        QCOMPARE(noteFile.readAll(), QByteArray("/quiet /norestart"));
    }
    QCOMPARE(m_settings->externalGamePaths().contains(
                 data.getDownloadHash(InstallationScriptExecutor::detectArchitecture())),
        succeeds);
}

void tst_InstallationScriptExecutor::recordedInstallerIsSkippedUnlessForced()
{
    if (!m_launcherService.module())
        QSKIP("The launcher service does not run here");
    const QByteArray content = installerProgram(QStringLiteral("recorded"), 0);
    m_server.setResponse("/recorded.sh", TestHttpServer::Response::file(content));
    const InstallerData data = installer(QStringLiteral("Recorded"), QStringLiteral("/recorded.sh"), content);
    m_settings->addExternalGamePath(data.x64DownloadHash);

    QSignalSpy completed(m_executor, &ActionExecutor::completed);
    m_executor->setInstallers({ data });
    m_executor->resume();
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(m_server.requestCount("/recorded.sh"), 0);
    QVERIFY(!QFileInfo::exists(note(QStringLiteral("recorded"))));

    InstallationScriptExecutor forced;
    forced.setTemporaryDirectory(QDir(m_temporary->path()));
    forced.setForceInstallation(true);
    QSignalSpy forcedCompleted(&forced, &ActionExecutor::completed);
    forced.setInstallers({ data });
    forced.resume();
    QTRY_COMPARE_WITH_TIMEOUT(forcedCompleted.count(), 1, runTimeoutMs);
    QVERIFY(QFileInfo::exists(note(QStringLiteral("recorded"))));
}

void tst_InstallationScriptExecutor::startsOnceTheSizesAreKnown()
{
    // The size request hangs until it gives up; the run waits for it and then goes on without a size.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    InstallerData data = installer(QStringLiteral("Silent"), QStringLiteral("/silent.sh"), "content");
    data.x64DownloadUrl.setPort(silent.serverPort());
    data.x86DownloadUrl.setPort(silent.serverPort());
    m_executor->setSizeRequestTimeout(500ms);
    QSignalSpy prepared(m_executor, &InstallationScriptExecutor::prepared);
    QSignalSpy resumed(m_executor, &ActionExecutor::resumed);
    m_executor->setInstallers({ data });
    QVERIFY(m_executor->isPreparing());
    m_executor->resume();
    QCOMPARE(resumed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, runTimeoutMs);
    QCOMPARE(resumed.count(), 1);
    m_executor->pause();
}

void tst_InstallationScriptExecutor::installerWithoutUrlForThisProcessorIsRefused()
{
    InstallerData data = installer(QStringLiteral("Other"), QStringLiteral("/other.sh"), "content");
    data.x86DownloadUrl = QUrl();
    data.x64DownloadUrl = QUrl();
    QVERIFY_EXCEPTION_THROWN(m_executor->setInstallers({ data }), Exception);
    QVERIFY(m_executor->installerDirectory().isEmpty());
}

void tst_InstallationScriptExecutor::killedRunIsTakenUpOrCleared()
{
    if (!m_launcherService.module())
        QSKIP("The launcher service does not run here");
    const QByteArray content = installerProgram(QStringLiteral("resumed"), 0) + QByteArray(200000, '#');
    const InstallerData data = installer(QStringLiteral("Resumed"), QStringLiteral("/resumed.sh"), content);
    // The first run gets a part of the installer, then the server says nothing more: the client is killed then.
    TestHttpServer::Response cut = TestHttpServer::Response::file(content);
    cut.servesRanges = true;
    cut.stopAfter = 50000;
    m_server.setResponse("/resumed.sh", cut);
    m_executor->setInstallers({ data });
    m_executor->resume();
    const auto partialHolds = [this](qint64 bytes) {
        QDirIterator it(m_temporary->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (QFileInfo(it.next()).size() == bytes)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(partialHolds(50000), runTimeoutMs);
    delete m_executor;
    m_executor = nullptr;
    // The killed run's transfers are gone before the server drops its connections: Qt sends a request again by
    // itself when its connection drops while the reply still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_server.closeConnections();
    // Left by runs of other installers, and by a run that had a folder of its own.
    const QString stale = temporaryFiles().constFirst();
    const QString folder = QFileInfo(m_temporary->filePath(stale)).absolutePath();
    FileUtils::writeContentToFile("half of another installer", folder + QStringLiteral("/installer-0.zkpartial"));
    FileUtils::writeContentToFile("another run's", folder + QStringLiteral("/zk-installers-a1b2c3/installer-0"));

    TestHttpServer::Response whole = TestHttpServer::Response::file(content);
    whole.servesRanges = true;
    m_server.setResponse("/resumed.sh", whole);
    m_server.clearRequests();
    InstallationScriptExecutor next;
    next.setTemporaryDirectory(QDir(m_temporary->path()));
    QSignalSpy completed(&next, &ActionExecutor::completed);
    next.setInstallers({ data });
    next.resume();
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, runTimeoutMs);
    QCOMPARE(next.installerDirectory(), folder);
    QVERIFY(QFileInfo::exists(note(QStringLiteral("resumed"))));
    // The download went on from the bytes the killed run had (a request that met a connection the server had
    // closed is sent again as it was); nothing is left behind.
    QList<QByteArray> ranges;
    for (const TestHttpServer::Request& request : m_server.requests("/resumed.sh")) {
        if (request.method == "GET")
            ranges << request.header("Range");
    }
    QVERIFY(!ranges.isEmpty());
    for (const QByteArray& range : qAsConst(ranges))
        QCOMPARE(range, QByteArray("bytes=50000-"));
    QCOMPARE(temporaryFiles(), QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_MAIN(tst_InstallationScriptExecutor)
#include "tst_InstallationScriptExecutor.moc"
