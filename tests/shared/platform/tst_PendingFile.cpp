#include "shared/platform/PendingFile.h"

#include "tests/common/UnprivilegedUser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file's content that a later run goes on with: found again under the same name, put in place or removed, and
// never taken from something at its name that is not the user's own plain file.
class tst_PendingFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void resumableFileOutlivesItsDevice();
    void commitAndDiscard_data();
    void commitAndDiscard();
    void hashesWhatItWritesInOrder();
    void programsBecomeExecutable_data();
    void programsBecomeExecutable();
    void refusesWhatIsNotTheUsersOwnFile_data();
    void refusesWhatIsNotTheUsersOwnFile();

private:
    QString partialPath() const { return m_folder->filePath("game.pak.zkpartial"); }
    QByteArray contentOf(const QString& path) const;

    QScopedPointer<QTemporaryDir> m_folder;
    int m_folderFd = -1;
};

void tst_PendingFile::init()
{
    m_folder.reset(new QTemporaryDir);
    QVERIFY(m_folder->isValid());
    m_folderFd = ::open(QFile::encodeName(m_folder->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(m_folderFd >= 0);
}

void tst_PendingFile::cleanup()
{
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = -1;
}

QByteArray tst_PendingFile::contentOf(const QString& path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_PendingFile::resumableFileOutlivesItsDevice()
{
    {
        PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
        QVERIFY(file.isValid());
        QVERIFY(file.isNew());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("first "), qint64(6));
    }
    QCOMPARE(contentOf(partialPath()), QByteArray("first "));
    PendingFile again(m_folderFd, "game.pak", PendingFile::Resumable);
    QVERIFY(again.isValid());
    QVERIFY(!again.isNew());
    QCOMPARE(again.size(), qint64(6));
    QVERIFY(again.open(QIODevice::Append));
    QCOMPARE(again.write("second"), qint64(6));
    again.close();
    QCOMPARE(contentOf(partialPath()), QByteArray("first second"));
}

void tst_PendingFile::commitAndDiscard_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("put in place") << true;
    QTest::newRow("discarded") << false;
}

void tst_PendingFile::commitAndDiscard()
{
    QFETCH(bool, commit);
    {
        PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("content"), qint64(7));
        file.close();
        if (commit)
            QVERIFY(file.commit());
        else
            file.discard();
    }
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        commit ? QStringList({ "game.pak" }) : QStringList());
    if (commit)
        QCOMPARE(contentOf(m_folder->filePath("game.pak")), QByteArray("content"));
}

// The digest stands for the file only where every byte of it went through the device in order.
void tst_PendingFile::hashesWhatItWritesInOrder()
{
    const auto sha1 = [](const QByteArray& content) {
        return QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
    };
    {
        PendingFile file(m_folderFd, "whole.pak", PendingFile::Resumable);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.writtenSha1(), sha1(QByteArray()));
        QCOMPARE(file.write("first "), qint64(6));
        QCOMPARE(file.write("second"), qint64(6));
        QCOMPARE(file.writtenSha1(), sha1("first second"));
        // Written again from the start: the digest starts again too.
        file.close();
        QVERIFY(file.open(QIODevice::Truncate));
        QCOMPARE(file.write("other"), qint64(5));
        QCOMPARE(file.writtenSha1(), sha1("other"));
    }
    {
        // Goes on with bytes an earlier device wrote: this one did not see them.
        PendingFile file(m_folderFd, "whole.pak", PendingFile::Resumable);
        QVERIFY(!file.isNew());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(" more"), qint64(5));
        QVERIFY(file.writtenSha1().isEmpty());
    }
    {
        // Written out of order.
        PendingFile file(m_folderFd, "jumbled.pak", PendingFile::Unnamed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("abcdef"), qint64(6));
        QVERIFY(file.seek(2));
        QCOMPARE(file.write("XY"), qint64(2));
        QVERIFY(file.writtenSha1().isEmpty());
    }
}

void tst_PendingFile::programsBecomeExecutable_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<mode_t>("umask");
    QTest::addColumn<mode_t>("mode");
    QTest::newRow("script") << QByteArray("#!/bin/sh\nexit 0\n") << mode_t(022) << mode_t(0755);
    QTest::newRow("ELF program") << QByteArray("\x7f" "ELF\x02\x01\x01", 7) << mode_t(022) << mode_t(0755);
    QTest::newRow("only the owner reads") << QByteArray("#!/bin/sh\n") << mode_t(077) << mode_t(0700);
    QTest::newRow("data") << QByteArray("#not a program") << mode_t(022) << mode_t(0644);
    QTest::newRow("almost ELF") << QByteArray("\x7f" "EL", 3) << mode_t(022) << mode_t(0644);
    QTest::newRow("empty") << QByteArray() << mode_t(022) << mode_t(0644);
}

void tst_PendingFile::programsBecomeExecutable()
{
    QFETCH(QByteArray, content);
    QFETCH(mode_t, umask);
    QFETCH(mode_t, mode);
    const mode_t before = ::umask(umask);
    {
        PendingFile file(m_folderFd, "start", PendingFile::Unnamed);
        ::umask(before);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
        QVERIFY(file.makeExecutableIfProgram());
        QVERIFY(file.commit());
    }
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(m_folder->filePath("start")).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode);
}

void tst_PendingFile::refusesWhatIsNotTheUsersOwnFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("a link") << "link" << ELOOP;
    QTest::newRow("a fifo") << "fifo" << EPERM;
    QTest::newRow("a folder") << "folder" << EISDIR;
    QTest::newRow("a file with another name") << "hard link" << EPERM;
    QTest::newRow("another user's file") << "other user" << EPERM;
}

void tst_PendingFile::refusesWhatIsNotTheUsersOwnFile()
{
    QFETCH(QString, kind);
    QFETCH(int, error);

    const QString elsewhere = m_folder->filePath("elsewhere");
    QFile original(elsewhere);
    QVERIFY(original.open(QIODevice::WriteOnly));
    original.write("not a download");
    original.close();
    const QByteArray partial = QFile::encodeName(partialPath());
    if (kind == "link") {
        QVERIFY(QFile::link(elsewhere, partialPath()));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(partial.constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(partialPath()));
    } else if (kind == "hard link") {
        QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), partial.constData()), 0);
    } else {
        if (::geteuid() != 0 || UnprivilegedUser::userId() < 0)
            QSKIP("Needs root and the test account to give the file away");
        QVERIFY(QFile::copy(elsewhere, partialPath()));
        QVERIFY(UnprivilegedUser::give(partialPath()));
    }

    errno = 0;
    PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
    QCOMPARE(errno, error);
    QVERIFY(!file.isValid());
    QVERIFY(!file.open(QIODevice::Append));
    QCOMPARE(contentOf(elsewhere), QByteArray("not a download"));
    // What was there stays as it was.
    struct stat status = {};
    QCOMPARE(::lstat(partial.constData(), &status), 0);
}

QTEST_GUILESS_MAIN(tst_PendingFile)
#include "tst_PendingFile.moc"
