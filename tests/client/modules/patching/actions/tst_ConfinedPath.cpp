/*
 * Builds small folder trees in temporary directories, asks ConfinedPath for the parent folder of a
 * file below them, and checks the refusal or the folder it returns. The first test fixes what lies
 * on the way and compares the refusal text, the link flag and the opened descriptor. The second
 * looks twice at one game folder, alters the tree or the working folder in between, and holds the
 * second look against a path resolved anew. Both tell folders apart by device and inode, because a
 * path alone cannot show that a folder was swapped for another of the same name.
 */
#include "client/modules/patching/actions/ConfinedPath.h"

#include "shared/utils/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using Modules::Patching::ConfinedPath;

// The folder of a build's file, opened from the game folder without following any link: what lies on the way (a
// folder, a missing one, a link, a file, a name the volume cannot hold) gives the same folder or refusal whether
// missing folders are made or not, and whether the folder was there before the look (the whole way opened at once)
// or the look made it (one folder at a time); a refusal names what refused the way, wherever it lies on it.
class tst_ConfinedPath : public QObject
{
    Q_OBJECT

private slots:
    void openParentFolder_data();
    void openParentFolder();
    void gameFolderChangedBetweenLooks_data();
    void gameFolderChangedBetweenLooks();
};

// Each layout is listed twice, once for making missing folders and once for opening only. The
// expected texts differ between the two where a folder is missing or its name is too long; for
// links and files on the way they are the same. An empty refusal means that the folder must open.
void tst_ConfinedPath::openParentFolder_data()
{
    QTest::addColumn<QString>("onTheWay");
    QTest::addColumn<bool>("createMissing");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("atLink");

    // 300 characters are more than the 255 bytes that common file systems allow for one name, so
    // the system itself turns the name down.
    const QString tooLong = QString(300, QLatin1Char('n'));
    for (const bool create : { true, false }) {
        const char* how = create ? "making missing folders" : "opening only";
        QTest::addRow("folders there, %s", how) << "folders" << create << QString() << false;
        // With creation on, both folders are made and nothing is refused. With creation off, the
        // refusal names "a", the first folder on the way, and ends with the system's own message,
        // so the expected text holds where those messages are in English.
        QTest::addRow("folders missing, %s", how)
            << "nothing" << create
            << (create ? QString() : QStringLiteral("\"a\" cannot be opened: No such file or directory")) << false;
        // Here "b" lies directly in the game folder, not below "a". A look that passed over the
        // missing "a" would find it; the refusal must still be about "a".
        QTest::addRow("the first one missing, %s", how)
            << "the second only" << create
            << (create ? QString() : QStringLiteral("\"a\" cannot be opened: No such file or directory")) << false;
        QTest::addRow("a link to a folder, %s", how)
            << "link" << create << QStringLiteral("\"a\" is a symbolic link") << true;
        QTest::addRow("a file, %s", how) << "file" << create
                                         << QStringLiteral("\"a\" is no folder (a symbolic link or a file)") << false;
        // The link's target holds a real folder "b", so following the link would find the whole
        // way a/b in place. The row passes only when the link itself stops the look.
        QTest::addRow("a link to a folder holding the rest of the way, %s", how)
            << "link to the rest" << create << QStringLiteral("\"a\" is a symbolic link") << true;
        // The refusal names just the part of the way that refused, "b", and not "a/b".
        QTest::addRow("a link further on the way, %s", how)
            << "link further" << create << QStringLiteral("\"b\" is a symbolic link") << true;
        QTest::addRow("a file further on the way, %s", how)
            << "file further" << create << QStringLiteral("\"b\" is no folder (a symbolic link or a file)") << false;
        // The same name fails in another step in each mode: making the folder fails when creation
        // is on, and opening it fails when creation is off, so the text says "created" or
        // "opened".
        QTest::addRow("a name too long, %s", how)
            << "long name" << create
            << (create ? QStringLiteral("\"%1\" cannot be created: File name too long").arg(tooLong)
                       : QStringLiteral("\"%1\" cannot be opened: File name too long").arg(tooLong))
            << false;
    }
}

// Lays out the tree that the row names, makes a single call to openParentFolder, and checks first
// the refusal and what it must not have touched, then the returned folder. For every layout the
// file asked for is file.bin below two folders, and file.bin itself is not made by the test.
void tst_ConfinedPath::openParentFolder()
{
    QFETCH(QString, onTheWay);
    QFETCH(bool, createMissing);
    QFETCH(QString, refusal);
    QFETCH(bool, atLink);

    QTemporaryDir elsewhere;
    QTemporaryDir game;
    QVERIFY(elsewhere.isValid() && game.isValid());
    // The temporary directory may itself be reached through a link, and the path that comes back
    // is compared with the canonical one further down. The call is still given the plain path.
    const QString root = QFileInfo(game.path()).canonicalFilePath();
    QString first = QStringLiteral("a");
    if (onTheWay == QLatin1String("folders")) {
        QVERIFY(QDir(root).mkpath(QStringLiteral("a/b")));
    } else if (onTheWay == QLatin1String("the second only")) {
        QVERIFY(QDir(root).mkpath(QStringLiteral("b")));
    } else if (onTheWay == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere.path(), QDir(root).filePath(first)));
    } else if (onTheWay == QLatin1String("file")) {
        // Opening for writing creates an empty file under the folder's name; it is closed again at
        // the end of the branch, before the look.
        QFile file(QDir(root).filePath(first));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (onTheWay == QLatin1String("link to the rest")) {
        QVERIFY(QDir(elsewhere.path()).mkpath(QStringLiteral("b")));
        QVERIFY(QFile::link(elsewhere.path(), QDir(root).filePath(first)));
    } else if (onTheWay == QLatin1String("link further")) {
        QVERIFY(QDir(root).mkpath(first));
        QVERIFY(QFile::link(elsewhere.path(), QDir(root).filePath(QStringLiteral("a/b"))));
    } else if (onTheWay == QLatin1String("file further")) {
        QVERIFY(QDir(root).mkpath(first));
        QFile file(QDir(root).filePath(QStringLiteral("a/b")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (onTheWay == QLatin1String("long name")) {
        // Nothing is made on disk for this row; the name only goes into the relative path.
        first = QString(300, QLatin1Char('n'));
    }
    const QString relative = first + QStringLiteral("/b/file.bin");

    QString refused;
    // Starts as the opposite of what is expected, so the comparison passes only when the call has
    // set the flag, also when the right answer is false.
    bool link = !atLink;
    const ConfinedPath::Folder folder
        = ConfinedPath::openParentFolder(game.path(), relative, createMissing, &refused, &link);

    QCOMPARE(refused, refusal);
    QCOMPARE(link, atLink);
    // Nothing is made through a link, nor beside what refused the way.
    const QStringList madeElsewhere = QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // In the row "link to the rest" the test itself put "b" there. In the others even one entry in
    // the outside folder would mean that a folder was made through a link.
    QCOMPARE(madeElsewhere, onTheWay == QLatin1String("link to the rest") ? QStringList { "b" } : QStringList());
    // Covers what could have been put one level deeper, inside "b". A folder that does not exist
    // counts as empty here, so the check also holds for the rows without one.
    QVERIFY(QDir(elsewhere.filePath(QStringLiteral("b"))).isEmpty());
    if (!refusal.isEmpty()) {
        // A refused look has no open folder to hand out, and the descriptor says so with -1.
        QCOMPARE(folder.descriptor(), -1);
        return;
    }
    QVERIFY(folder.descriptor() >= 0);
    QCOMPARE(folder.name, QByteArray("file.bin"));
    QCOMPARE(folder.path, root + QStringLiteral("/a/b/file.bin"));
    // The descriptor is the folder at the path, made with the rights a new folder gets.
    struct stat opened = {};
    // Filled by lstat, which does not follow a link in the last part: if a/b were a link, its own
    // inode would be compared and S_ISDIR would be false.
    struct stat named = {};
    QVERIFY(::fstat(folder.descriptor(), &opened) == 0);
    QVERIFY(::lstat(QFile::encodeName(root + QStringLiteral("/a/b")).constData(), &named) == 0);
    QCOMPARE(opened.st_ino, named.st_ino);
    QCOMPARE(opened.st_dev, named.st_dev);
    QVERIFY(S_ISDIR(named.st_mode));
}

// The game folder's canonical path is kept from one look to the next; whatever happened to the game folder in
// between, the second look lands where a look resolving the game folder's path afresh lands (FileUtils::
// resolvedPath, then the path below it), or is refused as that one is.
void tst_ConfinedPath::gameFolderChangedBetweenLooks_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("given");

    // The game folder lies at "one/game", also reached as "via/game" through the link "via" to "one".
    for (const char* given : { "canonical", "through a link", "relative, through a link" }) {
        QTest::addRow("nothing, %s", given) << "nothing" << given;
        QTest::addRow("the game folder replaced by another, %s", given) << "replaced" << given;
        QTest::addRow("the game folder moved away, %s", given) << "moved away" << given;
        QTest::addRow("the game folder replaced by a link, %s", given) << "link in its place" << given;
        QTest::addRow("a link on the way pointed elsewhere, %s", given) << "link pointed elsewhere" << given;
        QTest::addRow("a link on the way now to the same folder, %s", given) << "link pointed again" << given;
        QTest::addRow("a folder on the way replaced by a link to it, %s", given) << "folder now a link" << given;
    }
    // Changing the working folder can only move a relative path, so this change has a single row
    // instead of three.
    QTest::addRow("another working folder, relative, through a link") << "working folder"
                                                                      << "relative, through a link";
}

// Looks once, makes the row's change, works out where a fresh resolution leads, and then looks
// again with the same arguments. Neither look makes folders, so the tree that the second look
// meets is exactly what the change left.
void tst_ConfinedPath::gameFolderChangedBetweenLooks()
{
    QFETCH(QString, change);
    QFETCH(QString, given);

    QTemporaryDir top;
    QVERIFY(top.isValid());
    const QString base = QFileInfo(top.path()).canonicalFilePath();
    QDir dir(base);
    // "two" is another place for the game folder.
    QVERIFY(dir.mkpath(QStringLiteral("one/game/a")) && dir.mkpath(QStringLiteral("two/game/a")));
    QVERIFY(dir.mkpath(QStringLiteral("work/one")) && dir.mkpath(QStringLiteral("work/two")));
    QVERIFY(QFile::link(base + QStringLiteral("/one"), base + QStringLiteral("/via")));
    // These two links give the relative path "via/game" a meaning that depends on the working
    // folder: from work/one it leads to one/game, from work/two to two/game.
    QVERIFY(QFile::link(base + QStringLiteral("/one"), base + QStringLiteral("/work/one/via")));
    QVERIFY(QFile::link(base + QStringLiteral("/two"), base + QStringLiteral("/work/two/via")));
    // The working folder belongs to the whole process, so it is remembered here and put back
    // before the final comparisons.
    const QString working = QDir::currentPath();
    const bool relative = given.startsWith(QLatin1String("relative"));
    QVERIFY(QDir::setCurrent(relative ? base + QStringLiteral("/work/one") : base));
    const QString root = given == QLatin1String("canonical") ? base + QStringLiteral("/one/game")
        : relative                                           ? QStringLiteral("via/game")
                                                             : base + QStringLiteral("/via/game");
    const QString relativePath = QStringLiteral("a/file.bin");

    // The first look keeps the game folder's path.
    QString refusal;
    QVERIFY(ConfinedPath::openParentFolder(root, relativePath, false, &refusal).descriptor() >= 0);
    // Asked as well as openParentFolder, because both are compared again after the change.
    QVERIFY(!ConfinedPath::resolve(root, relativePath).isEmpty());

    // The old link has to go first, since QFile::link does not replace what already has the name.
    // Removing a link leaves its target alone.
    const auto relink = [&](const QString& target) {
        return QFile::remove(base + QStringLiteral("/via")) && QFile::link(target, base + QStringLiteral("/via"));
    };
    if (change == QLatin1String("replaced")) {
        // Renaming instead of deleting keeps the old folder's inode in use. The new folder
        // therefore cannot be given the same number, and the inode comparison can tell the two
        // apart.
        QVERIFY(dir.rename(QStringLiteral("one/game"), QStringLiteral("one/old")));
        QVERIFY(dir.mkpath(QStringLiteral("one/game/a")));
    } else if (change == QLatin1String("moved away")) {
        QVERIFY(dir.rename(QStringLiteral("one/game"), QStringLiteral("one/old")));
    } else if (change == QLatin1String("link in its place")) {
        QVERIFY(dir.rename(QStringLiteral("one/game"), QStringLiteral("one/old")));
        QVERIFY(QFile::link(base + QStringLiteral("/two/game"), base + QStringLiteral("/one/game")));
    } else if (change == QLatin1String("link pointed elsewhere")) {
        QVERIFY(relink(base + QStringLiteral("/two")));
    } else if (change == QLatin1String("link pointed again")) {
        // Another target text for the same place: work/../one leads back to "one", so the link has
        // changed while the folder reached through it has not.
        QVERIFY(relink(base + QStringLiteral("/work/../one")));
    } else if (change == QLatin1String("folder now a link")) {
        // The folder and its inode stay the same and only its real path changes, from one/game to
        // three/game. Comparing inodes would not notice a stale path here; comparing folder.path
        // does.
        QVERIFY(dir.rename(QStringLiteral("one"), QStringLiteral("three")));
        QVERIFY(QFile::link(base + QStringLiteral("/three"), base + QStringLiteral("/one")));
    } else if (change == QLatin1String("working folder")) {
        // The text of the path stays "via/game", but from here it leads to two/game.
        QVERIFY(QDir::setCurrent(base + QStringLiteral("/work/two")));
    }

    // Resolved afresh.
    const QString fresh = FileUtils::resolvedPath(root);
    const QString expectedPath = fresh.isEmpty() ? QString() : fresh + QLatin1Char('/') + relativePath;
    struct stat expected = {};
    // False both when the game folder no longer resolves and when it has no "a", so the row for
    // the folder moved away ends up expecting a refusal.
    const bool exists
        = !fresh.isEmpty() && ::stat(QFile::encodeName(fresh + QStringLiteral("/a")).constData(), &expected) == 0;

    // Kept.
    const ConfinedPath::Folder folder = ConfinedPath::openParentFolder(root, relativePath, false, &refusal);
    const QString resolved = ConfinedPath::resolve(root, relativePath);
    // Done before the comparisons, because a failing one returns from the method at once and would
    // leave the next row in this row's folder.
    QVERIFY(QDir::setCurrent(working));

    QCOMPARE(folder.descriptor() >= 0, exists);
    // Compared also when the folder is gone, so resolve must agree with the fresh path in the
    // refused rows too.
    QCOMPARE(resolved, ConfinedPath::resolveBelow(fresh, relativePath));
    if (!exists)
        return;
    QCOMPARE(folder.path, expectedPath);
    struct stat opened = {};
    QVERIFY(::fstat(folder.descriptor(), &opened) == 0);
    // In the row "replaced" the expected path reads the same before and after, so only the inode
    // shows whether the look reached the new folder or the old one.
    QCOMPARE(opened.st_ino, expected.st_ino);
    QCOMPARE(opened.st_dev, expected.st_dev);
}

QTEST_GUILESS_MAIN(tst_ConfinedPath)

#include "tst_ConfinedPath.moc"
