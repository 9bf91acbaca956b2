#include "client/modules/patching/workers/UpdateEntryExecutor.h"

#include "client/modules/patching/actions/ClientIconAction.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/TestHttpServer.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Modules::Patching::ClientIconAction;
using Modules::Patching::NetworkAction;
using Modules::Patching::UpdateEntryExecutor;

namespace {

const QByteArray served = "the file as the patch server has it";

struct Outcome
{
    bool failed = false;
    QStringList exceptions;
};

// Runs the entries to their end and tells how it ended.
Outcome run(UpdateEntryExecutor& executor, const QList<PatchEntry>& entries)
{
    Outcome outcome;
    QObject::connect(&executor, &ThrowingObject::exception, [&](const QVariantMap& error) {
        outcome.exceptions << error.value("message").toString();
    });
    QSignalSpy completed(&executor, &UpdateEntryExecutor::completed);
    QSignalSpy failed(&executor, &UpdateEntryExecutor::failed);
    executor.setEntries(entries);
    executor.resume();
    if (!QTest::qWaitFor([&] { return completed.size() + failed.size() > 0; }))
        outcome.exceptions << "the run did not end";
    outcome.failed = !failed.isEmpty();
    return outcome;
}

PatchEntry fileEntry(const QString& filename, const QString& url, const QByteArray& content)
{
    PatchEntry entry;
    entry.filename = filename;
    entry.url = QUrl(url);
    entry.size = content.size();
    entry.sha1 = QString::fromLatin1(HashGenerator::getSha1(content));
    return entry;
}

}

class tst_UpdateEntryExecutor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void createsFiles_data();
    void createsFiles();
    void clientIcon_data();
    void clientIcon();
    void pauseDuringDownload();
    void transfersInFlightKeepTheRunInOrder();
    void namesTheEdgeServer();
    void requiredDiskSpace_data();
    void requiredDiskSpace();

private:
    TestHttpServer m_server;
    QScopedPointer<QTemporaryDir> m_game;
};

void tst_UpdateEntryExecutor::transfersInFlightKeepTheRunInOrder()
{
    // Each file trickles for about a second, so that several are under way at once when the run works ahead.
    constexpr int fileCount = 8;
    QList<PatchEntry> entries;
    QList<QByteArray> contents;
    for (int index = 0; index < fileCount; ++index) {
        const QByteArray content = QByteArray::number(index).repeated(8192);
        TestHttpServer::Response response = TestHttpServer::Response::file(content);
        response.servesRanges = true;
        response.bytesPerSecond = 8192;
        const QByteArray path = "/patch/ahead/f" + QByteArray::number(index);
        m_server.setResponse(path, response);
        entries << fileEntry(QStringLiteral("data/f%1.bin").arg(index), path.mid(7), content);
        contents << content;
    }
    NetworkManager manager;
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    NetworkAction::Context context { &manager, m_server.url("/patch/"), nullptr };
    context.parallelTransfers = 4;
    executor.setNetworkContext(context);
    QList<int> indexes;
    int fetchedBeforeItsTurn = 0;
    connect(&executor, &ActionExecutor::indexChanged, this, [&](int index) {
        indexes << index;
        if (m_server.requestCount("/patch/ahead/f" + QByteArray::number(index)) > 0)
            ++fetchedBeforeItsTurn;
    });
    QList<qlonglong> progress;
    connect(&executor, &ActionExecutor::progressChanged, this, [&](qlonglong current) { progress << current; });
    QSignalSpy completed(&executor, &ActionExecutor::completed);
    executor.setEntries(entries);
    executor.resume();
    // A pause in the middle stops the transfers ahead with the current one; the resume takes them all up again.
    QTRY_VERIFY_WITH_TIMEOUT(indexes.size() >= 3, 60000);
    executor.pause();
    QCOMPARE(executor.state(), ActionExecutor::Paused);
    executor.resume();
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);

    QList<int> inOrder;
    for (int index = 0; index < fileCount; ++index)
        inOrder << index;
    QCOMPARE(indexes, inOrder);
    QVERIFY2(fetchedBeforeItsTurn > 0, "no file was fetched ahead of its turn");
    // The first file goes alone: a host that does not answer fails one request, not several.
    QVERIFY(fetchedBeforeItsTurn <= fileCount - 2);
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    QCOMPARE(progress.last(), qlonglong(fileCount * contents.first().size()));
    for (int index = 0; index < fileCount; ++index)
        QCOMPARE(FileUtils::readFileContent(m_game->filePath(entries.at(index).filename)), contents.at(index));
    // No partial file is left.
    QCOMPARE(QDir(m_game->filePath("data")).entryList(QDir::Files).size(), fileCount);
}

void tst_UpdateEntryExecutor::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.setResponse("/patch/a.bin", TestHttpServer::Response::file(served));
    m_server.setResponse("/icons/zq.ico", TestHttpServer::Response::file("icon"));
    m_server.setResponse("/icons/new.ico", TestHttpServer::Response::file("new icon"));
}

void tst_UpdateEntryExecutor::init()
{
    m_server.clearRequests();
    m_game.reset(new QTemporaryDir);
    QVERIFY(m_game->isValid());
}

void tst_UpdateEntryExecutor::createsFiles_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<bool>("userConfig");
    QTest::addColumn<int>("requests");
    // The file afterwards; "folder" when a folder is there instead.
    QTest::addColumn<QString>("result");
    // The start of the exception the run reports, when it fails.
    QTest::addColumn<QString>("failure");

    const QString right = QString::fromLatin1(served);
    const QString sha1 = QString::fromLatin1(HashGenerator::getSha1(served));
    QString changed = right;
    changed[0] = 'T';

    QTest::newRow("no file") << QString() << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("the right file") << right << "a.bin" << sha1 << false << 0 << right << QString();
    QTest::newRow("upper-case checksum") << right << "a.bin" << sha1.toUpper() << false << 1 << right << QString();
    QTest::newRow("one byte changed") << changed << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("another size") << "short"
                                  << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("user configuration") << "mine"
                                        << "a.bin" << sha1 << true << 0 << "mine" << QString();
    QTest::newRow("no user configuration yet") << QString() << "a.bin" << sha1 << true << 1 << right << QString();
    QTest::newRow("a folder in its place") << "folder"
                                           << "a.bin" << sha1 << false << 1 << right << QString();
    QTest::newRow("missing on the server") << QString() << "missing.bin" << sha1 << false << Download::maximumAttempts
                                           << QString() << "CreateFileAction failed: ";
    QTest::newRow("another host") << QString() << "https://evil.example.net/a.bin" << sha1 << false << 0 << QString()
                                  << "CreateFileAction refused the URL https://evil.example.net/a.bin";
    QTest::newRow("plain http on the patch host")
        << QString() << "PATCH/a.bin" << sha1 << false << 0 << QString() << "CreateFileAction refused the URL http";
}

void tst_UpdateEntryExecutor::createsFiles()
{
    QFETCH(QString, existing);
    QFETCH(QString, url);
    QFETCH(QString, sha1);
    QFETCH(bool, userConfig);
    QFETCH(int, requests);
    QFETCH(QString, result);
    QFETCH(QString, failure);

    const QString path = m_game->filePath("data/a.bin");
    if (existing == "folder")
        FileUtils::writeContentToFile("inside", path + "/inside.txt");
    else if (!existing.isNull())
        FileUtils::writeContentToFile(existing.toUtf8(), path);

    PatchEntry entry = fileEntry("data/a.bin", url.replace("PATCH", m_server.url("/patch").toString()), served);
    entry.sha1 = sha1;
    entry.isUserConfig = userConfig;
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    const Outcome outcome = run(executor, { entry });

    QCOMPARE(outcome.failed, !failure.isEmpty());
    if (failure.isEmpty()) {
        QCOMPARE(outcome.exceptions, QStringList());
    } else {
        QCOMPARE(outcome.exceptions.size(), 1);
        QVERIFY2(outcome.exceptions.first().startsWith(failure), qPrintable(outcome.exceptions.first()));
    }
    QCOMPARE(m_server.requests().size(), requests);
    if (!result.isNull())
        QCOMPARE(QString::fromUtf8(FileUtils::readFileContent(path)), result);
}

void tst_UpdateEntryExecutor::clientIcon_data()
{
    QTest::addColumn<QString>("earlierIcon");
    QTest::addColumn<QString>("iconUrl");
    QTest::addColumn<int>("iconRequests");
    QTest::addColumn<QString>("icon");

    QTest::newRow("first time") << QString() << "/icons/zq.ico" << 1 << "icon";
    QTest::newRow("already fetched from that URL") << "/icons/zq.ico"
                                                   << "/icons/zq.ico" << 0 << "icon";
    QTest::newRow("a new URL") << "/icons/zq.ico"
                               << "/icons/new.ico" << 1 << "new icon";
    // Its failure is logged; the update has done its work.
    QTest::newRow("missing on the server")
        << QString() << "/icons/missing.ico" << Download::maximumAttempts << QString();
}

void tst_UpdateEntryExecutor::clientIcon()
{
    QFETCH(QString, earlierIcon);
    QFETCH(QString, iconUrl);
    QFETCH(int, iconRequests);
    QFETCH(QString, icon);

    const QString iconPath = m_game->filePath("zq.ico");
    if (!earlierIcon.isEmpty()) {
        UpdateEntryExecutor earlier;
        earlier.setTargetDirectory(QDir(m_game->path()));
        earlier.setClientIcon(m_server.url(earlierIcon).toString(), iconPath);
        QVERIFY(!run(earlier, {}).failed);
        m_server.clearRequests();
    }

    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    executor.setClientIcon(m_server.url(iconUrl).toString(), iconPath);
    QList<int> started;
    connect(&executor, &UpdateEntryExecutor::indexChanged, [&](int index) { started << index; });
    QList<PatchEntry> entries;
    for (const QString name : { "one", "two", "three" }) {
        PatchEntry entry;
        entry.filename = name;
        entry.operation = PatchEntry::CreateDirectory;
        entries << entry;
    }
    const Outcome outcome = run(executor, entries);

    QVERIFY(!outcome.failed);
    QCOMPARE(executor.failureReason(), FailureReason::None);
    QCOMPARE(executor.failedEntries().size(), 0);
    QCOMPARE(started, QList<int>({ 0, 1, 2, 3 }));
    QCOMPARE(m_server.requests(iconUrl.toUtf8()).size(), iconRequests);
    if (icon.isNull())
        QVERIFY(!FileUtils::fileExists(iconPath) || FileUtils::fileSize(iconPath) == 0);
    else
        QCOMPARE(QString::fromUtf8(FileUtils::readFileContent(iconPath)), icon);
}

void tst_UpdateEntryExecutor::pauseDuringDownload()
{
    const QByteArray content(200000, 'z');
    TestHttpServer::Response slow = TestHttpServer::Response::file(content);
    slow.bytesPerSecond = 100000;
    m_server.setResponse("/patch/slow.bin", slow);
    const QString path = m_game->filePath("slow.bin");

    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    executor.setEntries({ fileEntry("slow.bin", "slow.bin", content) });
    QSignalSpy paused(&executor, &UpdateEntryExecutor::paused);
    QSignalSpy completed(&executor, &UpdateEntryExecutor::completed);
    qlonglong received = 0;
    connect(&executor, &UpdateEntryExecutor::progressChanged, [&](qlonglong current) { received = current; });
    executor.resume();
    QTRY_VERIFY(received > 0);

    // A download stops at once.
    executor.pause();
    QCOMPARE(paused.size(), 1);
    QCOMPARE(executor.state(), UpdateEntryExecutor::Paused);
    // Part of a file never lies under its name.
    QVERIFY(!FileUtils::fileExists(path));
    executor.resume();
    QTRY_COMPARE(completed.size(), 1);

    QCOMPARE(FileUtils::readFileContent(path), content);
    const QList<TestHttpServer::Request> requests = m_server.requests("/patch/slow.bin");
    QCOMPARE(requests.size(), 2);
    // The same download goes on from what the file holds.
    QVERIFY2(requests.last().header("Range").startsWith("bytes=") && requests.last().header("Range") != "bytes=0-",
        requests.last().header("Range").constData());
}

void tst_UpdateEntryExecutor::namesTheEdgeServer()
{
    TestHttpServer::Response answer = TestHttpServer::Response::file(served);
    answer.headers << qMakePair(QByteArray("X-Cache"), QByteArray("TCP_MISS from localhost (Ghost) (-)"))
                   << qMakePair(QByteArray("X-Cache-Remote"), QByteArray("TCP_HIT from example.com (Ghost) (-)"));
    m_server.setResponse("/patch/edge.bin", answer);

    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    executor.setNetworkContext({ nullptr, m_server.url("/patch/"), nullptr });
    executor.setCdnEdgeDomain("localhost");
    QVERIFY(!run(executor, { fileEntry("edge.bin", "edge.bin", served) }).failed);

    const QList<TestHttpServer::Request> requests = m_server.requests("/patch/edge.bin");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().header("Pragma"), QByteArray("akamai-x-cache-on, akamai-x-cache-remote-on"));
    QTRY_VERIFY(!executor.cdnEdgeAddresses().first.isEmpty());
    QVERIFY(QHostAddress(executor.cdnEdgeAddresses().first).isLoopback());
    // A name outside the edge domain is never looked up.
    QCOMPARE(executor.cdnEdgeAddresses().second, QString());
}

void tst_UpdateEntryExecutor::requiredDiskSpace_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<qlonglong>("required");

    // The game folder holds "have" (10 bytes) and "folder/".
    QTest::newRow("nothing there yet") << QByteArray(R"({"newBuild": 2, "entries": [{"file": "new", "size": 100}]})")
                                       << qlonglong(100);
    QTest::newRow("a file to replace") << QByteArray(
        R"({"newBuild": 2, "entries": [{"file": "have", "size": 100}, {"file": "new", "size": 5}]})")
                                       << qlonglong(95);
    QTest::newRow("updates count their result")
        << QByteArray(R"({"newBuild": 2, "entries": [{"file": "have", "size": 3, "status": "U", "resultSize": 40}]})")
        << qlonglong(30);
    QTest::newRow("removals and folders count no existing file")
        << QByteArray(R"({"newBuild": 2, "entries": [{"file": "have", "size": 4, "status": "D"},
            {"file": "folder", "flags": 2}, {"file": "new", "size": 6}]})")
        << qlonglong(10);
    QTest::newRow("never below 0") << QByteArray(R"({"newBuild": 2, "entries": [{"file": "have", "size": 1}]})")
                                   << qlonglong(0);
    QTest::newRow("outside files count nothing")
        << QByteArray(R"({"newBuild": 2, "entries": [{"file": "../have", "size": 7}]})") << qlonglong(7);
}

void tst_UpdateEntryExecutor::requiredDiskSpace()
{
    QFETCH(QByteArray, manifest);
    QFETCH(qlonglong, required);

    FileUtils::writeContentToFile("0123456789", m_game->filePath("have"));
    QVERIFY(FileUtils::createDirectory(m_game->filePath("folder")));
    UpdateEntryExecutor executor;
    executor.setTargetDirectory(QDir(m_game->path()));
    const PatchingManifest parsed
        = PatchingManifest::fromUpdateManifestJson(QJsonDocument::fromJson(manifest).object());
    QCOMPARE(executor.requiredDiskSpace(parsed), required);
}

QTEST_GUILESS_MAIN(tst_UpdateEntryExecutor)
#include "tst_UpdateEntryExecutor.moc"
