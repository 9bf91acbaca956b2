/*
 * Runs PatchEntryExecutor on small folder trees in temporary directories and compares complete
 * listings of those trees with what each row expects. One group of rows tries names and links that
 * lead out of the game folder, another tries removals in and around protected folders, and a
 * single test checks how several failures in one run are gathered. Each test sets the target
 * directory and entries first, attaches its spies, calls resume and then waits for the one
 * completed or failed signal.
 */
#include "client/modules/patching/workers/PatchEntryExecutor.h"

#include "shared/utils/FileUtils.h"

#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Modules::Patching::PatchEntryExecutor;

namespace {

// Every entry below the folder, links not followed: "path", "path/" for folders, "path -> target" for links,
// "path: content" for files.
QStringList tree(const QString& folder)
{
    QStringList lines;
    // QDir::System is needed for dangling links, which Qt otherwise leaves out of the listing.
    // Without QDirIterator::FollowSymlinks a linked folder is listed but not entered.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(folder).relativeFilePath(path);
        // Links are tested first because isDir follows them: a link to a folder would otherwise be
        // listed as a plain folder.
        if (info.isSymLink())
            lines << name + " -> " + info.symLinkTarget();
        else if (info.isDir())
            lines << name + "/";
        else
            lines << name + ": " + QString::fromUtf8(FileUtils::readFileContent(path));
    }
    // The iterator promises no order, so sorting is what makes two listings comparable.
    lines.sort();
    return lines;
}

// Callers rely on missing parent folders being created: "outside/dir/deep.txt" is written without
// any folder made before it.
void write(const QString& path, const QByteArray& content)
{
    FileUtils::writeContentToFile(content, path);
}

}

class tst_PatchEntryExecutor : public QObject
{
    Q_OBJECT

private slots:
    void confinement_data();
    void confinement();
    void failuresAreRecorded();
    void removalsSpareForbiddenFolders_data();
    void removalsSpareForbiddenFolders();
};

void tst_PatchEntryExecutor::confinement_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("filename");
    // The game folder handed to the executor is a link to the real one.
    QTest::addColumn<bool>("throughLink");
    // Whether the executor announces the entry with indexChanged. A name it cannot accept is
    // passed over without that signal.
    QTest::addColumn<bool>("hasAction");
    // Whether the run ends in failed. An entry that is passed over does not make it fail.
    QTest::addColumn<bool>("fails");
    // What the game folder holds afterwards, besides the links the test made.
    QTest::addColumn<QStringList>("game");

    const int remove = PatchEntry::Remove;
    const int createFolder = PatchEntry::CreateDirectory;
    const int checkSize = PatchEntry::VerifySize;
    // The game folder as the test sets it up, without the links, for rows that must change
    // nothing.
    const QStringList untouched { "data/", "data/a.txt: a", "keep.txt: keep" };

    QTest::newRow("remove inside") << remove << "data/a.txt" << false << true << false
                                   << QStringList { "data/", "keep.txt: keep" };
    QTest::newRow("remove a folder inside")
        << remove << "data" << false << true << false << QStringList { "keep.txt: keep" };
    // The name is the string data\a.txt, which has to reach the same file as "data/a.txt".
    QTest::newRow("backslashes separate")
        << remove << "data\\a.txt" << false << true << false << QStringList { "data/", "keep.txt: keep" };
    // The listing is taken from the real folder, so the removal has to arrive there through the
    // link.
    QTest::newRow("game folder through a link")
        << remove << "data/a.txt" << true << true << false << QStringList { "data/", "keep.txt: keep" };
    // Only a whole ".." segment means the parent folder, so a plain check for leading dots would
    // wrongly refuse this name.
    QTest::newRow("a name that begins with two dots") << createFolder << "..settings" << false << true << false
                                                      << QStringList(untouched) + QStringList { "..settings/" };
    // A removal at or below a link (a folder the player moved elsewhere) completes, removes nothing through it and
    // leaves the link.
    QTest::newRow("remove through a linked folder")
        << remove << "linked/victim.txt" << false << true << false << untouched;
    QTest::newRow("remove a link to a file") << remove << "victim-link" << false << true << false << untouched;
    QTest::newRow("remove a linked folder") << remove << "linked" << false << true << false << untouched;
    // Creating, unlike removing, fails at a link, and "new" must not appear in the folder outside.
    QTest::newRow("create through a linked folder")
        << createFolder << "linked/new" << false << true << true << untouched;
    // The link's target does not exist. Creating the whole path would make it outside the game
    // folder.
    QTest::newRow("create through a dangling link")
        << createFolder << "dangling/new" << false << true << true << untouched;
    // A folder already there behind a link needs nothing written; a file of the right size reads right through it.
    QTest::newRow("create a folder there through a linked folder")
        << createFolder << "linked/dir" << false << true << false << untouched;
    QTest::newRow("check a size through a link") << checkSize << "victim-link" << false << true << false << untouched;
    QTest::newRow("check a size through a linked folder")
        << checkSize << "linked/victim.txt" << false << true << false << untouched;
    // There is no file behind this link whose size could be read, so the check fails.
    QTest::newRow("check a size through a dangling link")
        << checkSize << "dangling" << false << true << true << untouched;
    // From here on the names are unusable: the entry is passed over, the run completes and nothing
    // changes on either side.
    QTest::newRow("parent") << remove << "../outside/victim.txt" << false << false << false << untouched;
    QTest::newRow("parent in the middle")
        << remove << "data/../../outside/victim.txt" << false << false << false << untouched;
    // OUTSIDE is replaced in the test by the absolute path of the outside folder, which is known
    // only at run time.
    QTest::newRow("absolute") << remove << "OUTSIDE/victim.txt" << false << false << false << untouched;
    QTest::newRow("drive letter") << remove << "C:\\outside\\victim.txt" << false << false << false << untouched;
    QTest::newRow("empty name") << remove << "" << false << false << false << untouched;
    // This name and the separators below would stand for the game folder itself, whose removal
    // would take everything with it.
    QTest::newRow("the game folder by a dot") << remove << "." << false << false << false << untouched;
    QTest::newRow("only separators") << remove << "/" << false << false << false << untouched;
}

void tst_PatchEntryExecutor::confinement()
{
    QFETCH(int, operation);
    QFETCH(QString, filename);
    QFETCH(bool, throughLink);
    QFETCH(bool, hasAction);
    QFETCH(bool, fails);
    QFETCH(QStringList, game);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString outside = base.filePath("outside");
    const QString gameFolder = base.filePath("game");
    write(outside + "/victim.txt", "victim");
    write(outside + "/dir/deep.txt", "deep");
    write(gameFolder + "/keep.txt", "keep");
    write(gameFolder + "/data/a.txt", "a");
    QVERIFY(QFile::link(outside, gameFolder + "/linked"));
    QVERIFY(QFile::link(outside + "/victim.txt", gameFolder + "/victim-link"));
    // Nothing named "missing" is ever written, so this link stays dangling.
    QVERIFY(QFile::link(outside + "/missing", gameFolder + "/dangling"));
    QVERIFY(QFile::link(gameFolder, base.filePath("game-link")));
    // These lines are expected in every row, so a removal that deleted a link itself would show up
    // as a difference.
    const QStringList links {
        "dangling -> " + outside + "/missing", "linked -> " + outside, "victim-link -> " + outside + "/victim.txt"
    };
    // Taken before the run, so that anything added, removed or changed through a link shows up
    // afterwards.
    const QStringList outsideBefore = tree(outside);

    PatchEntry entry;
    entry.operation = PatchEntry::Operation(operation);
    entry.filename = filename.replace("OUTSIDE", outside);
    // The victim's size: a size check that reached it would pass.
    entry.size = 6;
    PatchEntryExecutor executor;
    executor.setTargetDirectory(QDir(throughLink ? base.filePath("game-link") : gameFolder));
    executor.setEntries({ entry });
    QSignalSpy completed(&executor, &PatchEntryExecutor::completed);
    QSignalSpy failed(&executor, &PatchEntryExecutor::failed);
    QSignalSpy started(&executor, &PatchEntryExecutor::indexChanged);
    executor.resume();
    // Waiting for the sum ends the wait on either outcome; the checks below then tell which one it
    // was.
    QTRY_COMPARE(completed.size() + failed.size(), 1);

    QCOMPARE(started.size(), hasAction ? 1 : 0);
    QCOMPARE(failed.size(), fails ? 1 : 0);
    QCOMPARE(executor.failureReason(), fails ? FailureReason::PatchEntryFailed : FailureReason::None);
    QCOMPARE(executor.failedEntries().size(), fails ? 1 : 0);
    QCOMPARE(tree(outside), outsideBefore);
    // The links are added behind the row's lines, so the list must be sorted again to match the
    // order that tree gives.
    QStringList expected = game + links;
    expected.sort();
    QCOMPARE(tree(gameFolder), expected);
}

void tst_PatchEntryExecutor::failuresAreRecorded()
{
    QTemporaryDir game;
    QVERIFY(game.isValid());
    // The operation is a plain number so that a value such as 7, which the executor does not carry
    // out, can be passed as well.
    const auto entryOf = [](const QString& filename, int operation) {
        PatchEntry entry;
        entry.filename = filename;
        entry.operation = PatchEntry::Operation(operation);
        entry.size = 1;
        return entry;
    };
    PatchEntryExecutor executor;
    executor.setTargetDirectory(QDir(game.path()));
    // The folder is empty, so the size checks of "a" and "d" find no file and fail, "b" is created
    // and "c" with operation 7 is skipped.
    executor.setEntries({ entryOf("a", PatchEntry::VerifySize),
        entryOf("b", PatchEntry::CreateDirectory),
        entryOf("c", 7),
        entryOf("d", PatchEntry::VerifySize) });
    // A reason a worker set earlier in the run gives way to the failed entries.
    QVERIFY(QMetaObject::invokeMethod(
        &executor, "setFailureReason", Q_ARG(FailureReason::Reason, FailureReason::GameIsRunning)));
    QSignalSpy started(&executor, &PatchEntryExecutor::indexChanged);
    QSignalSpy failed(&executor, &PatchEntryExecutor::failed);
    executor.resume();
    QTRY_COMPARE(failed.size(), 1);

    // Three of the four entries are announced: "a", "b" and "d". The unknown operation of "c"
    // counts neither as started nor as failed.
    QCOMPARE(started.size(), 3);
    QCOMPARE(executor.failureReason(), FailureReason::PatchEntryFailed);
    QStringList failedFiles;
    for (const PatchEntry& entry : executor.failedEntries())
        failedFiles << entry.filename;
    // The failed entries keep their order in the run, and "d" shows that the run went on after "a"
    // had failed.
    QCOMPARE(failedFiles, QStringList({ "a", "d" }));
    QVERIFY(QFileInfo(game.filePath("b")).isDir());
}

void tst_PatchEntryExecutor::removalsSpareForbiddenFolders_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("game");

    // Inside the game folder stand a home folder (which may hold new folders, but is never removed itself nor
    // loses its files) and a music tree (nothing below it is touched).
    const QStringList all { "data/",
        "data/a.txt: a",
        "home/",
        "home/file.txt: mine",
        "home/sub/",
        "home/sub/b: b",
        "music/",
        "music/song: la" };
    // Leaves the remaining lines in their order. The test compares them with tree's sorted output
    // directly, so the full list above has to be written in sorted order.
    const auto without = [&](const QStringList& gone) {
        QStringList left = all;
        for (const QString& line : gone)
            left.removeAll(line);
        return left;
    };
    QTest::newRow("the home folder") << "home" << true << all;
    QTest::newRow("a file in the home folder") << "home/file.txt" << true << all;
    // The folder goes together with its content, so two lines disappear while the home folder and
    // its own file stay.
    QTest::newRow("a folder in the home folder") << "home/sub" << false << without({ "home/sub/", "home/sub/b: b" });
    QTest::newRow("a file in a forbidden tree") << "music/song" << true << all;
    QTest::newRow("a forbidden tree") << "music" << true << all;
    // Shows that the protected places do not hinder a removal beside them.
    QTest::newRow("elsewhere") << "data/a.txt" << false << without({ "data/a.txt: a" });
}

void tst_PatchEntryExecutor::removalsSpareForbiddenFolders()
{
    QFETCH(QString, filename);
    QFETCH(bool, fails);
    QFETCH(QStringList, game);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    write(folder.filePath("data/a.txt"), "a");
    write(folder.filePath("home/file.txt"), "mine");
    write(folder.filePath("home/sub/b"), "b");
    write(folder.filePath("music/song"), "la");
    ForbiddenFolders::Places places;
    // Both places lie inside the game folder, so the names pass the check against leaving it and
    // only the forbidden folders can stop a removal.
    places.home = folder.filePath("home");
    places.music = folder.filePath("music");

    PatchEntry entry;
    entry.filename = filename;
    entry.operation = PatchEntry::Remove;
    PatchEntryExecutor executor;
    executor.setTargetDirectory(QDir(folder.path()));
    executor.setForbiddenFolders(ForbiddenFolders(places));
    executor.setEntries({ entry });
    QSignalSpy completed(&executor, &PatchEntryExecutor::completed);
    QSignalSpy failed(&executor, &PatchEntryExecutor::failed);
    executor.resume();
    QTRY_COMPARE(completed.size() + failed.size(), 1);

    QCOMPARE(failed.size(), fails ? 1 : 0);
    // A refused removal must leave the whole tree as it was; one that deleted some of the content
    // before failing would be noticed here.
    QCOMPARE(tree(folder.path()), game);
}

QTEST_GUILESS_MAIN(tst_PatchEntryExecutor)
#include "tst_PatchEntryExecutor.moc"
