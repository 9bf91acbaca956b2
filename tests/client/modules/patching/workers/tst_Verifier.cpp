#include "client/modules/patching/workers/Verifier.h"

#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "shared/logging/Logging.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"

#include <QSignalSpy>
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
    QTest::addColumn<QString>("change");
    QTest::addColumn<FailureReason::Reason>("reason");
    QTest::addColumn<QStringList>("failedFiles");

    QTest::newRow("nothing changed") << QString() << FailureReason::None << QStringList();
    QTest::newRow("another content of the same size") << "same size" << FailureReason::None << QStringList();
    QTest::newRow("one file longer") << "longer" << FailureReason::PatchEntryFailed << QStringList { "data/b.bin" };
    QTest::newRow("one file missing") << "missing" << FailureReason::PatchEntryFailed << QStringList { "a.bin" };
    QTest::newRow("one missing and one longer, in the manifest's order")
        << "both" << FailureReason::PatchEntryFailed << QStringList { "a.bin", "data/b.bin" };
}

void tst_Verifier::findsBadFiles()
{
    QFETCH(QString, change);
    QFETCH(FailureReason::Reason, reason);
    QFETCH(QStringList, failedFiles);

    installFiles();
    if (change == "same size")
        FileUtils::writeContentToFile(QByteArray(second.size(), 'x'), file("data/b.bin"));
    if (change == "longer" || change == "both")
        FileUtils::writeContentToFile(second + "!", file("data/b.bin"));
    if (change == "missing" || change == "both")
        QVERIFY(QFile::remove(file("a.bin")));
    m_fixture->recordInstalled(8);
    Verifier verifier;
    verifier.setGame(m_fixture->game.get());
    verifier.setTargetBuildId(8);
    QCOMPARE(WorkerFixture::finish(verifier, [&] { verifier.start(); }), reason);
    QCOMPARE(verifier.failedFiles(), failedFiles);
    // It changes nothing.
    QCOMPARE(QFileInfo::exists(file("a.bin")), !(change == "missing" || change == "both"));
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
