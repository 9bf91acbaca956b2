/*
 * Drives the updater base class through a small subclass against a local HTTP server and checks
 * the download, the hash test, the size bound and the signal that ends each run. A test places a
 * file or none, hands over the update info and the source, connects to the signals and only then
 * calls start(); the event loop does the rest. All downloads go to one path in a temporary folder,
 * which init() empties before each row together with the server's request log. The subclass counts
 * its applies, which separates a completed update that was applied from one that was left waiting.
 */
#include "client/modules/update/Updater.h"
#include "shared/network/NetworkManager.h"
#include "shared/utils/IOExceptions.h"
#include "tests/common/TestHttpServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

#include <sys/stat.h>

namespace {

// Served with a leading slash; the update info drops it with mid(1), so that "files/update.bin" is
// resolved against the server's root.
const QByteArray filePath = QByteArrayLiteral("/files/update.bin");

// 200000 bytes that repeat the alphabet. The second half starts at byte 100000, and 100000 % 26 is
// 4, so it begins with 'e': a half that is appended from the wrong offset changes the hash.
QByteArray content()
{
    QByteArray bytes;
    for (int i = 0; i < 200000; ++i)
        bytes.append(char('a' + i % 26));
    return bytes;
}

// Lower-case hexadecimal digits; a test that wants the other case converts the result itself.
QByteArray sha512(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex();
}

// An updater whose file lies in the test's folder and whose apply only counts.
class FileUpdater : public Update::Updater
{
public:
    explicit FileUpdater(const QString& path)
        : m_path(path)
    {
    }
    QString updateFilePath() override { return m_path; }
    // A ceiling above 0 replaces the inherited limit, so the bound can be tested with a small
    // file.
    qint64 maximumFileSize() const override { return ceiling > 0 ? ceiling : Update::Updater::maximumFileSize(); }
    void applyUpdate() override
    {
        // Counted before the throw, so a failed apply shows up in the count as well.
        ++applied;
        if (applyThrows)
            throw std::runtime_error("the apply broke");
        // Completion after an apply is signalled by the apply itself; when it throws, this signal
        // is not sent.
        emit updateCompleted();
    }

    int applied = 0;
    bool applyThrows = false;
    // 0: the updater's own.
    qint64 ceiling = 0;

private:
    QString m_path;
};

// Uses lstat, so a link is reported as itself and not as its target. The mask keeps the special
// bits too, so comparing with 0700 also rules out setuid, setgid and sticky. An unreadable path
// gives 0, which matches no expected mode.
unsigned modeOf(const QString& path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? unsigned(status.st_mode & 07777) : 0;
}

// What is in the update file's place before the start.
enum class Before {
    // Placed as no file, the first 100000 bytes, all 200000 bytes, or 200000 bytes of 'z'.
    Nothing,
    FirstHalf,
    WholeFile,
    OtherFileOfTheSameSize,
};

}
// Lets the enum be a column type of the data tables. The macro specialises a Qt template and
// therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Before)

// The updater against a real HTTP server on loopback: the download into the update file, its check, and what
// each outcome leads to.
class tst_Update_Updater : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void bringsTheFileAndChecksIt_data();
    void bringsTheFileAndChecksIt();
    void reportsNoProgressForAnUnknownTotal_data();
    void reportsNoProgressForAnUnknownTotal();
    void failsWhenTheApplyAfterTheDownloadThrows();
    void keepsTheFileWithinItsBound_data();
    void keepsTheFileWithinItsBound();
    void makesItsFolderPrivate();

private:
    QTemporaryDir m_folder;
    TestHttpServer m_server;
    // Updaters get a bare pointer to this manager. They are local to the tests, so it outlives
    // them.
    NetworkManager m_network;
};

void tst_Update_Updater::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_server.listen());
}

void tst_Update_Updater::init()
{
    m_server.clearRequests();
    // A file left by the row before would be continued or taken as complete, which would change
    // the number of requests.
    QFile::remove(m_folder.filePath("update.bin"));
}

void tst_Update_Updater::bringsTheFileAndChecksIt_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<bool>("serverServesRanges");
    QTest::addColumn<bool>("serverHasFile");
    QTest::addColumn<bool>("upperCaseHash");
    QTest::addColumn<int>("mandatory");
    QTest::addColumn<QStringList>("events");
    // The exact number of requests for the file, or -1 where retries make it open.
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("fileStays");

    const QStringList applied { "progress", "applied", "completed" };
    QTest::newRow("valid download, applied") << Before::Nothing << true << true << false << 1 << applied << 1 << true;
    // Hexadecimal digits in upper case name the same digest.
    QTest::newRow("upper-case hash, downloaded")
        << Before::Nothing << true << true << true << 1 << applied << 1 << true;
    // The server answers 404 in this row, so it can only pass if the hash of the placed file is
    // accepted without a download.
    QTest::newRow("upper-case hash, a valid file needs no network")
        << Before::WholeFile << true << false << true << 0 << QStringList { "applied", "completed" } << 0 << true;
    QTest::newRow("206: the partial file is continued")
        << Before::FirstHalf << true << true << false << 1 << applied << 1 << true;
    // The server ignores the range and sends all 200000 bytes. Appended to the 100000 already
    // there, they would make 300000 bytes with a wrong hash.
    QTest::newRow("200 to a ranged request: the body replaces the part")
        << Before::FirstHalf << false << true << false << 1 << applied << 1 << true;
    // The size alone cannot show that this file is wrong. It costs one request more than an empty
    // place does.
    QTest::newRow("a complete file with the wrong hash goes and comes again")
        << Before::OtherFileOfTheSameSize << true << true << false << 1 << applied << 2 << true;
    // Here mandatory is 0, yet the update is applied and no delay is announced, because the file
    // is already there.
    QTest::newRow("a valid file needs no network, even for an update that may wait")
        << Before::WholeFile << true << false << false << 0 << QStringList { "applied", "completed" } << 0 << true;
    // Without a file in place, the same setting downloads it for later: the file stays and the
    // apply count remains 0.
    QTest::newRow("may wait: detected first, completed without apply")
        << Before::Nothing << true << true << false << 0 << QStringList { "delayed", "progress", "completed" } << 1
        << true;
    // However often the download itself tries (each answer reports its empty body as progress).
    QTest::newRow("download fails: one failure")
        << Before::Nothing << true << false << false << 1 << QStringList { "progress", "failed" } << -1 << false;
}

void tst_Update_Updater::bringsTheFileAndChecksIt()
{
    QFETCH(Before, before);
    QFETCH(bool, serverServesRanges);
    QFETCH(bool, serverHasFile);
    QFETCH(bool, upperCaseHash);
    QFETCH(int, mandatory);
    QFETCH(QStringList, events);
    QFETCH(int, requests);
    QFETCH(bool, fileStays);

    const QByteArray file = content();
    // A 404 stands for a file the channel lacks. The range setting is put on either response,
    // though it matters only where there is a file to serve.
    TestHttpServer::Response response
        = serverHasFile ? TestHttpServer::Response::file(file) : TestHttpServer::Response::withStatus(404);
    response.servesRanges = serverServesRanges;
    m_server.setResponse(filePath, response);

    const QString path = m_folder.filePath("update.bin");
    QByteArray placed;
    switch (before) {
    case Before::Nothing:
        break;
    case Before::FirstHalf:
        placed = file.left(file.size() / 2);
        break;
    case Before::WholeFile:
        placed = file;
        break;
    case Before::OtherFileOfTheSameSize:
        placed = QByteArray(file.size(), 'z');
        break;
    }
    // The block closes the file at its end, so all bytes are on disk before the updater looks at
    // them.
    if (before != Before::Nothing) {
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly));
        QCOMPARE(target.write(placed), qint64(placed.size()));
    }

    FileUpdater updater(path);
    Update::UpdateInfo info;
    info.mandatory = mandatory;
    info.kind = Update::UpdateInfo::ClientProgram;
    // Only the spelling of the digest changes, not its value.
    info.hash = upperCaseHash ? sha512(file).toUpper() : sha512(file);
    info.url = QUrl(QString::fromLatin1(filePath.mid(1)));
    updater.setUpdateInfo(info);
    // Info and source are both set before start().
    updater.setSource(m_server.url("/"), &m_network);

    QStringList seen;
    bool ended = false;
    connect(&updater, &Update::Updater::delayedUpdateDetected, this, [&] { seen << "delayed"; });
    connect(&updater, &Update::Updater::progressChanged, this, [&](Update::UpdateOperation, float progress) {
        // A failed check returns from this lambda only, but it still fails the test.
        QVERIFY(progress >= 0 && progress <= 1);
        if (seen.isEmpty() || seen.last() != "progress")
            seen << "progress";
    });
    connect(&updater, &Update::Updater::updateCompleted, this, [&] {
        // The apply has no signal of its own, so it is read off the counter when completion
        // arrives. For a waiting update the counter is still 0 and "completed" stands alone. The
        // second condition keeps a repeated completion from listing the apply twice.
        seen << (updater.applied > 0 && !seen.contains("applied") ? QStringList { "applied", "completed" }
                                                                  : QStringList { "completed" });
        ended = true;
    });
    connect(&updater, &Update::Updater::updateFailed, this, [&] {
        seen << "failed";
        ended = true;
    });
    updater.start();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    // Nothing more follows an outcome.
    QCoreApplication::processEvents();
    QCOMPARE(seen, events);
    if (requests >= 0)
        QCOMPARE(m_server.requestCount(filePath), requests);
    // With half the file in place the request has to ask for the rest, "bytes=100000-", whether or
    // not the server then honours it.
    if (before == Before::FirstHalf)
        QCOMPARE(m_server.requests(filePath).first().header("Range"),
            QByteArray("bytes=") + QByteArray::number(placed.size()) + '-');
    QCOMPARE(QFile::exists(path), fileStays);
    if (fileStays) {
        QFile result(path);
        QVERIFY(result.open(QIODevice::ReadOnly));
        // Compares the bytes on disk with the published ones, so a file joined from two parts has
        // to be whole.
        QCOMPARE(sha512(result.readAll()), sha512(file));
    }
}

void tst_Update_Updater::reportsNoProgressForAnUnknownTotal_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<float>("progress");
    QTest::newRow("half") << qint64(50) << qint64(100) << 0.5f;
    // Dividing by this total would give no usable number, and by the -1 of the next row a progress
    // of -50; both have to come out as 0.
    QTest::newRow("total 0") << qint64(50) << qint64(0) << 0.0f;
    QTest::newRow("total unknown (-1)") << qint64(50) << qint64(-1) << 0.0f;
}

void tst_Update_Updater::reportsNoProgressForAnUnknownTotal()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(float, progress);
    FileUpdater updater(m_folder.filePath("unused"));
    QList<float> reported;
    connect(&updater, &Update::Updater::progressChanged, this, [&](Update::UpdateOperation, float value) {
        reported << value;
    });
    // Calls the handler directly, without server or download, since such totals are simpler to
    // pass in than to provoke.
    updater.onDownloadProgressChanged(received, total);
    // Comparing whole lists also demands that there is exactly one report per call.
    QCOMPARE(reported, QList<float> { progress });
}

// The apply after a download runs from the download's signal: what it throws must still end the update.
void tst_Update_Updater::failsWhenTheApplyAfterTheDownloadThrows()
{
    const QByteArray file = content();
    m_server.setResponse(filePath, TestHttpServer::Response::file(file));
    FileUpdater updater(m_folder.filePath("update.bin"));
    updater.applyThrows = true;
    Update::UpdateInfo info;
    info.hash = sha512(file);
    info.url = QUrl(QString::fromLatin1(filePath.mid(1)));
    updater.setUpdateInfo(info);
    updater.setSource(m_server.url("/"), &m_network);
    // The spy has to exist before start(), or an early signal would be missed.
    QSignalSpy failed(&updater, &Update::Updater::updateFailed);
    updater.start();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
    // Exactly one: the apply was reached, and its failure did not lead to another try.
    QCOMPARE(updater.applied, 1);
}

void tst_Update_Updater::keepsTheFileWithinItsBound_data()
{
    const qint64 size = content().size();
    // The size stated in the record; -1 means that it states none and the ceiling alone applies.
    QTest::addColumn<qint64>("recordSize");
    // 0 keeps the updater's own limit.
    QTest::addColumn<qint64>("ceiling");
    // Bytes beyond the file that an earlier attempt left in its place.
    QTest::addColumn<int>("leftover");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<int>("requests");

    QTest::newRow("the record's size") << size << qint64(0) << 0 << true << 1;
    // The record allows 100000 bytes while the server sends 200000, so the download has to fail
    // however often it is tried.
    QTest::newRow("more than the record's size") << size / 2 << qint64(0) << 0 << false << -1;
    QTest::newRow("no size in the record, more than the ceiling") << qint64(-1) << size / 2 << 0 << false << -1;
    // The bound is inclusive: a file of exactly 200000 bytes passes a ceiling of 200000.
    QTest::newRow("no size in the record, within the ceiling") << qint64(-1) << size << 0 << true << 1;
    // 400000 bytes are announced against a ceiling of 200000. That can be refused from the record
    // alone, hence no request at all.
    QTest::newRow("the record states more than the ceiling") << size * 2 << size << 0 << false << 0;
    QTest::newRow("a leftover past the bound goes first") << size << qint64(0) << 1000 << true << 1;
}

void tst_Update_Updater::keepsTheFileWithinItsBound()
{
    QFETCH(qint64, recordSize);
    QFETCH(qint64, ceiling);
    QFETCH(int, leftover);
    QFETCH(bool, completed);
    QFETCH(int, requests);
    const QByteArray file = content();
    m_server.setResponse(filePath, TestHttpServer::Response::file(file));
    const QString path = m_folder.filePath("update.bin");
    if (leftover > 0) {
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly));
        // The right file followed by 1000 bytes too many, 201000 in all. A continuation would ask
        // for "bytes=201000-", which is why the range is checked below.
        QVERIFY(target.write(file + QByteArray(leftover, 'x')) > 0);
    }
    FileUpdater updater(path);
    updater.ceiling = ceiling;
    Update::UpdateInfo info;
    info.hash = sha512(file);
    info.size = recordSize;
    info.url = QUrl(QString::fromLatin1(filePath.mid(1)));
    updater.setUpdateInfo(info);
    updater.setSource(m_server.url("/"), &m_network);
    QSignalSpy done(&updater, &Update::Updater::updateCompleted);
    QSignalSpy failed(&updater, &Update::Updater::updateFailed);

    updater.start();

    // Waits for either outcome, so a wrong one shows at once in the counts below instead of after
    // the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(done.count() + failed.count(), 1, 60000);
    QCOMPARE(done.count(), completed ? 1 : 0);
    QCOMPARE(updater.applied, completed ? 1 : 0);
    if (requests >= 0)
        QCOMPARE(m_server.requestCount(filePath), requests);
    // Always from the first byte: nothing past the bound is ever continued.
    if (requests > 0)
        QCOMPARE(m_server.requests(filePath).first().header("Range"), QByteArray("bytes=0-"));
    // Never a byte past the bound.
    const qint64 bound = recordSize > 0 ? recordSize : ceiling;
    // A file that does not exist has size 0, so the rows that fail may leave either nothing or a
    // part within the bound.
    QVERIFY(QFileInfo(path).size() <= bound);
}

void tst_Update_Updater::makesItsFolderPrivate()
{
    // Neither level exists yet, so the call has to create the parent as well.
    const QString folder = m_folder.filePath("private/below");
    Update::Updater::ensurePrivateFolder(folder);
    QCOMPARE(modeOf(folder), 0700u);
    // Opens the folder to everyone. The second call then has to narrow a folder that already
    // exists, not only set the mode of a new one.
    QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
    Update::Updater::ensurePrivateFolder(folder);
    QCOMPARE(modeOf(folder), 0700u);
    // A link in the folder's place is refused, whatever it points at.
    const QString link = m_folder.filePath("linked");
    // The target is the folder that was just made private, so the refusal can only come from the
    // link itself.
    QVERIFY(QFile::link(folder, link));
    QVERIFY_EXCEPTION_THROWN(Update::Updater::ensurePrivateFolder(link), Exceptions::IO::File::Write);
}

// Runs without a GUI application; the network and the waits need only the core event loop.
QTEST_GUILESS_MAIN(tst_Update_Updater)
#include "tst_Update_Updater.moc"
