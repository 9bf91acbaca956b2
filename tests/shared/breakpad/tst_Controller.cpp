/*
 * Tests the crash-report controller from the crash to the upload, against a local HTTP server in
 * the receiver's place. Some tests run the crasher program twice, first to die and leave a dump,
 * then to report it; others plant a dump and run the controller inside the test process. What they
 * check is the form that was posted, the log, the values in the registry store and what is left in
 * the dump folder. Those last two are shared state, so they are cleared before each test.
 */
#include "shared/breakpad/Controller.h"

#include "ProductConfig.h"
#include "shared/constants/Constants.h"
#include "shared/platform/CrashDumpFolder.h"
#include "shared/platform/RegistryStore.h"
#include "shared/taskDialog/TaskDialogHelper.h"
#include "shared/winRegistry/WinRegistry.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/DialogDriver.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestHttpServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <optional>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A crash report as the receiver got it: the multipart form fields of the request, in the order they came.
struct Report
{
    struct Field
    {
        QString name;
        QString fileName;
        QByteArray value;
    };

    QList<Field> fields;

    // Cuts the body at each "--boundary" line and splits the parts at their first blank line. The
    // values stay raw bytes, so that a dump can be compared byte for byte. A request without a
    // boundary gives a report without fields.
    static Report of(const TestHttpServer::Request& request)
    {
        // The boundary may stand in quotes or bare; the capture ends at a quote or a semicolon.
        const auto match = QRegularExpression(QStringLiteral("boundary=\"?([^\";]+)\"?"))
                               .match(QString::fromLatin1(request.header("Content-Type")));
        const QByteArray boundary = match.captured(1).toLatin1();
        const QByteArray& body = request.body;
        Report report;
        const QByteArray delimiter = "--" + boundary;
        int position = body.indexOf(delimiter);
        // With an empty boundary the delimiter would be just "--", which can occur anywhere in the
        // body.
        while (position >= 0 && !boundary.isEmpty()) {
            position += delimiter.size();
            // The last delimiter is followed by "--" instead of a line break.
            if (body.mid(position, 2) == "--")
                break;
            position += 2;
            // The line break before a delimiter belongs to the delimiter. Searching for both
            // together keeps those two bytes out of the value.
            const int next = body.indexOf("\r\n" + delimiter, position);
            if (next < 0)
                break;
            const QByteArray part = body.mid(position, next - position);
            const int split = part.indexOf("\r\n\r\n");
            const QString headers = QString::fromLatin1(part.left(split));
            // The character asked for before "name=" keeps the first pattern from matching inside
            // "filename=". A plain field has no file name and gets an empty one.
            report.fields << Field {
                QRegularExpression(QStringLiteral("[; ]name=\"([^\"]*)\"")).match(headers).captured(1),
                QRegularExpression(QStringLiteral("filename=\"([^\"]*)\"")).match(headers).captured(1),
                part.mid(split + 4)
            };
            // Steps over the line break only, so that the next round starts on the delimiter
            // again, as the first one did.
            position = next + 2;
        }
        return report;
    }

    QStringList names() const
    {
        QStringList list;
        for (const Field& field : fields)
            list << field.name;
        return list;
    }

    // Gives the first field of that name. A missing field and an empty one both give an empty
    // string; names() tells them apart.
    QString value(const QString& name) const
    {
        for (const Field& field : fields) {
            if (field.name == name)
                return QString::fromUtf8(field.value);
        }
        return QString();
    }
};

const QByteArray receiverPath = "/submit";
// The log has to repeat this text after "Response:", whether the upload succeeded or failed.
const QByteArray receiverAnswer = "report-received";

// Has the server take crash reports as the receiver does, answering each with the status.
bool listenAsReceiver(TestHttpServer& receiver, int status = 200)
{
    receiver.setResponse(receiverPath, TestHttpServer::Response::withStatus(status, receiverAnswer));
    return receiver.listen();
}

QUrl receiverUrl(const TestHttpServer& receiver)
{
    return receiver.url(QString::fromLatin1(receiverPath));
}

// The same path is used under both roots: the user's holds the date, the count and the answer, the
// machine's holds the installation id.
const QString applicationKey
    = QStringLiteral("SOFTWARE\\Zerkanhq\\") + Constants::applicationName + QStringLiteral("\\MainApp");

WinRegistry::RootKey currentUser()
{
    return WinRegistry::rootKeyFromName(RegistryStore::currentUserRoot);
}

WinRegistry::RootKey localMachine()
{
    return WinRegistry::rootKeyFromName(RegistryStore::localMachineRoot);
}

QString userValue(const QString& name)
{
    return WinRegistry::registryStringKeyValue(currentUser(), applicationKey, name);
}

// Skips an empty value, so a table row with "" starts with the value missing, not with an empty
// one stored.
void setUserValue(const QString& name, const QString& value)
{
    if (!value.isEmpty())
        WinRegistry::writeRegistryKey(currentUser(), applicationKey, name, value);
}

QString crasher()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/crasher");
}

QString dumpFolder()
{
    return CrashDumpFolder::userFolderPath(Constants::applicationName);
}

// Lists hidden and system entries too, so that no leftover goes unnoticed. A folder that doesn't
// exist gives an empty list, the same as an empty folder.
QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses lstat, so for a symbolic link this is the mode of the link itself. The mask drops the file
// type and keeps the permission bits; if the call fails, the result is 0.
mode_t modeOf(const QString& path)
{
    struct stat status = {};
    lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// The build time as local time, so the crasher has to run in the same time zone as the test. For
// example, 1700000000000 ms gives 20231114221320 where local time is UTC.
QString buildId()
{
    return QDateTime::fromMSecsSinceEpoch(ZK_BUILD_TIME_MS).toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
}

// Days relative to the run, since a table with fixed dates could not say "today". dayText turns
// them into the stored text.
enum Day {
    NoDay,
    Today,
    Yesterday,
};

// Gives text such as "Wed Jan 31 2024". NoDay gives an empty string, which setUserValue does not
// write and which equals what userValue is expected to read for a missing value.
QString dayText(Day day)
{
    switch (day) {
    case Today:
        return QDate::currentDate().toString(Qt::TextDate);
    case Yesterday:
        return QDate::currentDate().addDays(-1).toString(Qt::TextDate);
    case NoDay:
        break;
    }
    return QString();
}

// The text fields are in byte order, capitals before small letters, and the dump comes last. The
// tests compare the whole list, so a field that is added, missing or moved fails them.
const QStringList fieldOrder = { "BuildID",
    "CrashTime",
    "InstallTime",
    "ProcessType",
    "ProductName",
    "ReleaseChannel",
    "StartupTime",
    "Version",
    "client_installation_id",
    "uuid",
    "upload_file_minidump" };

}

// QTest needs the metatype to store a Day in a data column and fetch it again. The macro has to
// stand outside the unnamed namespace, at global scope.
Q_DECLARE_METATYPE(Day)

// How the client asks whether a dump may be sent.
static bool askWithDialog(const QString& title, const QString& text)
{
    // Only Yes is consent; No and a dialog closed without an answer both give false.
    return TaskDialogHelper::showMessage(title, text, QString()) == TaskDialogHelper::Yes;
}

class tst_Controller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void reportsACrashAtTheNextStart_data();
    void reportsACrashAtTheNextStart();
    void keepsTheDailyLimitAndTheUsersAnswer_data();
    void keepsTheDailyLimitAndTheUsersAnswer();
    void leavesTheDumpsToTheProcessThatReportsThem();
    void refusesAFolderThatIsNotTheUsersOwn_data();
    void refusesAFolderThatIsNotTheUsersOwn();
    void makesTheDumpFolderPrivate_data();
    void makesTheDumpFolderPrivate();

private:
    void attachLog();

    // The bytes of a real dump, read once in initTestCase and written to new files by the tests
    // that need a pending dump.
    QByteArray m_dump;
    // Optional so that a test can start the capture when it needs one; init() ends it before the
    // next test.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_Controller::initTestCase()
{
    QCoreApplication::setOrganizationName(Constants::organizationName);
    QCoreApplication::setApplicationName(Constants::applicationName);
    // A dump left from an earlier run would break the check for exactly one dump below.
    QDir(dumpFolder()).removeRecursively();
    // The crashed program's next start logs what the test reads.
    QFile logConf(QCoreApplication::applicationDirPath() + QStringLiteral("/log.conf"));
    QVERIFY(logConf.open(QIODevice::WriteOnly) && logConf.write("threshold = debug\n") > 0);
    logConf.close();
    // A real dump, for the cases that only need one to be there.
    const auto crash = ChildProcess::runProgram(crasher(), { QStringLiteral("crashed"), QStringLiteral("segv") });
    QVERIFY2(crash.finished && crash.exitStatus == QProcess::CrashExit, crash.report());
    const QStringList dumps = folderEntries(dumpFolder());
    QCOMPARE(dumps.size(), 1);
    // Kept in memory because init() deletes the dump folder before each test.
    m_dump = readFile(dumpFolder() + QLatin1Char('/') + dumps.first());
    QVERIFY(!m_dump.isEmpty());
}

void tst_Controller::init()
{
    // If the path is a symbolic link, this removes the link and leaves its target alone. It fails
    // on a real folder, which the next line removes with its contents.
    QFile::remove(dumpFolder());
    QDir(dumpFolder()).removeRecursively();
    // A stored answer, count or installation id would otherwise decide the outcome of the next
    // test.
    for (const auto& root : { currentUser(), localMachine() })
        WinRegistry::deleteRegistryKey(root, applicationKey);
    WinRegistry::deleteRegistryKey(localMachine(), Constants::clientUninstallRegistryPath);
    m_log.reset();
}

void tst_Controller::attachLog()
{
    m_log.emplace();
}

// Each row names a way to crash, the signal the process must die by and how the log must describe
// it. The installation id is varied alongside, as it does not depend on the crash.
void tst_Controller::reportsACrashAtTheNextStart_data()
{
    QTest::addColumn<QString>("crash");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("description");
    // The function that crashed, as the innermost entry of the stack, or anywhere in it; none for a stack that
    // is not shown.
    QTest::addColumn<QString>("innermostFrame");
    QTest::addColumn<QString>("someFrame");
    // The installation id stored for the machine, and the one the report carries.
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QString>("sentId");
    const QString id = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    const QString noId = QStringLiteral("no installation id set");

    QTest::newRow("SIGSEGV") << "segv" << SIGSEGV << "AccessViolation (SEGV_MAPERR; code 0xb0001)"
                             << "crashBySegmentationFault"
                             << "main" << id << id;
    // An id in capitals is accepted and sent as it is stored, not turned into small letters.
    QTest::newRow("SIGFPE, an id in capitals") << "fpe" << SIGFPE << "DivideByZero (FPE_INTDIV; code 0x80001)"
                                               << "crashByDivisionByZero"
                                               << "main" << id.toUpper() << id.toUpper();
    // The frames of abort itself lie above crashByAbort on the stack, so the row leaves the
    // innermost frame open and asks for the function anywhere in the trace.
    QTest::newRow("abort, a stored id that is no UUID")
        << "abort" << SIGABRT << "Other error (SIGABRT; code 0x6fffa)" << QString() << "crashByAbort"
        << "installation-42" << noId;
    // The stored id is a UUID, but the braces make it invalid for the report. With no frame given,
    // the test expects an address in place of a stack trace.
    QTest::newRow("stack overflow, an id in braces")
        << "stack-overflow" << SIGSEGV << "AccessViolation (STACK_OVERFLOW; code 0xb0001)" << QString() << QString()
        << "{" + id + "}" << noId;
    // A thread's stack ends in a guard page that is mapped without access, not in unmapped memory.
    QTest::newRow("stack overflow on a thread the program started")
        << "thread-stack-overflow" << SIGSEGV << "AccessViolation (STACK_OVERFLOW; code 0xb0002)" << QString()
        << QString() << id << id;
    QTest::newRow("stack overflow on a pool's thread")
        << "pool-stack-overflow" << SIGSEGV << "AccessViolation (STACK_OVERFLOW; code 0xb0002)" << QString()
        << QString() << id << id;
}

// Runs the crasher to its death, prepares the registry values, then runs it again to report. The
// report must describe the first process although the second one sends it.
void tst_Controller::reportsACrashAtTheNextStart()
{
    QFETCH(QString, crash);
    QFETCH(int, signalNumber);
    QFETCH(QString, description);
    QFETCH(QString, innermostFrame);
    QFETCH(QString, someFrame);
    QFETCH(QString, storedId);
    QFETCH(QString, sentId);

    // Together with the time taken after the second run, this bounds the crash and startup times
    // in the report.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto crashed = ChildProcess::runProgram(crasher(), { QStringLiteral("crashed-") + crash, crash });
    QVERIFY2(crashed.finished && crashed.exitStatus == QProcess::CrashExit, crashed.report());
    // The process must still die by the signal that hit it, so writing the dump may not turn the
    // crash into a normal exit.
    QCOMPARE(crashed.exitCode, signalNumber);
    const QStringList entries = folderEntries(dumpFolder());
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.first().endsWith(QLatin1String(".dmp")));
    QCOMPARE(modeOf(dumpFolder()), mode_t(0700));
    const QString dumpFile = dumpFolder() + QLatin1Char('/') + entries.first();
    // Read now, because the next start deletes the file once it is sent.
    const QByteArray dump = readFile(dumpFile);

    // The crasher sets no consent question, so without a stored answer nothing would be sent.
    setUserValue(QStringLiteral("dumpSendConfirmed"), QStringLiteral("true"));
    WinRegistry::writeRegistryKey(localMachine(),
        Constants::clientUninstallRegistryPath,
        QStringLiteral("InstallDate"),
        QStringLiteral("20240131"));
    WinRegistry::writeRegistryKey(localMachine(), applicationKey, QStringLiteral("InstallationId"), storedId);
    TestHttpServer receiver;
    QVERIFY(listenAsReceiver(receiver));
    const auto next = ChildProcess::runProgram(crasher(),
        { QStringLiteral("next-start"),
            QStringLiteral("report"),
            QStringLiteral("Beta"),
            receiverUrl(receiver).toString() });
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY2(next.succeeded(), next.report());

    QCOMPARE(receiver.requests().size(), 1);
    QCOMPARE(receiver.requests().first().method, QByteArray("POST"));
    QCOMPARE(receiver.requests().first().target, receiverPath);
    const Report request = Report::of(receiver.requests().first());
    QCOMPARE(request.names(), fieldOrder);
    QCOMPARE(request.value("BuildID"), buildId());
    const qint64 crashTime = request.value("CrashTime").toLongLong();
    const qint64 startupTime = request.value("StartupTime").toLongLong();
    // A field that is no number converts to 0 and fails this check, as it lies before the start of
    // the test.
    QVERIFY(crashTime >= before && crashTime <= after);
    QVERIFY(startupTime >= before && startupTime <= crashTime);
    // The stored date 20240131 is sent as the start of that day in local time, in seconds; where
    // local time is UTC that is 1706659200.
    QCOMPARE(request.value("InstallTime"), QString::number(QDate(2024, 1, 31).startOfDay().toSecsSinceEpoch()));
    // The process type is that of the process that crashed, for example "crashed-segv", and not
    // the "next-start" of the process that reports.
    QCOMPARE(request.value("ProcessType"), QStringLiteral("crashed-") + crash);
    QCOMPARE(request.value("ProductName"), QStringLiteral("RUXClient"));
    QCOMPARE(request.value("ReleaseChannel"), QStringLiteral("beta"));
    QCOMPARE(request.value("Version"), QStringLiteral(ZK_CLIENT_VERSION));
    QCOMPARE(request.value("client_installation_id"), sentId);
    const QString uuid = request.value("uuid");
    // 32 hexadecimal digits and four hyphens; with braces it would be 38 characters.
    QCOMPARE(uuid.size(), 36);
    QVERIFY(!QUuid(uuid).isNull());
    QCOMPARE(request.fields.last().fileName, entries.first());
    QCOMPARE(request.fields.last().value, dump);

    const QString log = QString::fromUtf8(next.standardError);
    const QString fatal
        = QStringLiteral("Fatal error: Minidump written at %1\nException info: %2").arg(dumpFile, description);
    QVERIFY2(log.contains(fatal), qPrintable(log));
    if (someFrame.isEmpty()) {
        // The expected text holds brackets, dots and a path, so it has to be escaped before it
        // becomes part of a pattern. The address is logged in decimal.
        QVERIFY2(log.contains(QRegularExpression(QRegularExpression::escape(fatal) + " at address [0-9]+\n")),
            qPrintable(log));
    } else {
        // With an empty innermost frame this checks only that a stack trace follows the
        // description.
        QVERIFY2(log.contains(fatal + "\nStacktrace:\n" + innermostFrame), qPrintable(log));
        // The frame must start its own line and be followed by an address of 16 hexadecimal
        // digits.
        QVERIFY2(log.contains(QRegularExpression("\n" + someFrame + ":0x[0-9a-f]{16}\n")), qPrintable(log));
    }
    QVERIFY2(
        log.contains(QStringLiteral("Successfully uploaded crashdump. [UUID=%1]\nResponse: report-received").arg(uuid)),
        qPrintable(log));
    QCOMPARE(folderEntries(dumpFolder()), QStringList());
}

// Each row gives the stored values, the user's answer and the receiver's status before the run,
// then what must have happened and what must be stored afterwards. A dump can be reported in the
// log without being sent.
void tst_Controller::keepsTheDailyLimitAndTheUsersAnswer_data()
{
    QTest::addColumn<Day>("dumpDate");
    QTest::addColumn<QString>("dumpCount");
    QTest::addColumn<QString>("confirmed");
    // The button the user presses; 0: none is shown, or it is closed; -1: the program has no way to ask (as the
    // service has none).
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("receiverStatus");
    QTest::addColumn<bool>("completeDump");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<Day>("dumpDateAfter");
    QTest::addColumn<QString>("dumpCountAfter");
    QTest::addColumn<QString>("confirmedAfter");
    // What is left of the dump file: nothing, or the file under a suffix.
    QTest::addColumn<QString>("leftOver");

    // The answer column holds int, and QTest demands that a value streamed into a row has exactly
    // the type of its column.
    const int yes = TaskDialogHelper::Yes;
    const int no = TaskDialogHelper::No;
    QTest::newRow("first dump, the user agrees") << NoDay << ""
                                                 << "" << yes << 200 << true << true << true << true << Today << "1"
                                                 << "true"
                                                 << "";
    QTest::newRow("the user declines: nothing sent or stored")
        << NoDay << ""
        << "" << no << 200 << true << true << true << false << NoDay << ""
        << ""
        << "";
    // The dump is still described in the log and then deleted; only the upload needs consent.
    QTest::newRow("no way to ask: nothing sent or stored")
        << NoDay << ""
        << "" << -1 << 200 << true << false << true << false << NoDay << ""
        << ""
        << "";
    QTest::newRow("closed without an answer") << Today << "2"
                                              << "" << 0 << 200 << true << true << true << false << Today << "2"
                                              << ""
                                              << "";
    QTest::newRow("agreed before, in capitals") << NoDay << ""
                                                << "TRUE" << 0 << 200 << true << false << true << true << Today << "1"
                                                << "TRUE"
                                                << "";
    // The count belongs to the stored day. Yesterday's 9 no longer matters today, so the dump is
    // sent and the count becomes 1.
    QTest::newRow("agreed before as 1, sent yesterday")
        << Yesterday << "9"
        << "1" << 0 << 200 << true << false << true << true << Today << "1"
        << "1"
        << "";
    // The limit is four a day: with 3 stored this dump still goes out and the count becomes 4. The
    // next row starts at 4, where the dump is deleted without a report.
    QTest::newRow("the fourth today") << Today << "3"
                                      << "true" << 0 << 200 << true << false << true << true << Today << "4"
                                      << "true"
                                      << "";
    QTest::newRow("four sent today: neither reported nor sent")
        << Today << "4"
        << "true" << 0 << 200 << true << false << false << false << Today << "4"
        << "true"
        << "";
    QTest::newRow("a count that is no number counts as 0")
        << Today << "many"
        << "true" << 0 << 200 << true << false << true << true << Today << "1"
        << "true"
        << "";
    // A failed upload counts towards the limit too. The file gets a suffix after ".dmp", which
    // keeps it on disk but out of the next search.
    QTest::newRow("the receiver fails: the dump stays, not offered again")
        << NoDay << ""
        << "true" << 0 << 500 << true << false << true << true << Today << "1"
        << "true"
        << ".unsent";
    QTest::newRow("a dump still being written is left alone")
        << NoDay << ""
        << "true" << 0 << 200 << false << false << false << false << NoDay << ""
        << "true"
        << ".part";
}

// Runs the controller in the test process, so that a dialog can be answered and the log captured
// here. The registry values and the dump must be in place before setReleaseChannel, which starts
// the reporting.
void tst_Controller::keepsTheDailyLimitAndTheUsersAnswer()
{
    QFETCH(Day, dumpDate);
    QFETCH(QString, dumpCount);
    QFETCH(QString, confirmed);
    QFETCH(int, answer);
    QFETCH(int, receiverStatus);
    QFETCH(bool, completeDump);
    QFETCH(bool, asked);
    QFETCH(bool, reported);
    QFETCH(bool, sent);
    QFETCH(Day, dumpDateAfter);
    QFETCH(QString, dumpCountAfter);
    QFETCH(QString, confirmedAfter);
    QFETCH(QString, leftOver);

    setUserValue(QStringLiteral("dumpDate"), dayText(dumpDate));
    setUserValue(QStringLiteral("dumpCount"), dumpCount);
    setUserValue(QStringLiteral("dumpSendConfirmed"), confirmed);
    QDir().mkpath(dumpFolder());
    const QString dumpFile
        = dumpFolder() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".dmp");
    QFile file(completeDump ? dumpFile : dumpFile + QStringLiteral(".part"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_dump) == m_dump.size());
    file.close();

    TestHttpServer receiver;
    QVERIFY(listenAsReceiver(receiver, receiverStatus));
    // Both 0 and -1 give the driver no button to press; whether a dialog appeared at all is
    // checked through driver.seen.
    DialogDriver driver(answer <= 0 ? QList<int>() : QList<int> { answer });
    attachLog();
    using Question = Breakpad::Controller::ConsentQuestion;
    // The controller is one instance for all rows, so each row sets the question anew. An empty
    // function stands for a program that cannot ask.
    Breakpad::Controller::instance()->setConsentQuestion(answer < 0 ? Question() : Question(&askWithDialog));
    Breakpad::Controller* controller = Breakpad::Controller::install(QStringLiteral("test"), {});
    controller->setReleaseChannel(QStringLiteral("Live"), receiverUrl(receiver));
    QSignalSpy handled(controller, &Breakpad::Controller::pendingDumpsHandled);
    // wait() sees only a signal sent while it runs. The controller therefore has to send it from
    // the event loop and not from within setReleaseChannel, where the spy does not exist yet.
    QVERIFY(handled.wait(30000));

    QCOMPARE(driver.seen.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(driver.seen.first().title, QStringLiteral("Send confirmation"));
        QCOMPARE(
            driver.seen.first().mainInstruction, QStringLiteral("Do you agree to send the dump file to the server?"));
    }
    QCOMPARE(
        m_log->linesWithLevel().filter(QStringLiteral("FATAL Fatal error: Minidump written at ") + dumpFile).size(),
        reported ? 1 : 0);
    QCOMPARE(receiver.requests().size(), sent ? 1 : 0);
    if (sent) {
        const Report request = Report::of(receiver.requests().first());
        QCOMPARE(request.names(), fieldOrder);
        // Value expected when no install date is stored; init() has deleted the key that would
        // hold it.
        QCOMPARE(request.value("InstallTime"), QStringLiteral("4294967295"));
        QCOMPARE(request.value("client_installation_id"), QStringLiteral("no installation id set"));
        QCOMPARE(request.value("ReleaseChannel"), QStringLiteral("live"));
        // The receiver's answer is logged in both cases; on a failure the error is the HTTP
        // status, here 500.
        const QString result = receiverStatus == 200
            ? QStringLiteral("INFO Successfully uploaded crashdump. [UUID=%1]\nResponse: report-received")
                  .arg(request.value("uuid"))
            : QStringLiteral("ERROR Uploading crashdump failed! [error=%1]\nResponse: report-received")
                  .arg(receiverStatus);
        QVERIFY2(m_log->linesWithLevel().contains(result), qPrintable(m_log->linesWithLevel().join('\n')));
    }
    QCOMPARE(userValue(QStringLiteral("dumpDate")), dayText(dumpDateAfter));
    QCOMPARE(userValue(QStringLiteral("dumpCount")), dumpCountAfter);
    QCOMPARE(userValue(QStringLiteral("dumpSendConfirmed")), confirmedAfter);
    // A file left over keeps its full name with the suffix behind it, such as "<uuid>.dmp.unsent".
    const QStringList expectedLeft
        = leftOver.isEmpty() ? QStringList() : QStringList { QFileInfo(dumpFile).fileName() + leftOver };
    QCOMPARE(folderEntries(dumpFolder()), expectedLeft);
}

void tst_Controller::leavesTheDumpsToTheProcessThatReportsThem()
{
    QVERIFY(QDir().mkpath(dumpFolder()));
    const QString dumpName = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".dmp");
    QFile file(dumpFolder() + QLatin1Char('/') + dumpName);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_dump) == m_dump.size());
    file.close();
    // With consent stored and no count, the lock is the only thing that can keep the dump from
    // being sent.
    setUserValue(QStringLiteral("dumpSendConfirmed"), QStringLiteral("true"));

    // Another start of the program is reporting them.
    CrashDumpFolder reporting(dumpFolder());
    // The lock has to be held while the crasher runs below; without it the crasher would send and
    // delete the dump.
    QVERIFY(reporting.tryLock());
    TestHttpServer receiver;
    QVERIFY(listenAsReceiver(receiver));
    const auto next = ChildProcess::runProgram(crasher(),
        { QStringLiteral("next-start"),
            QStringLiteral("report"),
            QStringLiteral("Beta"),
            receiverUrl(receiver).toString() });
    // The crasher leaves its event loop only on pendingDumpsHandled, so the controller must send
    // that signal even when it leaves the dumps to another process.
    QVERIFY2(next.succeeded(), next.report());
    QVERIFY2(
        next.standardError.contains("Another process reports the crash dumps in " + QFile::encodeName(dumpFolder())),
        next.standardError);
    QCOMPARE(receiver.requests().size(), 0);
    // The dump is neither deleted nor renamed, so the process that holds the lock can still report
    // it.
    QCOMPARE(folderEntries(dumpFolder()), QStringList { dumpName });
}

void tst_Controller::refusesAFolderThatIsNotTheUsersOwn_data()
{
    QTest::addColumn<bool>("symbolicLink");
    QTest::newRow("a symbolic link") << true;
    QTest::newRow("another user's folder") << false;
}

void tst_Controller::refusesAFolderThatIsNotTheUsersOwn()
{
    QFETCH(bool, symbolicLink);
    const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere");
    QDir(elsewhere).removeRecursively();
    QVERIFY(QDir().mkpath(elsewhere));
    // A failed check or a skip returns from the function early, and the guard cleans up then as
    // well. The link goes first, so that the recursive removal does not reach through it.
    const auto cleanUp = qScopeGuard([&] {
        QFile::remove(dumpFolder());
        QDir(dumpFolder()).removeRecursively();
        QDir(elsewhere).removeRecursively();
    });
    QString reason;
    if (symbolicLink) {
        QVERIFY(QFile::link(elsewhere, dumpFolder()));
        reason = QStringLiteral("%1 is a symbolic link").arg(dumpFolder());
    } else {
        // Changing a folder's owner needs root, so without it this row is skipped. That is also
        // why the expected message can name user 0 as the current user.
        if (geteuid() != 0)
            QSKIP("Only root can give a folder to another user");
        const uid_t nobody = 65534;
        QVERIFY(QDir().mkpath(dumpFolder()));
        QCOMPARE(chown(QFile::encodeName(dumpFolder()).constData(), nobody, nobody), 0);
        reason = QStringLiteral("%1 belongs to user %2, not to user 0").arg(dumpFolder()).arg(nobody);
    }

    attachLog();
    Breakpad::Controller* controller = Breakpad::Controller::install(QStringLiteral("test"), {});
    QVERIFY(!controller->isHandlerInstalled());
    QVERIFY2(m_log->linesWithLevel().contains(QStringLiteral("ERROR No crash dumps are written: ") + reason),
        qPrintable(m_log->linesWithLevel().join('\n')));

    // Without the handler the program must still die by its own signal, and no dump may appear in
    // the folder or behind the link.
    const auto crashed = ChildProcess::runProgram(crasher(), { QStringLiteral("refused"), QStringLiteral("segv") });
    QVERIFY2(crashed.finished && crashed.exitStatus == QProcess::CrashExit, crashed.report());
    QCOMPARE(crashed.exitCode, SIGSEGV);
    QCOMPARE(folderEntries(elsewhere), QStringList());
    QCOMPARE(folderEntries(dumpFolder()), QStringList());
}

void tst_Controller::makesTheDumpFolderPrivate_data()
{
    QTest::addColumn<int>("modeBefore");
    // A negative mode means that the folder is not created beforehand, so the controller has to
    // make it.
    QTest::newRow("missing") << -1;
    QTest::newRow("open to everybody") << 0777;
    QTest::newRow("readable by others") << 0755;
}

void tst_Controller::makesTheDumpFolderPrivate()
{
    QFETCH(int, modeBefore);
    if (modeBefore >= 0) {
        QVERIFY(QDir().mkpath(dumpFolder()));
        // Set with chmod because the mode of a folder made by mkpath depends on the umask.
        QCOMPARE(chmod(QFile::encodeName(dumpFolder()).constData(), mode_t(modeBefore)), 0);
    }
    Breakpad::Controller* controller = Breakpad::Controller::install(QStringLiteral("test"), {});
    QVERIFY(controller->isHandlerInstalled());
    QCOMPARE(controller->dumpFolderPath(), dumpFolder());
    // Whether the folder was missing or too open, only the user may have access after install().
    QCOMPARE(modeOf(dumpFolder()), mode_t(0700));
}

// The consent dialog needs a full QApplication, not just a core one.
QTEST_MAIN(tst_Controller)
#include "tst_Controller.moc"
