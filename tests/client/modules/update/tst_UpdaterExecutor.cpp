#include "client/modules/foundation/taskDialog/TaskDialogModule.h"
#include "client/modules/update/ClientUpdater.h"
#include "client/modules/update/UpdaterExecutor.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/taskDialog/TaskDialogHelper.h"
#include "tests/common/DialogDriver.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/TestClientServiceModule.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString stubName = QStringLiteral("setupStub");

QString builtStub()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + stubName;
}

QByteArray sha512Of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha512).toHex()
                                          : QByteArray();
}

// Where the stub records, once it has run: the folder it is to install into, this program's as the client's.
QString recordPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zk_dev_setup.record");
}

// What the stub recorded: the user it ran as, then its arguments.
QStringList recorded()
{
    QFile record(recordPath());
    if (!record.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

const QString secret = QStringLiteral("s3cr3t-token");
// The client's command line of the cases, this program standing for the client: a client URI with the splash
// host, a message id and a token, then two options, one with a space.
QStringList commandLine()
{
    return { QCoreApplication::applicationFilePath(),
        QStringLiteral("zkclient://start?host=77&msgId=3&token=") + secret,
        QStringLiteral("--hidden-start"),
        QStringLiteral("--environment=My Env") };
}

}

// The start of the client's setup program: its arguments, the start through the real launcher service, and the
// update dialog when the service cannot start it.
class tst_UpdaterExecutor : public QObject
{
    Q_OBJECT
private slots:
    void buildsTheArguments_data();
    void buildsTheArguments();
    void startsTheSetupThroughTheService();
    void asksTheUserWhenTheServiceCannotStartIt_data();
    void asksTheUserWhenTheServiceCannotStartIt();
};

void tst_UpdaterExecutor::buildsTheArguments_data()
{
    QTest::addColumn<bool>("hostReady");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("clientArguments");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("own splash, no arguments: silent, exactly three")
        << true << "/opt/zerkan" << QStringList() << QStringList { "/SILENT", "/STARTCLIENT", "/DIR \"/opt/zerkan\"" };
    QTest::newRow("no own splash: very silent")
        << false << "/opt/zerkan" << QStringList()
        << QStringList { "/VERYSILENT", "/STARTCLIENT", "/DIR \"/opt/zerkan\"" };
    QTest::newRow("folder with spaces stays one argument")
        << true << "/opt/my games/zerkan" << QStringList()
        << QStringList { "/SILENT", "/STARTCLIENT", "/DIR \"/opt/my games/zerkan\"" };
    QTest::newRow("host and message id of a query; the query itself stays with the client")
        << true << "/opt/zerkan" << QStringList { "host=1234&msgId=7" }
        << QStringList { "/SILENT", "/STARTCLIENT", "/DIR \"/opt/zerkan\"", "/host=1234", "/msgId=7" };
    QTest::newRow("a client URI: host and message id, never the URI and its token")
        << true << "/opt/zerkan" << QStringList { "zkclient://start?host=55&msgId=9&token=" + secret, "--quit" }
        << QStringList { "/SILENT", "/STARTCLIENT", "/DIR \"/opt/zerkan\"", "/host=55", "/msgId=9", "zkc_--quit" };
    QTest::newRow("a host that is not digits is not passed on")
        << true << "/opt/zerkan" << QStringList { "zkclient://start?host=12abc&msgId=1%3Brm" }
        << QStringList { "/SILENT", "/STARTCLIENT", "/DIR \"/opt/zerkan\"" };
    QTest::newRow("host and message id only from the first argument")
        << true << "/opt/zerkan" << QStringList { "--hidden-start", "zkclient://start?host=5" }
        << QStringList { "/SILENT", "/STARTCLIENT", "/DIR \"/opt/zerkan\"", "zkc_--hidden-start" };
    QTest::newRow("an option with a space is wrapped once")
        << true << "/opt/zerkan" << QStringList { "--environment=My Env", "--hidden-start" }
        << QStringList { "/SILENT",
               "/STARTCLIENT",
               "/DIR \"/opt/zerkan\"",
               "zkc_quote--environment=My Envzkc_quote",
               "zkc_--hidden-start" };
}

void tst_UpdaterExecutor::buildsTheArguments()
{
    QFETCH(bool, hostReady);
    QFETCH(QString, folder);
    QFETCH(QStringList, clientArguments);
    QFETCH(QStringList, expected);
    QCOMPARE(Update::UpdaterExecutor::buildArguments(hostReady, folder, clientArguments), expected);
}

void tst_UpdaterExecutor::startsTheSetupThroughTheService()
{
    LauncherServiceFixture service;
    if (!service.startOrSkip())
        return;
    TaskDialogModule dialogs;
    // In a private folder whose name has a space, signed by the publisher.
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("update folder-XXXXXX")));
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(stubName);
    QVERIFY(QFile::copy(builtStub(), program));
    QVERIFY(service.signing().signAsPublisher(program));

    Update::UpdaterExecutor executor(service.module(), &dialogs);
    executor.setUpdaterPath(program);
    executor.setExpectedHash(QString::fromLatin1(sha512Of(program)));
    executor.setArguments(commandLine());
    bool started = false;
    connect(&executor, &Update::UpdaterExecutor::updaterStarted, this, [&] { started = true; });
    DialogDriver noDialog;
    QFile::remove(recordPath());
    executor.run();
    QVERIFY(started);
    QVERIFY(noDialog.seen.isEmpty());
    const QStringList expected { "/VERYSILENT",
        "/STARTCLIENT",
        "/DIR \"" + QCoreApplication::applicationDirPath() + "\"",
        "/host=77",
        "/msgId=3",
        "zkc_--hidden-start",
        "zkc_quote--environment=My Envzkc_quote" };
    // The program writes its record as it runs; the service starts a program of root's caller as root.
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList { "uid=0 euid=0" } + expected, 20000);
    QCOMPARE(executor.launchInfo().arguments, expected);
    service.stop();
}

void tst_UpdaterExecutor::asksTheUserWhenTheServiceCannotStartIt_data()
{
    QTest::addColumn<bool>("serviceRunning");
    QTest::addColumn<int>("answer");
    // Whether the service starts the program when "update" asks it once more.
    QTest::addColumn<bool>("serviceStartsLater");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("starts");

    QTest::newRow("service down, continue")
        << false << int(TaskDialogHelper::ContinueWithoutUpdate) << false << "continueWithoutUpdateRequested" << 0;
    QTest::newRow("service down, quit") << false << int(TaskDialogHelper::QuitApplication) << false
                                        << "quitClientRequested" << 0;
    QTest::newRow("service down, update, the service starts it")
        << false << int(TaskDialogHelper::UpdateApplication) << true << "updaterStarted" << 1;
    // Nothing else may start it: the client's own start would check nothing of what runs as root.
    QTest::newRow("service down, update, the service refuses")
        << false << int(TaskDialogHelper::UpdateApplication) << false << "updateFailed" << 1;
    QTest::newRow("service refuses the start, continue")
        << true << int(TaskDialogHelper::ContinueWithoutUpdate) << false << "continueWithoutUpdateRequested" << 1;
    QTest::newRow("service refuses the start, update, refuses again")
        << true << int(TaskDialogHelper::UpdateApplication) << false << "updateFailed" << 2;
}

void tst_UpdaterExecutor::asksTheUserWhenTheServiceCannotStartIt()
{
    QFETCH(bool, serviceRunning);
    QFETCH(int, answer);
    QFETCH(bool, serviceStartsLater);
    QFETCH(QString, outcome);
    QFETCH(int, starts);

    TestClientServiceModule service;
    service.running = serviceRunning;
    // A start that reaches the service is refused, until the dialog has been shown.
    service.processId = 0;
    TaskDialogModule dialogs;
    Update::ClientUpdater updater(&service, &dialogs, commandLine());
    Update::UpdateInfo info;
    info.kind = Update::UpdateInfo::ClientProgram;
    info.hash = sha512Of(builtStub());
    updater.setUpdateInfo(info);
    // Downloaded at an earlier start.
    QFile::remove(updater.updateFilePath());
    QVERIFY(QFile::copy(builtStub(), updater.updateFilePath()));

    QStringList outcomes;
    connect(&updater, &Update::ClientUpdater::updaterStarted, this, [&] { outcomes << "updaterStarted"; });
    connect(&updater, &Update::ClientUpdater::quitClientRequested, this, [&] { outcomes << "quitClientRequested"; });
    connect(&updater, &Update::ClientUpdater::continueWithoutUpdateRequested, this, [&] {
        outcomes << "continueWithoutUpdateRequested";
    });
    connect(&updater, &Update::Updater::updateFailed, this, [&] { outcomes << "updateFailed"; });
    connect(&dialogs, &ITaskDialogModule::performClientUpdateRequested, this, [&] {
        if (serviceStartsLater)
            service.processId = 4242;
    });
    DialogDriver driver({ answer });
    updater.start();
    // The start waits for the fetch of the program's signature, which has nowhere to come from here.
    QTRY_COMPARE_WITH_TIMEOUT(outcomes, QStringList { outcome }, 60000);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.first().buttonIds,
        (QList<int> { TaskDialogHelper::UpdateApplication,
            TaskDialogHelper::ContinueWithoutUpdate,
            TaskDialogHelper::QuitApplication }));
    QCOMPARE(service.starts.size(), starts);
    for (const TestClientServiceModule::Start& start : qAsConst(service.starts)) {
        // Always the service's staged start, checked against the update's own hash.
        QVERIFY(start.elevated);
        QCOMPARE(start.expectedHash, QString::fromLatin1(info.hash));
        QCOMPARE(start.launchInfo.executablePath, updater.updateFilePath());
    }
    // A later dialog's answer is no longer this update's.
    outcomes.clear();
    DialogDriver later({ TaskDialogHelper::QuitApplication });
    dialogs.showUpdateAvailable();
    QVERIFY(outcomes.isEmpty());
}

QTEST_MAIN(tst_UpdaterExecutor)
#include "tst_UpdaterExecutor.moc"
