#include "client/modules/patching/workers/InstalledFileList.h"
#include "client/modules/patching/workers/Repairer.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/Verifier.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/logging/Logging.h"
#include "shared/utils/FileUtils.h"
#include "tests/client/modules/patching/FetchPaths.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"

#include <QTest>

using namespace Modules::Patching;

namespace {

const QByteArray first = "first file";
const QByteArray second = "the second file";
const QByteArray third = "and a third one";
const QByteArray changed = "the first file of build 9";

enum class Run { Verify, FullRepair, RepairToNextBuild };

}

Q_DECLARE_METATYPE(Run)

// What a player changed in a game folder meets the patching workers against the platform server on loopback: a
// folder or a file moved to another disk with a symbolic link left in its place, read through by a verification
// and a repair and never written through; and a folder of one build that the next lists as a file, holding a file
// of the player's, which no run deletes.
class tst_PlayerFolderChanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void linksAreReadThrough_data();
    void linksAreReadThrough();
    void folderTurnedFileKeepsThePlayersFile_data();
    void folderTurnedFileKeepsThePlayersFile();

private:
    QString file(const QString& name) const { return m_fixture->installationFolder() + QLatin1Char('/') + name; }
    // Runs the worker to its end; its reason (None when it completed) and the messages of its exceptions.
    FailureReason::Reason finish(PatchEntryExecutor& worker, const std::function<void()>& start)
    {
        m_exceptions.clear();
        connect(&worker, &ThrowingObject::exception, this, [this](const QVariantMap& error) {
            m_exceptions << error.value("message").toString();
        });
        return WorkerFixture::finish(worker, start);
    }

    // Build 8: a.bin, sub/b.bin and sub/deep/c.bin; build 9 changes a.bin only.
    static QJsonObject build(int buildId)
    {
        const QString folder = QString::number(buildId) + QLatin1Char('/');
        return WorkerFixture::manifest(buildId,
            { WorkerFixture::fileEntry("a.bin", buildId == 9 ? changed : first, folder + "a.bin"),
                QJsonObject { { "file", "sub" }, { "flags", 2 } },
                WorkerFixture::fileEntry("sub/b.bin", second, folder + "b.bin"),
                QJsonObject { { "file", "sub/deep" }, { "flags", 2 } },
                WorkerFixture::fileEntry("sub/deep/c.bin", third, folder + "c.bin") });
    }

    std::unique_ptr<WorkerFixture> m_fixture;
    QStringList m_exceptions;
};

void tst_PlayerFolderChanges::initTestCase_data()
{
    FetchPaths::addRows();
}

void tst_PlayerFolderChanges::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_PlayerFolderChanges::init()
{
    FetchPaths::apply();
    m_fixture = std::make_unique<WorkerFixture>();
    QVERIFY(m_fixture->ok);
    for (const QString buildId : { "8", "9" }) {
        m_fixture->servePatch(buildId + "/a.bin", buildId == "9" ? changed : first);
        m_fixture->servePatch(buildId + "/b.bin", second);
        m_fixture->servePatch(buildId + "/c.bin", third);
    }
    m_fixture->serveInstallation(8, build(8));
}

void tst_PlayerFolderChanges::cleanup()
{
    m_fixture.reset();
}

void tst_PlayerFolderChanges::linksAreReadThrough_data()
{
    QTest::addColumn<Run>("run");
    // What the player moved elsewhere, leaving a link in its place.
    QTest::addColumn<QString>("moved");
    // The file behind the link that the player's disk damaged (another size), if any.
    QTest::addColumn<QString>("damaged");

    const QList<QPair<const char*, Run>> runs {
        { "verify", Run::Verify }, { "full repair", Run::FullRepair }, { "repair 8 to 9", Run::RepairToNextBuild }
    };
    const QList<QPair<const char*, QString>> moves {
        { "folder at depth 1", "sub" }, { "folder at depth 2", "sub/deep" }, { "file", "sub/b.bin" }
    };
    for (const auto& run : runs) {
        for (const auto& move : moves) {
            QTest::addRow("%s, linked %s", run.first, move.first) << run.second << move.second << QString();
            // A repair would have to write through the link: it fails once, naming the link.
            QTest::addRow("%s, linked %s, damaged", run.first, move.first)
                << run.second << move.second << (move.second == "sub/deep" ? "sub/deep/c.bin" : "sub/b.bin");
        }
    }
}

// An intact game of build 8 whose player moved a folder or a file to another disk and left a link in its place:
// a verification, a full repair and a repair to build 9 (which changes only a file outside the link) read the
// files through the link and complete. A file behind the link that a repair would have to replace fails the run,
// naming the link, and nothing is written through it; the link stays.
void tst_PlayerFolderChanges::linksAreReadThrough()
{
    QFETCH(Run, run);
    QFETCH(QString, moved);
    QFETCH(QString, damaged);

    FileUtils::writeContentToFile(first, file("a.bin"));
    FileUtils::writeContentToFile(second, file("sub/b.bin"));
    FileUtils::writeContentToFile(third, file("sub/deep/c.bin"));
    QTemporaryDir otherDisk;
    QVERIFY(otherDisk.isValid());
    const QString elsewhere = otherDisk.filePath("moved");
    QVERIFY(QDir().rename(file(moved), elsewhere));
    QVERIFY(QFile::link(elsewhere, file(moved)));
    const QByteArray damage = "damaged by the player's disk";
    // On the other disk, where the file now is.
    if (!damaged.isEmpty())
        FileUtils::writeContentToFile(damage, elsewhere + damaged.mid(moved.size()));
    m_fixture->recordInstalled(8);
    InstalledFileList::record(m_fixture->game.get(), PatchingManifest::fromInstallationManifestJson(build(8)));
    m_fixture->serveLatest(build(run == Run::RepairToNextBuild ? 9 : 8));

    FailureReason::Reason reason = FailureReason::Unknown;
    if (run == Run::Verify) {
        Verifier verifier;
        verifier.setGame(m_fixture->game.get());
        verifier.setTargetBuildId(8);
        reason = finish(verifier, [&] { verifier.start(); });
        QCOMPARE(verifier.failedFiles(), damaged.isEmpty() ? QStringList() : QStringList { damaged });
    } else {
        Repairer repairer;
        repairer.setGame(m_fixture->game.get());
        repairer.setFullRepair();
        reason = finish(repairer, [&] { repairer.start(); });
        QCOMPARE(repairer.targetBuildId(), run == Run::RepairToNextBuild ? 9 : 8);
        if (!damaged.isEmpty()) {
            const QString link = QStringLiteral("\"%1\" is a symbolic link").arg(moved.section('/', -1));
            QVERIFY2(m_exceptions.filter(link).size() == 1, qPrintable(m_exceptions.join('\n')));
        }
    }
    QCOMPARE(reason, damaged.isEmpty() ? FailureReason::None : FailureReason::PatchEntryFailed);
    // The link stays, and what lies behind it is as it was.
    QCOMPARE(QFileInfo(file(moved)).symLinkTarget(), elsewhere);
    QCOMPARE(WorkerFixture::contentOf(file("sub/b.bin")), damaged == "sub/b.bin" ? damage : second);
    QCOMPARE(WorkerFixture::contentOf(file("sub/deep/c.bin")), damaged == "sub/deep/c.bin" ? damage : third);
    // A run goes on past a failed file.
    QCOMPARE(WorkerFixture::contentOf(file("a.bin")), run == Run::RepairToNextBuild ? changed : first);
    // Nothing was left beside the files behind the link.
    QStringList behind = QDir(QFileInfo(elsewhere).isDir() ? elsewhere : otherDisk.path())
                             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : behind)
        QVERIFY2(!name.contains("zkpartial"), qPrintable(name));
}

void tst_PlayerFolderChanges::folderTurnedFileKeepsThePlayersFile_data()
{
    // Full repair, or update.
    QTest::addColumn<bool>("update");
    QTest::addColumn<int>("parallelTransfers");
    QTest::addColumn<bool>("playersFile");

    for (const bool update : { false, true }) {
        for (const int transfers : { 1, 12 }) {
            for (const bool players : { false, true }) {
                QTest::addRow("%s, %d transfers, %s",
                    update ? "update" : "full repair",
                    transfers,
                    players ? "a file of the player's in the folder" : "only the game's files")
                    << update << transfers << players;
            }
        }
    }
}

// Build 8 has a folder "data" with a file; build 9 lists "data" as a file. A full repair to build 9 and the update
// from 8 to 9 replace the folder with the file when it holds only the game's files; when it also holds a file of
// the player's, the run fails naming the folder and what it holds, and the player's file stays.
void tst_PlayerFolderChanges::folderTurnedFileKeepsThePlayersFile()
{
    QFETCH(bool, update);
    QFETCH(int, parallelTransfers);
    QFETCH(bool, playersFile);

    const QByteArray dataFile = "data is a file in build 9";
    const QJsonObject build8 = WorkerFixture::manifest(8,
        { WorkerFixture::fileEntry("a.bin", first, "8/a.bin"),
            QJsonObject { { "file", "data" }, { "flags", 2 } },
            WorkerFixture::fileEntry("data/level.bin", second, "8/b.bin") });
    const QJsonObject build9 = WorkerFixture::manifest(9,
        { WorkerFixture::fileEntry("a.bin", first, "8/a.bin"), WorkerFixture::fileEntry("data", dataFile, "9/data") });
    m_fixture->servePatch("9/data", dataFile);
    m_fixture->serveInstallation(8, build8);
    m_fixture->serveLatest(build9);
    // The update lists the new file first and the removal of the old build's file after it.
    m_fixture->serveUpdate(8,
        WorkerFixture::manifest(9,
            { WorkerFixture::fileEntry("data", dataFile, "9/data"),
                QJsonObject { { "file", "data/level.bin" }, { "status", "D" } } },
            "newBuild"));
    FileUtils::writeContentToFile(first, file("a.bin"));
    FileUtils::writeContentToFile(second, file("data/level.bin"));
    if (playersFile)
        FileUtils::writeContentToFile("the player's game", file("data/slot.sav"));
    m_fixture->recordInstalled(8);
    InstalledFileList::record(m_fixture->game.get(), PatchingManifest::fromInstallationManifestJson(build8));

    std::unique_ptr<UpdateEntryExecutor> worker;
    if (update) {
        auto* updater = new Updater;
        updater->setGame(m_fixture->game.get());
        worker.reset(updater);
    } else {
        auto* repairer = new Repairer;
        repairer->setGame(m_fixture->game.get());
        repairer->setFullRepair();
        worker.reset(repairer);
    }
    NetworkAction::Context context = WorkerEnvironment::networkContext();
    context.parallelTransfers = parallelTransfers;
    worker->setNetworkContext(context);
    const FailureReason::Reason reason = finish(*worker, [&] {
        if (auto* updater = qobject_cast<Updater*>(worker.get()))
            updater->start();
        else
            qobject_cast<Repairer*>(worker.get())->start();
    });
    if (playersFile) {
        QCOMPARE(reason, FailureReason::PatchEntryFailed);
        QCOMPARE(WorkerFixture::contentOf(file("data/slot.sav")), QByteArray("the player's game"));
        const QString named = QStringLiteral("holds data/slot.sav, which is not the game's");
        QVERIFY2(m_exceptions.filter(named).size() == 1, qPrintable(m_exceptions.join('\n')));
        return;
    }
    QVERIFY2(reason == FailureReason::None, qPrintable(m_exceptions.join('\n')));
    QVERIFY(QFileInfo(file("data")).isFile());
    QCOMPARE(WorkerFixture::contentOf(file("data")), dataFile);
}

QTEST_GUILESS_MAIN(tst_PlayerFolderChanges)
#include "tst_PlayerFolderChanges.moc"
