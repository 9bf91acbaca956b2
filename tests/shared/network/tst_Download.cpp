/*
 * Drives Download against local HTTP, TLS and nginx servers and compares what it signals, which
 * byte ranges it asks for and what its target file holds in the end. Data functions build the
 * rows; a test function sets the server's answers, attaches an Observer, starts the download,
 * waits in the event loop and then checks the Observer's record beside the server's request log.
 * The test functions run once per row of RequestPaths, and init() puts the shared manager on that
 * row's path. The same executable also serves as a child process that downloads one file, so that
 * a test can kill it mid-transfer.
 */
#include "shared/network/Download.h"

#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/network/NetworkManager.h"
#include "shared/network/PlatformSslConfiguration.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/PendingFile.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/LogCapture.h"
#include "tests/common/NginxServer.h"
#include "tests/common/RequestPaths.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestTls.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDiskCache>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <log4cxx/logger.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Response = TestHttpServer::Response;

// Makes bytes that depend only on the seed and their position, so data and test functions can
// rebuild the same content instead of sharing it, as long as both use the same size and seed. A
// shorter pattern is a prefix of a longer one with the same seed, while another seed stands for
// foreign bytes.
QByteArray pattern(int size, int seed = 0)
{
    // Skipping the initial fill is fine because the loop writes each byte; a size of 0 gives an
    // empty array.
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ quint32(seed);
    for (int index = 0; index < size; ++index) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run.
        state = state * 16777619u + 0x9e3779b9u;
        // The top byte depends on all the lower bits of the state, which keeps neighbouring bytes
        // from following a short cycle; bytes stored at a wrong offset therefore show up in a
        // comparison.
        data[index] = char(state >> 24);
    }
    return data;
}

// Gives the digest as lower-case hex, the form that the file's written hash and HashGenerator's
// result are compared with. Comparing digests also keeps megabytes of binary data out of a failure
// message.
QByteArray sha1(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields a marker rather than an empty array, so a missing target
    // is not mistaken for an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Truncation matters where a row writes a shorter file over a longer one. The folder must
    // exist already, since opening does not create it.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Everything a download signals.
struct Observer : QObject
{
    // Must be constructed before start(), because signals sent earlier are not recorded. The
    // observer is the context of the connections, so they end with it, and it may go before or
    // after the download.
    explicit Observer(Download& download)
    {
        connect(&download, &Download::stateChanged, this, [this](Download::State state) { states.append(state); });
        connect(&download, &Download::completed, this, [this] { ++completed; });
        connect(&download,
            &Download::failed,
            this,
            [this](Download::Error kind, QNetworkReply::NetworkError code, const QString& message) {
                // The last failure is kept together with its count, so a test that starts a
                // download twice sees the second failure's details under a count of 2.
                ++failed;
                failedKind = kind;
                failedCode = code;
                failedMessage = message;
            });
        // Collects the failures of single attempts as well as the final one: a download that gives
        // up after its retries leaves five RETRYING entries and a sixth with the final kind.
        connect(&download, &Download::errorSignal, this, [this](Download::Error kind, const QString& message) {
            errors.append(qMakePair(kind, message));
        });
        connect(&download, &Download::downloadProgress, this, [this](qint64 done, qint64 total) {
            progress.append(qMakePair(done, total));
        });
        connect(&download, &Download::sizeKnown, this, [this](qint64 size) { sizes.append(size); });
        connect(&download, &Download::sizeUnknown, this, [this] { ++sizeUnknown; });
    }

    // The counters are not reset, so this stays true after a first end. A test that starts the
    // same download again has to wait for a count to reach 2 instead.
    bool ended() const { return completed + failed > 0; }

    QList<Download::State> states;
    int completed = 0;
    int failed = 0;
    Download::Error failedKind = Download::NONE;
    QNetworkReply::NetworkError failedCode = QNetworkReply::NoError;
    QString failedMessage;
    QList<QPair<Download::Error, QString>> errors;
    // Pairs of bytes done and total size. For a resumed file the first number includes the bytes
    // that the target held before.
    QList<QPair<qint64, qint64>> progress;
    QList<qint64> sizes;
    int sizeUnknown = 0;
};

// The ways a download into a pending file may go, each taken by a file that writes at once and one that writes
// behind.
enum class PendingCase {
    // Together with WriteFails this takes the default branch of the switch in
    // downloadIntoPendingFile(): no earlier bytes and an honest server.
    NewFile,
    Resumed,
    // The server answers 200 with the whole file although the request asked for the rest, so the
    // earlier bytes must be replaced, not extended.
    ServerIgnoresTheRange,
    PausedAndResumed,
    // A limit on the size of files stands in for a full disk, which makes the write fail at an
    // exact byte.
    WriteFails,
    DestroyedMidTransfer,
    // The first answer comes in chunks, one of whose sizes lies, from where the file ends; then an honest one.
    ChunkSizeLies,
};

// How such a download ended, and what its file held.
struct PendingOutcome
{
    // Both counts stay 0 when the setup failed before the download started, and also when the
    // download was destroyed on purpose. The caller uses the first case to skip a row whose size
    // limit could not be set.
    int completed = 0;
    int failed = 0;
    Download::Error failedKind = Download::NONE;
    QString failedMessage;
    QList<QPair<Download::Error, QString>> errors;
    // The Range header of each request in the order received, which shows where every attempt went
    // on.
    QList<QByteArray> ranges;
    // Empty when the file was carried on from bytes that an earlier run had left, since a hash
    // over the new bytes alone would not be the file's hash.
    QByteArray writtenSha1;
    // What the file held while the download was paused or when it was destroyed.
    QByteArray heldMidway;
    // The file's bytes in the end: at its name once committed, under the partial name otherwise.
    QByteArray content;
};

// A child that downloads the URL into the file, at most at the speed given, and prints each size it learns.
int downloadChild(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // In order: URL, target path, speed limit in bytes per second, and "light" or another word for
    // the request path. A missing argument reads as an empty string, so a missing speed counts as
    // 0.
    const QStringList arguments = ChildProcess::ownArguments();
    // Declared before the download, so it is destroyed after the download that uses it.
    NetworkManager manager;
    manager.setLightPathEnabled(arguments.value(3) == QLatin1String("light"));
    Download download(QUrl(arguments.value(0)), new QFile(arguments.value(1)), &manager);
    // Zero lifts the limit; the second child in the kill test passes "0" to finish at full speed.
    download.setMaximumSpeed(arguments.value(2).toLongLong());
    QObject::connect(&download, &Download::sizeKnown, [](qint64 size) {
        std::printf("size %lld\n", static_cast<long long>(size));
        // Standard output to a pipe is fully buffered, so without the flush a line would reach the
        // parent only at exit and be lost when the child is killed.
        std::fflush(stdout);
    });
    QObject::connect(&download, &Download::completed, &application, [] { QCoreApplication::exit(0); });
    QObject::connect(&download,
        &Download::failed,
        &application,
        [](Download::Error, QNetworkReply::NetworkError, const QString& message) {
            // The reason goes to the same output as the sizes, so a child that fails leaves its
            // message in the parent's report. The exit code 1 marks the failure.
            std::printf("failed: %s\n", qPrintable(message));
            QCoreApplication::exit(1);
        });
    download.start();
    return application.exec();
}

}

// Needed for addColumn() and QFETCH to carry these types through Qt's meta-type system. The macro
// specialises a Qt template, which must happen at global scope, so these lines cannot move into
// the anonymous namespace above.
Q_DECLARE_METATYPE(Response)
Q_DECLARE_METATYPE(PendingCase)
Q_DECLARE_METATYPE(TestHttpServer::Stop)

class tst_Download : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds the slots by name: a function ending in _data fills the table for the test it
    // is named after, and this one fills the global table, whose rows multiply those of the tests.
    // init() and cleanup() run around each resulting combination, initTestCase() once.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void fileServers_data();
    void fileServers();
    void resumeAfterTheProcessWasKilled_data();
    void resumeAfterTheProcessWasKilled();
    void wholeFileInsteadOfRangeRestartsTheTarget();
    void rangeThatDoesNotStartAtTheEndIsRefused();
    void answersThatDoNotFitTheFileAreRefused_data();
    void answersThatDoNotFitTheFileAreRefused();
    void transferCutShortIsResumed();
    void answerWithoutLengthBringsTheExpectedSize_data();
    void answerWithoutLengthBringsTheExpectedSize();
    void stalledServerFailsTheDownload_data();
    void stalledServerFailsTheDownload();
    void attemptAfterAStallGoesOnFromItsBytes();
    void throttledTransfersAreNotTakenForStalls_data();
    void throttledTransfersAreNotTakenForStalls();
    void tricklingServerFailsItsAttempts();
    void chunkSizeThatLiesLeavesNoByte_data();
    void chunkSizeThatLiesLeavesNoByte();
    void failedAttempts_data();
    void failedAttempts();
    void lastAttemptMayComeFromTheCache();
    void unreachableServerIsAskedAgainAfterPauses_data();
    void unreachableServerIsAskedAgainAfterPauses();
    void restartAfterFailureHasNoAttemptsLeft();
    void pauseFromAnErrorHandlerHoldsTheNextAttempt_data();
    void pauseFromAnErrorHandlerHoldsTheNextAttempt();
    void redirections_data();
    void redirections();
    void pauseAndResume();
    void stateChangesThatDoNothing();
    void unknownSizeAndKeptHeaders();
    void failedWriteIsNeverCompleted();
    void pendingFileWrittenAtOnceOrBehind_data();
    void pendingFileWrittenAtOnceOrBehind();
    void localFileReplacesTheTarget();
    void clearTargetStartsFromTheFirstByte();
    void unreadableTargetThrows();

private:
    QString targetPath(const QString& name = QStringLiteral("target.bin")) const;
    // Runs a download of the URL into the file to its end.
    std::unique_ptr<Download> run(const QUrl& url, const QString& path, std::unique_ptr<Observer>& observer);
    // Downloads the content into a resumable pending file that writes at once or behind, as the case goes.
    PendingOutcome downloadIntoPendingFile(
        PendingCase pendingCase, bool behind, const QByteArray& content, qint64 midway);
    // The ranges the requests for the path asked for, in order.
    QList<QByteArray> rangesAsked(const QByteArray& path) const;

    // Shared by the tests, so each test uses a path of its own or sets the answer for a path
    // afresh before it downloads.
    TestHttpServer m_server;
    // Its request log is not cleared by init(); the redirection test, the one that counts its
    // requests, clears it itself.
    TestHttpServer m_tlsServer;
    QTemporaryDir m_tlsFolder;
    NetworkManager m_manager;
    // Emptied after each row by cleanup(), so anything a test leaves here, such as a cache folder,
    // is gone for the next.
    QTemporaryDir m_folder;
    QTemporaryDir m_nginxFolder;
    // Declared after its folder, so the server goes before the folder is deleted. Null means that
    // nginx is not installed, and the nginx rows are then skipped.
    std::unique_ptr<NginxServer> m_nginx;
    QString m_nginxError;
    // Whether the managers of the current row take the light path.
    bool m_lightPath = false;
};

void tst_Download::initTestCase()
{
    // A failure in this function makes QtTest give up the remaining tests, so the tests do not
    // check again that the servers listen.
    QVERIFY(m_server.listen());
    // The certificates are written into a member folder, because the server and the SSL
    // configuration refer to them by path after this local object is gone.
    TestTls tls(m_tlsFolder.path());
    QVERIFY(tls.make());
    // Must listen before the configuration below is built: the URL handed to it contains the port,
    // which is known only from here on.
    QVERIFY(m_tlsServer.listenTls(tls.certificate(QStringLiteral("server")), tls.key(QStringLiteral("server"))));
    // The TLS server is trusted as the publisher's own servers are.
    PlatformSslConfiguration::install(PlatformSslConfiguration(tls.certificate(QStringLiteral("client")),
        tls.key(QStringLiteral("client")),
        { tls.certificate(QStringLiteral("ca")) },
        { m_tlsServer.url(QStringLiteral("/")) }));
    // An absent nginx only skips rows, whereas one that is installed but does not start fails the
    // run below.
    if (NginxServer::program().isEmpty()) {
        m_nginxError = QStringLiteral("nginx is not installed");
        return;
    }
    m_nginx = std::make_unique<NginxServer>(m_nginxFolder.path());
    // The error text is copied first, since QFAIL returns from the function.
    if (!m_nginx->start()) {
        m_nginxError = m_nginx->error();
        QFAIL(qPrintable(m_nginxError));
    }
}

void tst_Download::initTestCase_data()
{
    // Two dimensions result: a test with 10 rows of its own runs 10 times for each row added here.
    RequestPaths::addRows();
}

void tst_Download::init()
{
    // Read afresh for each row; tests that need a manager with settings of their own pass this
    // flag on to it, or they would not follow the row's path.
    m_lightPath = RequestPaths::light();
    m_manager.setLightPathEnabled(m_lightPath);
    QVERIFY(m_folder.isValid());
    // Request counts are compared exactly, so requests of the previous row must not be in the log.
    m_server.clearRequests();
}

void tst_Download::cleanup()
{
    // The folder is removed and made again under the same path, because m_folder keeps that path
    // for the life of the test object.
    QDir(m_folder.path()).removeRecursively();
    QDir().mkpath(m_folder.path());
}

QString tst_Download::targetPath(const QString& name) const
{
    return m_folder.filePath(name);
}

// Starts a download on the shared manager and waits until it completes or fails. The observer is
// handed out separately, so its record outlives the download when a caller drops the returned
// pointer, which also closes the target before the caller reads it.
std::unique_ptr<Download> tst_Download::run(const QUrl& url, const QString& path, std::unique_ptr<Observer>& observer)
{
    // The file is handed over with new and is not deleted here: the download owns its target.
    auto download = std::make_unique<Download>(url, new QFile(path), &m_manager);
    observer = std::make_unique<Observer>(*download);
    download->start();
    // Waiting runs the event loop, without which neither the download nor the server in this
    // process would move. A time-out only warns; the caller's check of the completed and failed
    // counts then fails the test.
    if (!QTest::qWaitFor([&] { return observer->ended(); }, 90000))
        qWarning("the download did not end");
    return download;
}

void tst_Download::fileServers_data()
{
    // The rows cover the places where the held bytes may end: before, at and past the end of the
    // file, once per server, 10 rows in all.
    QTest::addColumn<bool>("nginx");
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("succeeds");

    // 3145739 bytes, an odd size, so that the end does not fall on a round buffer boundary. The
    // test function repeats the expression and must be changed along with it.
    const int size = 3 * 1024 * 1024 + 11;
    for (const bool nginx : { false, true }) {
        const char* server = nginx ? "nginx" : "own server";
        QTest::addRow("%s: empty target", server) << nginx << 0 << true;
        QTest::addRow("%s: part held", server) << nginx << 1000003 << true;
        // The shortest remainder: 3145738 bytes held leave a single byte to ask for.
        QTest::addRow("%s: all but one byte held", server) << nginx << size - 1 << true;
        // The range asked for, "bytes=3145739-", starts where the file ends and covers no byte.
        // That must still count as a complete file.
        QTest::addRow("%s: whole file held", server) << nginx << size << true;
        // Five bytes too many cannot be the start of this file, so the download must fail and
        // leave the target alone.
        QTest::addRow("%s: more than the file held", server) << nginx << size + 5 << false;
    }
}

void tst_Download::fileServers()
{
    QFETCH(bool, nginx);
    QFETCH(int, held);
    QFETCH(bool, succeeds);
    if (nginx && !m_nginx)
        QSKIP(qPrintable(m_nginxError));

    // Seeded with the held size, so each row serves different bytes and a file left over from
    // another row would not pass.
    const QByteArray content = pattern(3 * 1024 * 1024 + 11, held);
    QUrl url;
    if (nginx) {
        // Rewritten for each row in the folder that the running nginx serves.
        QVERIFY(writeFile(m_nginxFolder.filePath(QStringLiteral("file.bin")), content));
        url = m_nginx->url(QStringLiteral("/file.bin"));
    } else {
        m_server.setResponse("/file.bin", Response::file(content));
        url = m_server.url(QStringLiteral("/file.bin"));
    }
    // Up to the file's size the target holds a true beginning; beyond it, the whole file plus
    // foreign bytes. With 5 bytes too many that is 3145744 bytes.
    const QByteArray before = held <= content.size() ? content.left(held) : content + pattern(held - content.size());
    QVERIFY(writeFile(targetPath(), before));

    std::unique_ptr<Observer> observer;
    const auto download = run(url, targetPath(), observer);
    QCOMPARE(observer->completed, succeeds ? 1 : 0);
    QCOMPARE(observer->failed, succeeds ? 0 : 1);
    if (!succeeds) {
        QCOMPARE(download->state(), Download::FAILED);
        // A target that does not fit is left byte for byte as it was, neither cut nor emptied.
        QCOMPARE(readFile(targetPath()), before);
        return;
    }
    QCOMPARE(download->state(), Download::COMPLETED);
    QCOMPARE(sha1(readFile(targetPath())), sha1(content));
    // The size signalled is that of the whole file, not of the part still to come: with 1000003
    // bytes held it is still 3145739.
    QCOMPARE(observer->sizes.value(0), qint64(content.size()));
    QVERIFY(!observer->progress.isEmpty());
    // Progress starts from what is held, so a resumed download does not appear to start from zero.
    QVERIFY(observer->progress.first().first >= held);
    QCOMPARE(observer->progress.last(), qMakePair(qint64(content.size()), qint64(content.size())));
    // Only the own server keeps a request log. One request is expected even where the range turns
    // out to be empty.
    if (!nginx) {
        QCOMPARE(m_server.requests("/file.bin").size(), 1);
        // The range is sent for an empty target too, as "bytes=0-"; with 1000003 bytes held it
        // reads "bytes=1000003-".
        QCOMPARE(m_server.requests("/file.bin").first().header("Range"), "bytes=" + QByteArray::number(held) + '-');
    }
}

void tst_Download::resumeAfterTheProcessWasKilled_data()
{
    QTest::addColumn<bool>("nginx");
    QTest::newRow("own server") << false;
    QTest::newRow("nginx") << true;
}

void tst_Download::resumeAfterTheProcessWasKilled()
{
    QFETCH(bool, nginx);
    if (nginx && !m_nginx)
        QSKIP(qPrintable(m_nginxError));

    // 2097155 bytes, which at the child's limit of 131072 bytes per second take about 16 seconds.
    // That leaves ample time to kill it halfway.
    const QByteArray content = pattern(2 * 1024 * 1024 + 3, 7);
    QUrl url;
    if (nginx) {
        QVERIFY(writeFile(m_nginxFolder.filePath(QStringLiteral("resumed.bin")), content));
        url = m_nginx->url(QStringLiteral("/resumed.bin"));
    } else {
        m_server.setResponse("/resumed.bin", Response::file(content));
        url = m_server.url(QStringLiteral("/resumed.bin"));
    }
    // The test does not create the two folders, so the row also shows that a download into a
    // folder that does not exist yet works.
    const QString target = targetPath(QStringLiteral("sub/folder/resumed.bin"));

    // The child fetches as the row does.
    const QString path = m_lightPath ? QStringLiteral("light") : QStringLiteral("qt");
    // Slow enough to be caught halfway.
    auto first = ChildProcess::start(
        QStringLiteral("download"), { url.toString(), target, QString::number(128 * 1024), path });
    // Looks at the file on disk from outside the child, so it also needs the child to write as it
    // goes. 256 KiB arrive after about two seconds at the limit.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() >= 256 * 1024, 30000);
    first->kill();
    // The file is read only after the process is gone; otherwise it could still grow between the
    // read and the second run.
    QVERIFY(ChildProcess::waitForEnd(*first, 10000));
    // A normal exit would mean that the child had finished or failed by itself, and then nothing
    // was interrupted.
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    const QByteArray kept = readFile(target);
    QVERIFY2(kept.size() < content.size(), qPrintable(QString::number(kept.size())));
    // The second run goes by the length of the file, so the bytes that survive the kill must be an
    // unbroken beginning of the content.
    QVERIFY(content.startsWith(kept));

    // A new process has nothing but the file on disk to go by. The limit "0" lets it finish at
    // full speed.
    const ChildProcess::Result second
        = ChildProcess::run(QStringLiteral("download"), { url.toString(), target, QStringLiteral("0"), path });
    QVERIFY2(second.succeeded(), second.report());
    // The size is what the server has left plus what the target kept, and the target then holds the file.
    QCOMPARE(second.standardOutput, "size " + QByteArray::number(content.size()) + '\n');
    QCOMPARE(sha1(readFile(target)), sha1(content));
    // Checks the project's own file hash against Qt's on the same file.
    QCOMPARE(HashGenerator::getFileSha1(target).toLatin1(), sha1(content));
    // The last request is the second child's; the killed child's request for the same path comes
    // before it in the log.
    if (!nginx)
        QCOMPARE(
            m_server.requests("/resumed.bin").last().header("Range"), "bytes=" + QByteArray::number(kept.size()) + '-');
}

void tst_Download::wholeFileInsteadOfRangeRestartsTheTarget()
{
    const QByteArray content = pattern(1024 * 1024, 3);
    // Status 200 means the whole file from its first byte, whatever range the request named.
    Response whole = Response::withStatus(200, content);
    m_server.setResponse("/whole", whole);
    // Bytes the file does not start with: kept, they would stand before a complete copy.
    QVERIFY(writeFile(targetPath(), pattern(5000, 99)));

    std::unique_ptr<Observer> observer;
    const auto download = run(m_server.url(QStringLiteral("/whole")), targetPath(), observer);
    QCOMPARE(observer->completed, 1);
    QCOMPARE(readFile(targetPath()), content);
    // Proves that the request did ask for the rest, so the restart comes from the answer and not
    // from the request.
    QCOMPARE(m_server.requests("/whole").first().header("Range"), QByteArray("bytes=5000-"));
    // The size is the body's 1048576 bytes. Adding the 5000 held would be right for a partial
    // answer but wrong for a whole one.
    QCOMPARE(observer->sizes, QList<qint64> { content.size() });
}

void tst_Download::rangeThatDoesNotStartAtTheEndIsRefused()
{
    const QByteArray content = pattern(100000, 4);
    // The answer is consistent in itself: "bytes 10-99999/100000" with a body of 99990 bytes. Only
    // its start differs from the 500 that was asked for, so nothing else can cause the refusal.
    m_server.setHandler("/shifted", [content](const TestHttpServer::Request&) {
        Response response = Response::withStatus(206, content.mid(10));
        response.headers.append(qMakePair(QByteArray("Content-Range"),
            "bytes 10-" + QByteArray::number(content.size() - 1) + '/' + QByteArray::number(content.size())));
        return response;
    });
    const QByteArray held = content.left(500);
    QVERIFY(writeFile(targetPath(), held));

    std::unique_ptr<Observer> observer;
    // The returned download is dropped at once, which closes the target before it is read below.
    run(m_server.url(QStringLiteral("/shifted")), targetPath(), observer);
    QCOMPARE(observer->failed, 1);
    QCOMPARE(
        observer->errors.first(), qMakePair(Download::RETRYING, QStringLiteral("HTTP response indicated an error")));
    // A refused answer counts as a failed attempt and is asked for again, until the five attempts
    // on the network are used up.
    QCOMPARE(m_server.requestCount("/shifted"), 5);
    // Appending the shifted body would have repeated bytes 10 to 499 after the first 500, so
    // nothing of it may be written.
    QCOMPARE(readFile(targetPath()), held);
}

void tst_Download::answersThatDoNotFitTheFileAreRefused_data()
{
    QTest::addColumn<Response>("response");
    // Bytes of the file the target holds before.
    QTest::addColumn<int>("held");
    // What the caller knows: the file's size (-1: unknown) and the most the target may hold (0: no bound).
    QTest::addColumn<qint64>("expectedSize");
    QTest::addColumn<qint64>("maximumSize");
    // The message of the failure; empty when the download completes with the file.
    QTest::addColumn<QString>("message");

    // Size and seed must match the content that the test function builds for its comparison.
    const QByteArray content = pattern(300000, 13);
    const qint64 size = content.size();
    const QString httpError = QStringLiteral("HTTP response indicated an error");
    // Takes the answer by value and returns the changed copy, so calls can be nested and the
    // argument stays as it was.
    const auto withHeader = [](Response response, const QByteArray& name, const QByteArray& value) {
        response.headers.append(qMakePair(name, value));
        return response;
    };
    // Builds a 206 answer whose range line may contradict its body; each row below breaks one
    // thing at a time.
    const auto part = [&](const QByteArray& body, const QByteArray& range) {
        return withHeader(Response::withStatus(206, body), "Content-Range", "bytes " + range);
    };
    // Reads "0-299999/300000": the last position is inclusive, hence size - 1.
    const QByteArray wholeRange = "0-" + QByteArray::number(size - 1) + '/' + QByteArray::number(size);

    // A multipart answer wraps the bytes in boundary lines and headers. The outer range below
    // matches the wrapped length, so only the Content-Type tells that the body is not the plain
    // file.
    const QByteArray multipart = "--cut\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-"
        + QByteArray::number(size - 1) + '/' + QByteArray::number(size) + "\r\n\r\n" + content + "\r\n--cut--\r\n";
    QTest::newRow("multipart parts") << withHeader(
        part(multipart, "0-" + QByteArray::number(multipart.size() - 1) + '/' + QByteArray::number(multipart.size())),
        "Content-Type",
        "multipart/byteranges; boundary=cut")
                                     << 0 << qint64(-1) << qint64(0) << httpError;
    // The body has 150000 bytes while the range promises 300000.
    QTest::newRow("length of half the range")
        << part(content.left(size / 2), wholeRange) << 0 << qint64(-1) << qint64(0) << httpError;
    // Names byte 300099 as the last of a file of 300000 bytes.
    QTest::newRow("range past the end of the file")
        << part(content, "0-" + QByteArray::number(size + 99) + '/' + QByteArray::number(size)) << 0 << qint64(-1)
        << qint64(0) << httpError;
    // The range line cannot be parsed as first, last and total.
    QTest::newRow("range without a last byte")
        << part(content, "0-/" + QByteArray::number(size)) << 0 << qint64(-1) << qint64(0) << httpError;
    // The answer fits itself, but the caller knows of 299999 bytes and the range says 300000.
    QTest::newRow("range of another file size") << part(content, wholeRange) << 0 << size - 1 << qint64(0) << httpError;
    // The counterpart to the refused rows: the same answer passes when the expected size agrees,
    // so it is not refused for its form.
    QTest::newRow("range as expected") << part(content, wholeRange) << 0 << size << qint64(0) << QString();

    // A length of 2^40 for a file of known size: never taken, so the bytes held stay.
    Response huge = withHeader(Response::withStatus(200, content.left(1000)), "Content-Length", "1099511627776");
    // The false length above is set by hand, so the server must not add a true one beside it.
    huge.contentLength = false;
    // Status 200 would normally restart the target. The length has to be judged before that, or
    // the 5000 bytes held would be lost to an answer that is then refused.
    QTest::newRow("whole file far larger than expected") << huge << 5000 << size << qint64(0) << httpError;
    // 600000 bytes with no length given: the excess shows only while the bytes arrive, so the
    // limit must hold during the transfer.
    Response unsized = Response::withStatus(200, content + content);
    unsized.contentLength = false;
    QTest::newRow("file without length runs past the expected size")
        << unsized << 0 << size << qint64(0) << QStringLiteral("The file is larger than %1 bytes").arg(size);
    QTest::newRow("file without length runs past the bound")
        << unsized << 0 << qint64(-1) << size << QStringLiteral("The file is larger than %1 bytes").arg(size);
    // Here the length of 600000 is announced in advance, yet the message is the same as for a body
    // that runs past the bound.
    QTest::newRow("length past the bound") << Response::withStatus(200, content + content) << 0 << qint64(-1) << size
                                           << QStringLiteral("The file is larger than %1 bytes").arg(size);
    // Exactly 300000 bytes against a bound of 300000: the bound itself is still allowed.
    Response fits = Response::withStatus(200, content);
    fits.contentLength = false;
    QTest::newRow("file without length within the bound") << fits << 0 << qint64(-1) << size << QString();
    // With 1000 bytes held, the expected size is compared with the whole file and not with the
    // 299000 bytes that remain.
    QTest::newRow("file server with the expected size")
        << Response::file(content) << 1000 << size << qint64(0) << QString();
}

void tst_Download::answersThatDoNotFitTheFileAreRefused()
{
    QFETCH(Response, response);
    QFETCH(int, held);
    QFETCH(qint64, expectedSize);
    QFETCH(qint64, maximumSize);
    QFETCH(QString, message);

    const QByteArray content = pattern(300000, 13);
    m_server.setResponse("/file.bin", response);
    const QByteArray before = content.left(held);
    QVERIFY(writeFile(targetPath(), before));

    Download download(m_server.url(QStringLiteral("/file.bin")), new QFile(targetPath()), &m_manager);
    // Both limits must be set before start(), since the first answer is judged by them.
    download.setExpectedSize(expectedSize);
    download.setMaximumSize(maximumSize);
    Observer observer(download);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 30000);
    // An empty message marks the rows that must complete.
    if (message.isEmpty()) {
        QCOMPARE(observer.completed, 1);
        QCOMPARE(sha1(readFile(targetPath())), sha1(content));
        return;
    }
    QCOMPARE(observer.completed, 0);
    QCOMPARE(observer.failedKind, Download::HTTP_ERROR);
    QCOMPARE(observer.failedMessage, message);
    // Nothing past the bound and nothing of a refused answer reached the target.
    const QByteArray after = readFile(targetPath());
    // The expected size, when known, is the stricter statement and serves as the bound; otherwise
    // the maximum does. The rows that reach this line with the size message set one of the two to
    // 300000.
    const qint64 bound = expectedSize >= 0 ? expectedSize : maximumSize;
    // An answer refused by its headers leaves the target unchanged. One refused for its length may
    // have written some of the file, but only a true beginning of it within the bound.
    if (message == QLatin1String("HTTP response indicated an error"))
        QCOMPARE(after, before);
    else
        QVERIFY2(after.size() <= bound && content.startsWith(after), qPrintable(QString::number(after.size())));
}

void tst_Download::transferCutShortIsResumed()
{
    const QByteArray content = pattern(500000, 5);
    Response cut = Response::file(content);
    // The first answer breaks off after 123457 of 500000 bytes, so the second request must start
    // at byte 123457.
    cut.stopAfter = 123457;
    cut.stop = TestHttpServer::Stop::Close;
    // Without Content-Length the end of the connection looks like the end of the part; the range's size still
    // shows the gap.
    Response cutWithoutLength = cut;
    cutWithoutLength.contentLength = false;
    // Counted from the start of this answer: 123457 + 10000 = 133457, where the third request has
    // to start.
    cutWithoutLength.stopAfter = 10000;
    // By the range asked for, since the network layer may send a request once more by itself.
    m_server.setHandler("/cut", [=](const TestHttpServer::Request& request) {
        if (request.header("Range") == "bytes=0-")
            return cut;
        if (request.header("Range") == "bytes=123457-")
            return cutWithoutLength;
        return Response::file(content);
    });

    std::unique_ptr<Observer> observer;
    run(m_server.url(QStringLiteral("/cut")), targetPath(), observer);
    QCOMPARE(observer->completed, 1);
    QCOMPARE(sha1(readFile(targetPath())), sha1(content));
    QByteArrayList ranges;
    // Folds repeats of the same range into one, so a request that the network layer sent twice
    // does not change the list.
    for (const auto& request : m_server.requests("/cut")) {
        if (ranges.isEmpty() || ranges.last() != request.header("Range"))
            ranges.append(request.header("Range"));
    }
    QCOMPARE(ranges, (QByteArrayList { "bytes=0-", "bytes=123457-", "bytes=133457-" }));
    // One error for each of the two answers cut short; the third attempt completes.
    QCOMPARE(observer->errors.size(), 2);
    QCOMPARE(observer->errors.first().first, Download::RETRYING);
}

void tst_Download::answerWithoutLengthBringsTheExpectedSize_data()
{
    QTest::addColumn<Response>("response");
    // The failure's kind and the start of its message; NONE when the download completes with the file.
    QTest::addColumn<Download::Error>("kind");
    QTest::addColumn<QString>("message");

    // Size and seed are repeated in the test function, where they also give the expected size.
    const QByteArray content = pattern(200000, 21);
    const QString endedEarly = QStringLiteral("The transfer ended after");
    const QString tooLarge = QStringLiteral("The file is larger than %1 bytes").arg(content.size());
    // Without a length the body ends with the connection, or with its last chunk.
    for (const bool chunked : { false, true }) {
        // The way the body ends, by a closed connection or by a final chunk, is part of the row's
        // name and sets the answer's chunked flag.
        const char* kindOfEnd = chunked ? "last chunk" : "close";
        Response whole = Response::withStatus(200, content);
        whole.contentLength = false;
        whole.chunked = chunked;
        Response early = whole;
        // Stops at 100000 of 200000 bytes. In the unchunked row a closed connection is also the
        // regular end of such a body, so only the expected size can tell that half is missing.
        early.stopAfter = content.size() / 2;
        early.stop = TestHttpServer::Stop::Close;
        Response more = whole;
        // 1000 foreign bytes follow the complete file. Stopping at the expected size and calling
        // it done would hide that the server has a different file.
        more.body = content + pattern(1000, 22);
        QTest::addRow("%s early", kindOfEnd) << early << Download::NETWORK_ERROR << endedEarly;
        QTest::addRow("%s after more", kindOfEnd) << more << Download::HTTP_ERROR << tooLarge;
        QTest::addRow("%s at the end", kindOfEnd) << whole << Download::NONE << QString();
    }
}

void tst_Download::answerWithoutLengthBringsTheExpectedSize()
{
    QFETCH(Response, response);
    QFETCH(Download::Error, kind);
    QFETCH(QString, message);

    const QByteArray content = pattern(200000, 21);
    m_server.setResponse("/unsized", response);
    Download download(m_server.url(QStringLiteral("/unsized")), new QFile(targetPath()), &m_manager);
    // Without this the unchunked answer that ends early would look complete.
    download.setExpectedSize(content.size());
    Observer observer(download);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 60000);
    const QByteArray held = readFile(targetPath());
    if (kind == Download::NONE) {
        QCOMPARE(observer.completed, 1);
        QCOMPARE(sha1(held), sha1(content));
        return;
    }
    // Every attempt got the same answer, and none was taken for the file.
    QCOMPARE(observer.completed, 0);
    QCOMPARE(observer.failedKind, kind);
    QVERIFY2(observer.failedMessage.startsWith(message), qPrintable(observer.failedMessage));
    // Five attempts on the network and the final report.
    QCOMPARE(observer.errors.size(), 6);
    // What stays in the target may be short, but must be a true beginning of the file and no
    // longer than it.
    QVERIFY(held.size() <= content.size() && content.startsWith(held));
}

void tst_Download::stalledServerFailsTheDownload_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<qint64>("expectedSize");
    // What the target holds in the end: every attempt went on from the bytes the one before left.
    QTest::addColumn<int>("held");

    // The test function compares the target with a pattern of the same size and seed.
    const QByteArray content = pattern(200000, 31);
    Response part = Response::file(content);
    part.servesRanges = true;
    // Each attempt brings 10000 more bytes and then falls silent, with the connection left open.
    part.stopAfter = 10000;
    Response silent = Response::file(content);
    silent.silent = true;
    // Five attempts of 10000 bytes each leave 50000.
    QTest::newRow("a part, then nothing") << part << qint64(-1) << 50000;
    QTest::newRow("a part, then nothing, size expected") << part << qint64(content.size()) << 50000;
    // The server takes the request but does not even send headers, so there is nothing to go on
    // from.
    QTest::newRow("no answer") << silent << qint64(-1) << 0;
    QTest::newRow("no answer, size expected") << silent << qint64(content.size()) << 0;
}

void tst_Download::stalledServerFailsTheDownload()
{
    QFETCH(Response, response);
    QFETCH(qint64, expectedSize);
    QFETCH(int, held);

    const QByteArray content = pattern(200000, 31);
    m_server.setResponse("/stalled", response);
    // A manager of its own, since the short time-out must not carry over to the shared one.
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    // Keeps the row short: five stalls of 300 ms, plus whatever pauses lie between the attempts.
    manager.setTransferTimeout(300);
    Download download(m_server.url(QStringLiteral("/stalled")), new QFile(targetPath()), &manager);
    download.setExpectedSize(expectedSize);
    Observer observer(download);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 60000);

    QCOMPARE(observer.completed, 0);
    QCOMPARE(observer.failedKind, Download::NETWORK_ERROR);
    QCOMPARE(observer.failedMessage, QStringLiteral("the server stopped sending"));
    QCOMPARE(observer.errors.size(), 6);
    // Each stall is reported with the same wording whether or not an expected size was given.
    for (int index = 0; index < 5; ++index)
        QCOMPARE(
            observer.errors.at(index), qMakePair(Download::RETRYING, QStringLiteral("the server stopped sending")));
    QCOMPARE(m_server.requestCount("/stalled"), 5);
    QByteArrayList ranges;
    // With 50000 bytes in the end the starts are 0, 10000, 20000, 30000 and 40000; with none, each
    // request asks for "bytes=0-".
    for (int index = 0; index < 5; ++index)
        ranges << "bytes=" + QByteArray::number(held * index / 5) + '-';
    QCOMPARE(rangesAsked("/stalled"), ranges);
    QCOMPARE(readFile(targetPath()), content.left(held));
    // The server still holds the connections it went silent on; they are dropped here rather than
    // left open for the next row.
    m_server.closeConnections();
}

void tst_Download::attemptAfterAStallGoesOnFromItsBytes()
{
    const QByteArray content = pattern(200000, 41);
    Response part = Response::file(content);
    part.servesRanges = true;
    // The first answer stalls after 120000 of 200000 bytes.
    part.stopAfter = 120000;
    Response silent = part;
    silent.silent = true;
    Response whole = Response::file(content);
    whole.servesRanges = true;
    // The answers are given out one per request in this order, and the last is repeated for
    // further requests.
    m_server.setResponses("/recovering", { part, silent, whole });
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    manager.setTransferTimeout(1000);
    Download download(m_server.url(QStringLiteral("/recovering")), new QFile(targetPath()), &manager);
    download.setExpectedSize(content.size());
    Observer observer(download);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 60000);

    QCOMPARE(observer.completed, 1);
    QCOMPARE(observer.errors.size(), 2);
    QCOMPARE(observer.errors.last(), qMakePair(Download::RETRYING, QStringLiteral("the server stopped sending")));
    // The silent second answer brought nothing, so the third request repeats the second one's
    // start and still keeps the 120000 bytes.
    QCOMPARE(rangesAsked("/recovering"), (QByteArrayList { "bytes=0-", "bytes=120000-", "bytes=120000-" }));
    QCOMPARE(sha1(readFile(targetPath())), sha1(content));
    m_server.closeConnections();
}

void tst_Download::throttledTransfersAreNotTakenForStalls_data()
{
    // The player's limit, shared by the transfers of a run: each gets far less than the reply buffers.
    QTest::addColumn<qint64>("limit");

    // Twelve transfers share 1024 bytes per second, which integer division makes 85 each.
    QTest::newRow("1 KiB/s over 12 transfers") << qint64(1024);
    // Gives 170 bytes per second to each transfer.
    QTest::newRow("2 KiB/s over 12 transfers") << qint64(2048);
}

void tst_Download::throttledTransfersAreNotTakenForStalls()
{
    QFETCH(qint64, limit);

    constexpr int transfers = 12;
    // As a run spreads its transfers, so that none queues for a connection.
    constexpr int transfersPerManager = 3;
    // Short against the time the transfers are held back, so a time-out that counted waiting at
    // the limit would strike several times.
    constexpr int stallMs = 500;
    const qint64 share = limit / transfers;
    // Managers, downloads and observers are declared in this order so that they are destroyed in
    // reverse, and a download does not outlive its manager.
    std::vector<std::unique_ptr<NetworkManager>> managers;
    std::vector<std::unique_ptr<Download>> downloads;
    std::vector<std::unique_ptr<Observer>> observers;
    QList<QByteArray> contents;
    for (int index = 0; index < transfers; ++index) {
        // Starts a new manager at indexes 0, 3, 6 and 9, so four managers carry three transfers
        // each.
        if (index % transfersPerManager == 0) {
            managers.push_back(std::make_unique<NetworkManager>());
            managers.back()->setLightPathEnabled(m_lightPath);
            managers.back()->setTransferTimeout(stallMs);
        }
        // 49152 bytes at 85 or 170 bytes per second would take minutes, so no transfer can finish
        // before the limit is lifted. Separate seeds show up a mix-up between transfers.
        contents << pattern(48 * 1024, 100 + index);
        const QByteArray path = "/throttled/" + QByteArray::number(index);
        m_server.setResponse(path, Response::file(contents.last()));
        downloads.push_back(std::make_unique<Download>(m_server.url(QString::fromLatin1(path)),
            new QFile(targetPath(QStringLiteral("throttled%1").arg(index))),
            managers.back().get()));
        // A server at the share would fail this bound: only the time the download waits may count.
        downloads.back()->setLowSpeedLimit(2 * share, stallMs);
        // At 85 bytes per second the low-speed bound set above is 170, so the download's own limit
        // keeps it under that bound the whole time.
        downloads.back()->setMaximumSpeed(share);
        observers.push_back(std::make_unique<Observer>(*downloads.back()));
    }
    // Started only after all are set up, so they share the same stretch of time.
    for (const auto& download : downloads)
        download->start();
    // Each transfer held back at its share for many times the stall time-out and the low-speed period, unless one
    // failed before.
    const qint64 heldFor = 8 * stallMs;
    // Ends when every target has reached share * 4 seconds, that is 340 or 680 bytes, or as soon
    // as one download reports an error, so a failure is not hidden behind a long time-out.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(downloads.cbegin(),
                                 downloads.cend(),
                                 [&](const std::unique_ptr<Download>& download) {
                                     return download->target()->size() >= share * heldFor / 1000;
                                 })
            || std::any_of(observers.cbegin(),
                observers.cend(),
                [](const std::unique_ptr<Observer>& observer) { return !observer->errors.isEmpty(); }),
        60000);
    // Checked before the limit is lifted, because a stall that was retried could otherwise end in
    // a complete file.
    for (const auto& observer : observers)
        QVERIFY2(observer->errors.isEmpty(), qPrintable(observer->errors.value(0).second));
    // Zero means no limit; the remaining bytes then arrive quickly, and the running transfers must
    // take up the change.
    for (const auto& download : downloads)
        download->setMaximumSpeed(0);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(observers.cbegin(),
                                 observers.cend(),
                                 [](const std::unique_ptr<Observer>& observer) { return observer->ended(); }),
        60000);
    for (int index = 0; index < transfers; ++index) {
        QCOMPARE(observers.at(index)->completed, 1);
        QCOMPARE(observers.at(index)->errors.size(), 0);
        // A single request shows that no transfer was broken off and asked for again.
        QCOMPARE(m_server.requestCount("/throttled/" + QByteArray::number(index)), 1);
        QCOMPARE(sha1(readFile(targetPath(QStringLiteral("throttled%1").arg(index)))), sha1(contents.at(index)));
    }
}

void tst_Download::tricklingServerFailsItsAttempts()
{
    // A byte now and then, never idle as long as the stall time-out.
    constexpr int stallMs = 1000;
    Response trickle = Response::file(pattern(10000, 51));
    // About one byte every 200 ms, well within the stall time-out of 1000 ms. The 10000 bytes
    // would take over half an hour, so only the low-speed limit can end an attempt.
    trickle.bytesPerSecond = 5;
    m_server.setResponse("/trickle", trickle);
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    manager.setTransferTimeout(stallMs);
    Download download(m_server.url(QStringLiteral("/trickle")), new QFile(targetPath()), &manager);
    // Asks for 100 bytes per second over one second, twenty times what the server sends.
    download.setLowSpeedLimit(100, stallMs);
    Observer observer(download);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 60000);

    QCOMPARE(observer.completed, 0);
    QCOMPARE(observer.failed, 1);
    QCOMPARE(observer.failedKind, Download::NETWORK_ERROR);
    // Slowness is reported with the same code as a time-out, although the connection was not idle.
    QCOMPARE(observer.failedCode, QNetworkReply::TimeoutError);
    const QString tooSlow = QStringLiteral("the server sent only ");
    // Only the start is compared, since the message goes on with figures that vary from run to
    // run.
    QVERIFY2(observer.failedMessage.startsWith(tooSlow), qPrintable(observer.failedMessage));
    QCOMPARE(observer.errors.size(), 6);
    for (int index = 0; index < 5; ++index) {
        QCOMPARE(observer.errors.at(index).first, Download::RETRYING);
        QVERIFY2(observer.errors.at(index).second.startsWith(tooSlow), qPrintable(observer.errors.at(index).second));
    }
    // Each attempt went on from the bytes the one before had brought.
    const QList<QByteArray> ranges = rangesAsked("/trickle");
    QCOMPARE(ranges.size(), 5);
    // Cuts "bytes=12-" down to 12 by dropping the six leading characters and the final dash. The
    // starts must strictly grow, so an attempt that lost or ignored its few bytes would fail here.
    for (int index = 1; index < ranges.size(); ++index)
        QVERIFY2(ranges.at(index).mid(6).chopped(1).toLongLong() > ranges.at(index - 1).mid(6).chopped(1).toLongLong(),
            qPrintable(ranges.join(' ')));
    const QByteArray held = readFile(targetPath());
    QVERIFY(!held.isEmpty() && trickle.body.startsWith(held));
    m_server.closeConnections();
}

void tst_Download::chunkSizeThatLiesLeavesNoByte_data()
{
    // What the server does after the chunk whose size lies.
    QTest::addColumn<qint64>("stopAfter");
    // Tells how the connection is treated once stopAfter bytes have been sent.
    QTest::addColumn<TestHttpServer::Stop>("stop");
    // Where the target ends before the download: the first answer starts there.
    QTest::addColumn<int>("held");

    // A position in the file, whereas stopAfter counts from the start of the answer. For a start
    // at 100000, sending up to the end of the lying chunk means 150000 + 10000 - 100000 = 60000
    // bytes; from the first byte it is 160000.
    constexpr qint64 lieAt = 150000;
    constexpr qint64 chunk = 10000;
    const QList<QPair<const char*, int>> starts = { { "from the first byte", 0 }, { "resumed from half", 100000 } };
    for (const auto& start : starts) {
        // The network layer takes the framing and the next chunks for the file, and ends the answer early without
        // an error.
        QTest::addRow("more chunks, %s", start.first) << qint64(-1) << TestHttpServer::Stop::Hang << start.second;
        // It waits for the rest of the chunk, which never comes.
        QTest::addRow("the last chunk, %s", start.first)
            << lieAt + chunk - start.second << TestHttpServer::Stop::Close << start.second;
        // As the row above, but the connection is aborted rather than closed in order.
        QTest::addRow("the end of the connection, %s", start.first)
            << lieAt + chunk - start.second << TestHttpServer::Stop::Abort << start.second;
    }
}

void tst_Download::chunkSizeThatLiesLeavesNoByte()
{
    QFETCH(qint64, stopAfter);
    QFETCH(TestHttpServer::Stop, stop);
    QFETCH(int, held);

    const QByteArray content = pattern(300000, 61);
    // Carries the true content; only the framing is wrong, so a check of single bytes could not
    // find the fault.
    Response lying = Response::file(content);
    lying.chunked = true;
    lying.chunkLieAt = 150000;
    // The size announced for the chunk at byte 150000 is off by 1000, so the reader loses its
    // place in the framing from there on.
    lying.chunkLieBy = 1000;
    lying.stopAfter = stopAfter;
    lying.stop = stop;
    Response honest = Response::file(content);
    honest.chunked = true;
    // The second and any later request get the honest answer.
    m_server.setResponses("/lying", { lying, honest });
    QVERIFY(writeFile(targetPath(), content.left(held)));
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    // Ends the attempt in which the client waits for the rest of a chunk that does not come.
    manager.setTransferTimeout(2000);
    // Without a hash or an expected size, as the client's own update data and signatures are fetched.
    Download download(m_server.url(QStringLiteral("/lying")), new QFile(targetPath()), &manager);
    Observer observer(download);
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 60000);

    QCOMPARE(observer.completed, 1);
    // The lying answer fails its attempt; on a busy machine the honest one may stall past the time-out too, and its
    // bytes go the same way.
    QVERIFY2(!observer.errors.isEmpty(), "the lying answer was taken whole");
    // The next attempt asked for what the first did (the network layer may send a request again by itself when a
    // connection ends under it).
    const QByteArray range = "bytes=" + QByteArray::number(held) + '-';
    const QList<QByteArray> ranges = rangesAsked("/lying");
    // Each request starts at the held position again. Had even the good bytes before the lie been
    // kept, the second request would start further on.
    QVERIFY2(ranges.size() >= 2 && ranges.count(range) == ranges.size(), ranges.join(' ').constData());
    const QByteArray file = readFile(targetPath());
    // The size comes first, since extra or missing framing bytes are easier to read from it than
    // from a hash.
    QCOMPARE(file.size(), content.size());
    QCOMPARE(sha1(file), sha1(content));
    m_server.closeConnections();
}

void tst_Download::failedAttempts_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<Download::Error>("kind");
    // What the attempts report; the first that fits each.
    QTest::addColumn<QStringList>("messages");
    // Compared only when the failure came as an error signal of the reply; the other rows carry
    // NoError as a filler.
    QTest::addColumn<QNetworkReply::NetworkError>("networkCode");
    // The network layer sends a request again by itself when a connection closes early.
    QTest::addColumn<bool>("resentByTheNetworkLayer");

    const QStringList httpError = { QStringLiteral("HTTP response indicated an error") };
    QTest::newRow("404") << Response::withStatus(404, "not here") << Download::HTTP_ERROR << httpError
                         << QNetworkReply::NoError << false;
    QTest::newRow("500") << Response::withStatus(500, "down") << Download::HTTP_ERROR << httpError
                         << QNetworkReply::NoError << false;
    // A redirection status without a Location header has nowhere to go and is treated like an
    // error page.
    QTest::newRow("redirection without a target")
        << Response::withStatus(302) << Download::HTTP_ERROR << httpError << QNetworkReply::NoError << false;
    Response cut = Response::file(pattern(20000));
    // Only 100 of the announced 20000 bytes arrive before the connection closes.
    cut.stopAfter = 100;
    cut.stop = TestHttpServer::Stop::Close;
    // Qt reports a body cut short as an error or, at times, as a reply that ended; the download sees both.
    QTest::newRow("connection closed")
        << cut << Download::NETWORK_ERROR
        << QStringList { QStringLiteral("Received error signal %1").arg(int(QNetworkReply::RemoteHostClosedError)),
               QStringLiteral("The transfer ended after 0 of 20000 bytes") }
        << QNetworkReply::RemoteHostClosedError << true;
}

void tst_Download::failedAttempts()
{
    QFETCH(Response, response);
    QFETCH(Download::Error, kind);
    QFETCH(QStringList, messages);
    QFETCH(QNetworkReply::NetworkError, networkCode);
    QFETCH(bool, resentByTheNetworkLayer);
    m_server.setResponse("/failing", response);

    std::unique_ptr<Observer> observer;
    const auto download = run(m_server.url(QStringLiteral("/failing")), targetPath(), observer);
    // Five attempts reach the server; the sixth may only be answered from the manager's cache, and this manager
    // has none: the failure reported is the last one on the network.
    if (resentByTheNetworkLayer)
        QVERIFY(m_server.requestCount("/failing") >= 5);
    else
        QCOMPARE(m_server.requestCount("/failing"), 5);
    // Five entries for the attempts on the network and one for the final result.
    QCOMPARE(observer->errors.size(), 6);
    // Compares only the text before " after ", because the byte count changes as attempts go on:
    // "The transfer ended after 0 of 20000 bytes" is cut to "The transfer ended". A message
    // without that word is compared whole.
    const auto fits = [&](const QString& message) {
        for (const QString& expected : messages) {
            if (message.startsWith(expected.section(QLatin1String(" after "), 0, 0)))
                return true;
        }
        return false;
    };
    for (int index = 0; index < 5; ++index) {
        QCOMPARE(observer->errors.at(index).first, Download::RETRYING);
        QVERIFY2(fits(observer->errors.at(index).second), qPrintable(observer->errors.at(index).second));
    }
    QCOMPARE(observer->errors.last().first, kind);
    QCOMPARE(observer->failed, 1);
    QCOMPARE(observer->failedKind, kind);
    // The failure handed to the owner repeats the fifth attempt's message, at index 4, so the
    // missing cache entry does not hide the real cause.
    QCOMPARE(observer->failedMessage, observer->errors.at(4).second);
    if (observer->failedMessage.startsWith(QLatin1String("Received")))
        QCOMPARE(observer->failedCode, networkCode);
    // Retries do not show as state changes; the owner sees one RUNNING and one FAILED.
    QCOMPARE(observer->states, (QList<Download::State> { Download::RUNNING, Download::FAILED }));
    QCOMPARE(download->state(), Download::FAILED);
    // No error page reached the target; of a cut transfer only what arrived, once.
    const QByteArray held = readFile(targetPath());
    // A stopAfter below zero marks the answers that were sent whole, here the error pages, of
    // which nothing may be stored.
    QVERIFY(response.stopAfter < 0 ? held.isEmpty() : response.body.startsWith(held));
}

void tst_Download::lastAttemptMayComeFromTheCache()
{
    const QByteArray content = pattern(70000, 8);
    Response cacheable = Response::withStatus(200, content);
    // The explicit lifetime allows Qt's cache to store the answer and to use it later without
    // asking the server.
    cacheable.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
    cacheable.headers.append(qMakePair(QByteArray("Last-Modified"), QByteArray("Mon, 01 Jan 2024 00:00:00 GMT")));
    // The first request gets the file and later ones get 503, so the file can reach the download
    // only through the cache.
    m_server.setResponses("/cached", { cacheable, Response::withStatus(503) });

    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    // Created with the manager as parent and handed to it below, so it is not deleted here.
    auto* cache = new QNetworkDiskCache(&manager);
    // Lies in the test folder, so cleanup() removes it and the next row starts with an empty
    // cache.
    cache->setCacheDirectory(m_folder.filePath(QStringLiteral("cache")));
    manager.setCache(cache);
    // Fills the cache with a plain request; the body must be received in full before the entry is
    // usable.
    QNetworkReply* first = manager.get(QNetworkRequest(m_server.url(QStringLiteral("/cached"))));
    QTRY_VERIFY(first->isFinished());
    QCOMPARE(first->readAll(), content);
    first->deleteLater();

    Download download(m_server.url(QStringLiteral("/cached")), new QFile(targetPath()), &manager);
    Observer observer(download);
    download.start();
    QTRY_VERIFY(observer.ended());
    QCOMPARE(observer.completed, 1);
    // The five failed attempts are reported, but the sixth succeeds and adds no error.
    QCOMPARE(observer.errors.size(), 5);
    // One request filled the cache and five came from the download. A seventh would mean that the
    // last attempt went to the server.
    QCOMPARE(m_server.requestCount("/cached"), 6);
    QCOMPARE(readFile(targetPath()), content);
}

void tst_Download::unreachableServerIsAskedAgainAfterPauses_data()
{
    // Whether the server starts listening on its port a while after the first refused attempt.
    QTest::addColumn<bool>("comesBack");

    QTest::newRow("back after an outage") << true;
    QTest::newRow("never back") << false;
}

// A port on which nothing listens refuses every connection at once: the attempts are spaced by growing pauses, so
// that a server that comes back within them serves the file, and one that never does fails the download with
// the refusal only after the pauses.
void tst_Download::unreachableServerIsAskedAgainAfterPauses()
{
    QFETCH(bool, comesBack);

    const quint16 port = TestHttpServer::unusedPort();
    // Zero means that no free port was found.
    QVERIFY(port != 0);
    const QByteArray content = pattern(5000, 12);
    TestHttpServer server;
    // The answer is set before the server listens, so the first connection that succeeds finds it.
    server.setResponse("/back", Response::file(content));
    QUrl url(QStringLiteral("http://127.0.0.1/back"));
    url.setPort(port);
    Download download(url, new QFile(targetPath()), &m_manager);
    Observer observer(download);
    QElapsedTimer clock;
    QList<qint64> refusedAt;
    bool listening = false;
    // The outage: the server is back a second and a half after the first refusal.
    QTimer outage;
    outage.setSingleShot(true);
    // Whether listening worked is kept and checked at the end, as another process might have taken
    // the port meanwhile.
    connect(&outage, &QTimer::timeout, this, [&] { listening = server.listen(port); });
    connect(&download, &Download::errorSignal, this, [&] {
        // Taken when the error is signalled, so the distance between two entries includes the
        // pause and the next attempt.
        refusedAt << clock.elapsed();
        // Only the first refusal starts the timer; later ones would restart it and prolong the
        // outage.
        if (comesBack && refusedAt.size() == 1)
            outage.start(1500);
    });
    clock.start();
    download.start();
    QTRY_VERIFY_WITH_TIMEOUT(observer.ended(), 120000);
    if (comesBack) {
        QVERIFY(listening);
        QCOMPARE(observer.completed, 1);
        QCOMPARE(readFile(targetPath()), content);
        // The refused attempts did not reach the server, so one request is all it sees.
        QCOMPARE(server.requestCount("/back"), 1);
        // With a first pause p the refusals fall near 0, p and 3p, and the fourth attempt near 7p.
        // At most three refusals means that the server was found again by then.
        QVERIFY2(refusedAt.size() >= 1 && refusedAt.size() <= 3, qPrintable(QString::number(refusedAt.size())));
        return;
    }
    QCOMPARE(observer.failed, 1);
    QCOMPARE(observer.failedKind, Download::NETWORK_ERROR);
    QCOMPARE(observer.failedCode, QNetworkReply::ConnectionRefusedError);
    // Five refused attempts on the network and the cache's answer; between the first and the fifth the pauses of
    // one, two, four and eight times the first (a coarse timer may fire a little early).
    QCOMPARE(refusedAt.size(), 6);
    // Stops before the sixth entry, which comes from the cache and not from a pause followed by a
    // connection.
    for (int index = 1; index < 5; ++index) {
        // Doubles with each step: index 1 gives the first pause, index 4 eight times as much.
        const qint64 pause = qint64(Download::firstRetryPauseMs) << (index - 1);
        QVERIFY2(refusedAt.at(index) - refusedAt.at(index - 1) >= pause * 9 / 10,
            qPrintable(QStringLiteral("%1 ms after the attempt %2")
                           .arg(refusedAt.at(index) - refusedAt.at(index - 1))
                           .arg(index)));
    }
}

void tst_Download::restartAfterFailureHasNoAttemptsLeft()
{
    m_server.setResponse("/gone", Response::withStatus(410));
    std::unique_ptr<Observer> observer;
    const auto download = run(m_server.url(QStringLiteral("/gone")), targetPath(), observer);
    QCOMPARE(observer->failed, 1);
    const int requests = m_server.requestCount("/gone");
    // Cleared so that the list holds only the second run's errors; the failed count stays and goes
    // on to 2.
    observer->errors.clear();
    download->start();
    // Waits for the count, since ended() is already true from the first failure.
    QTRY_COMPARE(observer->failed, 2);
    // The attempts were used up by the first run and starting again does not refill them: one
    // request goes out and its failure is final.
    QCOMPARE(m_server.requestCount("/gone"), requests + 1);
    QCOMPARE(observer->errors.size(), 1);
    // The single error has the final kind, with no RETRYING entry before it.
    QCOMPARE(
        observer->errors.first(), qMakePair(Download::HTTP_ERROR, QStringLiteral("HTTP response indicated an error")));
    QCOMPARE(observer->failedKind, Download::HTTP_ERROR);
}

void tst_Download::pauseFromAnErrorHandlerHoldsTheNextAttempt_data()
{
    // Whether the handler starts the download again at once, or the owner does later.
    QTest::addColumn<bool>("restartedByTheHandler");

    QTest::newRow("started again later") << false;
    QTest::newRow("started again by the handler") << true;
}

void tst_Download::pauseFromAnErrorHandlerHoldsTheNextAttempt()
{
    QFETCH(bool, restartedByTheHandler);

    const QByteArray content = pattern(4000, 10);
    // Only the first request fails, so a second one is enough to complete.
    m_server.setResponses("/flaky", { Response::withStatus(503), Response::file(content) });
    Download download(m_server.url(QStringLiteral("/flaky")), new QFile(targetPath()), &m_manager);
    Observer observer(download);
    // Pauses the download from inside its own error signal, before it has gone on to the next
    // attempt. The observer connected earlier and so records the error first.
    const QMetaObject::Connection handler = connect(&download, &Download::errorSignal, &download, [&] {
        download.pause();
        if (restartedByTheHandler)
            download.start();
    });
    download.start();
    if (!restartedByTheHandler) {
        QTRY_COMPARE(download.state(), Download::PAUSED);
        QCOMPARE(observer.errors.size(), 1);
        // Otherwise a later error would pause the download again.
        disconnect(handler);
        // At once: an attempt that the failure scheduled must not run beside this one.
        download.start();
    }
    QTRY_COMPARE(observer.completed, 1);
    // In the row that disconnected above this has no effect; in the other it ends the handler,
    // whose captures are locals of this function.
    disconnect(handler);
    QCOMPARE(readFile(targetPath()), content);
    QCOMPARE(observer.errors.size(), 1);
    // The repeat that the failure asked for never went out: the download's owner decided what came next.
    QTest::qWait(50);
    // Two requests: the failed one and the one the owner started. A third would be the scheduled
    // repeat running beside it.
    QCOMPARE(m_server.requestCount("/flaky"), 2);
}

void tst_Download::redirections_data()
{
    QTest::addColumn<bool>("startSecure");
    // Path of the first request, then for each path where it sends the next request ("@" the other server).
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");

    QTest::newRow("absolute") << false << QStringList { "/r1", "http://127.0.0.1:@/file" } << true << "";
    // Resolved against the folder of the current URL, "file" after "/dir/r1" gives "/dir/file".
    QTest::newRow("relative to the folder") << false << QStringList { "/dir/r1", "file" } << true << "";
    QTest::newRow("absolute path") << false << QStringList { "/dir/r1", "/file" } << true << "";
    // Five redirections are the most that are followed; the next row has one more.
    QTest::newRow("five in a row") << false << QStringList { "/r1", "/r2", "/r3", "/r4", "/r5", "/file" } << true << "";
    QTest::newRow("six in a row") << false << QStringList { "/r1", "/r2", "/r3", "/r4", "/r5", "/r6", "/file" } << false
                                  << "Redirection count exceeded";
    // Two paths point at each other. The loop ends by the count of redirections and not by
    // recognising a path.
    QTest::newRow("loop") << false << QStringList { "/r1", "/r2", "/r1" } << false << "Redirection count exceeded";
    // A path without scheme or host stays on the secure server.
    QTest::newRow("https to https") << true << QStringList { "/r1", "/file" } << true << "";
    // Going from http to https is allowed; the row below shows that the way back is refused.
    QTest::newRow("http to https") << false << QStringList { "/r1", "https://127.0.0.1:@/file" } << true << "";
    QTest::newRow("https to http") << true << QStringList { "/r1", "http://127.0.0.1:@/file" } << false
                                   << "Refused redirection to http://127.0.0.1:@/file";
    // A server must not be able to make the client read a local file through a redirection.
    QTest::newRow("to a local file") << false << QStringList { "/r1", "file:///etc/hostname" } << false
                                     << "Refused redirection to file:///etc/hostname";
    QTest::newRow("to another scheme") << false << QStringList { "/r1", "ftp://127.0.0.1/file" } << false
                                       << "Refused redirection to ftp://127.0.0.1/file";
}

void tst_Download::redirections()
{
    QFETCH(bool, startSecure);
    QFETCH(QStringList, chain);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);

    const QByteArray content = pattern(30000, 6);
    // Both servers offer the file, also in the folder, so a redirection that is wrongly followed
    // finds something and shows up in the checks below. The log of the TLS server is cleared here
    // because init() does not do it.
    for (TestHttpServer* server : { &m_server, &m_tlsServer }) {
        server->clearRequests();
        server->setResponse("/file", Response::file(content));
        server->setResponse("/dir/file", Response::file(content));
    }
    TestHttpServer& first = startSecure ? m_tlsServer : m_server;
    // "@" is the port of the server that the URL's scheme names.
    const auto withPort = [&](QString text) {
        // Goes by the start of the text. The refusal messages start with "Refused", so their "@"
        // becomes the port of the plain server, which is the one their http URL names.
        const bool secure = text.startsWith(QLatin1String("https:"));
        return text.replace(QLatin1Char('@'), QString::number((secure ? m_tlsServer : m_server).port()));
    };
    // Each entry but the last redirects to its successor. For "/r1", "/r2", "/r1" this sets two
    // answers that form the loop.
    for (int index = 0; index + 1 < chain.size(); ++index) {
        // Goes through the five status codes by position, so the longer chains check them all; a
        // sixth step starts again at 301.
        const int status = QList<int> { 301, 302, 303, 307, 308 }.at(index % 5);
        // The redirections live on the starting server, so only the last step of a chain may lead
        // to the other one.
        first.setResponse(chain.at(index).toUtf8(), Response::redirect(status, withPort(chain.at(index + 1)).toUtf8()));
    }

    std::unique_ptr<Observer> observer;
    const auto download = run(first.url(chain.first()), targetPath(), observer);
    QCOMPARE(observer->completed, succeeds ? 1 : 0);
    QCOMPARE(observer->failed, succeeds ? 0 : 1);
    if (succeeds) {
        QCOMPARE(readFile(targetPath()), content);
        // The download's URL follows the redirections and names the place where the file was
        // found.
        QVERIFY(download->url().path().endsWith(QLatin1String("/file")));
        return;
    }
    QCOMPARE(observer->failedMessage, withPort(message));
    QCOMPARE(observer->failedKind, Download::HTTP_ERROR);
    // No body of a redirection answer was stored.
    QCOMPARE(QFileInfo(targetPath()).size(), qint64(0));
    // A refused redirection is not tried again, nor is one past the limit.
    const int requests = first.requests().size();
    // The starting request and five followed redirections make 6; repeating a refused chain would
    // go past that.
    QVERIFY2(requests <= 6, qPrintable(QString::number(requests)));
    // A refused target was not asked for at all, on either server.
    QCOMPARE(m_server.requestCount("/file") + m_tlsServer.requestCount("/file"), 0);
}

void tst_Download::pauseAndResume()
{
    const QByteArray content = pattern(3 * 1024 * 1024, 9);
    // Sends part of the file, then nothing more: the download waits, running, until it is paused.
    Response stalled = Response::file(content);
    stalled.stopAfter = 100001;
    stalled.stop = TestHttpServer::Stop::Hang;
    m_server.setResponse("/slow", stalled);

    Download download(m_server.url(QStringLiteral("/slow")), new QFile(targetPath()), &m_manager);
    Observer observer(download);
    download.start();
    // The size is read from the disk, so bytes must be written as they arrive and not wait in a
    // buffer for the end.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(targetPath()).size(), qint64(100001), 20000);
    QCOMPARE(download.state(), Download::RUNNING);
    download.pause();
    // The second pause must change nothing; the list of states below holds PAUSED once.
    download.pause();
    QCOMPARE(download.state(), Download::PAUSED);
    const qint64 held = QFileInfo(targetPath()).size();
    QCOMPARE(readFile(targetPath()), content.left(100001));

    // The honest answer must be in place before the restart, whose request goes to the same path.
    m_server.setResponse("/slow", Response::file(content));
    download.start();
    QTRY_COMPARE_WITH_TIMEOUT(observer.completed, 1, 20000);
    QCOMPARE(sha1(readFile(targetPath())), sha1(content));
    const auto requests = m_server.requests("/slow");
    QCOMPARE(requests.size(), 2);
    // The held size is 100001, so the second request reads "bytes=100001-".
    QCOMPARE(requests.last().header("Range"), "bytes=" + QByteArray::number(held) + '-');
    QCOMPARE(observer.states,
        (QList<Download::State> { Download::RUNNING, Download::PAUSED, Download::RUNNING, Download::COMPLETED }));
}

void tst_Download::stateChangesThatDoNothing()
{
    m_server.setResponse("/small", Response::file("small"));
    // Captures from trace level upward, so the messages about calls without effect are seen
    // whatever level they are logged at.
    LogCapture::Attachment log(log4cxx::Level::getTrace());

    Download download(m_server.url(QStringLiteral("/small")), new QFile(targetPath()), &m_manager);
    Observer observer(download);
    // Before the first start there is nothing to pause: a log entry, but no state change.
    download.pause();
    download.start();
    download.start();
    QTRY_COMPARE(observer.completed, 1);
    download.pause();
    // Starting a completed download sends completed again at once, without a request or a state
    // change, so a caller that starts and waits still gets its answer.
    download.start();
    // Detached before the checks, so that the list of messages no longer grows.
    log.detach();

    QCOMPARE(observer.completed, 2);
    QCOMPARE(observer.states, (QList<Download::State> { Download::RUNNING, Download::COMPLETED }));
    QStringList expected = { QStringLiteral("Cannot pause a download that is not running."),
        QStringLiteral("Starting download."),
        QStringLiteral("Already running."),
        QStringLiteral("Cannot pause a download that is not running."),
        QStringLiteral("Not starting download because it is already complete.") };
    QStringList seen;
    // Other messages are left out and the order is kept, so new log lines elsewhere do not break
    // the test.
    for (const QString& message : log.messages()) {
        if (expected.contains(message))
            seen.append(message);
    }
    QCOMPARE(seen, expected);
}

void tst_Download::unknownSizeAndKeptHeaders()
{
    Response response = Response::withStatus(200, pattern(400000, 2));
    response.contentLength = false;
    // Slow enough for the network layer to report progress before the end.
    response.bytesPerSecond = 800000;
    response.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"abc\"")));
    m_server.setResponse("/unsized", response);

    Download download(m_server.url(QStringLiteral("/unsized")), new QFile(targetPath()), &m_manager);
    // Names the headers to keep. One that the server did not send is left out of the result
    // instead of appearing with an empty value.
    download.setResponseHeadersToRead({ "ETag", "X-Not-Sent" });
    download.setRawHeader("X-Client", "test");
    Observer observer(download);
    download.start();
    QTRY_COMPARE(observer.completed, 1);
    QCOMPARE(observer.sizeUnknown, 1);
    QVERIFY(observer.sizes.isEmpty());
    // Without a size, progress can only say where the transfer started.
    QVERIFY(!observer.progress.isEmpty());
    // The transfer started at byte 0 and the total is unknown, so both numbers are 0 in every
    // report.
    for (const auto& progress : qAsConst(observer.progress))
        QCOMPARE(progress, qMakePair(qint64(0), qint64(0)));
    QCOMPARE(m_server.requestCount("/unsized"), 1);
    QCOMPARE(readFile(targetPath()), response.body);
    QCOMPARE(download.getResponseHeaders(), (QMap<QByteArray, QByteArray> { { "ETag", "\"abc\"" } }));
    QCOMPARE(m_server.requests("/unsized").first().header("X-Client"), QByteArray("test"));
}

void tst_Download::failedWriteIsNeverCompleted()
{
    // A write to this Linux device fails as on a full disk, while opening it succeeds.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("this system has no /dev/full");
    m_server.setResponse("/full", Response::file(pattern(50000)));
    // Appending means seeking to the end, which a device cannot do; once per attempt.
    for (int attempt = 0; attempt < 6; ++attempt)
        QTest::ignoreMessage(
            QtWarningMsg, "QIODevice::seek (QFile, \"/dev/full\"): Cannot call seek on a sequential device");
    std::unique_ptr<Observer> observer;
    // The device is used as the target path, so the request and the answer are ordinary and only
    // the writing fails.
    run(m_server.url(QStringLiteral("/full")), QStringLiteral("/dev/full"), observer);
    QCOMPARE(observer->completed, 0);
    QCOMPARE(observer->failed, 1);
    // The failure is put down to the target and not to the network, so the owner can tell a full
    // disk from a bad connection.
    QCOMPARE(observer->failedKind, Download::TARGET_ERROR);
    QVERIFY2(observer->failedMessage.startsWith(QLatin1String("Could not write to download target: ")),
        qPrintable(observer->failedMessage));
}

// Runs one case through a pending file and gathers what can be compared between the two ways of
// writing. The caller runs it twice with the same arguments except for behind. A setup that fails
// returns an outcome with both counts at 0.
PendingOutcome tst_Download::downloadIntoPendingFile(
    PendingCase pendingCase, bool behind, const QByteArray& content, qint64 midway)
{
    PendingOutcome outcome;
    // Separate folders, so that the second run does not find the first one's files.
    const QString folder = m_folder.filePath(behind ? QStringLiteral("behind") : QStringLiteral("atOnce"));
    QDir().mkpath(folder);
    // The pending file works relative to an open folder. O_DIRECTORY refuses anything else, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return outcome;
    const QByteArray name = "game.pak";
    // The name under which the bytes lie until commit(); placing earlier bytes there is what makes
    // the file a resumed one.
    const QString partial = QDir(folder).filePath(QString::fromLatin1(AtomicFile::partialName(name)));
    const QString placed = QDir(folder).filePath(QString::fromLatin1(name));
    const QByteArray path = "/pending.pak";
    // The function runs twice in a row of the table, and the ranges of the first run must not be
    // counted in the second.
    m_server.clearRequests();
    m_server.setResponse(path, Response::file(content));
    switch (pendingCase) {
    case PendingCase::Resumed:
        writeFile(partial, content.left(int(midway)));
        break;
    case PendingCase::ServerIgnoresTheRange:
        // Bytes that do not belong to the file, so keeping them would show in the content.
        writeFile(partial, pattern(int(midway), 99));
        m_server.setResponse(path, Response::withStatus(200, content));
        break;
    case PendingCase::ChunkSizeLies: {
        writeFile(partial, content.left(int(midway)));
        Response lying = Response::file(content);
        lying.chunked = true;
        // Lies 100000 bytes after the start of the answer: at 100000 for a new file, at 1100003
        // when 1000003 bytes were there before.
        lying.chunkLieAt = midway + 100000;
        lying.chunkLieBy = 1000;
        m_server.setResponses(path, { lying, Response::file(content) });
        break;
    }
    case PendingCase::PausedAndResumed:
    case PendingCase::DestroyedMidTransfer: {
        // Part of the file, then nothing more until the download is paused or goes.
        Response stalled = Response::file(content);
        // The stop coincides with the size that is waited for below, so both ways of writing are
        // interrupted at the same byte.
        stalled.stopAfter = midway;
        stalled.stop = TestHttpServer::Stop::Hang;
        m_server.setResponse(path, stalled);
        break;
    }
    default:
        break;
    }

    // The descriptor stays this function's own and is closed right after, so the file may not
    // depend on it. The raw pointer remains usable only until the download, which owns the file,
    // is destroyed.
    auto* file = new PendingFile(folderFd, name, PendingFile::Resumable);
    ::close(folderFd);
    // Chosen before the download is given the file, so no byte is written in the other way.
    file->setWriteBehind(behind);
    auto download = std::make_unique<Download>(m_server.url(QString::fromLatin1(path)), file, &m_manager);
    download->setExpectedSize(content.size());
    Observer observer(*download);
    std::unique_ptr<FileSizeLimit> limit;
    if (pendingCase == PendingCase::WriteFails) {
        // Set after the earlier files were written and just before the start. It is kept in a
        // pointer so that it can be lifted before the end of the function.
        limit = std::make_unique<FileSizeLimit>(midway);
        if (!limit->isSet())
            return outcome;
    }
    download->start();
    if (pendingCase == PendingCase::PausedAndResumed || pendingCase == PendingCase::DestroyedMidTransfer) {
        // Asks the file for its size, not the disk, since a file that writes behind may have taken
        // bytes that are not stored yet.
        if (!QTest::qWaitFor([&] { return file->size() >= midway; }, 30000))
            qWarning("the download did not get halfway");
        if (pendingCase == PendingCase::DestroyedMidTransfer) {
            // Becomes null by itself when the file is destroyed. Waiting for that, with the event
            // loop running, allows a file that writes behind to finish after its download is gone.
            const QPointer<PendingFile> watched(file);
            download.reset();
            if (!QTest::qWaitFor([&] { return watched.isNull(); }, 30000))
                qWarning("the file outlived its download");
            // Read only now, because the last bytes may reach the disk as late as the file's
            // destruction.
            outcome.heldMidway = readFile(partial);
            outcome.content = outcome.heldMidway;
            outcome.ranges = rangesAsked(path);
            return outcome;
        }
        download->pause();
        // Read straight after pause(), so a paused download must have its bytes on disk, also when
        // it writes behind.
        outcome.heldMidway = readFile(partial);
        m_server.setResponse(path, Response::file(content));
        download->start();
    }
    if (!QTest::qWaitFor([&] { return observer.ended(); }, 60000))
        qWarning("the download did not end");
    // Lifted before commit() and before later rows write files of their own.
    limit.reset();
    outcome.completed = observer.completed;
    outcome.failed = observer.failed;
    outcome.failedKind = observer.failedKind;
    outcome.failedMessage = observer.failedMessage;
    outcome.errors = observer.errors;
    outcome.ranges = rangesAsked(path);
    // Must be read while the download lives, since the file goes with it.
    outcome.writtenSha1 = file->writtenSha1();
    // Only a completed file is committed; after a failure the bytes stay under the partial name
    // and are read from there.
    const bool committed = observer.completed == 1 && file->commit();
    download.reset();
    outcome.content = readFile(committed ? placed : partial);
    return outcome;
}

// Repeats are kept, so the length of the list is also the number of requests.
QList<QByteArray> tst_Download::rangesAsked(const QByteArray& path) const
{
    QList<QByteArray> ranges;
    for (const TestHttpServer::Request& request : m_server.requests(path))
        ranges.append(request.header("Range"));
    return ranges;
}

void tst_Download::pendingFileWrittenAtOnceOrBehind_data()
{
    QTest::addColumn<PendingCase>("pendingCase");
    // Where the earlier bytes end, the server stalls or the disk is full.
    QTest::addColumn<qint64>("midway");
    // A row that does not succeed must leave exactly the first midway bytes.
    QTest::addColumn<bool>("succeeds");
    // Whether the file can state a hash of its content, which needs every byte to have passed
    // through this object.
    QTest::addColumn<bool>("hashed");

    QTest::newRow("new file") << PendingCase::NewFile << qint64(0) << true << true;
    // The 1000003 earlier bytes were not hashed by this file, so it has no hash to give.
    QTest::newRow("resumed") << PendingCase::Resumed << qint64(1000003) << true << false;
    // The earlier bytes are thrown away and the file is written from its start, so the hash covers
    // it whole.
    QTest::newRow("server ignores the range") << PendingCase::ServerIgnoresTheRange << qint64(5000) << true << true;
    QTest::newRow("paused and resumed") << PendingCase::PausedAndResumed << qint64(100001) << true << true;
    // The limit falls at 1048581 bytes, not on a block boundary, so a write must be taken in part
    // up to the exact byte.
    QTest::newRow("write fails") << PendingCase::WriteFails << qint64(1024 * 1024 + 5) << false << true;
    QTest::newRow("destroyed mid-transfer") << PendingCase::DestroyedMidTransfer << qint64(100001) << false << false;
    // The bytes of the lying answer were hashed and then discarded, so the hash has to start
    // afresh with them.
    QTest::newRow("chunk size that lies") << PendingCase::ChunkSizeLies << qint64(0) << true << true;
    QTest::newRow("chunk size that lies, resumed") << PendingCase::ChunkSizeLies << qint64(1000003) << true << false;
}

void tst_Download::pendingFileWrittenAtOnceOrBehind()
{
    QFETCH(PendingCase, pendingCase);
    QFETCH(qint64, midway);
    QFETCH(bool, succeeds);
    QFETCH(bool, hashed);

    const QByteArray content = pattern(3 * 1024 * 1024 + 7, 21);
    const PendingOutcome atOnce = downloadIntoPendingFile(pendingCase, false, content, midway);
    // Neither end was signalled, which for this case means that the limit could not be set.
    if (pendingCase == PendingCase::WriteFails && atOnce.failed == 0 && atOnce.completed == 0)
        QSKIP("The file size limit cannot be set here");
    const PendingOutcome behind = downloadIntoPendingFile(pendingCase, true, content, midway);

    // The way of writing must not be visible from outside: the same signals, messages, requests,
    // hash and bytes. Only after that is one of the two checked against the expected result.
    QCOMPARE(behind.completed, atOnce.completed);
    QCOMPARE(behind.failed, atOnce.failed);
    QCOMPARE(behind.failedKind, atOnce.failedKind);
    QCOMPARE(behind.failedMessage, atOnce.failedMessage);
    QCOMPARE(behind.errors, atOnce.errors);
    QCOMPARE(behind.ranges, atOnce.ranges);
    QCOMPARE(behind.writtenSha1, atOnce.writtenSha1);
    // Sizes are compared first and the bytes with QVERIFY, so a failure prints two numbers instead
    // of megabytes.
    QCOMPARE(behind.heldMidway.size(), atOnce.heldMidway.size());
    QVERIFY(behind.heldMidway == atOnce.heldMidway);
    QCOMPARE(behind.content.size(), atOnce.content.size());
    QVERIFY(behind.content == atOnce.content);

    QCOMPARE(atOnce.completed, succeeds ? 1 : 0);
    // For the failing write this is the first 1048581 bytes, for the destroyed download the first
    // 100001.
    const QByteArray expected = succeeds ? content : content.left(int(midway));
    QCOMPARE(atOnce.content.size(), expected.size());
    QVERIFY(atOnce.content == expected);
    if (pendingCase == PendingCase::WriteFails) {
        QCOMPARE(atOnce.failedKind, Download::TARGET_ERROR);
        // The system's text for a file that grew too large, taken at run time because it depends
        // on the locale.
        QCOMPARE(atOnce.failedMessage,
            QStringLiteral("Could not write to download target: %1").arg(QString::fromLocal8Bit(::strerror(EFBIG))));
    }
    // The destroyed case returns before it reads a hash. For the failed write the hash covers just
    // the bytes that were stored.
    if (pendingCase != PendingCase::DestroyedMidTransfer)
        QCOMPARE(atOnce.writtenSha1, hashed ? sha1(expected) : QByteArray());
}

void tst_Download::localFileReplacesTheTarget()
{
    const QByteArray content = pattern(12345, 1);
    const QString source = m_folder.filePath(QStringLiteral("source.bin"));
    QVERIFY(writeFile(source, content));
    // Unlike a server's file, a local one is not appended to what the target holds: the old text
    // must be gone.
    QVERIFY(writeFile(targetPath(), "old content"));
    std::unique_ptr<Observer> observer;
    run(QUrl::fromLocalFile(source), targetPath(), observer);
    QCOMPARE(observer->completed, 1);
    QCOMPARE(readFile(targetPath()), content);
    // Copying a local file sends neither of the size signals.
    QVERIFY(observer->sizes.isEmpty());
    QCOMPARE(observer->sizeUnknown, 0);
}

void tst_Download::clearTargetStartsFromTheFirstByte()
{
    const QByteArray content = pattern(5000, 12);
    m_server.setResponse("/cleared", Response::file(content));
    QVERIFY(writeFile(targetPath(), content.left(1000)));
    // The last argument asks for the target to be cleared.
    Download download(m_server.url(QStringLiteral("/cleared")), new QFile(targetPath()), &m_manager, nullptr, true);
    // Already empty before start(), so the clearing happens in the constructor.
    QCOMPARE(QFileInfo(targetPath()).size(), qint64(0));
    Observer observer(download);
    download.start();
    QTRY_COMPARE(observer.completed, 1);
    // The 1000 bytes were true ones and could have been resumed; the request starts at 0 because
    // the target was cleared.
    QCOMPARE(m_server.requests("/cleared").first().header("Range"), QByteArray("bytes=0-"));
    QCOMPARE(readFile(targetPath()), content);
    QCOMPARE(download.data(), content);
}

void tst_Download::unreadableTargetThrows()
{
    // A folder stands where the file would be.
    QVERIFY(QDir().mkpath(targetPath()));
    // The download is not started; data() reads the target by itself and no request goes out.
    Download download(m_server.url(QStringLiteral("/any")), new QFile(targetPath()), &m_manager);
    try {
        download.data();
        // Reached only if data() returned normally.
        QFAIL("no exception");
    } catch (const Exception& error) {
        QCOMPARE(error.typeName(), QStringLiteral("Exceptions::IO"));
        QCOMPARE(error.message(), QStringLiteral("Could not read from download target."));
    }
    auto* buffer = new QBuffer;
    buffer->setData("in memory");
    // The download takes the buffer in place of the file, and data() reads from the new target
    // although the old one had failed.
    download.setTarget(buffer);
    QCOMPARE(download.data(), QByteArray("in memory"));
}

int main(int argc, char** argv)
{
    // Has to come first: a child runs downloadChild(), which creates its own application object,
    // and a process may hold only one. An ordinary test run gets no exit code here and goes on.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "download", downloadChild } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_Download test;
    // Returns the number of failed tests, so 0 means success.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Download.moc"
