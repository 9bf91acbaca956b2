/*
 * Exercises HashGenerator on files written to one shared temporary directory, comparing the
 * returned hex digests with fixed values, with the output of the system's checksum programs and
 * with digests of in-memory bytes. The data functions supply rows, and the test of the same name
 * fetches one row, writes its file and compares. Further tests cover memory use on a file beyond 2
 * GiB and the exception raised when a file is absent or fails while being read. The trimmed-file
 * checks take their expected value from getSha1, which is itself checked against fixed digests.
 */
#include "shared/utils/HashGenerator.h"

#include "shared/utils/IOExceptions.h"
#include "tests/common/ChildProcess.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

// Qt Test runs the private slots in declaration order, initTestCase first, and calls a slot once
// per row when a slot with the same name plus _data exists. The helpers stay outside the slots
// section so that they are not run as tests.
class tst_HashGenerator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void knownDigests_data();
    void knownDigests();
    void matchesSystemTools_data();
    void matchesSystemTools();
    void largeFileIsStreamed();
    void trimmedSha1_data();
    void trimmedSha1();
    void missingFile_data();
    void missingFile();
    void readErrorIsNoDigest();
    void sha1OfBytes();

private:
    QString writeFile(const QString& name, const QByteArray& content);
    static QByteArray toolDigest(const QString& tool, const QString& path);

    // Shared by all tests and removed with its contents when the test object is destroyed, so
    // files from earlier tests remain during later ones and names must not clash by accident.
    QTemporaryDir m_dir;
};

void tst_HashGenerator::initTestCase()
{
    // A failure here stops the whole run, as every later file path depends on this directory.
    QVERIFY(m_dir.isValid());
}

QString tst_HashGenerator::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    // A short write counts as failure too. The helper returns a path and cannot use the QVERIFY
    // macros, which return nothing, so it aborts the program instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray tst_HashGenerator::toolDigest(const QString& tool, const QString& path)
{
    ChildProcess::Options options;
    // The tool reads the large file too.
    options.timeoutMs = 120000;
    const ChildProcess::Result digest = ChildProcess::runProgram(tool, { path }, options);
    if (!digest.succeeded())
        return QByteArray();
    // The checksum tools print the digest, then a space and the file name, so the part before the
    // first space is the digest. A failed run gives an empty array, which cannot equal a real
    // digest and so fails the comparison.
    return digest.standardOutput.split(' ').value(0);
}

void tst_HashGenerator::knownDigests_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QByteArray>("digest");

    QTest::newRow("sha1 empty") << QByteArray() << int(QCryptographicHash::Sha1)
                                << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    QTest::newRow("md5 empty") << QByteArray() << int(QCryptographicHash::Md5)
                               << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("sha1 abc") << QByteArray("abc") << int(QCryptographicHash::Sha1)
                              << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("md5 abc") << QByteArray("abc") << int(QCryptographicHash::Md5)
                             << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("sha256 abc") << QByteArray("abc") << int(QCryptographicHash::Sha256)
                                << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("sha512 abc") << QByteArray("abc") << int(QCryptographicHash::Sha512)
                                << QByteArray("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // Computed by Qt rather than OpenSSL: MD4 and Keccak's pre-standard padding.
    QTest::newRow("md4 abc") << QByteArray("abc") << int(QCryptographicHash::Md4)
                             << QByteArray("a448017aaf21d8525fc10ae87aa6729d");
    QTest::newRow("keccak-256 abc") << QByteArray("abc") << int(QCryptographicHash::Keccak_256)
                                    << QByteArray("4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    QTest::newRow("sha3-256 abc") << QByteArray("abc") << int(QCryptographicHash::Sha3_256)
                                  << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    QTest::newRow("sha3-512 empty") << QByteArray() << int(QCryptographicHash::Sha3_512)
                                    << QByteArray("a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
                                                  "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
    QTest::newRow("sha1 million a") << QByteArray(1000000, 'a') << int(QCryptographicHash::Sha1)
                                    << QByteArray("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

void tst_HashGenerator::knownDigests()
{
    QFETCH(QByteArray, content);
    QFETCH(int, algorithm);
    QFETCH(QByteArray, digest);
    // The row's tag doubles as the file name, so tags must be unique and must not contain a slash.
    const QString path = writeFile(QString::fromLatin1(QTest::currentDataTag()), content);
    QCOMPARE(HashGenerator::getFileHash(path, QCryptographicHash::Algorithm(algorithm)), digest);
}

void tst_HashGenerator::matchesSystemTools_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QString>("tool");

    const QList<QPair<int, QString>> algorithms = { { int(QCryptographicHash::Sha1), "sha1sum" },
        { int(QCryptographicHash::Md5), "md5sum" },
        { int(QCryptographicHash::Sha224), "sha224sum" },
        { int(QCryptographicHash::Sha256), "sha256sum" },
        { int(QCryptographicHash::Sha384), "sha384sum" },
        { int(QCryptographicHash::Sha512), "sha512sum" } };
    // Around the block sizes a reader might use, and one clearly larger than any buffer.
    for (const int size : { 1, 1023, 1024, 1025, 65535, 65536, 65537, 262143, 262144, 262145, 3 * 1024 * 1024 + 7 }) {
        // Each size is paired with each algorithm, 11 times 6 or 66 rows, with tags such as
        // "sha1sum 1023".
        for (const auto& algorithm : algorithms) {
            QTest::addRow("%s %d", qPrintable(algorithm.second), size) << size << algorithm.first << algorithm.second;
        }
    }
}

void tst_HashGenerator::matchesSystemTools()
{
    QFETCH(int, size);
    QFETCH(int, algorithm);
    QFETCH(QString, tool);
    // Skips only the current row, so the other tools are still compared.
    if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP("the system tool is not installed");
    QByteArray content(size, Qt::Uninitialized);
    // The content is pseudo-random but depends on the size alone, so a failing row can be repeated
    // exactly, and the six algorithms for one size rewrite the same file with the same bytes.
    // Unsigned arithmetic wraps at 32 bits by definition.
    quint32 state = quint32(size) * 2654435761u;
    for (char& byte : content) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        byte = char(state >> 24);
    }
    const QString path = writeFile(QStringLiteral("tool-%1").arg(size), content);
    QCOMPARE(HashGenerator::getFileHash(path, QCryptographicHash::Algorithm(algorithm)), toolDigest(tool, path));
}

void tst_HashGenerator::largeFileIsStreamed()
{
    // A file larger than 2 GiB (beyond 32-bit sizes) that is mostly a hole, with data at both ends and across
    // the 2 GiB mark. Hashing it must not take memory in proportion to its size.
    const qint64 size = (qint64(1) << 31) + 12345; // 2 GiB and a bit
    const QString path = m_dir.filePath(QStringLiteral("large.bin"));
    {
        // The inner scope closes the file, which flushes buffered writes before its size is read
        // and its content hashed.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
        // The six bytes at 2^31 - 3 put three on either side of the 2 GiB mark. Those at size - 5
        // run one byte past the resized end, so the file grows from 2147495993 to 2147495994
        // bytes, hence the size + 1 below.
        for (const qint64 offset : { qint64(0), (qint64(1) << 31) - 3, size - 5 }) {
            QVERIFY(file.seek(offset));
            QCOMPARE(file.write("zerkan"), qint64(6));
        }
    }
    QCOMPARE(QFileInfo(path).size(), size + 1);

    struct rusage before = {};
    // The peak never falls, so the difference shows only growth beyond what earlier tests reached.
    // Both readings enclose just the hashing call, and the limit of 64 * 1024 KiB is 64 MiB.
    getrusage(RUSAGE_SELF, &before);
    const QByteArray digest = HashGenerator::getFileHash(path, QCryptographicHash::Md5);
    struct rusage after = {};
    getrusage(RUSAGE_SELF, &after);

    QCOMPARE(digest, toolDigest(QStringLiteral("md5sum"), path));
    // Peak resident size in KiB; reading the file whole would add gigabytes.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024,
        qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(after.ru_maxrss - before.ru_maxrss)));
}

void tst_HashGenerator::trimmedSha1_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("hashedBytes");

    QTest::newRow("word and line break") << QByteArray("live\n") << QByteArray("live");
    QTest::newRow("all white space kinds") << QByteArray(" \t\r\n\v\fbeta \t\r\n\v\f") << QByteArray("beta");
    QTest::newRow("inner space stays") << QByteArray("  a b  ") << QByteArray("a b");
    QTest::newRow("only white space") << QByteArray(" \n\t ") << QByteArray();
    // The escape \xbf ends at the "s" because that is no hex digit; a word starting with a to f
    // would be swallowed into the escape.
    QTest::newRow("byte-order mark is no white space")
        << QByteArray("\xef\xbb\xbfstage\n") << QByteArray("\xef\xbb\xbfstage");
}

void tst_HashGenerator::trimmedSha1()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, hashedBytes);
    const QString path = writeFile(QStringLiteral("switch-%1.txt").arg(QTest::currentDataTag()), content);
    QCOMPARE(HashGenerator::getTrimmedFileSha1(path), HashGenerator::getSha1(hashedBytes));
}

void tst_HashGenerator::missingFile_data()
{
    QTest::addColumn<bool>("trimmed");
    QTest::newRow("getFileHash") << false;
    QTest::newRow("getTrimmedFileSha1") << true;
}

void tst_HashGenerator::missingFile()
{
    QFETCH(bool, trimmed);
    // No other test writes this name, so the file is absent for both rows.
    const QString path = m_dir.filePath(QStringLiteral("environment.txt"));
    try {
        if (trimmed)
            HashGenerator::getTrimmedFileSha1(path);
        else
            HashGenerator::getFileSha1(path);
        // Reached only if the call returned normally. An exception of another type is not caught
        // here and fails the test as well.
        QFAIL("no exception");
    } catch (const Exceptions::IO::File::Read& error) {
        QCOMPARE(error.message(), QStringLiteral("Error reading switch file."));
        QCOMPARE(error.filePath(), path);
    }
}

void tst_HashGenerator::readErrorIsNoDigest()
{
    // The process's memory file opens, but reading it at offset 0 fails (nothing is mapped there): a read error
    // after a successful open.
    const QString path = QStringLiteral("/proc/self/mem");
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        QSKIP("the memory file cannot be opened here");
    char byte;
    // A read gives -1 on error and 0 at the end of the file, so only a negative result proves that
    // this system produces the error the checks below rely on.
    if (probe.read(&byte, 1) >= 0)
        QSKIP("reading the memory file does not fail here");
    QVERIFY_EXCEPTION_THROWN(HashGenerator::getFileHash(path, QCryptographicHash::Sha1), Exceptions::IO::File::Read);
    QVERIFY_EXCEPTION_THROWN(HashGenerator::getTrimmedFileSha1(path), Exceptions::IO::File::Read);
}

void tst_HashGenerator::sha1OfBytes()
{
    QCOMPARE(HashGenerator::getSha1(QByteArray()), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    QCOMPARE(HashGenerator::getSha1("abc"), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

// Provides main with a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(tst_HashGenerator)
#include "tst_HashGenerator.moc"
