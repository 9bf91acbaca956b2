/*
 * Runs CreateFileAction against a loopback HTTP server, and against nginx where it is installed,
 * and checks its signals, the requests made and the files left in a temporary game folder. Global
 * rows repeat the tests with the work done in the action's turn, ahead of it, and ahead on a
 * FetchLane. init() gives each run a new game folder and an empty request list, makeAction() ties
 * an entry to a server and settings, and a Run must be attached before the action starts or early
 * signals are missed. Bytes fetched so far lie beside the target in a file ending in .zkpartial;
 * its size and the Range headers show whether a download resumed or started over.
 */
#include "client/modules/patching/actions/CreateFileAction.h"
#include "client/modules/patching/actions/FetchLane.h"
#include "client/modules/patching/actions/FileSystemPool.h"

#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/patching/FailureReason.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestHttpServer.h"

#include <QAuthenticator>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <memory>

using Modules::Patching::CreateFileAction;
using Modules::Patching::FetchLane;

namespace {

// 35 bytes long, like otherContent below, so a comparison of sizes cannot tell the two apart and
// only the checksum can.
const QByteArray served = "the file as the patch server has it";
// As long as the served file, and not it.
const QByteArray otherContent = "another file of the same length!!!!";

// Makes content that is the same on each call but does not repeat every 256 bytes: index / 251
// shifts the sequence by one after each 251 bytes. Byte 0 is 0, byte 1 is 7, and byte 251 is (1757
// + 1) & 0xff = 222. Bytes written at a wrong offset after a resume therefore show up when the
// files are compared.
QByteArray patterned(int size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        content[index] = char((index * 7 + index / 251) & 0xff);
    return content;
}

// Size and checksum are taken from the content passed in, which need not be what the server sends
// under that address. Tests of mismatches rely on this: they name one file and describe another.
// The address is mostly relative and is completed with the base given to makeAction().
PatchEntry entryFor(const QString& filename, const QString& url, const QByteArray& content)
{
    PatchEntry entry;
    entry.filename = filename;
    entry.url = QUrl(url);
    entry.size = content.size();
    entry.sha1 = QString::fromLatin1(HashGenerator::getSha1(content));
    return entry;
}

// An action with its signals recorded.
struct Run
{
    // Connects to the action's signals, so it has to be built before prepareAhead() or execute()
    // is called. The two lambdas write into this object's lists, so it also has to live for as
    // long as the action may send signals.
    explicit Run(CreateFileAction& action)
        : completed(&action, &Action::completed)
        , failed(&action, &Action::failed)
        , readyToStart(&action, &Action::readyToStart)
        , prepared(&action, &Action::prepared)
    {
        QObject::connect(&action, &ThrowingObject::exception, [this](const QVariantMap& error) {
            exceptions << error.value("message").toString();
        });
        QObject::connect(&action, &Action::progress, [this](qlonglong current) { progress << current; });
    }

    // True after either outcome. Tests wait for this and then check which of the two it was, so a
    // wrong outcome fails at once instead of running into the timeout.
    bool ended() const { return completed.size() + failed.size() > 0; }

    QSignalSpy completed;
    QSignalSpy failed;
    QSignalSpy readyToStart;
    QSignalSpy prepared;
    QStringList exceptions;
    // The byte counts in the order they were reported, kept as a list so that a test can compare
    // the first report after a resume with the last one before it.
    QList<qlonglong> progress;
};

}

// Holds what is costly to set up for the whole test run, such as the servers, the settings and the
// lane, and renews the game folder for each row. A test function runs once for each global row,
// and for each of its own rows within that.
class tst_CreateFileAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void cleanupTestCase();
    void init();
    void fileStates_data();
    void fileStates();
    void failedDownloadLeavesTheTarget_data();
    void failedDownloadLeavesTheTarget();
    void pauseAndResume_data();
    void pauseAndResume();
    void speedLimitChangesApplyAtOnce();
    void pausesDuringTheCheckStartNothing();
    void partialFiles_data();
    void partialFiles();
    void partialFileThatIsALinkIsRefused();
    void refusalInTheTurnGivesItsReason_data();
    void refusalInTheTurnGivesItsReason();
    void fileInPlaceDropsAnEarlierPartial();
    void killedDownloadResumesAtTheNextRun();
    void anActionGoneFetchesNothingMore();
    void folderEntries_data();
    void folderEntries();
    void lookAheadEndingAfterTheTurnBegan();
    void aFileMadeForADownloadThatNeverBeginsGoes();
    void pauseAheadAndResumeInTheTurn_data();
    void pauseAheadAndResumeInTheTurn();
    void anActionGoneAheadFetchesNothingMore();
    void credentialsComeFromTheManagersOwner();
    void aLimitSetWhileFetchingAheadApplies();

private:
    // Starts the action as the row says: in its turn, or ahead of it with the turn coming once the work ahead has
    // begun its download or gone as far as it goes.
    void start(CreateFileAction& action, Run& run);
    std::unique_ptr<CreateFileAction> makeAction(const PatchEntry& entry, const QUrl& base);
    // The names in the game folder (to see that no work file is left).
    QStringList namesInGame() const;

    TestHttpServer m_server;
    QTemporaryDir m_configuration;
    QTemporaryDir m_nginxFolder;
    // Stays null when nginx is not installed; rows that need it are then skipped.
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<SettingModule> m_settings;
    QScopedPointer<QTemporaryDir> m_game;
    // The rows with lanes: the run's manager and a lane made from it.
    std::unique_ptr<NetworkManager> m_manager;
    // Built from m_manager and declared after it, so it is also destroyed first.
    std::unique_ptr<FetchLane> m_lane;
};

// The values reach start(), makeAction() and init() through QFETCH_GLOBAL, so a test gets all
// three variants by using these helpers. A test that calls execute() itself runs in the turn,
// whatever the row says about working ahead.
void tst_CreateFileAction::initTestCase_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<bool>("lanes");
    QTest::newRow("in the turn") << false << false;
    QTest::newRow("ahead") << true << false;
    QTest::newRow("ahead, on a lane") << true << true;
}

void tst_CreateFileAction::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.setResponse("/patch/a.bin", TestHttpServer::Response::file(served));
    m_server.setResponse("/patch/other.bin", TestHttpServer::Response::file(otherContent));
    // 10 bytes where the entry promises 35, for the case of a wrong size.
    m_server.setResponse("/patch/short.bin", TestHttpServer::Response::file(served.left(10)));
    // The user's speed limit lives in this test's own settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configuration.path()));
    // Made only after XDG_CONFIG_HOME points into the temporary folder, so that the limits set
    // here do not end up in the settings of the user running the tests.
    m_settings = std::make_unique<SettingModule>();
    // Zero means no limit: tests below set it to let a throttled download run to its end.
    m_settings->setMaximumDownloadSpeedInBytesPerSecond(0);
    QCOMPARE(m_settings->maximumDownloadSpeedInBytesPerSecond(), qint64(0));
    if (NginxServer::program().isEmpty())
        return;
    // The only file nginx has at the start. "missing.bin" is put nowhere, which makes it a file
    // that is missing on the server.
    FileUtils::writeContentToFile(otherContent, m_nginxFolder.filePath("patch/other.bin"));
    m_nginx = std::make_unique<NginxServer>(m_nginxFolder.path());
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->error()));
}

// The lane goes before the manager it was made from.
void tst_CreateFileAction::cleanupTestCase()
{
    m_lane.reset();
    m_manager.reset();
}

// Runs before each row of each test. The lane is made once, at the first row that needs it, and
// then kept, while the request list, the speed limit and the game folder are put back each time,
// since tests count requests and change the limit.
void tst_CreateFileAction::init()
{
    QFETCH_GLOBAL(bool, lanes);
    // Set for each row, not only when true, because the switch is not tied to one lane and would
    // otherwise keep the value of the row before.
    FetchLane::setUsable(lanes);
    if (lanes && !m_lane) {
        m_manager = std::make_unique<NetworkManager>();
        m_manager->setLightPathEnabled(true);
        m_lane = std::make_unique<FetchLane>(m_manager.get());
    }
    m_server.clearRequests();
    m_settings->setMaximumDownloadSpeedInBytesPerSecond(0);
    // Replacing the pointer deletes the previous folder with everything a test left in it.
    m_game.reset(new QTemporaryDir);
    QVERIFY(m_game->isValid());
}

// Gives the action the current game folder, the server's base address and the shared settings.
// Without lanes the context starts with no manager; with lanes it gets the shared manager and the
// one lane. A test that needs another context changes it after this call and before the start.
std::unique_ptr<CreateFileAction> tst_CreateFileAction::makeAction(const PatchEntry& entry, const QUrl& base)
{
    auto action = std::make_unique<CreateFileAction>();
    action->setBaseDirectory(QDir(m_game->path()));
    action->setPatchEntry(entry);
    action->setContext({ nullptr, base, m_settings.get() });
    QFETCH_GLOBAL(bool, lanes);
    if (lanes) {
        CreateFileAction::Context context = action->context();
        context.manager = m_manager.get();
        context.lanes = { m_lane.get() };
        action->setContext(context);
    }
    return action;
}

void tst_CreateFileAction::start(CreateFileAction& action, Run& run)
{
    QFETCH_GLOBAL(bool, ahead);
    if (ahead) {
        action.prepareAhead();
        // Either signal will do: readyToStart when there is something to fetch, prepared when the
        // work ahead has gone as far as it can, for instance because the file is already right.
        QTRY_VERIFY_WITH_TIMEOUT(!run.readyToStart.isEmpty() || !run.prepared.isEmpty(), 30000);
    }
    action.execute();
}

QStringList tst_CreateFileAction::namesInGame() const
{
    // Hidden entries are listed too, so a work file whose name starts with a dot would not go
    // unnoticed.
    return FileUtils::entryList(
        m_game->path(), "*", QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The state is either a keyword or the content itself: empty for no file, FOLDER and READONLY for
// prepared cases, and anything else is written to the file as it stands. The number of requests
// tells whether the existing file was accepted (0) or fetched again (1).
void tst_CreateFileAction::fileStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("upperCaseChecksum");
    QTest::addColumn<bool>("userConfig");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("readOnlyAfterwards");
    // The content afterwards.
    QTest::addColumn<QByteArray>("result");

    QByteArray oneByteOff = served;
    oneByteOff[5] = 'X';
    QTest::newRow("absent") << "" << false << false << 1 << false << served;
    QTest::newRow("correct") << QString(served) << false << false << 0 << false << served;
    // Still 35 bytes, so the file is found wrong by its checksum and not by its size. The next
    // row, with 5 bytes, already differs in size.
    QTest::newRow("one byte off") << QString(oneByteOff) << false << false << 1 << false << served;
    QTest::newRow("another size") << "short" << false << false << 1 << false << served;
    // Compared as written, so such a file is fetched again; the fetched file is the entry's all the same.
    QTest::newRow("upper-case SHA-1 in the manifest") << QString(served) << true << false << 1 << false << served;
    // An empty folder of an earlier build, with a folder in it: nothing in it that is not the game's.
    QTest::newRow("a folder in its place") << "FOLDER" << false << false << 1 << false << served;
    // The file is replaced although it is read-only, and the new one must be read-only again.
    QTest::newRow("read-only, one byte off") << "READONLY" << false << false << 1 << true << served;
    // A file that the user may configure is kept whatever it holds, here 4 bytes that match
    // neither size nor checksum. The row after it shows that such a file is still fetched when it
    // is absent.
    QTest::newRow("user-configured") << "mine" << false << true << 0 << false << QByteArray("mine");
    QTest::newRow("user-configured, absent") << "" << false << true << 1 << false << served;
}

// Prepares the target, runs one action through start() and checks the result together with its
// cost: requests made, signals sent, the read-only flag, and that nothing but the target is left
// in its folder.
void tst_CreateFileAction::fileStates()
{
    QFETCH(QString, state);
    QFETCH(bool, upperCaseChecksum);
    QFETCH(bool, userConfig);
    QFETCH(int, requests);
    QFETCH(bool, readOnlyAfterwards);
    QFETCH(QByteArray, result);

    const QString path = m_game->filePath("data/a.bin");
    if (state == "FOLDER") {
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else if (state == "READONLY") {
        QByteArray changed = served;
        // Only the first letter changes, from t to T, so the size stays right and the checksum
        // does not.
        changed[0] = 'T';
        FileUtils::writeContentToFile(changed, path);
        QVERIFY(FileUtils::setReadOnlyFlag(path));
    } else if (!state.isEmpty()) {
        FileUtils::writeContentToFile(state.toUtf8(), path);
    }
    PatchEntry entry = entryFor("data/a.bin", "a.bin", served);
    if (upperCaseChecksum)
        entry.sha1 = entry.sha1.toUpper();
    entry.isUserConfig = userConfig;
    const auto action = makeAction(entry, m_server.url("/patch/"));
    Run run(*action);
    start(*action, run);
    QTRY_VERIFY(run.ended());

    QCOMPARE(run.failed.size(), 0);
    QCOMPARE(run.exceptions, QStringList());
    // Counts the requests for all addresses since init() cleared the list, so a stray request for
    // another file would fail the test too.
    QCOMPARE(m_server.requests().size(), requests);
    // Work ahead on a lane fetches there; all else on the main thread.
    QFETCH_GLOBAL(bool, lanes);
    QCOMPARE(action->download() != nullptr, requests > 0 && !lanes);
    // The signal announces a download. It comes once when there is something to fetch and not at
    // all when the file in place is accepted.
    QCOMPARE(run.readyToStart.size(), requests > 0 ? 1 : 0);
    QCOMPARE(FileUtils::readFileContent(path), result);
    QCOMPARE(FileUtils::isReadOnly(path), readOnlyAfterwards);
    QCOMPARE(FileUtils::entryList(
                 m_game->filePath("data"), "*", QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ "a.bin" }));
}

// The existing content also says whether there is a file at all: a null QByteArray means none. The
// expected failure is only the beginning of the message, because the rest may come from the
// network stack and depends on the server. "refused" is a keyword that the test turns into an
// address where nothing listens.
void tst_CreateFileAction::failedDownloadLeavesTheTarget_data()
{
    QTest::addColumn<bool>("nginx");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<FailureReason::Reason>("reason");

    // Nothing listens at the patch server's address.
    QTest::newRow("connection refused") << false << "refused" << QByteArray()
                                        << "CreateFileAction failed: " << FailureReason::ServerUnreachable;
    // Another size than the entry's: refused before a byte is written.
    QTest::newRow("wrong size") << false << "short.bin" << QByteArray()
                                << "CreateFileAction failed: " << FailureReason::None;
    for (const bool nginx : { false, true }) {
        const QByteArray server = nginx ? "nginx, " : "loopback server, ";
        QTest::newRow(server + "missing on the server, no file")
            << nginx << "missing.bin" << QByteArray() << "CreateFileAction failed: " << FailureReason::None;
        QTest::newRow(server + "missing on the server, an old file")
            << nginx << "missing.bin" << QByteArray("an old file")
            << "CreateFileAction failed: " << FailureReason::None;
        // The server's answer has the entry's size but not its content.
        QTest::newRow(server + "wrong content, no file")
            << nginx << "other.bin" << QByteArray()
            << "CreateFileAction failed: the downloaded file does not match its entry" << FailureReason::None;
        QTest::newRow(server + "wrong content, an old file")
            << nginx << "other.bin" << QByteArray("an old file")
            << "CreateFileAction failed: the downloaded file does not match" << FailureReason::None;
    }
}

// Whatever goes wrong, the target has to end as it began: absent if it was absent, and with its
// old content if it had any. The listing at the end also shows that no partial file stays behind
// after such a failure.
void tst_CreateFileAction::failedDownloadLeavesTheTarget()
{
    QFETCH(bool, nginx);
    QFETCH(QString, url);
    QFETCH(QByteArray, existing);
    QFETCH(QString, failure);
    QFETCH(FailureReason::Reason, reason);

    QUrl base = m_server.url("/patch/");
    if (url == "refused") {
        // Listening for a moment yields a port number that is free on this machine. The server
        // goes at the end of the block, so the later request finds the port closed.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        base = QUrl(QStringLiteral("http://127.0.0.1:%1/patch/").arg(closed.serverPort()));
    }
    if (nginx) {
        if (!m_nginx)
            QSKIP("nginx is not installed");
        base = m_nginx->url("/patch/");
    }
    const QString path = m_game->filePath("a.bin");
    if (!existing.isNull())
        FileUtils::writeContentToFile(existing, path);
    const auto action = makeAction(entryFor("a.bin", url, served), base);
    Run run(*action);
    start(*action, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);

    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(run.exceptions.size(), 1);
    QVERIFY2(run.exceptions.first().startsWith(failure), qPrintable(run.exceptions.first()));
    QCOMPARE(action->failureReason(), reason);
    QFETCH_GLOBAL(bool, lanes);
    // With lanes the fetching ran ahead on the lane, so the action has no download of its own to
    // show, even after a failure.
    QCOMPARE(action->download() != nullptr, !lanes);
    // The old file is as it was, and nothing else is left behind.
    QCOMPARE(FileUtils::fileExists(path), !existing.isNull());
    if (!existing.isNull())
        QCOMPARE(FileUtils::readFileContent(path), existing);
    QCOMPARE(namesInGame(), existing.isNull() ? QStringList() : QStringList({ "a.bin" }));
}

void tst_CreateFileAction::pauseAndResume_data()
{
    QTest::addColumn<bool>("nginx");
    QTest::addColumn<bool>("oldFile");

    QTest::newRow("loopback server") << false << false;
    QTest::newRow("loopback server, an old file") << false << true;
    QTest::newRow("nginx") << true << false;
    QTest::newRow("nginx, an old file") << true << true;
}

// Pauses a download midway in the turn and resumes it, with and without an old file in place.
// 400000 bytes at 100000 bytes per second take about four seconds, which leaves time to pause
// before the end. The old file must stay readable until the new one is complete.
void tst_CreateFileAction::pauseAndResume()
{
    QFETCH(bool, nginx);
    QFETCH(bool, oldFile);

    const QByteArray content = patterned(400000);
    QUrl base;
    if (nginx) {
        if (!m_nginx)
            QSKIP("nginx is not installed");
        QVERIFY(FileUtils::createDirectory(m_nginxFolder.filePath("patch")));
        FileUtils::writeContentToFile(content, m_nginxFolder.filePath("patch/slow.bin"));
        base = m_nginx->url("/patch/");
        // nginx sends at its own pace; the user's limit makes room for the pause.
        m_settings->setMaximumDownloadSpeedInBytesPerSecond(100000);
    } else {
        TestHttpServer::Response slow = TestHttpServer::Response::file(content);
        slow.bytesPerSecond = 100000;
        m_server.setResponse("/patch/slow.bin", slow);
        base = m_server.url("/patch/");
    }
    const QString path = m_game->filePath("slow.bin");
    const QByteArray old = "an older build's file";
    if (oldFile)
        FileUtils::writeContentToFile(old, path);

    const auto action = makeAction(entryFor("slow.bin", "slow.bin", content), base);
    Run run(*action);
    action->execute();
    QTRY_VERIFY(!run.progress.isEmpty() && run.progress.last() > 0);
    action->pause();
    // Read straight after the pause, before the event loop runs again, so it is the last count
    // reported before the download stopped.
    const qlonglong pausedAt = run.progress.last();
    QVERIFY(pausedAt < content.size());
    // While paused, the target is still what it was.
    QCOMPARE(FileUtils::fileExists(path), oldFile);
    if (oldFile)
        QCOMPARE(FileUtils::readFileContent(path), old);
    // The list goes on growing after the resume, so this number is also the index of the first
    // report that belongs to the resumed part.
    const int progressBeforeResume = run.progress.size();

    action->execute();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(FileUtils::readFileContent(path), content);
    QCOMPARE(namesInGame(), QStringList({ "slow.bin" }));
    // The same download went on from where it stopped; no second readyToStart.
    QCOMPARE(run.readyToStart.size(), 1);
    QVERIFY(run.progress.size() > progressBeforeResume);
    // A download that began again from nothing would first report a smaller number. If the pause
    // came at 120000, the first report after it has to be 120000 or more.
    QVERIFY2(run.progress.at(progressBeforeResume) >= pausedAt,
        qPrintable(QString("%1 < %2").arg(run.progress.at(progressBeforeResume)).arg(pausedAt)));
    if (!nginx) {
        const QList<TestHttpServer::Request> requests = m_server.requests("/patch/slow.bin");
        // One request for the start and one for the rest. The second must ask for a range that
        // does not begin at 0. Only the loopback server records its requests, so this is not
        // checked with nginx.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.first().header("Range"), QByteArray("bytes=0-"));
        QVERIFY2(requests.last().header("Range").startsWith("bytes=") && requests.last().header("Range") != "bytes=0-",
            requests.last().header("Range").constData());
    }
}

void tst_CreateFileAction::speedLimitChangesApplyAtOnce()
{
    // At the first limit this would take over a minute and a half.
    const QByteArray content = patterned(1000000);
    m_server.setResponse("/patch/limited.bin", TestHttpServer::Response::file(content));
    // 1000000 bytes at this limit take 100 seconds, longer than the 60 seconds allowed below.
    // Finishing in time is possible only if lifting the limit reaches the download that is already
    // running.
    m_settings->setMaximumDownloadSpeedInBytesPerSecond(10000);
    const auto action = makeAction(entryFor("limited.bin", "limited.bin", content), m_server.url("/patch/"));
    Run run(*action);
    action->execute();
    QTRY_VERIFY(!run.progress.isEmpty() && run.progress.last() > 0);
    QVERIFY(!run.ended());

    m_settings->setMaximumDownloadSpeedInBytesPerSecond(0);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 60000);
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(FileUtils::readFileContent(m_game->filePath("limited.bin")), content);
    // A single request shows that the new limit was applied to the running transfer, not by
    // starting another one.
    QCOMPARE(m_server.requests("/patch/limited.bin").size(), 1);
}

// Switches forty times between running and paused while the existing file is being checked. The
// check must not lead to a download while the action is paused, and the resume that follows must
// lead to exactly one.
void tst_CreateFileAction::pausesDuringTheCheckStartNothing()
{
    // Large enough that the pauses land while the existing file is hashed.
    const QByteArray content = patterned(64 * 1024 * 1024);
    m_server.setResponse("/patch/large.bin", TestHttpServer::Response::file(content));
    QByteArray oneByteOff = content;
    // One bit of the last byte is flipped, so the size matches and the check has to read the file
    // to its end to find the difference.
    oneByteOff[oneByteOff.size() - 1] = char(oneByteOff[oneByteOff.size() - 1] ^ 1);
    const QString path = m_game->filePath("large.bin");
    FileUtils::writeContentToFile(oneByteOff, path);

    const auto action = makeAction(entryFor("large.bin", "large.bin", content), m_server.url("/patch/"));
    Run run(*action);
    // Quick resumes and pauses while a check runs on its thread: one check of the file at a time. No event is
    // handled before the last pause, so whatever the check finds is handled while paused, and nothing is
    // fetched until the resume, however fast or slow the machine hashes.
    for (int round = 0; round < 40; ++round) {
        action->execute();
        action->pause();
    }
    // Lets the event loop run, so that a check which ends in this time reports to an action that
    // is paused.
    QTest::qWait(300);
    QCOMPARE(m_server.requests().size(), 0);
    QCOMPARE(run.readyToStart.size(), 0);
    QVERIFY(!run.ended());
    QCOMPARE(FileUtils::readFileContent(path), oneByteOff);

    action->execute();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 60000);
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(run.readyToStart.size(), 1);
    // One request after 41 calls of execute(): the earlier rounds left no second download waiting.
    QCOMPARE(m_server.requests("/patch/large.bin").size(), 1);
    QCOMPARE(FileUtils::readFileContent(path), content);
}

// The ranges list the requests in order, for a file of 400000 bytes. A partial file of 100000
// bytes is continued from its end, so the request reads "bytes=100000-". With 500000 bytes it
// cannot be the beginning of the file, and the download starts at 0. A wrong part of plausible
// size is noticed only when the complete file is checked, which costs a second request.
void tst_CreateFileAction::partialFiles_data()
{
    QTest::addColumn<int>("partialSize");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("servesRanges");
    QTest::addColumn<QByteArrayList>("ranges");

    // What an earlier run left beside the file, and the requests the next run makes.
    QTest::newRow("part of the file: resumed") << 100000 << false << true << QByteArrayList({ "bytes=100000-" });
    QTest::newRow("part of the file, the server ignores the range: replaced")
        << 100000 << false << false << QByteArrayList({ "bytes=100000-" });
    QTest::newRow("larger than the file: started over") << 500000 << false << true << QByteArrayList({ "bytes=0-" });
    QTest::newRow("a wrong part: removed and downloaded again")
        << 100000 << true << true << QByteArrayList({ "bytes=100000-", "bytes=0-" });
}

// Plays the run after an interrupted one: puts a partial file beside the target before the action
// exists and then lets it work. All rows must end with the right file and without the partial;
// they differ only in the requests it took.
void tst_CreateFileAction::partialFiles()
{
    QFETCH(int, partialSize);
    QFETCH(bool, corrupt);
    QFETCH(bool, servesRanges);
    QFETCH(QByteArrayList, ranges);

    const QByteArray content = patterned(400000);
    TestHttpServer::Response response = TestHttpServer::Response::file(content);
    response.servesRanges = servesRanges;
    m_server.setResponse("/patch/resumed.bin", response);
    // For 500000 bytes this is the whole content followed by 100000 times x; for smaller sizes it
    // is a true beginning of the content.
    QByteArray partial = partialSize > content.size() ? content + QByteArray(partialSize - content.size(), 'x')
                                                      : content.left(partialSize);
    if (corrupt)
        partial[10] = char(partial[10] ^ 1);
    // The name has to be exactly the target's name with this suffix, or the action would not find
    // the part.
    const QString partialPath = m_game->filePath("resumed.bin.zkpartial");
    FileUtils::writeContentToFile(partial, partialPath);

    const auto action = makeAction(entryFor("resumed.bin", "resumed.bin", content), m_server.url("/patch/"));
    Run run(*action);
    start(*action, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(FileUtils::readFileContent(m_game->filePath("resumed.bin")), content);
    QCOMPARE(namesInGame(), QStringList({ "resumed.bin" }));
    QByteArrayList asked;
    for (const TestHttpServer::Request& request : m_server.requests("/patch/resumed.bin"))
        asked << request.header("Range");
    QCOMPARE(asked, ranges);
}

// The partial file's name is taken by a link to a file outside the game folder. Writing through it
// would change that other file, so the action must fail before it asks the server for anything,
// and must leave both the link and its target as they are.
void tst_CreateFileAction::partialFileThatIsALinkIsRefused()
{
    const QByteArray content = patterned(1000);
    m_server.setResponse("/patch/linked.bin", TestHttpServer::Response::file(content));
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    FileUtils::writeContentToFile("not the download's", victim);
    const QString partialPath = m_game->filePath("linked.bin.zkpartial");
    QVERIFY(QFile::link(victim, partialPath));

    const auto action = makeAction(entryFor("linked.bin", "linked.bin", content), m_server.url("/patch/"));
    Run run(*action);
    start(*action, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(m_server.requests("/patch/linked.bin").size(), 0);
    QCOMPARE(FileUtils::readFileContent(victim), QByteArray("not the download's"));
    QCOMPARE(QFileInfo(partialPath).symLinkTarget(), victim);
    QVERIFY(!FileUtils::fileExists(m_game->filePath("linked.bin")));
}

// This column has the same name as the global one, and the test reads the value from its own row.
// It therefore chooses for itself whether to prepare ahead and does not use start().
void tst_CreateFileAction::refusalInTheTurnGivesItsReason_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::newRow("one at a time") << false;
    QTest::newRow("after work ahead") << true;
}

// Swaps a folder for a link between the work ahead and the turn. What the work ahead found out
// about the folder no longer holds by then, so the turn has to look again and refuse.
void tst_CreateFileAction::refusalInTheTurnGivesItsReason()
{
    QFETCH(bool, ahead);

    // The folder on the way becomes a link to a folder outside the game before the turn: the turn refuses the
    // entry, and says why.
    const QString folder = m_game->filePath("d");
    QVERIFY(QDir().mkpath(folder));
    QTemporaryDir outside;
    const auto action = makeAction(entryFor("d/a.bin", "a.bin", served), m_server.url("/patch/"));
    Run run(*action);
    if (ahead) {
        QSignalSpy prepared(action.get(), &Action::prepared);
        action->prepareAhead();
        // Waits for prepared and not for readyToStart, so that the work ahead is over before its
        // folder is taken away.
        QTRY_VERIFY_WITH_TIMEOUT(!prepared.isEmpty(), 30000);
    }
    // Whatever the work ahead put into the folder goes with it, and the name becomes free for the
    // link.
    QVERIFY(FileUtils::removeRecursively(folder));
    QVERIFY(QFile::link(outside.path(), folder));
    action->execute();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);

    QCOMPARE(run.failed.size(), 1);
    QCOMPARE(run.exceptions.size(), 1);
    // The beginning and the end of the message are checked separately, because the path of the
    // temporary game folder stands between them.
    QVERIFY2(run.exceptions.first().startsWith(QStringLiteral("Refusing patch entry d/a.bin below ")),
        qPrintable(run.exceptions.first()));
    QVERIFY2(run.exceptions.first().endsWith(QStringLiteral("\"d\" is a symbolic link")),
        qPrintable(run.exceptions.first()));
    // The folder the link leads to must still be empty; an entry there would mean that the turn
    // had written through the link.
    QCOMPARE(
        FileUtils::entryList(outside.path(), "*", QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// The target is already right, and five bytes of an earlier download still lie beside it. No
// request is needed, but the leftover has to go, or it would stay in the game folder for good.
void tst_CreateFileAction::fileInPlaceDropsAnEarlierPartial()
{
    const QString path = m_game->filePath("a.bin");
    FileUtils::writeContentToFile(served, path);
    FileUtils::writeContentToFile(served.left(5), path + ".zkpartial");
    const auto action = makeAction(entryFor("a.bin", "a.bin", served), m_server.url("/patch/"));
    Run run(*action);
    start(*action, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(m_server.requests().size(), 0);
    QCOMPARE(namesInGame(), QStringList({ "a.bin" }));
}

// Uses a separate process, because only a real kill shows that the bytes on disk are enough to go
// on with when no code of the client had a chance to tidy up. The helper program must lie beside
// the test's own executable.
void tst_CreateFileAction::killedDownloadResumesAtTheNextRun()
{
    const QByteArray content = patterned(400000);
    TestHttpServer::Response slow = TestHttpServer::Response::file(content);
    slow.servesRanges = true;
    // 400000 bytes take about eight seconds at this pace, so the kill comes well before the end.
    slow.bytesPerSecond = 50000;
    m_server.setResponse("/patch/killed.bin", slow);
    const PatchEntry entry = entryFor("killed.bin", "killed.bin", content);
    const QString partialPath = m_game->filePath("killed.bin.zkpartial");

    QProcess client;
    client.start(QCoreApplication::applicationDirPath() + "/partialdownloader",
        { m_game->path(),
            m_server.url("/patch/").toString(),
            entry.filename,
            QString::number(entry.size),
            entry.sha1 });
    QVERIFY2(client.waitForStarted(), qPrintable(client.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partialPath).size() > 0, 30000);
    client.kill();
    QVERIFY(client.waitForFinished());
    // Shows that the process was ended by the kill and did not leave by itself.
    QCOMPARE(client.exitStatus(), QProcess::CrashExit);
    // Measured only once the process is gone, as its size could still grow before that.
    const qint64 held = QFileInfo(partialPath).size();
    QVERIFY(held > 0 && held < content.size());
    QVERIFY(!FileUtils::fileExists(m_game->filePath("killed.bin")));
    // Forgets the killed process's requests, so that the count below covers only the second run.
    m_server.clearRequests();

    m_server.setResponse("/patch/killed.bin", [&] {
        TestHttpServer::Response fast = TestHttpServer::Response::file(content);
        fast.servesRanges = true;
        return fast;
    }());
    const auto action = makeAction(entry, m_server.url("/patch/"));
    Run run(*action);
    action->execute();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.completed.size(), 1);
    const QList<TestHttpServer::Request> requests = m_server.requests("/patch/killed.bin");
    QCOMPARE(requests.size(), 1);
    // The next run asks for exactly what is lacking: with 65536 bytes held, the header would be
    // "bytes=65536-".
    QCOMPARE(requests.first().header("Range"), "bytes=" + QByteArray::number(held) + '-');
    QCOMPARE(FileUtils::readFileContent(m_game->filePath("killed.bin")), content);
    QCOMPARE(namesInGame(), QStringList({ "killed.bin" }));
}

// Destroys an action in the middle of its download. The answer is cut at 50000 of 400000 bytes, so
// the partial file settles at a known size, and any later growth would show that something went on
// fetching.
void tst_CreateFileAction::anActionGoneFetchesNothingMore()
{
    const QByteArray content = patterned(400000);
    TestHttpServer::Response cut = TestHttpServer::Response::file(content);
    cut.servesRanges = true;
    cut.stopAfter = 50000;
    m_server.setResponse("/patch/gone.bin", cut);
    const PatchEntry entry = entryFor("gone.bin", "gone.bin", content);
    const QString partialPath = m_game->filePath("gone.bin.zkpartial");
    auto action = makeAction(entry, m_server.url("/patch/"));
    action->execute();
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partialPath).size(), qint64(50000), 30000);
    // The QPointer turns null when the download is deleted, so it can still be asked about after
    // the action that owned it has gone.
    const QPointer<Download> download = action->download();
    QVERIFY(download);
    action.reset();
    // The download outlives the action only until the event loop deletes it; meanwhile it must not go on.
    QVERIFY(!download || download->state() != Download::RUNNING);
    // A dropped connection is what made a download left running try again.
    m_server.closeConnections();
    // Waiting here runs the event loop, which is what carries out the deferred deletion.
    QTRY_VERIFY_WITH_TIMEOUT(download.isNull(), 30000);
    // What was fetched stays for the next run to go on with.
    QCOMPARE(QFileInfo(partialPath).size(), qint64(50000));
}

// An existing folder counts as done, with its contents untouched. A file under the folder's name
// is not replaced, and the action does not complete.
void tst_CreateFileAction::folderEntries_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("completes");

    QTest::newRow("absent") << "" << true;
    QTest::newRow("a folder with the player's files") << "FOLDER" << true;
    QTest::newRow("a file has its name") << "FILE" << false;
}

void tst_CreateFileAction::folderEntries()
{
    QFETCH(QString, state);
    QFETCH(bool, completes);

    const QString path = m_game->filePath("data/saves");
    if (state == "FOLDER")
        FileUtils::writeContentToFile("my save", path + "/slot1");
    else if (state == "FILE")
        FileUtils::writeContentToFile("a file", path);
    // Neither address, size nor checksum is set: a folder entry is made locally, and the request
    // count below must be 0.
    PatchEntry entry;
    entry.filename = "data/saves";
    entry.isDirectory = true;
    entry.operation = PatchEntry::CreateDirectory;
    const auto action = makeAction(entry, m_server.url("/patch/"));
    Run run(*action);
    action->execute();
    QTRY_VERIFY(run.ended());

    QCOMPARE(run.completed.size(), completes ? 1 : 0);
    QCOMPARE(m_server.requests().size(), 0);
    if (state == "FILE") {
        QCOMPARE(FileUtils::readFileContent(path), QByteArray("a file"));
        return;
    }
    QVERIFY(FileUtils::isDirectory(path));
    if (state == "FOLDER")
        QCOMPARE(FileUtils::readFileContent(path + "/slot1"), QByteArray("my save"));
}

namespace {

// Keeps every thread of the file system's pool busy until released, so that the actions' looks wait.
class BusyFileSystem
{
public:
    // Starts one task for each thread the pool may have and returns only once all of them are
    // running. With four threads it waits for four permits in m_busy; from then on, new work for
    // the pool has to queue until release().
    BusyFileSystem()
        : m_threads(Modules::Patching::fileSystemPool()->maxThreadCount())
    {
        for (int index = 0; index < m_threads; ++index) {
            QtConcurrent::run(Modules::Patching::fileSystemPool(), [this] {
                m_busy.release();
                // Holds the thread here until release() hands out its permits, one for each task.
                m_release.acquire();
                m_done.release();
            });
        }
        m_busy.acquire(m_threads);
    }
    // Calling release() a second time is harmless: the first call sets m_threads to 0, so the next
    // one hands out and waits for nothing.
    ~BusyFileSystem() { release(); }

    // Lets the pool's threads go, and waits until none of them uses this object any more.
    void release()
    {
        m_release.release(m_threads);
        // The tasks captured this object, so it must not go away while one of them still has to
        // use a semaphore.
        m_done.acquire(m_threads);
        m_threads = 0;
    }

private:
    int m_threads;
    QSemaphore m_busy;
    QSemaphore m_release;
    QSemaphore m_done;
};

}

// Forces an order that is otherwise a matter of luck: the look ahead is queued first, the turn
// begins, and only then can the look run. Its late result must not upset the turn, which has to
// replace the folder with the file as usual.
void tst_CreateFileAction::lookAheadEndingAfterTheTurnBegan()
{
    // An empty folder is where the file goes; the look at it ahead of the turn waits behind a busy thread pool
    // until the turn has begun.
    const QString path = m_game->filePath("x");
    QVERIFY(QDir().mkpath(path + "/inside"));
    auto action = makeAction(entryFor("x", "a.bin", served), m_server.url("/patch/"));
    Run run(*action);
    BusyFileSystem busy;
    action->prepareAhead();
    action->execute();
    busy.release();

    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(FileUtils::readFileContent(path), served);
}

// Here the partial file was made but holds no fetched bytes, so it is worth nothing to a later run
// and has to go with the action. When bytes have been fetched, the file stays, as
// anActionGoneFetchesNothingMore checks.
void tst_CreateFileAction::aFileMadeForADownloadThatNeverBeginsGoes()
{
    // The look ahead of the turn makes the download's new file; the action is paused before the look ends, so
    // the download never begins, and the action goes without its turn (a run stopped for good).
    auto action = makeAction(entryFor("a.bin", "a.bin", served), m_server.url("/patch/"));
    Run run(*action);
    {
        // The block sets the order: the look cannot run before the action is paused, and leaving
        // the block frees the pool's threads.
        BusyFileSystem busy;
        action->prepareAhead();
        action->pause();
    }
    // Waits until the look has really made the file; otherwise its absence at the end would prove
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(namesInGame().contains(QStringLiteral("a.bin.zkpartial")), 30000);
    action.reset();
    QCOMPARE(namesInGame(), QStringList());
    QCOMPARE(m_server.requests().size(), 0);
}

void tst_CreateFileAction::pauseAheadAndResumeInTheTurn_data()
{
    QTest::addColumn<bool>("matches");
    // A download paused and resumed is one download: bytes that do not match fail it at once, whichever thread
    // it was paused on, and are not fetched once more as an earlier run's bytes would be.
    QTest::newRow("the entry's bytes") << true;
    QTest::newRow("bytes that do not match the entry") << false;
}

// Pauses a download that was started ahead and lets the turn resume it, possibly on another
// thread. Both rows expect exactly two requests: the start and the rest.
void tst_CreateFileAction::pauseAheadAndResumeInTheTurn()
{
    QFETCH_GLOBAL(bool, ahead);
    QFETCH(bool, matches);
    if (!ahead)
        QSKIP("pauseAndResume pauses in the turn");
    const QByteArray content = patterned(400000);
    TestHttpServer::Response slow = TestHttpServer::Response::file(content);
    slow.servesRanges = true;
    slow.bytesPerSecond = 100000;
    m_server.setResponse("/patch/slow.bin", slow);
    // What the entry describes. In the second row only its last byte differs from what the server
    // sends, so the size is right and the mismatch comes to light only when the download is
    // complete.
    QByteArray listed = content;
    if (!matches)
        listed[listed.size() - 1] = char(listed.at(listed.size() - 1) ^ 0x5a);
    const auto action = makeAction(entryFor("slow.bin", "slow.bin", listed), m_server.url("/patch/"));
    Run run(*action);
    action->prepareAhead();
    QTRY_VERIFY_WITH_TIMEOUT(!run.progress.isEmpty() && run.progress.last() > 0, 30000);
    action->pause();
    // The pause comes back from wherever the download ran with what the file holds; nothing arrives after it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_game->filePath("slow.bin.zkpartial")).size() > 0, 30000);
    QCOMPARE(m_server.requests("/patch/slow.bin").size(), 1);
    QVERIFY(!run.ended());

    action->execute();
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    const QList<TestHttpServer::Request> requests = m_server.requests("/patch/slow.bin");
    // Also holds in the row that fails. There, a third request would mean that the bytes had been
    // treated as an earlier run's and fetched again, as partialFiles expects for a wrong part.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.first().header("Range"), QByteArray("bytes=0-"));
    QVERIFY2(requests.last().header("Range").startsWith("bytes=") && requests.last().header("Range") != "bytes=0-",
        requests.last().header("Range").constData());
    if (!matches) {
        QCOMPARE(run.completed.size(), 0);
        QCOMPARE(run.exceptions.size(), 1);
        QVERIFY2(
            run.exceptions.first().startsWith("CreateFileAction failed: the downloaded file does not match its entry"),
            qPrintable(run.exceptions.first()));
        // Bytes that were found wrong must not stay as a partial file, or the next run would go on
        // from them.
        QCOMPARE(namesInGame(), QStringList());
        return;
    }
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(run.exceptions, QStringList());
    QCOMPARE(FileUtils::readFileContent(m_game->filePath("slow.bin")), content);
    QCOMPARE(namesInGame(), QStringList({ "slow.bin" }));
}

// The counterpart for work ahead: the action goes before its turn, while its download may be
// running on a lane. It has no download that could be watched from here, so the proof lies in the
// later requests and in the size of the partial file.
void tst_CreateFileAction::anActionGoneAheadFetchesNothingMore()
{
    QFETCH_GLOBAL(bool, ahead);
    if (!ahead)
        QSKIP("anActionGoneFetchesNothingMore lets an action go in its turn");
    const QByteArray content = patterned(400000);
    TestHttpServer::Response cut = TestHttpServer::Response::file(content);
    cut.servesRanges = true;
    cut.stopAfter = 50000;
    m_server.setResponse("/patch/gone.bin", cut);
    const QString partialPath = m_game->filePath("gone.bin.zkpartial");
    auto action = makeAction(entryFor("gone.bin", "gone.bin", content), m_server.url("/patch/"));
    action->prepareAhead();
    // Once the file holds the 50000 bytes that the server gives out, the download is known to be
    // under way with nothing more to write.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partialPath).size(), qint64(50000), 30000);
    action.reset();
    // A dropped connection is what made a download left running try again.
    m_server.closeConnections();
    // Another file, fetched the same way: by its end, what the first action left behind has been handled.
    const auto next = makeAction(entryFor("a.bin", "a.bin", served), m_server.url("/patch/"));
    Run run(*next);
    start(*next, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    QCOMPARE(run.completed.size(), 1);
    // A download left running would go on from the bytes it holds. (Qt's stack may send the very first request
    // once more on a new connection when the old one drops before the abort has reached its thread.)
    for (const TestHttpServer::Request& request : m_server.requests("/patch/gone.bin"))
        QCOMPARE(request.header("Range"), QByteArray("bytes=0-"));
    // What was fetched stays for the next run to go on with.
    QCOMPARE(QFileInfo(partialPath).size(), qint64(50000));
    // The second action leaves only its finished file, and the first one leaves its partial file
    // for a later run.
    QCOMPARE(namesInGame(), QStringList({ "a.bin", "gone.bin.zkpartial" }));
}

// The server answers with 401 until the right credentials come with the request. They are supplied
// by a handler connected to the manager in the context, never to a lane, so a download on a lane
// completes only if its question finds the way back to that manager.
void tst_CreateFileAction::credentialsComeFromTheManagersOwner()
{
    const QByteArray credentials = "Basic " + QByteArray("player:secret").toBase64();
    m_server.setHandler("/patch/secret.bin", [credentials](const TestHttpServer::Request& request) {
        if (request.header("Authorization") == credentials)
            return TestHttpServer::Response::file(served);
        TestHttpServer::Response refused = TestHttpServer::Response::withStatus(401);
        refused.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"patches\"")));
        return refused;
    });
    // The module's manager, whose owner answers for every manager made from it.
    NetworkManager* owned = m_manager.get();
    NetworkManager plain;
    plain.setLightPathEnabled(true);
    // With lanes this is the manager the lane was made from, since a handler on any other would
    // not be asked. Before a row with lanes has run there is none, and the local one takes its
    // place.
    NetworkManager* model = owned ? owned : &plain;
    QList<QThread*> askedOn;
    const QMetaObject::Connection answer = connect(
        model, &QNetworkAccessManager::authenticationRequired, this, [&](QNetworkReply*, QAuthenticator* asked) {
            askedOn << QThread::currentThread();
            asked->setUser("player");
            asked->setPassword("secret");
        });
    const auto action = makeAction(entryFor("secret.bin", "secret.bin", served), m_server.url("/patch/"));
    CreateFileAction::Context context = action->context();
    context.manager = model;
    action->setContext(context);
    Run run(*action);
    start(*action, run);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 30000);
    // The shared manager outlives this method, while the handler refers to local variables, so the
    // connection must not stay.
    disconnect(answer);
    QCOMPARE(run.exceptions, QStringList());
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(FileUtils::readFileContent(m_game->filePath("secret.bin")), served);
    QVERIFY(!askedOn.isEmpty());
    // Even when the fetching happens on a lane, the question must be answered on the thread this
    // test object lives in.
    QCOMPARE(askedOn.first(), thread());
}

// Sets a limit on a download that may have been started ahead, then lifts it. At 1000000 bytes per
// second the server needs about one second for the file; at one byte per second the same file
// would take more than eleven days.
void tst_CreateFileAction::aLimitSetWhileFetchingAheadApplies()
{
    // A second at the server's pace; the limit set meanwhile would make it days.
    const QByteArray content = patterned(1000000);
    TestHttpServer::Response paced = TestHttpServer::Response::file(content);
    paced.bytesPerSecond = 1000000;
    m_server.setResponse("/patch/paced.bin", paced);
    const QString partialPath = m_game->filePath("paced.bin.zkpartial");
    const auto action = makeAction(entryFor("paced.bin", "paced.bin", content), m_server.url("/patch/"));
    Run run(*action);
    start(*action, run);
    QTRY_VERIFY_WITH_TIMEOUT(!run.progress.isEmpty() && run.progress.last() > 0, 30000);
    m_settings->setMaximumDownloadSpeedInBytesPerSecond(1);
    // Long past the server's pace: a busy machine only makes the transfer slower.
    QTest::qWait(3000);
    // Three seconds are three times what the server needs without a limit, so a download that is
    // still unfinished has been held back by the new limit.
    QVERIFY(!run.ended());
    QVERIFY(QFileInfo(partialPath).size() < content.size());

    m_settings->setMaximumDownloadSpeedInBytesPerSecond(0);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended(), 60000);
    QCOMPARE(run.completed.size(), 1);
    QCOMPARE(FileUtils::readFileContent(m_game->filePath("paced.bin")), content);
    // Slowing down and speeding up again must both happen within the one transfer, without a
    // second request.
    QCOMPARE(m_server.requests("/patch/paced.bin").size(), 1);
}

QTEST_GUILESS_MAIN(tst_CreateFileAction)
#include "tst_CreateFileAction.moc"
