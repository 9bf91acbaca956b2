/*
 * Runs the update check against a local HTTP server and compares the order of its signals, the
 * package left in the user's folder and the starts of the setup program with what each version
 * record should lead to. Every test function publishes a record, calls check(), which blocks until
 * an outcome signal or a timeout, and then looks at the traces the check left. init() builds the
 * modules and the installed state afresh for each data row, while the server lives through the
 * whole run. Installed are client 2.0.37 and package 5.0, so the versions in the rows are to be
 * read against these two.
 */
#include "client/modules/foundation/taskDialog/TaskDialogModule.h"
#include "client/modules/ipc/commandLine/CommandLineModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/update/ClientUpdater.h"
#include "client/modules/update/FrontendUpdater.h"
#include "client/modules/update/UpdateModule.h"
#include "shared/constants/Constants.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestPlatformEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

// The records name their files relatively: "setup.bin" against the base /channel/ gives setupPath,
// and "frontend.pak" gives packagePath. Path, base URL and record have to change together.
const QByteArray versionInfoPath = QByteArrayLiteral("/channel/clientversioninfo.json");
const QByteArray setupPath = QByteArrayLiteral("/channel/setup.bin");
const QByteArray packagePath = QByteArrayLiteral("/channel/frontend.pak");
// A script that ends at once with success, so starting it would have no further effect.
const QByteArray setupProgram = QByteArrayLiteral("#!/bin/sh\nexit 0\n");
const QByteArray package = QByteArrayLiteral("a web UI package");

// Lower-case hexadecimal text, the form in which a record carries its hashes.
QString sha512(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex());
}

// Full and patch offer the same file, so a test does not depend on which of them the updater
// picks. The client's own minimum is fixed at 1.0; only the package's minimum varies, and it
// decides whether a package may wait: with 5.0 installed, a minimum of 1.0 lets 5.1 wait and a
// minimum of 5.1 does not.
QByteArray record(const QString& clientVersion, const QString& packageVersion, const QString& packageMinimum)
{
    const QVariantMap file { { "url", "setup.bin" }, { "hash", sha512(setupProgram) } };
    return QJsonDocument::fromVariant(QVariantMap { { "version", clientVersion },
                                          { "minimumVersionForDelayedUpdate", "1.0" },
                                          { "full", file },
                                          { "patch", file },
                                          { "frontend",
                                              QVariantMap { { "version", packageVersion },
                                                  { "url", "frontend.pak" },
                                                  { "hash", sha512(package) },
                                                  { "minVersionForDelayedUpdate", packageMinimum } } } })
        .toJson();
}

}

// The update check through the module, as the start-up uses it, against the update channel on a loopback
// server: which outcome each version record leads to, in which order the signals come, and that every check
// ends in an outcome.
class tst_UpdateModule : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each data row. A slot
    // ending in _data fills the table for the slot of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void endsEveryCheckInAnOutcome_data();
    void endsEveryCheckInAnOutcome();
    void findsNothingToDoOnceThePackageIsInPlace();
    void aNewerShippedPackageReplacesTheUsersOwn_data();
    void aNewerShippedPackageReplacesTheUsersOwn();
    void setupProgramCarriesThePublishersSignature_data();
    void setupProgramCarriesThePublishersSignature();

private:
    // Runs a check; the signals of the module until its outcome, in order (progress once per run of them).
    QStringList check();

    // Shared by all rows: responses stay set until they are replaced, and the request log grows
    // until init() clears it.
    TestHttpServer m_server;
    std::unique_ptr<TestPlatformModules> m_platform;
    // These pointers turn null when their module is deleted, so cleanup() can delete them even if
    // init() stopped halfway.
    QPointer<TestClientServiceModule> m_service;
    QPointer<CommandLineModule> m_commandLine;
    QPointer<TaskDialogModule> m_dialogs;
    QPointer<UpdateModule> m_update;
};

// Setup program and package are the same for all tests, so they are published once; the version
// record is left to each test.
void tst_UpdateModule::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.setResponse(setupPath, TestHttpServer::Response::file(setupProgram));
    m_server.setResponse(packagePath, TestHttpServer::Response::file(package));
}

void tst_UpdateModule::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    // The platform comes first and cleanup() drops it last, so it is there for the whole life of
    // the modules created after it. The base URL is set before the update module exists.
    m_platform = std::make_unique<TestPlatformModules>(m_server.url("/"));
    m_platform->switchFile->setUpdateBaseUrl(m_server.url("/channel/"));
    m_service = new TestClientServiceModule(registry);
    m_commandLine = new CommandLineModule(registry);
    m_dialogs = new TaskDialogModule(registry);
    m_update = new UpdateModule(registry);
    const RegistryStore store;
    // The installed state that the records are measured against: client 2.0.37 here, shipped
    // package 5.0 below. It is written again for each row because a test may raise the shipped
    // version.
    store.setValue(
        RegistryStore::localMachineRoot + "\\" + Constants::clientUninstallRegistryPath, "DisplayVersion", "2.0.37");
    store.setValue(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\%1\\MainApp").arg(Constants::applicationName),
        "FrontendVersion",
        "5.0");
    // Downloads outlive the modules. A package 5.1 left by the row before would turn a later offer
    // of 5.1 into "nothing to do", so both folders go.
    QDir(Update::FrontendUpdater::userPackageFolder()).removeRecursively();
    QDir(Update::ClientUpdater::downloadFolder()).removeRecursively();
    m_server.clearRequests();
}

// Deletes in the reverse order of init(), so no module outlives one that was created before it.
void tst_UpdateModule::cleanup()
{
    delete m_update.data();
    delete m_dialogs.data();
    delete m_commandLine.data();
    delete m_service.data();
    m_platform.reset();
}

// Returns whatever came until the timeout if no outcome arrives; the failure is recorded by then.
// It can be called several times in one test.
QStringList tst_UpdateModule::check()
{
    QStringList seen;
    bool ended = false;
    // Builds one slot per signal. Name and outcome are captured by value because they are gone
    // when note() returns; the list and the flag belong to check() and are shared by reference.
    const auto note = [&](const char* name, bool outcome) {
        return [&seen, &ended, name, outcome] {
            seen << QString::fromLatin1(name);
            ended = ended || outcome;
        };
    };
    connect(m_update, &ThrowingObject::exception, this, note("exception", false));
    connect(m_update, &IUpdateModule::delayedUpdateDetected, this, note("delayedUpdateDetected", false));
    // How many progress reports a download makes depends on how its data arrives, so a run of them
    // counts once. Progress, progress, completed becomes two entries.
    connect(m_update, &IUpdateModule::progressChanged, this, [&] {
        if (seen.isEmpty() || seen.last() != "progressChanged")
            seen << "progressChanged";
    });
    connect(m_update, &IUpdateModule::noUpdateRequired, this, note("noUpdateRequired", true));
    connect(m_update, &IUpdateModule::updateCompleted, this, note("updateCompleted", true));
    connect(m_update, &IUpdateModule::updateFailed, this, note("updateFailed", true));
    connect(m_update, &IUpdateModule::updaterStarted, this, note("updaterStarted", true));
    // Called only after all connections stand, so that a signal sent from within the call is
    // recorded too.
    m_update->checkForUpdate();
    // On failure the macro executes a plain return, which does not compile in a function returning
    // a list. The lambda takes that return, and check() goes on to the disconnect.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(ended, 60000); }();
    // Gives queued signals a chance to arrive, so a second outcome would show up in the list and
    // fail the comparison.
    QCoreApplication::processEvents();
    // The slots refer to local variables of this call. Left connected, they would write to dead
    // variables during the next check() and record its signals twice.
    disconnect(m_update, nullptr, this, nullptr);
    return seen;
}

void tst_UpdateModule::endsEveryCheckInAnOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("settingsThere");
    // The trailing underscore is needed because signals is a keyword macro of Qt.
    QTest::addColumn<QStringList>("signals_");
    // The version in the user's own folder after the check; empty means no package was put in
    // place there.
    QTest::addColumn<QString>("packageVersion");
    QTest::addColumn<int>("setupStarts");

    QTest::newRow("no update") << 200 << record("2.0.37", "5.0", "") << true << QStringList { "noUpdateRequired" } << ""
                               << 0;
    // The minimum 1.0 is below the installed 5.0, so the update may wait: it is announced first,
    // and the user's package version is still empty after completion.
    QTest::newRow("optional package: loaded before, applied at a later start")
        << 200 << record("2.0.37", "5.1", "1.0") << true
        << QStringList { "delayedUpdateDetected", "progressChanged", "updateCompleted" } << "" << 0;
    // The minimum 5.1 is above the installed 5.0, so no delay is announced and 5.1 is in place by
    // the time the check has ended.
    QTest::newRow("mandatory package: applied before loading")
        << 200 << record("2.0.37", "5.1", "5.1") << true << QStringList { "progressChanged", "updateCompleted" }
        << "5.1" << 0;
    // 2.0.36 is lower than the installed 2.0.37 and still leads to a start. The outcome is
    // updaterStarted, not updateCompleted.
    QTest::newRow("downgrade: the setup program starts")
        << 200 << record("2.0.36", "5.0", "") << true << QStringList { "progressChanged", "updaterStarted" } << "" << 1;
    QTest::newRow("malformed reply (an error page)")
        << 200 << QByteArray("<html>Service unavailable</html>") << true << QStringList { "updateFailed" } << "" << 0;
    QTest::newRow("an offer without a file, never the channel's base URL")
        << 200 << QByteArray("{\"version\": \"1.0\", \"minimumVersionForDelayedUpdate\": \"9.0\"}") << true
        << QStringList { "updateFailed" } << "" << 0;
    QTest::newRow("JSON without a version")
        << 200 << QByteArray("{\"frontend\": {}}") << true << QStringList { "updateFailed" } << "" << 0;
    QTest::newRow("record unreachable") << 404 << QByteArray() << true << QStringList { "updateFailed" } << "" << 0;
    // The record itself would need no update; the missing settings module makes the check throw.
    // The exception is reported first and does not count as an outcome, so updateFailed has to
    // follow it.
    QTest::newRow("exception during the check")
        << 200 << record("2.0.37", "5.0", "") << false << QStringList { "exception", "updateFailed" } << "" << 0;
}

void tst_UpdateModule::endsEveryCheckInAnOutcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, settingsThere);
    QFETCH(QStringList, signals_);
    QFETCH(QString, packageVersion);
    QFETCH(int, setupStarts);

    m_server.setResponse(versionInfoPath, TestHttpServer::Response::withStatus(status, reply));
    // What an earlier update left.
    QVERIFY(QDir().mkpath(Update::ClientUpdater::downloadFolder()));
    // An empty file from a supposed earlier download. Rows that start the setup program expect it
    // to be gone afterwards.
    const QString earlier = Update::ClientUpdater::downloadFolder() + QStringLiteral("/ZerkanClient_Update_0123");
    QFile earlierFile(earlier);
    QVERIFY(earlierFile.open(QIODevice::WriteOnly));
    earlierFile.close();
    if (!settingsThere) {
        // Takes the settings away from a platform that is otherwise complete. The pointer is
        // cleared as well, so it does not dangle through the check and the teardown.
        delete m_platform->settings;
        m_platform->settings = nullptr;
    }
    QCOMPARE(check(), signals_);
    QCOMPARE(Update::FrontendUpdater::userPackageVersion(), packageVersion);
    QCOMPARE(m_service->starts.size(), setupStarts);
    if (setupStarts > 0) {
        // The program has to be started elevated and from directly inside the download folder.
        const TestClientServiceModule::Start& start = m_service->starts.first();
        QVERIFY(start.elevated);
        QCOMPARE(QFileInfo(start.launchInfo.executablePath).absolutePath(), Update::ClientUpdater::downloadFolder());
        // In Qt's permission flags the last two hexadecimal digits are group and others, so 0x0077
        // masks their read, write and execute bits. None may be set on a folder from which a
        // program is started elevated.
        QCOMPARE(QFileInfo(Update::ClientUpdater::downloadFolder()).permissions() & QFile::Permissions(0x0077),
            QFile::Permissions());
        QVERIFY(!QFile::exists(earlier));
        // Reads back the very file that was handed to the service, to show that it is the
        // published one byte for byte.
        QFile started(start.launchInfo.executablePath);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll(), setupProgram);
    }
    // The reply is never taken as an offer: nothing but the record was asked for.
    if (signals_ == QStringList { "updateFailed" })
        QCOMPARE(m_server.requests().size(), m_server.requestCount(versionInfoPath));
}

// The first check puts 5.1 into the user's folder. The second sees the same record and must
// compare it with that package, not with the shipped 5.0, or it would download again at every
// start.
void tst_UpdateModule::findsNothingToDoOnceThePackageIsInPlace()
{
    m_server.setResponse(versionInfoPath, TestHttpServer::Response::withStatus(200, record("2.0.37", "5.1", "5.1")));
    QCOMPARE(check(), (QStringList { "progressChanged", "updateCompleted" }));
    QCOMPARE(check(), QStringList { "noUpdateRequired" });
}

void tst_UpdateModule::aNewerShippedPackageReplacesTheUsersOwn_data()
{
    // What the channel offers once 6.0 is shipped and the user still has 5.1. An empty
    // packageVersion means that the user's package has been removed.
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QStringList>("signals_");
    QTest::addColumn<QString>("packageVersion");

    QTest::newRow("the channel offers the shipped package") << "6.0" << QStringList { "noUpdateRequired" } << QString();
    // The user's package would never be loaded beside the newer shipped one.
    QTest::newRow("the channel still offers the user's package")
        << "5.1" << QStringList { "noUpdateRequired" } << QString();
    QTest::newRow("the channel offers a newer one")
        << "6.1" << QStringList { "progressChanged", "updateCompleted" } << "6.1";
}

void tst_UpdateModule::aNewerShippedPackageReplacesTheUsersOwn()
{
    QFETCH(QString, offered);
    QFETCH(QString, packageVersion);
    // The user downloaded 5.1; then a client update shipped 6.0.
    m_server.setResponse(versionInfoPath, TestHttpServer::Response::withStatus(200, record("2.0.37", "5.1", "5.1")));
    QCOMPARE(check(), (QStringList { "progressChanged", "updateCompleted" }));
    QCOMPARE(Update::FrontendUpdater::userPackageVersion(), QStringLiteral("5.1"));
    const RegistryStore store;
    // Plays the client update: only the shipped version rises from 5.0 to 6.0, and the user's 5.1
    // stays in its folder.
    store.setValue(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\%1\\MainApp").arg(Constants::applicationName),
        "FrontendVersion",
        "6.0");

    // Offered version and minimum are equal, so an offer above 6.0 cannot wait and is applied
    // within this check.
    m_server.setResponse(
        versionInfoPath, TestHttpServer::Response::withStatus(200, record("2.0.37", offered, offered)));
    // QTEST compares with the named column of the current row, so these two columns need no fetch
    // of their own here.
    QTEST(check(), "signals_");
    QTEST(Update::FrontendUpdater::userPackageVersion(), "packageVersion");
    // The choice made when loading has to agree with the folder: the shipped path once the user's
    // package is gone, the user's file when 6.1 was applied over it.
    QCOMPARE(Update::FrontendUpdater::activePackagePath(QStringLiteral("shipped.pak"), QStringLiteral("6.0")),
        packageVersion.isEmpty() ? QStringLiteral("shipped.pak")
                                 : Update::FrontendUpdater::userPackageFolder() + QStringLiteral("/frontend.pak"));
}

void tst_UpdateModule::setupProgramCarriesThePublishersSignature_data()
{
    QTest::addColumn<bool>("served");
    QTest::newRow("signature beside the setup program on the channel") << true;
    QTest::newRow("no signature on the channel") << false;
}

void tst_UpdateModule::setupProgramCarriesThePublishersSignature()
{
    QFETCH(bool, served);
    const QByteArray signature("the publisher's detached signature");
    // The signature is looked for under the setup program's address with ".sig" appended, and
    // beside the downloaded program under the same rule.
    const QByteArray signaturePath = setupPath + ".sig";
    m_server.setResponse(
        signaturePath, served ? TestHttpServer::Response::file(signature) : TestHttpServer::Response::withStatus(404));
    m_server.setResponse(versionInfoPath, TestHttpServer::Response::withStatus(200, record("2.0.36", "5.0", "")));
    // Marks that no signature file could be opened, which an empty byte array could not tell from
    // an empty file.
    const QByteArray none("(none)");
    QByteArray besideProgram = none;
    // Looks beside the program at the moment of its start, since that is when the signature has to
    // be there. The hook refers to local variables; it goes with the service, which cleanup()
    // deletes after each row.
    m_service->duringStart = [&](ProcessNotificationService&) {
        QFile file(m_service->starts.last().launchInfo.executablePath + QStringLiteral(".sig"));
        if (file.open(QIODevice::ReadOnly))
            besideProgram = file.readAll();
    };
    const LogCapture::Attachment log;

    // The stand-in service starts what it is given; the real one refuses a program without a signature.
    QCOMPARE(check(), (QStringList { "progressChanged", "updaterStarted" }));
    // A missing signature is asked for again, as every download is.
    QVERIFY(m_server.requestCount(signaturePath) >= 1);
    // A signature that is served is fetched exactly once; without one the number of attempts is
    // left open.
    if (served)
        QCOMPARE(m_server.requestCount(signaturePath), 1);
    QCOMPARE(besideProgram, served ? signature : none);
    // However many attempts were made, the log names the missing signature once.
    QCOMPARE(log.messages().filter(QStringLiteral("Could not fetch the publisher's signature")).size(), served ? 0 : 1);

    // A program downloaded at an earlier start gets its signature afresh, never one left from before.
    m_service->starts.clear();
    besideProgram = none;
    // In the row where the signature was served, the first check left one beside the program. Now
    // the channel has none, so finding the old bytes would mean that it was reused.
    m_server.setResponse(signaturePath, TestHttpServer::Response::withStatus(404));
    // Only the outcome matters here, so the list is not compared as a whole.
    QVERIFY(check().contains(QStringLiteral("updaterStarted")));
    QCOMPARE(m_service->starts.size(), 1);
    QCOMPARE(besideProgram, none);
}

QTEST_MAIN(tst_UpdateModule)
#include "tst_UpdateModule.moc"
