/*
 * Follows an install action from its checksum check through the start of the installer to the end
 * of the installer's process tree, and checks that it ends once and records an installation only
 * on success. Each test prepares the service's answers in m_service, calls execute(), waits for a
 * start or a failure, and where needed emits the end notice by hand. The service object keeps the
 * starts, calls and questions it received, which is what the tests look at afterwards. Modules,
 * environment and folders are made anew for every data row and taken down in reverse.
 */
#include "client/modules/patching/actions/InstallAction.h"

#include "client/modules/ipc/clientService/ElevationRefused.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/TestHttpServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Modules::Patching::InstallAction;

namespace {

// What counts is the hash of this content and that it gets copied; the exit codes come from the
// notices that the tests emit.
const QByteArray installerContent("#!/bin/sh\nexit 0\n");
const QString installerName = QStringLiteral("installer-0");

}

// One installer's run as the client sees it: what it asks the launcher service (a stand-in that answers from the
// test) and how the notices of process trees end it. The runs through the real service are those of the
// installation script executor's test.
class tst_InstallAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void endsWithItsOwnTree_data();
    void endsWithItsOwnTree();
    void treeThatEndedDuringTheStartIsNotMissed();
    void refusedStartFailsTheAction();
    void failedStartSaysWhy_data();
    void failedStartSaysWhy();
    void lostEndNoticeIsFoundByAskingTheService();
    void installerWithAnotherChecksumIsNotStarted_data();
    void installerWithAnotherChecksumIsNotStarted();
    void elevatedInstallerCarriesThePublishersSignature_data();
    void elevatedInstallerCarriesThePublishersSignature();

private:
    // The default is the checksum of the file that init() writes, so a test gets a matching
    // installer unless it passes another value.
    InstallAction* makeAction(const QString& sha1 = QString::fromLatin1(HashGenerator::getSha1(installerContent)));
    bool recorded() const;

    std::unique_ptr<QTemporaryDir> m_programData;
    std::unique_ptr<QTemporaryDir> m_folder;
    TestClientServiceModule* m_service = nullptr;
    SettingModule* m_settings = nullptr;
};

void tst_InstallAction::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_InstallAction::init()
{
    m_programData = std::make_unique<QTemporaryDir>();
    // Set before the modules are made, so that whatever reads the variable from then on finds this
    // row's folder.
    qputenv("programdata", m_programData->path().toLocal8Bit());
    // Both modules are made with the shared registry and deleted in cleanup(), so no recorded
    // start or hook reaches the next row.
    m_service = new TestClientServiceModule(ModuleRegistry::instance().data());
    m_settings = new SettingModule(ModuleRegistry::instance().data());
    m_folder = std::make_unique<QTemporaryDir>();
    // The file is closed when init() returns, so its content is complete before an action reads
    // it.
    QFile installer(m_folder->filePath(installerName));
    QVERIFY(installer.open(QIODevice::WriteOnly));
    QCOMPARE(installer.write(installerContent), qint64(installerContent.size()));
}

void tst_InstallAction::cleanup()
{
    // The reverse of init(): the modules go while the folder and the variable they were made under
    // still exist.
    delete m_settings;
    delete m_service;
    m_folder.reset();
    qunsetenv("programdata");
    m_programData.reset();
}

// The action belongs to the test object as its parent, so the tests can still question it after it
// has ended and need not delete it.
InstallAction* tst_InstallAction::makeAction(const QString& sha1)
{
    auto* action = new InstallAction(this);
    action->setBaseDirectory(QDir(m_folder->path()));
    // The entry has no URL; the signature test adds one, and the other tests do without.
    PatchEntry entry;
    entry.filename = installerName;
    entry.sha1 = sha1;
    action->setPatchEntry(entry);
    return action;
}

// Looks for a call to the service that names the key "Externals\<sha1>\", so a record is found by
// the installer's content and not by its file name. Exactly one such call counts: none gives
// false, and so would two.
bool tst_InstallAction::recorded() const
{
    return m_service->calls
               .filter(
                   QStringLiteral("Externals\\%1\\").arg(QString::fromLatin1(HashGenerator::getSha1(installerContent))))
               .size()
        == 1;
}

void tst_InstallAction::endsWithItsOwnTree_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("exit 0") << false << QStringLiteral("/quiet") << 0;
    QTest::newRow("exit 1") << false << QStringLiteral("/quiet") << 1;
    // With no parameters the service still gets a list of one argument, an empty string, not an
    // empty list.
    QTest::newRow("elevated, no parameters") << true << QString() << 0;
    // The parameters are handed on as one argument, blanks included. Only exit code 0 is a
    // success, so 1641 is expected to fail just as 1 does.
    QTest::newRow("parameters with blanks") << false << QStringLiteral("/q /norestart") << 1641;
}

void tst_InstallAction::endsWithItsOwnTree()
{
    QFETCH(bool, elevated);
    QFETCH(QString, parameters);
    QFETCH(int, exitCode);
    InstallAction* action = makeAction();
    action->setRequiresElevation(elevated);
    action->setStartParameters(parameters);
    QSignalSpy completed(action, &Action::completed);
    QSignalSpy failed(action, &Action::failed);
    action->execute();
    // The start is waited for, as execute() may return before the service has been asked.
    QTRY_COMPARE(m_service->starts.size(), 1);
    const TestClientServiceModule::Start start = m_service->starts.first();
    QCOMPARE(start.elevated, elevated);
    // An installer with administrator rights is the service's to stage and check against the platform's hash.
    QCOMPARE(start.expectedHash, elevated ? QString::fromLatin1(HashGenerator::getSha1(installerContent)) : QString());
    // A copy only this action ever wrote is what runs.
    const QString copy = QDir(m_folder->path()).canonicalPath() + '/' + installerName + QStringLiteral(".run");
    QCOMPARE(start.launchInfo.executablePath, copy);
    QVERIFY(QFileInfo(copy).isExecutable());
    QCOMPARE(start.launchInfo.arguments, QStringList { parameters });
    QCOMPARE(start.launchInfo.workingDirectory.absolutePath(), QDir(m_folder->path()).canonicalPath());
    QVERIFY(start.launchInfo.environmentVariables.isEmpty());
    QCOMPARE(action->rootProcessId(), qint64(m_service->processId));

    // Another program's tree leaves the installer waiting.
    emit m_service->notices.processChainTerminated(m_service->processId + 1, 0);
    QCOMPARE(completed.count() + failed.count(), 0);
    // The counts are read straight after the emit with no wait in between, so the action has to
    // deal with the notice within the emit itself.
    emit m_service->notices.processChainTerminated(m_service->processId, exitCode);
    QCOMPARE(completed.count(), exitCode == 0 ? 1 : 0);
    QCOMPARE(failed.count(), exitCode == 0 ? 0 : 1);
    QCOMPARE(recorded(), exitCode == 0);
    // Only the copy that ran is removed, after failure as well as success; the downloaded
    // installer stays.
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(QFileInfo::exists(m_folder->filePath(installerName)));
    // Its tree has ended: a late repeat of the notice changes nothing.
    emit m_service->notices.processChainTerminated(m_service->processId, exitCode);
    QCOMPARE(completed.count() + failed.count(), 1);
}

void tst_InstallAction::treeThatEndedDuringTheStartIsNotMissed()
{
    InstallAction* action = makeAction();
    // The hook emits the end notice while the start call is still running, before the action has
    // the process id from it. An action that began to listen only after the call returned would
    // wait for a notice that has already gone by.
    m_service->duringStart
        = [this](ProcessNotificationService& notices) { emit notices.processChainTerminated(m_service->processId, 0); };
    QSignalSpy completed(action, &Action::completed);
    action->execute();
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(recorded());
}

void tst_InstallAction::refusedStartFailsTheAction()
{
    InstallAction* action = makeAction();
    // A process id of 0 is how the service says that nothing was started.
    m_service->processId = 0;
    QSignalSpy failed(action, &Action::failed);
    QSignalSpy exception(action, &ThrowingObject::exception);
    action->execute();
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(exception.count(), 1);
    QVERIFY(!recorded());
    // No longer listening: a tree of the same id reported later is none of its business.
    emit m_service->notices.processChainTerminated(0, 0);
    QCOMPARE(failed.count(), 1);
}

void tst_InstallAction::failedStartSaysWhy_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("reason");
    // The %1 stays in the text as it is. If the refusal were used as a format on its way to the
    // log, the placeholder would be replaced and the search for the whole text below would fail.
    const QString consent = QStringLiteral("Error calling method via RPC: Refusing to start %1 with administrator "
                                           "rights: an administrator did not consent (1)");
    QTest::newRow("no consent") << consent << int(FailureReason::PrerequisiteRefused);
    QTest::newRow("no answer in time") << QStringLiteral("Error calling method via RPC: Timeout (-32000)")
                                       << int(FailureReason::PrerequisiteNotStarted);
    // With no refusal text nothing is thrown, and the process id of 0 alone makes the start fail.
    QTest::newRow("no process") << QString() << int(FailureReason::PrerequisiteNotStarted);
}

void tst_InstallAction::failedStartSaysWhy()
{
    QFETCH(QString, refusal);
    QFETCH(int, reason);
    InstallAction* action = makeAction();
    m_service->processId = 0;
    if (!refusal.isEmpty()) {
        // The lambda refers to this function's locals; cleanup() deletes the service that holds it
        // before another row begins.
        m_service->duringStart = [&](ProcessNotificationService&) {
            // The type of the exception goes with the expected reason: ElevationRefused for a
            // missing consent, InternalError for a call that got no answer.
            if (reason == FailureReason::PrerequisiteRefused)
                throw Exceptions::ElevationRefused(refusal, nullptr, ZK_SITE);
            throw Exceptions::InternalError(refusal, nullptr, ZK_SITE);
        };
    }
    // Attached before execute(), since the line is written during the start.
    const LogCapture::Attachment log;
    QSignalSpy failed(action, &Action::failed);
    action->execute();
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(int(action->failureReason()), reason);
    // The log tells what the service answered.
    const QStringList lines = log.messages().filter(
        QStringLiteral("was not started (%1)").arg(FailureReason::toString(FailureReason::Reason(reason))));
    QCOMPARE(lines.size(), 1);
    // Where the service gave no text, one line with the reason is all that can be asked for.
    QVERIFY2(refusal.isEmpty() || lines.first().contains(refusal), qPrintable(lines.first()));
}

void tst_InstallAction::lostEndNoticeIsFoundByAskingTheService()
{
    InstallAction* action = makeAction();
    // A short interval, so that the five questions awaited below take about a tenth of a second.
    action->setTreeCheckInterval(std::chrono::milliseconds(20));
    // A chain with an entry in it tells the action that the tree is still running.
    m_service->chain = QStringList { QStringLiteral("installer-0.run") };
    QSignalSpy completed(action, &Action::completed);
    QSignalSpy failed(action, &Action::failed);
    action->execute();
    QTRY_COMPARE(m_service->starts.size(), 1);
    // While the tree runs, the action waits for it, however long.
    QTRY_VERIFY(m_service->chainQuestions >= 5);
    QCOMPARE(completed.count() + failed.count(), 0);

    // The tree ended and its notice was lost: the action ends, as failed.
    const LogCapture::Attachment log;
    // An empty chain is the answer for a tree that has ended. It brings no exit code, so success
    // cannot be assumed.
    m_service->chain.clear();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    QCOMPARE(completed.count(), 0);
    QCOMPARE(action->failureReason(), FailureReason::PrerequisiteFailed);
    QCOMPARE(log.messages().filter(QStringLiteral("was never reported")).size(), 1);
    QVERIFY(!recorded());
    // A notice that comes after all changes nothing.
    emit m_service->notices.processChainTerminated(m_service->processId, 0);
    QCOMPARE(completed.count() + failed.count(), 1);
}

void tst_InstallAction::installerWithAnotherChecksumIsNotStarted_data()
{
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<bool>("missing");
    // The file on disk stays as init() wrote it; only the checksum in the entry is another one.
    QTest::newRow("other checksum") << QString::fromLatin1(HashGenerator::getSha1("another installer")) << false;
    QTest::newRow("missing file") << QString::fromLatin1(HashGenerator::getSha1(installerContent)) << true;
}

void tst_InstallAction::installerWithAnotherChecksumIsNotStarted()
{
    QFETCH(QString, sha1);
    QFETCH(bool, missing);
    if (missing)
        QVERIFY(QFile::remove(m_folder->filePath(installerName)));
    InstallAction* action = makeAction(sha1);
    QSignalSpy failed(action, &Action::failed);
    action->execute();
    QTRY_COMPARE(failed.count(), 1);
    // The failure has to come before the service is asked at all, not from the service's refusal.
    QVERIFY(m_service->starts.isEmpty());
    QVERIFY(!recorded());
}

void tst_InstallAction::elevatedInstallerCarriesThePublishersSignature_data()
{
    QTest::addColumn<bool>("served");
    QTest::newRow("signature beside the installer on the server") << true;
    QTest::newRow("no signature on the server") << false;
}

void tst_InstallAction::elevatedInstallerCarriesThePublishersSignature()
{
    QFETCH(bool, served);
    TestHttpServer server;
    QVERIFY(server.listen());
    const QByteArray signature("the publisher's detached signature");
    // The suffix belongs to the path, ahead of any query: an installer at /redist/setup.sh?token=1
    // has its signature at /redist/setup.sh.sig.
    const QByteArray signaturePath("/redist/setup.sh.sig");
    if (served)
        server.setResponse(signaturePath, TestHttpServer::Response::file(signature));
    // What an earlier download left is never taken for this installer's signature.
    QFile stale(m_folder->filePath(installerName + QStringLiteral(".sig")));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    QVERIFY(stale.write("a signature of another installer") > 0);
    // Closed here so that the old signature is really on disk when the action runs.
    stale.close();

    InstallAction* action = makeAction();
    // Takes the entry that makeAction() filled in and adds the URL, so the name and the checksum
    // are kept.
    PatchEntry entry = action->patchEntry();
    entry.url = server.url("/redist/setup.sh?token=1");
    action->setPatchEntry(entry);
    action->setRequiresElevation(true);
    const QString copy = QDir(m_folder->path()).canonicalPath() + '/' + installerName + QStringLiteral(".run");
    const QByteArray none("(none)");
    // Starts with a marker, so that a missing signature file can be told from an empty one.
    QByteArray besideCopy = none;
    // The signature has to be looked at during the start, because it is removed again once the
    // tree has ended.
    m_service->duringStart = [&](ProcessNotificationService&) {
        QFile file(copy + QStringLiteral(".sig"));
        if (file.open(QIODevice::ReadOnly))
            besideCopy = file.readAll();
    };
    const LogCapture::Attachment log;
    QSignalSpy completed(action, &Action::completed);
    action->execute();
    // The long timeout leaves room for the repeated requests of the row without a signature, which
    // come before the start.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->starts.size(), 1, 60000);
    // A missing signature is asked for again, as every download is.
    QVERIFY(server.requestCount(signaturePath) >= 1);
    if (served)
        QCOMPARE(server.requestCount(signaturePath), 1);
    // The service stages the copy with what lies beside it; without a signature it refuses the start.
    QCOMPARE(besideCopy, served ? signature : none);
    // A missing signature is logged once, however often it was requested, and does not keep the
    // action from asking for the start.
    QCOMPARE(log.messages().filter(QStringLiteral("Could not fetch the publisher's signature")).size(), served ? 0 : 1);

    emit m_service->notices.processChainTerminated(m_service->processId, 0);
    QCOMPARE(completed.count(), 1);
    QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".sig")));
    // The old signature beside the installer is gone in both rows, whether or not a new one was
    // served.
    QVERIFY(!QFileInfo::exists(m_folder->filePath(installerName + QStringLiteral(".sig"))));
}

QTEST_MAIN(tst_InstallAction)
#include "tst_InstallAction.moc"
