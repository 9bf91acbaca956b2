/*
 * Checks files by size and SHA-1 through FileChecksumVerifier, given either a path or an open
 * descriptor, and compares the outcome with what each row expects. Every test writes its file
 * first, sets up the verifier, attaches the signal spies and only then calls start(), since the
 * result comes later through the event loop. The last test cancels and restarts one check many
 * times over a large file to show that the hash carries on where it stopped. Each row works in a
 * temporary folder of its own.
 */
#include "client/modules/patching/actions/FileChecksumVerifier.h"

#include "shared/utils/HashGenerator.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using Modules::Patching::FileChecksumVerifier;

namespace {

QByteArray patterned(qint64 size)
{
    // The bytes can start out uninitialized because the loop sets each of them. The size has to
    // fit an int; the largest used here is 96 MiB, 100663296 bytes.
    QByteArray content(int(size), Qt::Uninitialized);
    for (int index = 0; index < content.size(); ++index)
        content[index] = char((index * 131 + index / 4099) & 0xff);
    return content;
}

// True only if the file opened and took every byte. The QFile closes on return, so the content is
// on disk before a verifier opens it.
bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}

class tst_FileChecksumVerifier : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void judgesTheFile_data();
    void judgesTheFile();
    void readsADescriptorFromItsStart();
    void pausedAndResumedGivesTheSameResult_data();
    void pausedAndResumedGivesTheSameResult();

private:
    QScopedPointer<QTemporaryDir> m_folder;
};

void tst_FileChecksumVerifier::init()
{
    // Replacing the folder removes the previous one; otherwise the "missing file" row would find
    // the file that the row before it wrote.
    m_folder.reset(new QTemporaryDir);
    QVERIFY(m_folder->isValid());
}

void tst_FileChecksumVerifier::judgesTheFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qlonglong>("expectedSize");
    QTest::addColumn<bool>("ignoresLetterCase");
    // Empty: completed.
    QTest::addColumn<QString>("failure");

    const QByteArray content = "the file's content";
    const QString sha1 = QString::fromLatin1(HashGenerator::getSha1(content));
    QByteArray oneByteOff = content;
    // Index 3 is the blank after "the", so the text changes while its length stays at 18 bytes.
    oneByteOff[3] = 'X';

    QTest::newRow("right") << content << sha1 << qlonglong(content.size()) << false << QString();
    // A size of -1 switches the size check off, and the checksum alone decides.
    QTest::newRow("size not checked") << content << sha1 << qlonglong(-1) << false << QString();
    // The size still matches, so the failure has to come from the checksum.
    QTest::newRow("one byte off") << oneByteOff << sha1 << qlonglong(content.size()) << false << "Actual checksum";
    // With 19 bytes, or 4 in the next row, against 18 expected, the checksum would differ too, but
    // the size is what gets reported.
    QTest::newRow("longer") << content + "!" << sha1 << qlonglong(content.size()) << false << "Actual size";
    QTest::newRow("shorter") << content.left(4) << sha1 << qlonglong(content.size()) << false << "Actual size";
    QTest::newRow("upper-case checksum") << content << sha1.toUpper() << qlonglong(content.size()) << false
                                         << "Actual checksum";
    QTest::newRow("upper-case checksum, letter case ignored")
        << content << sha1.toUpper() << qlonglong(content.size()) << true << QString();
    // An expected size of 0 is a real expectation, unlike -1, and the checksum is that of no bytes
    // at all.
    QTest::newRow("empty file") << QByteArray() << QString::fromLatin1(HashGenerator::getSha1(QByteArray()))
                                << qlonglong(0) << false << QString();
    // The content is only a marker that tells judgesTheFile() to write no file.
    QTest::newRow("missing file") << QByteArray("MISSING") << sha1 << qlonglong(-1) << false
                                  << "Could not open file at";
}

void tst_FileChecksumVerifier::judgesTheFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QFETCH(qlonglong, expectedSize);
    QFETCH(bool, ignoresLetterCase);
    QFETCH(QString, failure);

    const QString path = m_folder->filePath("file");
    if (content != "MISSING")
        QVERIFY(write(path, content));
    FileChecksumVerifier verifier;
    verifier.setFilePath(path);
    verifier.setExpectedChecksum(expected);
    verifier.setExpectedSize(expectedSize);
    verifier.setIgnoresLetterCase(ignoresLetterCase);
    QSignalSpy completed(&verifier, &FileChecksumVerifier::verificationCompleted);
    QSignalSpy failed(&verifier, &FileChecksumVerifier::verificationFailed);
    verifier.start();
    // Waits for whichever signal comes first; the next check tells which one it was.
    QTRY_COMPARE(completed.size() + failed.size(), 1);
    QCOMPARE(completed.size(), failure.isEmpty() ? 1 : 0);
    // Only the beginning of the message is compared, as the rest may vary with the file.
    if (!failure.isEmpty())
        QVERIFY2(failed.first().first().toString().startsWith(failure), qPrintable(failed.first().first().toString()));
    QVERIFY(!verifier.isPending());
}

void tst_FileChecksumVerifier::readsADescriptorFromItsStart()
{
    const QByteArray content = patterned(300000);
    const QString path = m_folder->filePath("file");
    QVERIFY(write(path, content));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Wherever the descriptor stands, the whole file is checked.
    QCOMPARE(::lseek(fd, 1000, SEEK_SET), off_t(1000));
    FileChecksumVerifier verifier;
    verifier.setDescriptor(fd);
    verifier.setExpectedChecksum(QString::fromLatin1(HashGenerator::getSha1(content)));
    verifier.setExpectedSize(content.size());
    QSignalSpy completed(&verifier, &FileChecksumVerifier::verificationCompleted);
    verifier.start();
    QTRY_COMPARE(completed.size(), 1);
    // A read that began where the descriptor stood would have counted 299000 bytes instead of
    // 300000.
    QCOMPARE(verifier.bytesRead(), qint64(content.size()));
}

void tst_FileChecksumVerifier::pausedAndResumedGivesTheSameResult_data()
{
    QTest::addColumn<bool>("matches");

    QTest::newRow("the right file") << true;
    QTest::newRow("a changed file") << false;
}

void tst_FileChecksumVerifier::pausedAndResumedGivesTheSameResult()
{
    QFETCH(bool, matches);

    // Large enough that pauses land in the middle of the hashing.
    const QByteArray content = patterned(96 * 1024 * 1024);
    const QString path = m_folder->filePath("large");
    QByteArray onDisk = content;
    // One flipped bit in the middle, at offset 50331648, keeps the size right, so only a hash that
    // covers both halves can notice it.
    if (!matches)
        onDisk[onDisk.size() / 2] = char(onDisk[onDisk.size() / 2] ^ 1);
    QVERIFY(write(path, onDisk));

    FileChecksumVerifier verifier;
    verifier.setFilePath(path);
    verifier.setExpectedChecksum(QString::fromLatin1(HashGenerator::getSha1(content)));
    verifier.setExpectedSize(content.size());
    QSignalSpy completed(&verifier, &FileChecksumVerifier::verificationCompleted);
    QSignalSpy failed(&verifier, &FileChecksumVerifier::verificationFailed);
    verifier.start();
    // Pauses with quick resumes, some before the cancelled run has even stopped, some after it stopped but before
    // its end was delivered: never two runs at once, and every byte is read exactly once.
    for (int round = 0; round < 60 && completed.isEmpty() && failed.isEmpty(); ++round) {
        // Round 0 lets events in after the cancel, round 1 sleeps without events so that a stopped
        // run's end stays undelivered, and round 2 restarts at once; then the pattern repeats.
        verifier.cancel();
        if (round % 3 == 0)
            QTest::qWait(1);
        else if (round % 3 == 1)
            QThread::msleep(20);
        // A start after the result begins a check of its own.
        if (!completed.isEmpty() || !failed.isEmpty())
            break;
        verifier.start();
        // Handles events, so that a result which is already due is seen by the loop's condition
        // before the next cancel.
        QTest::qWait(1);
    }
    // The loop is left either with a run started or with a result already in, so this wait has
    // something to end it.
    QTRY_COMPARE_WITH_TIMEOUT(completed.size() + failed.size(), 1, 60000);
    QCOMPARE(completed.size(), matches ? 1 : 0);
    // The count goes on across all the restarts: a resume that began at the start of the file
    // again would push it above the file's size.
    QCOMPARE(verifier.bytesRead(), qint64(content.size()));
    // No late second result.
    QTest::qWait(50);
    QCOMPARE(completed.size() + failed.size(), 1);
}

QTEST_GUILESS_MAIN(tst_FileChecksumVerifier)
#include "tst_FileChecksumVerifier.moc"
