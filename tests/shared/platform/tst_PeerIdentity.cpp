/*
 * Checks what PeerIdentity tells about another process, found through a socket or a process id:
 * its user, its executable's path, and whether the file at that path is still the one it runs. The
 * tests start copies of the sleep program, then delete, replace or move the copy while it runs.
 * The last test also reads the running image through UserFileReader and compares it byte for byte
 * with the original. Processes are started first and identified while they still run, because the
 * identity comes from a live process.
 */
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/UserFileReader.h"

#include "tests/common/UnprivilegedUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

class tst_PeerIdentity : public QObject
{
    Q_OBJECT
private slots:
    void identifiesTheOtherEndOfASocket();
    void isInvalidWithoutPeerCredentials();
    void tellsWhetherTheExecutableIsStillTheRunningOne_data();
    void tellsWhetherTheExecutableIsStillTheRunningOne();
    void reportsAnotherUsersProcess();
    void readsTheImageNotTheFileNowAtItsPath();
};

void tst_PeerIdentity::identifiesTheOtherEndOfASocket()
{
    int pair[2];
    // Both ends belong to this process, so the peer found through one end is the test itself, with
    // its own process id, user, group and program.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const PeerIdentity peer = PeerIdentity::fromSocketDescriptor(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);

    QVERIFY(peer.isValid());
    QCOMPARE(peer.processId(), QCoreApplication::applicationPid());
    QCOMPARE(peer.userId(), uint(::geteuid()));
    QCOMPARE(peer.groupId(), uint(::getegid()));
    QCOMPARE(peer.executablePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QVERIFY(peer.isExecutableIntact());
    QVERIFY(peer.runsCurrentProgram());
}

void tst_PeerIdentity::isInvalidWithoutPeerCredentials()
{
    // An open descriptor that is no socket has no peer. The identity must then be invalid and
    // answer every question below with "no" or an empty path, as it must for the descriptor -1.
    QFile file(QDir::temp().filePath("not-a-socket"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const PeerIdentity peer = PeerIdentity::fromSocketDescriptor(file.handle());
    QVERIFY(!peer.isValid());
    QVERIFY(peer.executablePath().isEmpty());
    QVERIFY(!peer.isExecutableIntact());
    QVERIFY(!peer.runsCurrentProgram());
    QVERIFY(!PeerIdentity::fromSocketDescriptor(-1).isValid());
}

// The file counts as intact while the path the system reports for the process leads to the file it
// runs. Moving keeps that true, since the reported path follows the rename; deleting and replacing
// do not.
void tst_PeerIdentity::tellsWhetherTheExecutableIsStillTheRunningOne_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("intact");
    QTest::newRow("unchanged") << "none" << true;
    QTest::newRow("deleted") << "delete" << false;
    QTest::newRow("replaced") << "replace" << false;
    QTest::newRow("moved away") << "move" << true;
}

void tst_PeerIdentity::tellsWhetherTheExecutableIsStillTheRunningOne()
{
    QFETCH(QString, change);
    QFETCH(bool, intact);

    const QString sleep = QStandardPaths::findExecutable("sleep");
    QVERIFY(!sleep.isEmpty());
    // A copy of its own for each row, since the test deletes or renames the program.
    const QString program = QDir::temp().filePath(QStringLiteral("sleeper-%1").arg(change));
    QFile::remove(program);
    QVERIFY(QFile::copy(sleep, program));

    QProcess process;
    process.start(program, { "30" });
    QVERIFY(process.waitForStarted());

    QString expectedPath = program;
    if (change == "delete") {
        QVERIFY(QFile::remove(program));
        // Linux adds this suffix to the executable's link in /proc once the file has lost its
        // name.
        expectedPath = program + " (deleted)";
    } else if (change == "replace") {
        // Removing comes first: QFile::copy() does not overwrite, and the new file must be a
        // different one although its bytes are the same.
        QVERIFY(QFile::remove(program));
        QVERIFY(QFile::copy(sleep, program));
        expectedPath = program + " (deleted)";
    } else if (change == "move") {
        expectedPath = program + ".moved";
        QFile::remove(expectedPath);
        QVERIFY(QFile::rename(program, expectedPath));
    }

    // Taken after the change and before the kill, so the identity describes a live process whose
    // file has already been altered.
    const PeerIdentity peer = PeerIdentity::fromProcessId(process.processId());
    process.kill();
    process.waitForFinished();

    QVERIFY(peer.isValid());
    QCOMPARE(peer.executablePath(), expectedPath);
    QCOMPARE(peer.isExecutableIntact(), intact);
    QVERIFY(!peer.runsCurrentProgram());
}

// Starts sleep as the unprivileged user and expects that user's id rather than the id of the test.
// Skipped, with the reason given, where such a process cannot be started.
void tst_PeerIdentity::reportsAnotherUsersProcess()
{
    const QString sleep = QStandardPaths::findExecutable("sleep");
    const QString whyNot = UnprivilegedUser::whyCannotRun(sleep);
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    const QStringList wrapper = UnprivilegedUser::wrapper();
    QProcess process;
    // The wrapper's first entry is the program to start, the others are its arguments, and the
    // real command follows them.
    process.start(wrapper.first(), wrapper.mid(1) + QStringList { sleep, "30" });
    QVERIFY(process.waitForStarted());
    // setpriv replaces itself with the program; wait until the exec has happened.
    QTRY_VERIFY(PeerIdentity::fromProcessId(process.processId()).executablePath().endsWith("/sleep"));
    const PeerIdentity peer = PeerIdentity::fromProcessId(process.processId());
    process.kill();
    process.waitForFinished();
    QCOMPARE(qint64(peer.userId()), qint64(UnprivilegedUser::userId()));
}

void tst_PeerIdentity::readsTheImageNotTheFileNowAtItsPath()
{
    const QString sleep = QStandardPaths::findExecutable("sleep");
    QVERIFY(!sleep.isEmpty());
    QFile original(sleep);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray image = original.readAll();

    const QString program = QDir::temp().filePath(QStringLiteral("sleeper-swapped"));
    QFile::remove(program);
    QVERIFY(QFile::copy(sleep, program));
    QProcess process;
    process.start(program, { "30" });
    QVERIFY(process.waitForStarted());
    const PeerIdentity peer = PeerIdentity::fromProcessId(process.processId());
    // The same object is asked again after the swap and must then answer differently, so the
    // answer cannot be fixed when the identity is made.
    QVERIFY(peer.isExecutableIntact());

    // Another file put in its place: the process's image is read, and told apart from the file at its path.
    QFile replacement(program + ".new");
    QVERIFY(replacement.open(QIODevice::WriteOnly));
    replacement.write("#!/bin/sh\necho another program\n");
    replacement.close();
    // rename() puts the new file over the old one in a single step; QFile::rename() would refuse
    // because the name is taken.
    QCOMPARE(
        ::rename(QFile::encodeName(replacement.fileName()).constData(), QFile::encodeName(program).constData()), 0);
    QVERIFY(!peer.isExecutableIntact());

    // Opened after the swap, by process id. Size, inode and bytes must nevertheless be those of
    // the original image and not of the short script now at the path.
    UserFileReader running(process.processId(), ::getuid());
    QVERIFY(running.isOpen());
    QVERIFY(!running.isIntact());
    QCOMPARE(QFile::decodeName(running.linkText()), program + QStringLiteral(" (deleted)"));
    QCOMPARE(qint64(running.status().st_size), qint64(image.size()));
    QCOMPARE(quint64(running.status().st_ino), peer.executableFile().inode);
    QByteArray read;
    char buffer[100000];
    // The deadline is new for every read, so 30 seconds bound one step and not the whole file. The
    // loop ends at zero as well as on an error; the read after it must give zero, which shows that
    // the end was reached.
    for (qint64 got; (got = running.read(buffer, sizeof buffer, QDeadlineTimer(30000))) > 0;)
        read.append(buffer, int(got));
    QCOMPARE(read, image);
    QCOMPARE(running.read(buffer, sizeof buffer, QDeadlineTimer(30000)), qint64(0));
    process.kill();
    process.waitForFinished();

    // A process that is gone has no image to read.
    const UserFileReader gone(process.processId(), ::getuid());
    QVERIFY(!gone.isOpen());
}

QTEST_GUILESS_MAIN(tst_PeerIdentity)
#include "tst_PeerIdentity.moc"
