#include "client/modules/patching/actions/UpdateAction.h"
#include "client/modules/patching/workers/DownloadManager.h"
#include "client/modules/patching/workers/Repairer.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/Verifier.h"
#include "shared/logging/Logging.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"
#include "tests/common/NginxServer.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTest>

using namespace Modules::Patching;

namespace {

// Bytes that do not repeat, so that a delta between two contents has some size: a chain of hashes.
QByteArray randomBytes(int size, char seed)
{
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += QCryptographicHash::hash(bytes.right(20) + seed, QCryptographicHash::Sha1);
    bytes.truncate(size);
    return bytes;
}

bool runToEnd(PatchEntryExecutor& worker, const std::function<void()>& start, int timeoutMs = 60000)
{
    return WorkerFixture::finish(worker, start, timeoutMs) == FailureReason::None;
}

// Writes the bytes at the offset of the file, which keeps its size.
bool writeAt(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

QByteArray readAt(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.seek(offset) ? file.read(length) : QByteArray();
}

}

// A game's whole road through the workers against the platform server on loopback and nginx serving the builds'
// files: the first download of build 7, the update to build 8 with a delta, a verification that finds a changed
// and a missing file, the quick repair of exactly those, and a full repair.
class tst_PatchingWorkers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void road();
    void fileOfThreeGigabytes();

private:
    QString file(const QString& name) const { return m_fixture->installationFolder() + QLatin1Char('/') + name; }
    QByteArray content(const QString& name) const { return FileUtils::readFileContent(file(name)); }

    QTemporaryDir m_content;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<WorkerFixture> m_fixture;
    // Build 7 and build 8 of the game's files.
    QByteArray m_program7, m_program8, m_readme, m_data, m_news;
};

void tst_PatchingWorkers::initTestCase()
{
    Logging::ensureInitialized();
    qRegisterMetaType<const IGame*>("const IGame*");
    qRegisterMetaType<FailureReason::Reason>();
    if (NginxServer::program().isEmpty())
        QSKIP("nginx is not installed");
    if (!QFile::exists(UpdateAction::defaultDeltaProgram))
        QSKIP("xdelta3 is not installed");
    m_program7 = randomBytes(200000, 7);
    m_program8 = m_program7.left(120000) + randomBytes(30000, 8) + m_program7.mid(130000);
    m_readme = "Zerk Quest, build 7";
    m_data = randomBytes(50000, 9);
    m_news = "New in build 8";
    const auto put = [this](const QString& path, const QByteArray& bytes) {
        FileUtils::writeContentToFile(bytes, m_content.filePath(path));
    };
    put("7/zq.exe", m_program7);
    put("7/readme.txt", m_readme);
    put("7/data/a.bin", m_data);
    put("8/zq.exe", m_program8);
    put("8/news.txt", m_news);
    QProcess encoder;
    encoder.start(UpdateAction::defaultDeltaProgram,
        { "-e",
            "-s",
            m_content.filePath("7/zq.exe"),
            m_content.filePath("8/zq.exe"),
            m_content.filePath("8/zq.delta") });
    QVERIFY(encoder.waitForFinished(60000));
    QCOMPARE(encoder.exitCode(), 0);

    m_nginx = std::make_unique<NginxServer>(m_content.path());
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->error()));
    m_fixture = std::make_unique<WorkerFixture>();
    QVERIFY(m_fixture->ok);
    m_fixture->setPatchBaseUrl(m_nginx->url("/"));

    const QJsonArray build7 { WorkerFixture::fileEntry("zq.exe", m_program7, "7/zq.exe"),
        WorkerFixture::fileEntry("readme.txt", m_readme, "7/readme.txt"),
        QJsonObject { { "file", "data" }, { "flags", 2 } },
        WorkerFixture::fileEntry("data/a.bin", m_data, "7/data/a.bin") };
    m_fixture->serveLatest(WorkerFixture::manifest(7, build7));
    m_fixture->serveInstallation(7, WorkerFixture::manifest(7, build7));

    const QByteArray delta = FileUtils::readFileContent(m_content.filePath("8/zq.delta"));
    const QJsonArray update { QJsonObject { { "file", "zq.exe" },
                                  { "status", "U" },
                                  { "path", "8/zq.delta" },
                                  { "size", delta.size() },
                                  { "resultSize", m_program8.size() },
                                  { "resultSha1", QString::fromLatin1(HashGenerator::getSha1(m_program8)) },
                                  { "resultPath", "8/zq.exe" } },
        QJsonObject { { "file", "readme.txt" }, { "status", "D" } },
        WorkerFixture::fileEntry("news.txt", m_news, "8/news.txt") };
    m_fixture->serveUpdate(7, WorkerFixture::manifest(8, update, "newBuild"));
    const QJsonArray build8 { WorkerFixture::fileEntry("zq.exe", m_program8, "8/zq.exe"),
        QJsonObject { { "file", "data" }, { "flags", 2 } },
        WorkerFixture::fileEntry("data/a.bin", m_data, "7/data/a.bin"),
        WorkerFixture::fileEntry("news.txt", m_news, "8/news.txt") };
    m_fixture->serveInstallation(8, WorkerFixture::manifest(8, build8));
}

void tst_PatchingWorkers::road()
{
    Game* game = m_fixture->game.get();

    // The first download of the latest build into the empty folder.
    DownloadManager downloads;
    QSignalSpy downloaded(&downloads, qOverload<const IGame*, bool>(&DownloadManager::downloadCompleted));
    QSignalSpy downloadFailed(
        &downloads, qOverload<const IGame*, FailureReason::Reason, QVariantMap>(&DownloadManager::downloadFailed));
    downloads.startDownload(game);
    QTRY_VERIFY_WITH_TIMEOUT(downloaded.size() + downloadFailed.size() > 0, 60000);
    QCOMPARE(downloaded.size(), 1);
    QCOMPARE(game->buildId(), 7);
    QCOMPARE(content("zq.exe"), m_program7);
    QCOMPARE(content("readme.txt"), m_readme);
    QCOMPARE(content("data/a.bin"), m_data);
    m_fixture->recordInstalled(7);

    // The update to build 8: a delta, a removal and a new file.
    Updater updater;
    updater.setGame(game);
    QVERIFY(runToEnd(updater, [&] { updater.start(); }));
    QCOMPARE(updater.targetBuildId(), 8);
    QCOMPARE(updater.fromBuildId(), 7);
    QVERIFY(!updater.continuesEarlierUpdate());
    QCOMPARE(content("zq.exe"), m_program8);
    QVERIFY(!QFile::exists(file("readme.txt")));
    QCOMPARE(content("news.txt"), m_news);
    QCOMPARE(game->updatingFromBuildId(), 0);
    QVERIFY(!QFileInfo::exists(file(UpdateAction::workFolderName)));
    game->setInstalledBuildId(updater.targetBuildId());

    // One file changed in size, one gone: the verification names both, in the manifest's order.
    FileUtils::writeContentToFile(m_data + "x", file("data/a.bin"));
    QVERIFY(QFile::remove(file("zq.exe")));
    Verifier verifier;
    verifier.setGame(game);
    verifier.setTargetBuildId(game->buildId());
    QVERIFY(!runToEnd(verifier, [&] { verifier.start(); }));
    QCOMPARE(verifier.failureReason(), FailureReason::PatchEntryFailed);
    QCOMPARE(verifier.failedFiles(), QStringList({ "zq.exe", "data/a.bin" }));

    // The quick repair fetches exactly those two again, from build 8's manifest.
    const QDateTime untouched = QFileInfo(file("news.txt")).lastModified();
    Repairer quick;
    quick.setGame(game);
    quick.takeVerification(verifier);
    quick.setTargetBuildId(game->buildId());
    QSignalSpy repairProgress(&quick, &ActionExecutor::progressChanged);
    QVERIFY(runToEnd(quick, [&] { quick.start(); }));
    QVERIFY(!repairProgress.isEmpty());
    QCOMPARE(repairProgress.last().at(1).toLongLong(), qint64(m_program8.size() + m_data.size()));
    QCOMPARE(content("zq.exe"), m_program8);
    QCOMPARE(content("data/a.bin"), m_data);
    QCOMPARE(QFileInfo(file("news.txt")).lastModified(), untouched);

    // A full repair asks for the latest build, which is 8 now, and restores every file of it.
    m_fixture->serveLatest(WorkerFixture::manifest(8,
        QJsonArray { WorkerFixture::fileEntry("zq.exe", m_program8, "8/zq.exe"),
            WorkerFixture::fileEntry("data/a.bin", m_data, "7/data/a.bin"),
            WorkerFixture::fileEntry("news.txt", m_news, "8/news.txt") }));
    QByteArray spoiled = m_program8;
    spoiled[10] = char(spoiled[10] ^ 1);
    FileUtils::writeContentToFile(spoiled, file("zq.exe"));
    QVERIFY(QFile::remove(file("news.txt")));
    Repairer full;
    full.setGame(game);
    full.setFullRepair();
    QVERIFY(runToEnd(full, [&] { full.start(); }));
    QCOMPARE(full.targetBuildId(), 8);
    QCOMPARE(content("zq.exe"), m_program8);
    QCOMPARE(content("news.txt"), m_news);
    QCOMPARE(content("data/a.bin"), m_data);
}

void tst_PatchingWorkers::fileOfThreeGigabytes()
{
    // Beyond what 32 bits hold, signed or not.
    constexpr qint64 size = 3000000000;
    // Only a bound for a step that went wrong: each step reads or writes the whole file, on a loaded machine.
    constexpr int stepTimeoutMs = 900000;
    QTemporaryDir builds;
    QVERIFY(builds.isValid());
    // The server's builds are sparse; the client writes the file whole, and its update writes the new one beside
    // the old before it replaces it.
    if (QStorageInfo(QDir::tempPath()).bytesAvailable() < 3 * size)
        QSKIP("Not enough free space for two copies of a file of 3 GB");
    const QString old = builds.filePath("20/big.bin");
    const QString current = builds.filePath("21/big.bin");
    QVERIFY(QDir().mkpath(builds.filePath("20")) && QDir().mkpath(builds.filePath("21")));
    for (const QString& path : { old, current }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    QVERIFY(writeAt(old, 0, "build 20"));
    QVERIFY(writeAt(current, 0, "build 21"));
    QVERIFY(writeAt(current, size - 100, "the end of build 21"));
    QProcess encoder;
    encoder.start(UpdateAction::defaultDeltaProgram, { "-e", "-s", old, current, builds.filePath("21/big.delta") });
    QVERIFY(encoder.waitForFinished(stepTimeoutMs));
    QCOMPARE(encoder.exitCode(), 0);
    const qint64 deltaSize = QFileInfo(builds.filePath("21/big.delta")).size();
    const QString sha1Of20 = QString::fromLatin1(HashGenerator::getFileHash(old, QCryptographicHash::Sha1));
    const QString sha1Of21 = QString::fromLatin1(HashGenerator::getFileHash(current, QCryptographicHash::Sha1));

    NginxServer nginx(builds.path());
    QVERIFY2(nginx.start(), qPrintable(nginx.error()));
    // The road's modules leave the registry to this game's.
    m_fixture.reset();
    WorkerFixture fixture;
    QVERIFY(fixture.ok);
    fixture.setPatchBaseUrl(nginx.url("/"));
    const QJsonObject build20 = WorkerFixture::manifest(20,
        { QJsonObject { { "file", "big.bin" }, { "size", size }, { "sha1", sha1Of20 }, { "path", "20/big.bin" } } });
    fixture.serveLatest(build20);
    fixture.serveInstallation(20, build20);
    fixture.serveUpdate(20,
        WorkerFixture::manifest(21,
            { QJsonObject { { "file", "big.bin" },
                { "status", "U" },
                { "path", "21/big.delta" },
                { "size", deltaSize },
                { "resultSize", size },
                { "resultSha1", sha1Of21 },
                { "resultPath", "21/big.bin" } } },
            "newBuild"));
    fixture.serveInstallation(21,
        WorkerFixture::manifest(21,
            { QJsonObject {
                { "file", "big.bin" }, { "size", size }, { "sha1", sha1Of21 }, { "path", "21/big.bin" } } }));
    Game* game = fixture.game.get();
    const QString file = QDir(fixture.installationFolder()).filePath("big.bin");

    // Installs.
    DownloadManager downloads;
    QSignalSpy downloaded(&downloads, qOverload<const IGame*, bool>(&DownloadManager::downloadCompleted));
    QSignalSpy downloadFailed(
        &downloads, qOverload<const IGame*, FailureReason::Reason, QVariantMap>(&DownloadManager::downloadFailed));
    downloads.startDownload(game);
    QTRY_VERIFY_WITH_TIMEOUT(downloaded.size() + downloadFailed.size() > 0, stepTimeoutMs);
    QCOMPARE(downloaded.size(), 1);
    QCOMPARE(game->buildId(), 20);
    QCOMPARE(QFileInfo(file).size(), size);
    QCOMPARE(readAt(file, 0, 8), QByteArray("build 20"));
    fixture.recordInstalled(20);

    // Verifies: the sizes are the manifest's.
    Verifier verifier;
    verifier.setGame(game);
    verifier.setTargetBuildId(20);
    QVERIFY(runToEnd(
        verifier, [&] { verifier.start(); }, stepTimeoutMs));

    // A byte short: the verification names the file and the quick repair fetches it again.
    QVERIFY(QFile::resize(file, size - 1));
    Verifier damaged;
    damaged.setGame(game);
    damaged.setTargetBuildId(20);
    QVERIFY(!runToEnd(
        damaged, [&] { damaged.start(); }, stepTimeoutMs));
    QCOMPARE(damaged.failedFiles(), QStringList { "big.bin" });
    Repairer quick;
    quick.setGame(game);
    quick.takeVerification(damaged);
    quick.setTargetBuildId(20);
    QVERIFY(runToEnd(
        quick, [&] { quick.start(); }, stepTimeoutMs));
    QCOMPARE(QFileInfo(file).size(), size);
    QCOMPARE(readAt(file, 0, 8), QByteArray("build 20"));

    // Updates by delta, without falling back to the complete file.
    Updater updater;
    updater.setGame(game);
    QSignalSpy deltaFailures(&updater, &ActionExecutor::xdeltaFailed);
    QVERIFY(runToEnd(
        updater, [&] { updater.start(); }, stepTimeoutMs));
    QCOMPARE(updater.targetBuildId(), 21);
    QCOMPARE(deltaFailures.size(), 0);
    QCOMPARE(QFileInfo(file).size(), size);
    QCOMPARE(readAt(file, 0, 8), QByteArray("build 21"));
    QCOMPARE(readAt(file, size - 100, 19), QByteArray("the end of build 21"));
    QVERIFY(QFile::remove(file));
}

QTEST_GUILESS_MAIN(tst_PatchingWorkers)
#include "tst_PatchingWorkers.moc"
