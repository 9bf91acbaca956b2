/*
 * Downloads small files from a local HTTP server through FetchLane and checks how each fetch ends
 * and how a lane goes away. The server and the network manager are shared by all cases, while each
 * data row gets a folder of its own, in which its partial files are made through an open
 * descriptor. A test sets the server's response first, then builds an order and hands it to a
 * LaneFetch with a new file, and waits for the end signal or for bytes on disk. The fetch holds
 * the file meanwhile, and the test takes it back to look at what arrived.
 */
#include "client/modules/patching/actions/FetchLane.h"
#include "client/modules/patching/actions/LaneFetch.h"

#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/platform/PendingFile.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/TestDeltas.h"
#include "tests/common/TestHttpServer.h"

#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using Modules::Patching::FetchLane;
using Modules::Patching::LaneFetch;
using TestDeltas::randomBytes;

class tst_FetchLane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void results_data();
    void results();
    void aLaneLetGoOfEndsOnceItsFetchesHaveGone_data();
    void aLaneLetGoOfEndsOnceItsFetchesHaveGone();

private:
    // A new file in the test's folder, as a look makes it for a download.
    PendingFile* newFile(const QByteArray& name) const;
    LaneFetch::Order orderFor(const QByteArray& path, const QByteArray& content) const;

    TestHttpServer m_server;
    std::unique_ptr<NetworkManager> m_manager;
    QScopedPointer<QTemporaryDir> m_folder;
    int m_folderFd = -1;
};

void tst_FetchLane::initTestCase()
{
    QVERIFY(m_server.listen());
    m_manager = std::make_unique<NetworkManager>();
    m_manager->setLightPathEnabled(true);
}

void tst_FetchLane::init()
{
    // Runs before each data row, so a file.bin left by one row is never found by the next.
    m_folder.reset(new QTemporaryDir);
    QVERIFY(m_folder->isValid());
    // New files are made through this descriptor instead of a path, so it stays open until
    // cleanup(), after the test's own files and fetches have gone.
    m_folderFd = ::open(QFile::encodeName(m_folder->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(m_folderFd >= 0);
    // The server outlives the rows; without this, the first request that results() looks at could
    // be one of an earlier row.
    m_server.clearRequests();
}

void tst_FetchLane::cleanup()
{
    ::close(m_folderFd);
}

PendingFile* tst_FetchLane::newFile(const QByteArray& name) const
{
    auto* file = new PendingFile(m_folderFd, name, PendingFile::Resumable);
    file->setWriteBehind(true);
    return file;
}

LaneFetch::Order tst_FetchLane::orderFor(const QByteArray& path, const QByteArray& content) const
{
    LaneFetch::Order order;
    order.url = m_server.url(QString::fromLatin1(path));
    order.size = content.size();
    const QByteArray sha1 = HashGenerator::getSha1(content);
    // The hash and the size are captured by value because the order is used after this function's
    // locals have gone. The size is compared first, so a file of another length is turned down
    // without asking for its hash.
    order.isWhole = [sha1, size = order.size](
                        const PendingFile& file) { return file.size() == size && file.writtenSha1() == sha1; };
    return order;
}

void tst_FetchLane::results_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<int>("status");
    // What the order says the file is.
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("clientCode");

    const QByteArray content = randomBytes(300000, 1);
    QByteArray oneByteOff = content;
    // Flipping one bit changes the hash for certain and leaves the size at 300000, so only the
    // content can tell the two apart.
    oneByteOff[1000] = char(oneByteOff[1000] ^ 1);
    QTest::newRow("the file") << content << 200 << content << int(LaneFetch::Outcome::Ready) << 0;
    // An answer that arrives in full but is turned down by the order's isWhole ends as Completed,
    // not as Failed, and carries no client code.
    QTest::newRow("another file of its size")
        << oneByteOff << 200 << content << int(LaneFetch::Outcome::Completed) << 0;
    // Status 200 does not help here: 1000 bytes against the 300000 ordered fail with the same
    // client code as a 404.
    QTest::newRow("another size") << content.left(1000) << 200 << content << int(LaneFetch::Outcome::Failed)
                                  << int(Download::HTTP_ERROR);
    QTest::newRow("missing") << QByteArray("not here") << 404 << content << int(LaneFetch::Outcome::Failed)
                             << int(Download::HTTP_ERROR);
}

void tst_FetchLane::results()
{
    QFETCH(QByteArray, served);
    QFETCH(int, status);
    QFETCH(QByteArray, entry);
    QFETCH(int, outcome);
    QFETCH(int, clientCode);

    TestHttpServer::Response response
        = status == 200 ? TestHttpServer::Response::file(served) : TestHttpServer::Response::withStatus(status, served);
    response.headers.append(qMakePair(QByteArray("X-Cache"), QByteArray("TCP_HIT from a1-2-3-4")));
    m_server.setResponse("/file.bin", response);
    FetchLane lane(m_manager.get());
    LaneFetch::Order order = orderFor("/file.bin", entry);
    order.rawHeaders = { { "Pragma", "akamai-x-cache-on" } };
    order.responseHeadersToRead = { "X-Cache" };
    LaneFetch fetch(&lane, order, newFile("file.bin"));
    QSignalSpy ended(&fetch, &LaneFetch::ended);
    // The fetch counts as load as soon as it is constructed, before this thread's event loop has
    // run, and no longer counts once its end has been seen.
    QCOMPARE(lane.load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);

    QCOMPARE(int(fetch.outcome()), outcome);
    QCOMPARE(fetch.clientCode(), clientCode);
    QCOMPARE(lane.load(), 0);
    const QList<TestHttpServer::Request> requests = m_server.requests("/file.bin");
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().header("Pragma"), QByteArray("akamai-x-cache-on"));
    // True for the first two rows only; "another size" also has status 200, but 1000 bytes are
    // served for an entry of 300000.
    if (status == 200 && served.size() == entry.size())
        QCOMPARE(fetch.responseHeaders().value("X-Cache"), QByteArray("TCP_HIT from a1-2-3-4"));
    // The file is back on this thread, with what arrived.
    std::unique_ptr<PendingFile> file(fetch.takeFile());
    QVERIFY(file);
    QCOMPARE(file->thread(), QThread::currentThread());
    if (fetch.outcome() == LaneFetch::Outcome::Failed)
        return;
    // Reached by the Completed row too: the bytes that isWhole turned down are still handed over
    // and can be committed, so what to do with them is left to the caller.
    QCOMPARE(file->size(), qint64(served.size()));
    QVERIFY(file->commit());
    QCOMPARE(FileUtils::readFileContent(m_folder->filePath("file.bin")), served);
}

void tst_FetchLane::aLaneLetGoOfEndsOnceItsFetchesHaveGone_data()
{
    QTest::addColumn<bool>("fetching");
    QTest::newRow("idle") << false;
    QTest::newRow("a fetch under way") << true;
}

void tst_FetchLane::aLaneLetGoOfEndsOnceItsFetchesHaveGone()
{
    QFETCH(bool, fetching);

    const QByteArray content = randomBytes(400000, 2);
    TestHttpServer::Response cut = TestHttpServer::Response::file(content);
    // The server stops after 50000 of the 400000 bytes, which keeps the fetch under way while the
    // lane is deleted.
    cut.stopAfter = 50000;
    m_server.setResponse("/cut.bin", cut);
    auto* lane = new FetchLane(m_manager.get());
    // The QPointer turns null when the thread object is destroyed, so the end of the lane can be
    // seen without touching a deleted thread.
    const QPointer<QThread> thread = lane->manager()->thread();
    QVERIFY(thread && thread != QThread::currentThread());
    std::unique_ptr<LaneFetch> fetch;
    if (fetching) {
        fetch = std::make_unique<LaneFetch>(lane, orderFor("/cut.bin", content), newFile("cut.bin"));
        // Waits until all that the server will send is on disk, so the size compared at the end
        // cannot still be growing.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_folder->filePath("cut.bin.zkpartial")).size(), qint64(50000), 30000);
    }
    delete lane;
    if (fetching) {
        // The fetch still runs there; letting it go ends the lane, which never waited for anything.
        QVERIFY(thread && thread->isRunning());
        fetch.reset();
    }
    // In the idle row deleting the lane is enough to get here; in the other row the fetch had to
    // be let go of as well.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 30000);
    // What arrived stays for the next run.
    if (fetching)
        QCOMPARE(QFileInfo(m_folder->filePath("cut.bin.zkpartial")).size(), qint64(50000));
}

QTEST_GUILESS_MAIN(tst_FetchLane)
#include "tst_FetchLane.moc"
