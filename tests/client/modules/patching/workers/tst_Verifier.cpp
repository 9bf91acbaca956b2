#include "client/modules/patching/workers/Verifier.h"

#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "shared/logging/Logging.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Modules::Patching;
using Failure = TestPlatformServer::Failure;

namespace {

const QByteArray first = "first file";
const QByteArray second = "the second file";

}

// The verification of a quick repair against the platform server on loopback: its start checks, the failures of
// the manifest request, and which files it finds bad.
class tst_Verifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startChecks_data();
    void startChecks();
    void findsBadFiles_data();
    void findsBadFiles();
    void recordsNoBuildForAGameWithoutOne();
    void pauseBeforeTheManifest();

private:
    QString file(const QString& name) const { return m_fixture->installationFolder() + QLatin1Char('/') + name; }
    void installFiles()
    {
        FileUtils::writeContentToFile(first, file("a.bin"));
        FileUtils::writeContentToFile(second, file("data/b.bin"));
    }

    // The build of findsBadFiles: twelve files, the second half in a folder.
    static QString buildFile(int index)
    {
        return QStringLiteral("%1f%2.bin").arg(index >= 6 ? "data/" : "").arg(index, 2, 10, QLatin1Char('0'));
    }

    std::unique_ptr<WorkerFixture> m_fixture;
};

void tst_Verifier::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_Verifier::init()
{
    m_fixture = std::make_unique<WorkerFixture>();
    QVERIFY(m_fixture->ok);
    m_fixture->serveInstallation(8,
        WorkerFixture::manifest(8,
            { WorkerFixture::fileEntry("a.bin", first, "8/a.bin"),
                QJsonObject { { "file", "data" }, { "flags", 2 } },
                WorkerFixture::fileEntry("data/b.bin", second, "8/b.bin") }));
}

void tst_Verifier::cleanup()
{
    m_fixture.reset();
}

void tst_Verifier::startChecks_data()
{
    QTest::addColumn<int>("gameState");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("answer");
    QTest::addColumn<FailureReason::Reason>("reason");
    // Whether the manifest was asked for (a failed request is tried again).
    QTest::addColumn<bool>("manifestAsked");
    QTest::addColumn<bool>("branchMissing");

    // The manifest's answer: -1 the manifest, else the failure.
    const int manifest = -1;
    QTest::newRow("not installed") << 0 << "game" << manifest << FailureReason::GameNotFound << false << false;
    QTest::newRow("no location recorded") << 1 << "Games" << manifest << FailureReason::GameNotFound << false << false;
    QTest::newRow("no manifest of the build")
        << 1 << "game" << int(Failure::NotFound) << FailureReason::ManifestFetchingFailed << true << false;
    QTest::newRow("missing branch") << 1 << "game" << int(Failure::MissingBranch)
                                    << FailureReason::ManifestFetchingFailed << true << true;
    QTest::newRow("server error") << 1 << "game" << int(Failure::ServerError) << FailureReason::ManifestFetchingFailed
                                  << true << false;
    QTest::newRow("all files right") << 1 << "game" << manifest << FailureReason::None << true << false;
}

void tst_Verifier::startChecks()
{
    QFETCH(int, gameState);
    QFETCH(QString, location);
    QFETCH(int, answer);
    QFETCH(FailureReason::Reason, reason);
    QFETCH(bool, manifestAsked);
    QFETCH(bool, branchMissing);

    if (answer >= 0) {
        m_fixture->server.setFailure(TestPlatformServer::Resource::InstallationManifest,
            { WorkerFixture::internalName, WorkerFixture::branch, "8" },
            Failure(answer));
    }
    installFiles();
    m_fixture->recordInstalled(8, location == "game" ? m_fixture->installationFolder() : location);
    m_fixture->setGameState(gameState);
    QSignalSpy missing(m_fixture->game->gameStateMachine(), &IGameStateMachine::detectedAsBranchMissing);

    Verifier verifier;
    verifier.setGame(m_fixture->game.get());
    verifier.setTargetBuildId(8);
    QCOMPARE(WorkerFixture::finish(verifier, [&] { verifier.start(); }), reason);
    QCOMPARE(m_fixture->manifestRequests() > 0, manifestAsked);
    QCOMPARE(missing.size(), branchMissing ? 1 : 0);
    QCOMPARE(verifier.failedFiles(), QStringList());
    // A verification asks the launcher service for nothing.
    QCOMPARE(m_fixture->clientService->calls, QStringList());
}

void tst_Verifier::findsBadFiles_data()
{
    // What happens to the build's files before the check, each "<change>:<file>" with the change "longer",
    // "shorter", "same size", "missing", or "link" (the file's folder moved to another disk, a link left in its
    // place).
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<FailureReason::Reason>("reason");
    QTest::addColumn<QStringList>("failedFiles");
    // How the checks run: as many actions at once (the current one and those checking ahead of their turns), and
    // batches of so many entries, so many at once (size 0: each action checks its file itself).
    QTest::addColumn<int>("checksAtOnce");
    QTest::addColumn<int>("batchSize");
    QTest::addColumn<int>("batchesAhead");

    const struct
    {
        const char* name;
        QStringList changes;
        FailureReason::Reason reason;
        QStringList failedFiles;
    } rows[] = {
        { "nothing changed", {}, FailureReason::None, {} },
        { "another content of the same size", { "same size:data/f09.bin" }, FailureReason::None, {} },
        { "one file longer", { "longer:data/f07.bin" }, FailureReason::PatchEntryFailed, { "data/f07.bin" } },
        { "the first file missing", { "missing:f00.bin" }, FailureReason::PatchEntryFailed, { "f00.bin" } },
        { "the last file shorter", { "shorter:data/f11.bin" }, FailureReason::PatchEntryFailed, { "data/f11.bin" } },
        { "several, in the manifest's order",
            { "shorter:data/f10.bin", "missing:f01.bin", "longer:f05.bin" },
            FailureReason::PatchEntryFailed,
            { "f01.bin", "f05.bin", "data/f10.bin" } },
        { "a folder read through a player's link", { "link:data/f08.bin" }, FailureReason::None, {} },
        { "a file too long behind a player's link",
            { "link:data/f08.bin", "longer:data/f08.bin" },
            FailureReason::PatchEntryFailed,
            { "data/f08.bin" } },
    };
    // One check after another, several ahead of their turns, and in batches (the twelve files in three, two
    // at once, and in one; with actions made ahead, most of them before their batch is done): the same files
    // fail, in the same order.
    const struct
    {
        const char* name;
        int checksAtOnce;
        int batchSize;
        int batchesAhead;
    } ways[] = {
        { "one at a time", 1, 0, 1 },
        { "16 at once", 16, 0, 1 },
        { "in batches of 5", 1, 5, 2 },
        { "in one batch", 1, 16, 8 },
        { "16 at once, in batches of 5", 16, 5, 2 },
    };
    for (const auto& way : ways) {
        for (const auto& row : rows) {
            QTest::addRow("%s, %s", row.name, way.name)
                << row.changes << row.reason << row.failedFiles << way.checksAtOnce << way.batchSize
                << way.batchesAhead;
        }
    }
}

void tst_Verifier::findsBadFiles()
{
    QFETCH(QStringList, changes);
    QFETCH(FailureReason::Reason, reason);
    QFETCH(QStringList, failedFiles);
    QFETCH(int, checksAtOnce);
    QFETCH(int, batchSize);
    QFETCH(int, batchesAhead);

    // Enough files that several checks run ahead of their turns, half of them in a folder.
    QJsonArray entries { QJsonObject { { "file", "data" }, { "flags", 2 } } };
    for (int index = 0; index < 12; ++index) {
        const QString name = buildFile(index);
        const QByteArray content = QByteArray(10 + index, char('a' + index));
        entries.append(WorkerFixture::fileEntry(name, content, QStringLiteral("8/%1").arg(index)));
        FileUtils::writeContentToFile(content, file(name));
    }
    m_fixture->serveInstallation(8, WorkerFixture::manifest(8, entries));
    QTemporaryDir otherDisk;
    QVERIFY(otherDisk.isValid());
    for (const QString& change : qAsConst(changes)) {
        const QString kind = change.section(QLatin1Char(':'), 0, 0);
        const QString name = change.section(QLatin1Char(':'), 1);
        const QByteArray content = FileUtils::readFileContent(file(name));
        if (kind == "longer")
            FileUtils::writeContentToFile(content + "!", file(name));
        else if (kind == "shorter")
            FileUtils::writeContentToFile(content.left(content.size() - 1), file(name));
        else if (kind == "same size")
            FileUtils::writeContentToFile(QByteArray(content.size(), 'x'), file(name));
        else if (kind == "missing")
            QVERIFY(QFile::remove(file(name)));
        else if (kind == "link") {
            const QString folder = QFileInfo(file(name)).path();
            const QString moved = otherDisk.filePath("moved");
            QVERIFY(QDir().rename(folder, moved));
            QVERIFY(QFile::link(moved, folder));
        }
    }
    m_fixture->recordInstalled(8);
    Verifier verifier;
    verifier.setGame(m_fixture->game.get());
    verifier.setTargetBuildId(8);
    verifier.setParallelActions(checksAtOnce);
    verifier.setCheckBatches(batchSize, batchesAhead);
    QCOMPARE(WorkerFixture::finish(verifier, [&] { verifier.start(); }), reason);
    QCOMPARE(verifier.failedFiles(), failedFiles);
    // It changes nothing.
    for (int index = 0; index < 12; ++index) {
        const QString name = buildFile(index);
        QCOMPARE(QFileInfo::exists(file(name)), !changes.contains("missing:" + name));
    }
    QCOMPARE(QFileInfo(file("data")).isSymLink(), changes.contains("link:data/f08.bin"));
    QCOMPARE(m_fixture->patchRequests(), 0);
}

void tst_Verifier::recordsNoBuildForAGameWithoutOne()
{
    m_fixture->serveLatest(WorkerFixture::manifest(9, { WorkerFixture::fileEntry("a.bin", first, "9/a.bin") }));
    installFiles();
    m_fixture->recordInstalled(0);
    Verifier verifier;
    verifier.setGame(m_fixture->game.get());
    QCOMPARE(WorkerFixture::finish(verifier, [&] { verifier.start(); }), FailureReason::None);
    QCOMPARE(verifier.targetBuildId(), 9);
    // Sizes alone do not make files a build's: the verification names the build it checked and records none.
    QCOMPARE(m_fixture->game->buildId(), 0);
}

void tst_Verifier::pauseBeforeTheManifest()
{
    installFiles();
    FileUtils::writeContentToFile("short", file("data/b.bin"));
    m_fixture->recordInstalled(8);
    Verifier verifier;
    verifier.setGame(m_fixture->game.get());
    verifier.setTargetBuildId(8);
    QSignalSpy failed(&verifier, &ActionExecutor::failed);
    verifier.start();
    verifier.pause();
    // Every promise chain has settled once the sitter holds none: the manifest is applied, nothing checked.
    QTRY_COMPARE(QtPromise::PromiseSitter::instance()->count(), 0);
    QCOMPARE(verifier.state(), ActionExecutor::Paused);
    QVERIFY(verifier.failedFiles().isEmpty());
    verifier.resume();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(verifier.failedFiles(), QStringList({ "data/b.bin" }));
}

QTEST_GUILESS_MAIN(tst_Verifier)
#include "tst_Verifier.moc"
