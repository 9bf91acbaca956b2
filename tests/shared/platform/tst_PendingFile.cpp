/*
 * Checks PendingFile, a device that writes a file under a partial name, or without a name, until
 * it is committed or discarded. The tests write through it, let it go, and then look at the folder
 * itself: which names exist, with what bytes and permissions. Many rows run twice, once writing at
 * once and once behind through a queue, because both ways must end the same. The largest test does
 * this through write(), which plays one scenario and returns a Written record for comparison.
 * init() gives each test an empty folder, and the device works relative to that folder's
 * descriptor.
 */
#include "shared/platform/PendingFile.h"

#include "shared/platform/AtomicFile.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/SyscallTrace.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hex text, the form in which writtenSha1() gives its digest.
QByteArray sha1(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// Bytes that differ at every offset, the same for the same seed.
QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator { quint32(seed) };
    std::generate(data.begin(), data.end(), [&generator] { return char(generator.generate()); });
    return data;
}

// What the device wrote, as its user and the file tell it.
struct Written
{
    // What the first write that failed said; empty when none did.
    QString failure;
    // The size the device told after the last write, before anything waited for the writes.
    qint64 sizeSeen = -1;
    // The size the device told once the writes were in (or had failed); -1 when the device was gone by then.
    qint64 sizeAfter = -1;
    // Taken before the device is closed. Empty when the device has no digest that covers the whole
    // file, and also in scenarios that end before it is asked.
    QByteArray writtenSha1;
    // The file's bytes once the device has done: at its name when it was committed, under the partial name when
    // it was kept, empty when it is gone.
    QByteArray content;
    bool committed = false;
    // The errno a failed commit left; 0 when the commit succeeded or was not tried.
    int commitError = 0;
};

// The same ways of writing a file, through a device that writes at once and one that writes behind.
enum class Writing {
    SmallPieces,
    MoreThanTheQueueHolds,
    OneWriteLargerThanTheQueue,
    OutOfOrder,
    EmptiedWhileWriting,
    GoesOnWithAnEarlierRun,
    PastTheFileSizeLimit,
    // Emptied past its first bytes through the descriptor while the device was closed, as a delta's patch file is.
    CutWhileClosed,
    DestroyedWhileWriting,
    DiscardedWhileWriting,
};

}

// Lets the enum be a column of a test table and be fetched again. It has to stand outside the
// unnamed namespace, after the enum and before its first use in a table.
Q_DECLARE_METATYPE(Writing)

// A file's content that a later run goes on with: found again under the same name, put in place or removed, and
// never taken from something at its name that is not the user's own plain file. Written at once or behind, the
// file ends the same, byte for byte and failure for failure.
class tst_PendingFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void resumableFileOutlivesItsDevice_data();
    void resumableFileOutlivesItsDevice();
    void eachNameHasAPartialFileOfItsOwn();
    void commitAndDiscard_data();
    void commitAndDiscard();
    void commitSyncsWhatIsNotOnTheDisk_data();
    void commitSyncsWhatIsNotOnTheDisk();
    void hashesWhatItWritesInOrder_data();
    void hashesWhatItWritesInOrder();
    void writtenAtOnceOrBehindEndsTheSame_data();
    void writtenAtOnceOrBehindEndsTheSame();
    void writingBehindTellsWhenItHasCaughtUp();
    void emptiedWhateverItHeld_data();
    void emptiedWhateverItHeld();
    void programsBecomeExecutable_data();
    void programsBecomeExecutable();
    void refusesWhatIsNotTheUsersOwnFile_data();
    void refusesWhatIsNotTheUsersOwnFile();

private:
    // Follows the naming for names of up to 200 encoded bytes. Longer ones are shortened, so their
    // partial name has to come from AtomicFile::partialName().
    QString partialPath(const QString& name = QStringLiteral("game.pak")) const
    {
        return m_folder->filePath(name + ".zkpartial");
    }
    // A file that is missing gives the same empty result as one without bytes, so tests that
    // depend on the difference list the folder instead.
    QByteArray contentOf(const QString& path) const;
    Written write(Writing writing, bool behind, const QByteArray& content);

    QScopedPointer<QTemporaryDir> m_folder;
    // The open folder that the devices create their files in; -1 while there is none. Opened by
    // init() and closed by cleanup().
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
    // Reset so that the same number is not closed twice; by then it may belong to another file.
    m_folderFd = -1;
}

QByteArray tst_PendingFile::contentOf(const QString& path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_PendingFile::resumableFileOutlivesItsDevice_data()
{
    QTest::addColumn<bool>("behind");
    QTest::newRow("written at once") << false;
    QTest::newRow("written behind") << true;
}

void tst_PendingFile::resumableFileOutlivesItsDevice()
{
    QFETCH(bool, behind);
    {
        // Goes out of scope without close() or commit(). The destructor must leave the bytes under
        // the partial name, and when writing behind it must first finish what is still queued.
        PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
        file.setWriteBehind(behind);
        QVERIFY(file.isValid());
        QVERIFY(file.isNew());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("first "), qint64(6));
    }
    QCOMPARE(contentOf(partialPath()), QByteArray("first "));
    PendingFile again(m_folderFd, "game.pak", PendingFile::Resumable);
    again.setWriteBehind(behind);
    QVERIFY(again.isValid());
    QVERIFY(!again.isNew());
    // Known before the device is opened: the size comes from the file the earlier device left, 6
    // bytes, and grows to 12 with the append.
    QCOMPARE(again.size(), qint64(6));
    QVERIFY(again.open(QIODevice::Append));
    QCOMPARE(again.write("second"), qint64(6));
    QCOMPARE(again.size(), qint64(12));
    again.close();
    QCOMPARE(contentOf(partialPath()), QByteArray("first second"));
}

// Names up to the file system's bound, alike over more than a partial file's name can hold of them: each goes on
// with its own bytes, under a name that reads as text. Names that fit keep the partial name earlier runs left.
void tst_PendingFile::eachNameHasAPartialFileOfItsOwn()
{
    const QString accented = QString(QChar(0x00E9));
    // The lengths sit around two bounds. Names of 200 encoded bytes still get the plain suffix,
    // while 201 is the first length that is shortened. 250 characters plus "1.pak" make 255 bytes,
    // the longest name allowed. The pairs ending in 1 and 2 differ only after the part they share,
    // so cutting alone would give both the same partial name.
    const QStringList names = { QStringLiteral("game.pak"),
        QString(200, QLatin1Char('n')),
        QString(201, QLatin1Char('n')),
        QString(200, QLatin1Char('n')) + QStringLiteral("1.pak"),
        QString(200, QLatin1Char('n')) + QStringLiteral("2.pak"),
        QString(250, QLatin1Char('n')) + QStringLiteral("1.pak"),
        QString(250, QLatin1Char('n')) + QStringLiteral("2.pak"),
        // Two-byte characters across the place where a long name is cut.
        QString(199, QLatin1Char('n')) + accented.repeated(20),
        QString(199, QLatin1Char('n')) + accented.repeated(21) };
    // Gathers the partial names; two names sharing one would leave the set smaller than the list.
    QSet<QByteArray> partials;
    for (const QString& name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        const QByteArray partial = AtomicFile::partialName(encoded);
        QVERIFY2(partial.size() <= NAME_MAX, partial.constData());
        QVERIFY(AtomicFile::isPartialName(partial));
        // Fails if a two-byte character was cut in half: the stray byte would not survive decoding
        // and encoding again.
        QCOMPARE(QFile::encodeName(QFile::decodeName(partial)), partial);
        if (encoded.size() <= 200)
            QCOMPARE(partial, encoded + ".zkpartial");
        partials.insert(partial);
        // Destroyed at the end of each pass, which leaves the partial file for the second loop to
        // find.
        PendingFile file(m_folderFd, encoded, PendingFile::Resumable);
        QVERIFY2(file.isValid(), std::strerror(errno));
        QVERIFY(file.isNew());
        QVERIFY(file.open(QIODevice::Append));
        // Each file holds its own full name, so the second loop can tell whether a name got back
        // its own bytes or those of another.
        QCOMPARE(file.write(encoded), qint64(encoded.size()));
    }
    QCOMPARE(partials.size(), names.size());
    for (const QString& name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        PendingFile again(m_folderFd, encoded, PendingFile::Resumable);
        QVERIFY(again.isValid());
        QVERIFY(!again.isNew());
        QCOMPARE(contentOf(m_folder->filePath(QFile::decodeName(AtomicFile::partialName(encoded)))), encoded);
    }
}

void tst_PendingFile::commitAndDiscard_data()
{
    QTest::addColumn<bool>("commit");
    QTest::addColumn<bool>("behind");
    for (const bool behind : { false, true }) {
        const char* how = behind ? "written behind" : "written at once";
        QTest::addRow("put in place, %s", how) << true << behind;
        QTest::addRow("discarded, %s", how) << false << behind;
    }
}

void tst_PendingFile::commitAndDiscard()
{
    QFETCH(bool, commit);
    QFETCH(bool, behind);
    {
        // The scope ends before the folder is listed, so the listing also covers what the
        // destructor leaves behind.
        PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
        file.setWriteBehind(behind);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("content"), qint64(7));
        file.close();
        if (commit)
            QVERIFY(file.commit());
        else
            file.discard();
    }
    // The whole folder is compared, hidden files included: after a commit the final name alone may
    // remain, after a discard nothing, in particular no partial file.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        commit ? QStringList({ "game.pak" }) : QStringList());
    if (commit)
        QCOMPARE(contentOf(m_folder->filePath("game.pak")), QByteArray("content"));
}

void tst_PendingFile::commitSyncsWhatIsNotOnTheDisk_data()
{
    // The steps before the commit: "write" some bytes, "script" (bytes that begin as a program does), "sync",
    // "reopen" the device, make it executable as a "program"; "taken" puts a file at the name first.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("behind");
    QTest::addColumn<bool>("commitSyncs");
    for (const bool behind : { false, true }) {
        const char* how = behind ? "written behind" : "written at once";
        QTest::addRow("never synced, %s", how) << QStringList { "write" } << behind << true;
        // The one kind of row where commit() may do without a sync: all bytes were synced, nothing
        // has changed since, and no file is at the name. Each later row breaks one of these
        // conditions, by writing, reopening, changing the mode or having a file to replace.
        QTest::addRow("synced, %s", how) << QStringList { "write", "sync" } << behind << false;
        QTest::addRow("written after its sync, %s", how) << QStringList { "write", "sync", "write" } << behind << true;
        QTest::addRow("opened again after its sync, %s", how)
            << QStringList { "write", "sync", "reopen" } << behind << true;
        QTest::addRow("made a program after its sync, %s", how)
            << QStringList { "script", "sync", "program" } << behind << true;
        QTest::addRow("synced, a file at its name, %s", how)
            << QStringList { "taken", "write", "sync" } << behind << true;
    }
}

void tst_PendingFile::commitSyncsWhatIsNotOnTheDisk()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, behind);
    QFETCH(bool, commitSyncs);
    SyscallTrace trace({ "fsync", "fdatasync" });
    QByteArray expected;
    {
        PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
        file.setWriteBehind(behind);
        QVERIFY(file.open(QIODevice::Append));
        for (const QString& step : qAsConst(steps)) {
            if (step == QLatin1String("write") || step == QLatin1String("script")) {
                // The seed is the number of bytes written so far, so a second write differs from
                // the first: seed 0, then seed 100000.
                const QByteArray bytes
                    = step == QLatin1String("script") ? QByteArray("#!/bin/sh\n") : pattern(100000, expected.size());
                QCOMPARE(file.write(bytes), qint64(bytes.size()));
                expected += bytes;
            } else if (step == QLatin1String("sync")) {
                QVERIFY(file.sync());
            } else if (step == QLatin1String("reopen")) {
                file.close();
                QVERIFY(file.open(QIODevice::Append));
            } else if (step == QLatin1String("program")) {
                QVERIFY(file.makeExecutableIfProgram());
            } else if (step == QLatin1String("taken")) {
                QFile taken(m_folder->filePath("game.pak"));
                QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("old") == 3);
            }
        }
        file.close();
        // Started after the steps, so that a sync made by one of them is not taken for the
        // commit's own.
        if (!trace.start())
            QSKIP(qPrintable(trace.why()));
        QVERIFY(file.commit());
    }
    // The device is already destroyed here, so a sync made by its destructor would be counted as
    // well.
    const QList<SyscallTrace::Call> calls = trace.stop();
    const bool synced = std::any_of(calls.cbegin(), calls.cend(), [](const SyscallTrace::Call& call) {
        return call.name == QLatin1String("fsync") || call.name == QLatin1String("fdatasync");
    });
    QCOMPARE(synced, commitSyncs);
    QCOMPARE(contentOf(m_folder->filePath("game.pak")), expected);
}

void tst_PendingFile::hashesWhatItWritesInOrder_data()
{
    // Both tests need the same two rows, writing at once and writing behind.
    resumableFileOutlivesItsDevice_data();
}

// The digest stands for the file only where every byte of it went through the device in order.
void tst_PendingFile::hashesWhatItWritesInOrder()
{
    QFETCH(bool, behind);
    {
        PendingFile file(m_folderFd, "whole.pak", PendingFile::Resumable);
        file.setWriteBehind(behind);
        QVERIFY(file.open(QIODevice::Append));
        // Before the first write the digest is that of no bytes, which is a real digest. An empty
        // result means something else: the device cannot speak for the whole file.
        QCOMPARE(file.writtenSha1(), sha1(QByteArray()));
        QCOMPARE(file.write("first "), qint64(6));
        QCOMPARE(file.write("second"), qint64(6));
        // Asked while the device is open, when writes may still be queued; the digest has to
        // include them.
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
        file.setWriteBehind(behind);
        QVERIFY(!file.isNew());
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(" more"), qint64(5));
        QVERIFY(file.writtenSha1().isEmpty());
    }
    {
        // Written out of order.
        PendingFile file(m_folderFd, "jumbled.pak", PendingFile::Unnamed);
        file.setWriteBehind(behind);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("abcdef"), qint64(6));
        // The file ends as "abXYef", while the bytes in the order of writing were "abcdefXY". A
        // running digest would describe the second, so the device must give none.
        QVERIFY(file.seek(2));
        QCOMPARE(file.write("XY"), qint64(2));
        QVERIFY(file.writtenSha1().isEmpty());
    }
}

// Plays one scenario on a new device and records what the device said and what the file holds.
// When a step of the preparation fails it returns early, with the fields not yet set at their
// defaults; the caller recognises a file size limit that could not be set by that.
Written tst_PendingFile::write(Writing writing, bool behind, const QByteArray& content)
{
    Written written;
    // Two names, because a test calls this twice in the same folder and the second run must not
    // find the first one's file.
    const QByteArray name = behind ? "behind.pak" : "atonce.pak";
    const QString path = m_folder->filePath(QString::fromLatin1(name));
    // Stands for an earlier run: the first 1000 bytes already lie under the partial name. The file
    // is closed at the end of this block, before the device opens it.
    if (writing == Writing::GoesOnWithAnEarlierRun) {
        QFile earlier(partialPath(QString::fromLatin1(name)));
        if (!earlier.open(QIODevice::WriteOnly) || earlier.write(content.left(1000)) != 1000)
            return written;
    }
    // Held by a pointer so that the device can be destroyed at a chosen point, before the file is
    // read back.
    auto file = std::make_unique<PendingFile>(m_folderFd, name, PendingFile::Resumable);
    file->setWriteBehind(behind);
    if (!file->open(QIODevice::Append))
        return written;
    // Written as a download writes: piece after piece, stopping at the first that does not go in whole.
    const auto writeFrom = [&](qint64 from, qint64 piece) {
        // mid() shortens the last piece to what is left. When writing behind, the write that
        // reports a failure may be a later one than the write that caused it.
        for (qint64 at = from; at < content.size() && written.failure.isEmpty(); at += piece) {
            const QByteArray bytes = content.mid(int(at), int(piece));
            if (file->write(bytes) != bytes.size())
                written.failure = file->errorString();
        }
    };
    // Declared outside the switch because queued writes may still be running after the last
    // write() has returned, and the limit has to apply to them too.
    std::unique_ptr<FileSizeLimit> limit;
    switch (writing) {
    case Writing::SmallPieces:
        // 4099 is 3 more than 4096, so the pieces drift against any block boundary and the last
        // one is a short one.
        writeFrom(0, 4099);
        break;
    case Writing::MoreThanTheQueueHolds:
    case Writing::DestroyedWhileWriting:
    case Writing::DiscardedWhileWriting:
        writeFrom(0, 1024 * 1024);
        break;
    case Writing::OneWriteLargerThanTheQueue:
        writeFrom(0, content.size());
        break;
    case Writing::OutOfOrder:
        writeFrom(0, 65536);
        // Overwrites the 12 bytes from offset 100 to 111. The size stays the same, but the bytes
        // no longer went in from front to back.
        file->seek(100);
        file->write("out of order");
        break;
    case Writing::EmptiedWhileWriting:
        writeFrom(0, 65536);
        // The second round writes everything again into an emptied file. Bytes still queued from
        // the first round must not land in it afterwards.
        file->close();
        if (!file->open(QIODevice::Truncate))
            return written;
        writeFrom(0, 65536);
        break;
    case Writing::GoesOnWithAnEarlierRun:
        writeFrom(1000, 65536);
        break;
    case Writing::CutWhileClosed:
        writeFrom(0, 65536);
        file->close();
        // Cuts the file behind the device's back to 1000 bytes. On reopening, the device has to go
        // on at the file's real end and not at the position it remembers, and its digest no longer
        // holds.
        if (::ftruncate(file->descriptor(), 1000) != 0 || !file->open(QIODevice::Append))
            return written;
        writeFrom(1000, 65536);
        break;
    case Writing::PastTheFileSizeLimit:
        // For 1 MiB of content the limit is 524288 + 5 bytes. Eight pieces of 65536 fit exactly,
        // and the ninth can store 5 bytes before the writing fails.
        limit = std::make_unique<FileSizeLimit>(content.size() / 2 + 5);
        if (!limit->isSet())
            return written;
        writeFrom(0, 65536);
        break;
    }
    // Asked before anything that waits, so when writing behind the answer has to count bytes that
    // are still queued.
    written.sizeSeen = file->size();
    switch (writing) {
    case Writing::DestroyedWhileWriting:
        // Destroyed without close() while writes may be queued; the partial file must still end up
        // with all of the content.
        file.reset();
        written.content = contentOf(partialPath(QString::fromLatin1(name)));
        return written;
    case Writing::DiscardedWhileWriting:
        file->discard();
        file.reset();
        // Joins what lies under the partial and the final name, so bytes left under either would
        // show.
        written.content = contentOf(partialPath(QString::fromLatin1(name))) + contentOf(path);
        return written;
    default:
        break;
    }
    written.writtenSha1 = file->writtenSha1();
    // A failure that arrived behind the writes counts as the first write's that failed.
    if (written.failure.isEmpty())
        written.failure = file->writeFailure();
    written.sizeAfter = file->size();
    file->close();
    if (written.failure.isEmpty()) {
        written.committed = file->commit();
        // Read directly after commit(), before another call can change errno.
        written.commitError = written.committed ? 0 : errno;
    }
    // The device is gone before the file is read, so nothing can still be written to it.
    file.reset();
    written.content = contentOf(written.committed ? path : partialPath(QString::fromLatin1(name)));
    return written;
}

void tst_PendingFile::writtenAtOnceOrBehindEndsTheSame_data()
{
    QTest::addColumn<Writing>("writing");
    QTest::addColumn<int>("size");
    // What the file holds in the end, of the content written: all of it unless said here.
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<QString>("failure");

    // 20 MiB and 7 bytes: well beyond the 8 MiB the queue holds, and no whole number of pieces.
    const int large = 20 * 1024 * 1024 + 7;
    const QString none;
    QTest::newRow("small pieces") << Writing::SmallPieces << 3 * 1024 * 1024 + 1 << -1 << true << none;
    QTest::newRow("more than the queue holds") << Writing::MoreThanTheQueueHolds << large << -1 << true << none;
    QTest::newRow("one write larger than the queue")
        << Writing::OneWriteLargerThanTheQueue << large << -1 << true << none;
    QTest::newRow("out of order") << Writing::OutOfOrder << 1024 * 1024 << -1 << false << none;
    QTest::newRow("emptied while writing") << Writing::EmptiedWhileWriting << 1024 * 1024 << -1 << true << none;
    QTest::newRow("goes on with an earlier run")
        << Writing::GoesOnWithAnEarlierRun << 1024 * 1024 << -1 << false << none;
    QTest::newRow("cut while closed") << Writing::CutWhileClosed << 1024 * 1024 << -1 << false << none;
    // The digest is expected although the writing failed: it has to cover exactly the 524293 bytes
    // that got into the file, not the ones that were refused.
    QTest::newRow("past the file size limit") << Writing::PastTheFileSizeLimit << 1024 * 1024 << 512 * 1024 + 5 << true
                                              << QString::fromLocal8Bit(::strerror(EFBIG));
    QTest::newRow("destroyed while writing") << Writing::DestroyedWhileWriting << large << -1 << false << none;
    QTest::newRow("discarded while writing") << Writing::DiscardedWhileWriting << large << 0 << false << none;
}

void tst_PendingFile::writtenAtOnceOrBehindEndsTheSame()
{
    QFETCH(Writing, writing);
    QFETCH(int, size);
    QFETCH(int, held);
    QFETCH(bool, hashed);
    QFETCH(QString, failure);

    // The same bytes for both runs, so their results can be compared directly.
    const QByteArray content = pattern(size, size);
    const Written atOnce = write(writing, false, content);
    const Written behind = write(writing, true, content);
    // A scenario that ran would have left either a failure or some content; both empty means
    // write() gave up because the limit was refused.
    if (writing == Writing::PastTheFileSizeLimit && atOnce.failure.isEmpty() && atOnce.content.isEmpty())
        QSKIP("The file size limit cannot be set here");

    // First the two ways of writing are compared with each other, then the direct one with the
    // table. Together this holds both to the expected values.
    QCOMPARE(behind.failure, atOnce.failure);
    // Before a failure shows, the size told is the one the file has once the writes are in.
    if (failure.isEmpty())
        QCOMPARE(behind.sizeSeen, atOnce.sizeSeen);
    QCOMPARE(behind.writtenSha1, atOnce.writtenSha1);
    // Once the writes are in, the size told is the file's, failed writes and all.
    for (const Written* written : { &atOnce, &behind }) {
        if (written->sizeAfter >= 0)
            QCOMPARE(written->sizeAfter, qint64(written->content.size()));
    }
    // Sizes are compared first and the bytes with QVERIFY, so a mismatch reports two numbers
    // instead of parts of a file of many megabytes.
    QCOMPARE(behind.content.size(), atOnce.content.size());
    QVERIFY(behind.content == atOnce.content);
    QCOMPARE(behind.committed, atOnce.committed);
    QCOMPARE(behind.commitError, atOnce.commitError);

    QCOMPARE(atOnce.failure, failure);
    const QByteArray expected = held < 0 ? content : content.left(held);
    if (writing == Writing::OutOfOrder) {
        QCOMPARE(atOnce.content, QByteArray(content).replace(100, 12, "out of order"));
    } else {
        QCOMPARE(atOnce.content.size(), expected.size());
        QVERIFY(atOnce.content == expected);
    }
    // A commit is expected unless the writing failed, the file was discarded (held is 0) or the
    // device was destroyed first.
    QCOMPARE(atOnce.committed, failure.isEmpty() && held != 0 && writing != Writing::DestroyedWhileWriting);
    // The digest is compared just for runs that got as far as asking for it. Destroyed and
    // discarded devices return earlier and leave it empty.
    if (atOnce.committed || !failure.isEmpty())
        QCOMPARE(atOnce.writtenSha1, hashed ? sha1(expected) : QByteArray());
}

void tst_PendingFile::emptiedWhateverItHeld_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("behind");
    // A new file is empty and needs no cutting; one that holds bytes is cut: both end the same.
    for (const bool behind : { false, true }) {
        const char* how = behind ? "written behind" : "written at once";
        QTest::addRow("new file, %s", how) << QByteArray() << behind;
        QTest::addRow("bytes of an earlier run, %s", how) << QByteArray("earlier bytes") << behind;
        QTest::addRow("bytes written through the descriptor, %s", how)
            << QByteArray("through the descriptor") << behind;
    }
}

void tst_PendingFile::emptiedWhateverItHeld()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, behind);

    // The text in the table also selects the way the bytes get in: through an earlier device, or
    // directly through this one's descriptor.
    const bool throughDescriptor = before == "through the descriptor";
    if (!before.isEmpty() && !throughDescriptor) {
        PendingFile earlier(m_folderFd, "game.pak", PendingFile::Resumable);
        QVERIFY(earlier.open(QIODevice::Append));
        QCOMPARE(earlier.write(before), qint64(before.size()));
    }
    PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
    file.setWriteBehind(behind);
    QVERIFY(file.isValid());
    // With the descriptor row the device still counts as new, since the bytes arrive after it was
    // made. Being new is therefore no proof that the file is empty when it is opened.
    QCOMPARE(file.isNew(), before.isEmpty() || throughDescriptor);
    if (throughDescriptor)
        QCOMPARE(::pwrite(file.descriptor(), before.constData(), size_t(before.size()), 0), ssize_t(before.size()));
    // The second opening finds the 4 bytes of the first. They must be cut as well, or the size
    // would not start at 0 again.
    for (int opening = 0; opening < 2; ++opening) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.size(), qint64(0));
        QCOMPARE(file.write("game"), qint64(4));
        QCOMPARE(file.size(), qint64(4));
        file.close();
        QCOMPARE(file.size(), qint64(4));
        QCOMPARE(file.writtenSha1(), sha1("game"));
        QCOMPARE(contentOf(partialPath()), QByteArray("game"));
    }
}

// bytesWritten() says when the worker has caught up; until then bytesToWrite() counts what it has yet to write.
void tst_PendingFile::writingBehindTellsWhenItHasCaughtUp()
{
    // 12 MiB against a queue of 8 MiB: when the last write() returns, at least 4 MiB must already
    // have been written.
    const QByteArray content = pattern(12 * 1024 * 1024, 5);
    PendingFile file(m_folderFd, "told.pak", PendingFile::Unnamed);
    file.setWriteBehind(true);
    QVERIFY(file.writesBehind());
    QVERIFY(file.open(QIODevice::WriteOnly));
    qint64 told = 0;
    connect(&file, &QIODevice::bytesWritten, this, [&](qint64 bytes) { told += bytes; });
    for (int at = 0; at < content.size(); at += 1024 * 1024)
        QCOMPARE(file.write(content.mid(at, 1024 * 1024)), qint64(1024 * 1024));
    // The queue holds at most 8 MiB: the writes past it waited.
    QVERIFY(file.bytesToWrite() <= 8 * 1024 * 1024);
    // The size counts queued bytes too, so it is complete before the worker is.
    QCOMPARE(file.size(), qint64(content.size()));
    // Runs the event loop while it waits, for up to 30 seconds, so that bytesWritten() can be
    // delivered. The reported amounts have to add up to exactly what was written.
    QTRY_COMPARE_WITH_TIMEOUT(told, qint64(content.size()), 30000);
    QCOMPARE(file.bytesToWrite(), qint64(0));
    // With nothing left to write, even a wait of no time has to succeed.
    QVERIFY(file.waitForBytesWritten(0));
    QVERIFY(file.writeFailure().isEmpty());
    QCOMPARE(file.writtenSha1(), sha1(content));
}

// Execution follows the read permission. Under umask 022 a file has 0644 and a program becomes
// 0755; under 077 it has 0600 and becomes 0700, with nothing for group and others. A script is
// recognised by "#!" and a program by the 4 bytes of the ELF mark, so "#n" and the mark's first 3
// bytes change nothing.
void tst_PendingFile::programsBecomeExecutable_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<mode_t>("umask");
    QTest::addColumn<mode_t>("mode");
    QTest::newRow("script") << QByteArray("#!/bin/sh\nexit 0\n") << mode_t(022) << mode_t(0755);
    // The literal is split after \x7f because E is a hex digit: written together, the compiler
    // would read it as part of the escape.
    QTest::newRow("ELF program") << QByteArray("\x7f"
                                               "ELF\x02\x01\x01",
        7) << mode_t(022) << mode_t(0755);
    QTest::newRow("only the owner reads") << QByteArray("#!/bin/sh\n") << mode_t(077) << mode_t(0700);
    QTest::newRow("data") << QByteArray("#not a program") << mode_t(022) << mode_t(0644);
    QTest::newRow("almost ELF") << QByteArray("\x7f"
                                              "EL",
        3) << mode_t(022) << mode_t(0644);
    QTest::newRow("empty") << QByteArray() << mode_t(022) << mode_t(0644);
}

void tst_PendingFile::programsBecomeExecutable()
{
    QFETCH(QByteArray, content);
    QFETCH(mode_t, umask);
    QFETCH(mode_t, mode);
    // The umask belongs to the whole process, so it is changed just while the file is created and
    // put back before a check can return early. makeExecutableIfProgram() runs after that and
    // therefore has to respect the permissions the file was created with.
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
    // The mask drops the file type, which st_mode holds as well, and keeps the permission and
    // special bits.
    QCOMPARE(status.st_mode & 07777, mode);
}

// The reason must arrive in errno: ELOOP for a symbolic link, EISDIR for a folder, and EPERM for
// things that are there but are not a plain file of the user's with a single name.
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

    // The file that a link at the partial name leads to. Its content is compared at the end, since
    // a device that followed the link would have written to it.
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
        // A plain file owned by the user, but with two names: writing to the partial file would
        // change "elsewhere" too.
        QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), partial.constData()), 0);
    } else {
        // Giving a file to another user takes root, and the account has to exist.
        if (::geteuid() != 0 || UnprivilegedUser::userId() < 0)
            QSKIP("Needs root and the test account to give the file away");
        QVERIFY(QFile::copy(elsewhere, partialPath()));
        QVERIFY(UnprivilegedUser::give(partialPath()));
    }

    // Cleared so that the value compared below comes from the constructor and not from the
    // preparation.
    errno = 0;
    PendingFile file(m_folderFd, "game.pak", PendingFile::Resumable);
    QCOMPARE(errno, error);
    QVERIFY(!file.isValid());
    QVERIFY(!file.open(QIODevice::Append));
    QCOMPARE(contentOf(elsewhere), QByteArray("not a download"));
    // What was there stays as it was.
    struct stat status = {};
    // lstat() looks at the entry itself, so a link counts as still there whatever it leads to.
    QCOMPARE(::lstat(partial.constData(), &status), 0);
}

QTEST_GUILESS_MAIN(tst_PendingFile)
#include "tst_PendingFile.moc"
