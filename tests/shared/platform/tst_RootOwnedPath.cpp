/*
 * Checks RootOwnedPath::whyNot, which answers with an empty string when root alone can change a
 * program and with a reason otherwise. One test is driven by a table: each row lays down a fresh
 * folder with a program in it, applies one named change and compares the end of the answer. A
 * second test passes an open descriptor along with the path and checks that both must name the
 * same file. The tests share a temporary folder and a counter that gives each run its own
 * subfolder. Root is needed throughout, because ownership and modes are really changed on disk.
 */
#include "shared/platform/RootOwnedPath.h"

#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Which programs only root can change: the program and its folders, examined as they are on disk.
class tst_RootOwnedPath : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tellsWhetherOnlyRootCanChangeAProgram_data();
    void tellsWhetherOnlyRootCanChangeAProgram();
    void examinesTheOpenProgramAtItsPath();

private:
    // Parent of the test's files; QTemporaryDir deletes it with its contents when the test object
    // goes.
    QTemporaryDir m_folder;
    // Counts up across both tests, so that no run meets files or modes left by an earlier one.
    int m_runs = 0;
};

void tst_RootOwnedPath::initTestCase()
{
    // A skip here makes Qt Test skip the test functions too, so they need not check for root
    // themselves.
    if (::geteuid() != 0)
        QSKIP("Only root can lay down files of root's and of other users");
    QVERIFY(m_folder.isValid());
    // Qt's hexadecimal flags, not an octal mode: 7 for the owner, 7 for the current user, 5 for
    // the group and 5 for others, which gives mode 0755 on disk.
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
}

void tst_RootOwnedPath::tellsWhetherOnlyRootCanChangeAProgram_data()
{
    // Below the test's folder: the program's folder, the program; what is changed; the end of the answer
    // (empty: only root can change it).
    QTest::addColumn<QString>("change");
    // The placeholders %folder%, %above% and %program% stand for paths that exist only once the
    // test has made its files, so the test fills them in.
    QTest::addColumn<QString>("why");
    QTest::newRow("root's alone") << ""
                                  << "";
    // Others may add entries to a sticky folder, but not rename or remove root's.
    QTest::newRow("below a sticky folder everybody may write") << "sticky above"
                                                               << "";
    QTest::newRow("in a sticky folder everybody may write") << "sticky folder"
                                                            << "users other than root may write to the folder %folder%";
    QTest::newRow("a folder its group may write") << "group folder"
                                                  << "users other than root may write to the folder %folder%";
    QTest::newRow("a folder of a user's") << "user folder"
                                          << "the folder %folder% does not belong to root";
    QTest::newRow("a folder above of a user's") << "user above"
                                                << "the folder %above% does not belong to root";
    QTest::newRow("a program of a user's") << "user program"
                                           << "%program% does not belong to root";
    QTest::newRow("a program others may write") << "open program"
                                                << "users other than root may write to %program%";
    QTest::newRow("a link to a program of root's") << "link"
                                                   << "%program% is not a regular file";
    QTest::newRow("a folder that is a link") << "linked folder"
                                             << "%folder% is not a folder but a link or another file";
    QTest::newRow("a named pipe") << "pipe"
                                  << "%program% is not a regular file";
}

void tst_RootOwnedPath::tellsWhetherOnlyRootCanChangeAProgram()
{
    QFETCH(QString, change);
    QFETCH(QString, why);
    // Covers the rows "user folder", "user above" and "user program", which hand something to the
    // unprivileged account. The other rows run without it.
    if (change.startsWith(QLatin1String("user")) && UnprivilegedUser::userId() < 0)
        QSKIP("Needs the unprivileged test account");
    // The first run gives run1, with run1/bin/program below it. Having two levels lets a row
    // change the folder above without touching the program's own folder.
    const QString above = m_folder.filePath(QStringLiteral("run%1").arg(++m_runs));
    QString folder = above + QStringLiteral("/bin");
    QString program = folder + QStringLiteral("/program");
    QVERIFY(QDir().mkpath(folder));
    // Both modes are set outright, because those that mkpath leaves depend on the process's umask.
    QVERIFY(QFile::setPermissions(above, QFile::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
    // The pipe has to take the program's place from the start; the other rows copy this test's own
    // executable there, which root then owns.
    if (change == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(program).constData(), 0644), 0);
    else
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));

    // Exactly one change is applied per row, so a refusal can only come from that change. The
    // sticky bit needs chmod, as QFile::Permissions has no flag for it.
    if (change == QLatin1String("sticky above"))
        QCOMPARE(::chmod(QFile::encodeName(above).constData(), 01777), 0);
    else if (change == QLatin1String("sticky folder"))
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    else if (change == QLatin1String("group folder"))
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0775), 0);
    else if (change == QLatin1String("user folder"))
        QVERIFY(UnprivilegedUser::give(folder));
    else if (change == QLatin1String("user above"))
        QVERIFY(UnprivilegedUser::give(above));
    else if (change == QLatin1String("user program"))
        QVERIFY(UnprivilegedUser::give(program));
    else if (change == QLatin1String("open program"))
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0757), 0);
    else if (change == QLatin1String("link")) {
        const QString link = folder + QStringLiteral("/link");
        QVERIFY(QFile::link(program, link));
        // The program itself stays a regular file of root's; just the path handed to whyNot now
        // ends in a link.
        program = link;
    } else if (change == QLatin1String("linked folder")) {
        const QString link = above + QStringLiteral("/linked");
        QVERIFY(QFile::link(folder, link));
        // Both variables move to the path through the link, so %folder% becomes run<n>/linked and
        // not run<n>/bin.
        folder = link;
        program = link + QStringLiteral("/program");
    }

    QString expected = why;
    // Has to follow the changes above, since the link rows reassign folder and program. In run 4,
    // for example, %folder% turns into the temporary folder's path followed by /run4/bin.
    expected.replace(QStringLiteral("%folder%"), folder)
        .replace(QStringLiteral("%above%"), above)
        .replace(QStringLiteral("%program%"), program);
    const QString answer = RootOwnedPath::whyNot(program);
    // The empty case needs its own check: every string ends with an empty one, so endsWith would
    // accept a refusal here.
    if (expected.isEmpty())
        QVERIFY2(answer.isEmpty(), qPrintable(answer));
    else
        QVERIFY2(answer.endsWith(expected), qPrintable(answer));
}

// Uses the overload that takes a descriptor, where the path is held against the file already open.
void tst_RootOwnedPath::examinesTheOpenProgramAtItsPath()
{
    const QString folder = m_folder.filePath(QStringLiteral("open%1").arg(++m_runs));
    const QString program = folder + QStringLiteral("/program");
    const QString other = folder + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(folder) && QFile::setPermissions(folder, QFile::Permissions(0x7755)));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    // Same content, mode and owner as the program, so what tells the two apart is which file it
    // is, not what it holds.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), other));
    const int descriptor = ::open(QFile::encodeName(program).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    QCOMPARE(RootOwnedPath::whyNot(descriptor, program), QString());
    // The path must name the very file that is open, given clean and whole.
    QVERIFY(RootOwnedPath::whyNot(descriptor, other)
                .endsWith(QStringLiteral("no longer names the program that was examined")));
    // This path leads back to the open program by way of "..", yet it must be refused because it
    // is not written in clean form.
    QVERIFY(!RootOwnedPath::whyNot(
        descriptor, folder + QStringLiteral("/../") + QFileInfo(folder).fileName() + QStringLiteral("/program"))
                 .isEmpty());
    // A relative path is refused as well, since what it names depends on the working directory.
    QVERIFY(!RootOwnedPath::whyNot(descriptor, QStringLiteral("program")).isEmpty());
    ::close(descriptor);
}

// Creates a QCoreApplication, which applicationFilePath needs, and no GUI.
QTEST_GUILESS_MAIN(tst_RootOwnedPath)
#include "tst_RootOwnedPath.moc"
