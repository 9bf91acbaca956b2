/*
 * Checks that a program can name its own executable file and recognise it by identity. One test
 * compares the reported path and folder with what Qt derives from the application's path. The
 * other takes a kind of path from its table, builds that file in a folder under the temporary
 * directory and asks whether it is the running program. The expected answers separate other names
 * of the same file from a copy that merely holds the same bytes.
 */
#include "shared/platform/ExecutablePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <unistd.h>

// The running program's own file, and telling it apart from other files by identity rather than by name.
class tst_ExecutablePath : public QObject
{
    Q_OBJECT

private slots:
    void namesTheRunningProgram();
    void recognisesTheRunningFileOnly_data();
    void recognisesTheRunningFileOnly();
};

void tst_ExecutablePath::namesTheRunningProgram()
{
    // Symbolic links are resolved here, so current() has to return a resolved path too.
    const QString expected = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QCOMPARE(ExecutablePath::current(), expected);
    QCOMPARE(ExecutablePath::currentDirectory(), QFileInfo(expected).absolutePath());
}

void tst_ExecutablePath::recognisesTheRunningFileOnly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isCurrent");

    QTest::newRow("the program") << "program" << true;
    QTest::newRow("a hard link to it") << "hardlink" << true;
    QTest::newRow("a symbolic link to it") << "symlink" << true;
    QTest::newRow("a byte-equal copy") << "copy" << false;
    QTest::newRow("a missing file") << "missing" << false;
    QTest::newRow("an empty path") << "empty" << false;
}

void tst_ExecutablePath::recognisesTheRunningFileOnly()
{
    QFETCH(QString, kind);
    QFETCH(bool, isCurrent);

    const QString program = ExecutablePath::current();
    const QString folder = QDir::temp().filePath(QStringLiteral("identity"));
    QVERIFY(QDir().mkpath(folder));
    QString path;
    if (kind == "program") {
        path = program;
    } else if (kind == "hardlink") {
        path = folder + "/hardlink";
        // The folder has a fixed name and is not removed afterwards. A link left by an earlier run
        // would make link() fail with EEXIST and turn the row into a skip.
        QFile::remove(path);
        if (::link(QFile::encodeName(program).constData(), QFile::encodeName(path).constData()) != 0)
            QSKIP("the temporary folder lies on another file system than the program");
    } else if (kind == "symlink") {
        path = folder + "/symlink";
        QFile::remove(path);
        QVERIFY(QFile::link(program, path));
    } else if (kind == "copy") {
        path = folder + "/copy";
        QFile::remove(path);
        QVERIFY(QFile::copy(program, path));
    } else if (kind == "missing") {
        path = folder + "/missing";
    }
    QCOMPARE(ExecutablePath::isCurrent(path), isCurrent);
}

QTEST_GUILESS_MAIN(tst_ExecutablePath)
#include "tst_ExecutablePath.moc"
