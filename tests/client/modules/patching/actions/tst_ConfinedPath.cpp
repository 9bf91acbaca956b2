#include "client/modules/patching/actions/ConfinedPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Modules::Patching::ConfinedPath;

// The folder of a build's file, opened one folder at a time from the game folder: what lies on the way (a folder, a
// missing one, a link, a file, a name the volume cannot hold) gives the same folder or refusal whether missing
// folders are made or not, and whether the folder was there before the look or the look made it.
class tst_ConfinedPath : public QObject
{
    Q_OBJECT

private slots:
    void openParentFolder_data();
    void openParentFolder();
};

void tst_ConfinedPath::openParentFolder_data()
{
    QTest::addColumn<QString>("onTheWay");
    QTest::addColumn<bool>("createMissing");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("atLink");

    const QString tooLong = QString(300, QLatin1Char('n'));
    for (const bool create : { true, false }) {
        const char* how = create ? "making missing folders" : "opening only";
        QTest::addRow("folders there, %s", how) << "folders" << create << QString() << false;
        QTest::addRow("folders missing, %s", how)
            << "nothing" << create
            << (create ? QString() : QStringLiteral("\"a\" cannot be opened: No such file or directory")) << false;
        QTest::addRow("the first one missing, %s", how)
            << "the second only" << create
            << (create ? QString() : QStringLiteral("\"a\" cannot be opened: No such file or directory")) << false;
        QTest::addRow("a link to a folder, %s", how)
            << "link" << create << QStringLiteral("\"a\" is a symbolic link") << true;
        QTest::addRow("a file, %s", how)
            << "file" << create << QStringLiteral("\"a\" is no folder (a symbolic link or a file)") << false;
        QTest::addRow("a name too long, %s", how)
            << "long name" << create
            << (create ? QStringLiteral("\"%1\" cannot be created: File name too long").arg(tooLong)
                       : QStringLiteral("\"%1\" cannot be opened: File name too long").arg(tooLong))
            << false;
    }
}

void tst_ConfinedPath::openParentFolder()
{
    QFETCH(QString, onTheWay);
    QFETCH(bool, createMissing);
    QFETCH(QString, refusal);
    QFETCH(bool, atLink);

    QTemporaryDir elsewhere;
    QTemporaryDir game;
    QVERIFY(elsewhere.isValid() && game.isValid());
    const QString root = QFileInfo(game.path()).canonicalFilePath();
    QString first = QStringLiteral("a");
    if (onTheWay == QLatin1String("folders")) {
        QVERIFY(QDir(root).mkpath(QStringLiteral("a/b")));
    } else if (onTheWay == QLatin1String("the second only")) {
        QVERIFY(QDir(root).mkpath(QStringLiteral("b")));
    } else if (onTheWay == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere.path(), QDir(root).filePath(first)));
    } else if (onTheWay == QLatin1String("file")) {
        QFile file(QDir(root).filePath(first));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (onTheWay == QLatin1String("long name")) {
        first = QString(300, QLatin1Char('n'));
    }
    const QString relative = first + QStringLiteral("/b/file.bin");

    QString refused;
    bool link = !atLink;
    const ConfinedPath::Folder folder
        = ConfinedPath::openParentFolder(game.path(), relative, createMissing, &refused, &link);

    QCOMPARE(refused, refusal);
    QCOMPARE(link, atLink);
    // Nothing is made through a link, nor beside what refused the way.
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    if (!refusal.isEmpty()) {
        QCOMPARE(folder.descriptor(), -1);
        return;
    }
    QVERIFY(folder.descriptor() >= 0);
    QCOMPARE(folder.name, QByteArray("file.bin"));
    QCOMPARE(folder.path, root + QStringLiteral("/a/b/file.bin"));
    // The descriptor is the folder at the path, made with the rights a new folder gets.
    struct stat opened = {};
    struct stat named = {};
    QVERIFY(::fstat(folder.descriptor(), &opened) == 0);
    QVERIFY(::lstat(QFile::encodeName(root + QStringLiteral("/a/b")).constData(), &named) == 0);
    QCOMPARE(opened.st_ino, named.st_ino);
    QCOMPARE(opened.st_dev, named.st_dev);
    QVERIFY(S_ISDIR(named.st_mode));
}

QTEST_GUILESS_MAIN(tst_ConfinedPath)

#include "tst_ConfinedPath.moc"
