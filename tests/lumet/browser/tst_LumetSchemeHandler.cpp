/*
 * Checks, without a running engine, how a URL turns into an entry name and how entries are read
 * out of a UI package. Packages are built, and in one case damaged, in a temporary folder and then
 * read in one of two ways: readEntry() takes a path and returns the whole content or nothing,
 * while a UiPackage object hands out readers that stream one entry. The reader cases cover refusal
 * by size, bounded pieces, failure on damage, and a package file replaced while a reader is open.
 */
#include "lumet/browser/LumetSchemeHandler.h"
#include "lumet/browser/UiPackage.h"
#include "tests/common/TestUiPackage.h"

#include <QIODevice>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>

// What the scheme's server makes of a URL and of a package; the engine serving pages from it is tst_BrowserHost.
class tst_LumetSchemeHandler : public QObject
{
    Q_OBJECT
private slots:
    void namesTheEntryOfTheStartHostOnly_data();
    void namesTheEntryOfTheStartHostOnly();
    void readsEntries_data();
    void readsEntries();
    void aPackageThatIsNoArchiveReadsNothing();
    void readersStreamTheirEntry();
    void damagedEntriesFailTheirRead_data();
    void damagedEntriesFailTheirRead();
    void tooLargeEntriesAreRefused();
    void aReplacedPackageIsReadAfresh();

private:
    QTemporaryDir m_folder;
};

// An empty expected entry means that the URL is refused. Apart from the scheme, host, port and
// user info, the refusals concern the decoded path, since that is the name looked up in the
// package.
void tst_LumetSchemeHandler::namesTheEntryOfTheStartHostOnly_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("entry");
    QTest::newRow("start page") << "lumet://frontend/index.html"
                                << "index.html";
    QTest::newRow("host in capitals") << "lumet://FRONTEND/index.html"
                                      << "index.html";
    QTest::newRow("sub-folder") << "lumet://frontend/assets/app.js"
                                << "assets/app.js";
    QTest::newRow("query and fragment are not part of it") << "lumet://frontend/index.html?a=1#top"
                                                           << "index.html";
    // %20 is decoded, because the package holds the entry under its plain name.
    QTest::newRow("percent-encoded") << "lumet://frontend/my%20file.css"
                                     << "my file.css";
    QTest::newRow("letter case kept") << "lumet://frontend/Index.HTML"
                                      << "Index.HTML";
    QTest::newRow("another host") << "lumet://other/index.html"
                                  << "";
    QTest::newRow("another scheme") << "https://frontend/index.html"
                                    << "";
    QTest::newRow("with a port") << "lumet://frontend:8080/index.html"
                                 << "";
    QTest::newRow("with user info") << "lumet://user@frontend/index.html"
                                    << "";
    QTest::newRow("no entry") << "lumet://frontend/"
                              << "";
    QTest::newRow("no path") << "lumet://frontend"
                             << "";
    QTest::newRow("encoded parent") << "lumet://frontend/%2e%2e/secret"
                                    << "";
    // Decodes to a/../../secret, which climbs above the root. Splitting the path before decoding
    // it would see only the harmless-looking segments a and ..%2F..%2Fsecret.
    QTest::newRow("encoded parent in the middle") << "lumet://frontend/a/..%2F..%2Fsecret"
                                                  << "";
    // After the URL's own leading slash is taken off, /etc/passwd is left, an absolute path.
    QTest::newRow("encoded absolute") << "lumet://frontend/%2Fetc%2Fpasswd"
                                      << "";
    QTest::newRow("empty segment") << "lumet://frontend/a//b.js"
                                   << "";
    QTest::newRow("current folder") << "lumet://frontend/./index.html"
                                    << "";
    // %5C is a backslash, so the name would be a\..\b, which has a parent step for code that takes
    // backslashes as separators.
    QTest::newRow("backslash") << "lumet://frontend/a%5C..%5Cb"
                               << "";
    // Code working with C strings would end the name at the NUL and see index.html, although the
    // URL asks for something else.
    QTest::newRow("NUL") << "lumet://frontend/index.html%00.png"
                         << "";
}

void tst_LumetSchemeHandler::namesTheEntryOfTheStartHostOnly()
{
    QFETCH(QString, url);
    // Built from the encoded text: the engine hands the URL over as it was requested.
    QTEST(lumet::LumetSchemeHandler::entryName(QUrl::fromEncoded(url.toLatin1(), QUrl::StrictMode)), "entry");
}

// packagePassword is what the package is written with and readPassword what the reader offers; an
// entry is found only where the two fit and the name matches in letter case as well.
void tst_LumetSchemeHandler::readsEntries_data()
{
    QTest::addColumn<QByteArray>("packagePassword");
    QTest::addColumn<int>("encryption");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("readPassword");
    QTest::addColumn<bool>("found");

    const int aes = int(TestUiPackage::Encryption::Aes256);
    const int traditional = int(TestUiPackage::Encryption::Traditional);
    QTest::newRow("plain") << QByteArray() << aes << "index.html" << QByteArray() << true;
    QTest::newRow("plain, in a folder") << QByteArray() << aes << "assets/app.js" << QByteArray() << true;
    QTest::newRow("plain, other letter case") << QByteArray() << aes << "INDEX.html" << QByteArray() << false;
    QTest::newRow("plain, missing") << QByteArray() << aes << "missing.html" << QByteArray() << false;
    QTest::newRow("AES") << QByteArray("s3cret") << aes << "index.html" << QByteArray("s3cret") << true;
    QTest::newRow("AES, wrong password") << QByteArray("s3cret") << aes << "index.html" << QByteArray("other") << false;
    QTest::newRow("AES, no password") << QByteArray("s3cret") << aes << "index.html" << QByteArray() << false;
    QTest::newRow("PKWARE") << QByteArray("s3cret") << traditional << "index.html" << QByteArray("s3cret") << true;
    QTest::newRow("PKWARE, wrong password")
        << QByteArray("s3cret") << traditional << "index.html" << QByteArray("other") << false;
}

void tst_LumetSchemeHandler::readsEntries()
{
    QFETCH(QByteArray, packagePassword);
    QFETCH(int, encryption);
    QFETCH(QString, entry);
    QFETCH(QByteArray, readPassword);
    QFETCH(bool, found);

    const QMap<QString, QByteArray> entries { { "index.html", "<html>start</html>" },
        { "assets/app.js", QByteArray(100000, 'j') } };
    const QString package = m_folder.filePath(QStringLiteral("frontend.pak"));
    QVERIFY(TestUiPackage::write(package, entries, packagePassword, TestUiPackage::Encryption(encryption)));
    const std::optional<QByteArray> content = lumet::UiPackage::readEntry(package, entry, readPassword);
    // A missing entry and a wrong password look the same to the caller: an empty optional.
    QCOMPARE(content.has_value(), found);
    if (found)
        QCOMPARE(*content, entries.value(entry));
}

void tst_LumetSchemeHandler::aPackageThatIsNoArchiveReadsNothing()
{
    const QString notAnArchive = m_folder.filePath(QStringLiteral("broken.pak"));
    QFile file(notAnArchive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text starts with the signature of a ZIP entry, so it resembles an archive at first
    // sight, but the central directory that lists the entries is absent.
    file.write("PK\x03\x04 and then nothing that makes sense");
    file.close();
    QVERIFY(!lumet::UiPackage::readEntry(notAnArchive, QStringLiteral("index.html"), {}));
    QVERIFY(!lumet::UiPackage::readEntry(
        m_folder.filePath(QStringLiteral("absent.pak")), QStringLiteral("index.html"), {}));
    // An empty path, as when no package is configured, must also end in an empty result.
    QVERIFY(!lumet::UiPackage::readEntry(QString(), QStringLiteral("index.html"), {}));
}

void tst_LumetSchemeHandler::readersStreamTheirEntry()
{
    // The numbered lines make the places in the text distinguishable, so a piece that is lost,
    // repeated or out of order shows in the final comparison.
    QByteArray large;
    for (int i = 0; large.size() < 24 * 1024 * 1024; ++i)
        large += "line " + QByteArray::number(i) + " of an entry that is read a piece at a time\n";
    const QString package = m_folder.filePath(QStringLiteral("large.pak"));
    QVERIFY(TestUiPackage::write(package, { { "large.txt", large } }));
    lumet::UiPackage ui(package, {});
    const std::unique_ptr<QIODevice> reader = ui.openEntry(QStringLiteral("large.txt"));
    QVERIFY(reader);
    // The full unpacked size is known before anything has been read.
    QCOMPARE(reader->size(), qint64(large.size()));
    // However much the engine asks for at once, a read inflates no more than a bounded piece.
    QByteArray chunk(8 * 1024 * 1024, Qt::Uninitialized);
    QByteArray content;
    // Each turn asks for 8 MiB but takes whatever comes, so the loop has to append the returned
    // length and not the chunk's. For 24 MiB that is at least three reads, and more the smaller
    // maximumReadSize is.
    while (!reader->atEnd()) {
        const qint64 read = reader->read(chunk.data(), chunk.size());
        QVERIFY(read >= 0);
        QVERIFY(read <= lumet::UiPackage::maximumReadSize);
        content.append(chunk.constData(), int(read));
    }
    QVERIFY(content == large);
}

void tst_LumetSchemeHandler::damagedEntriesFailTheirRead_data()
{
    QTest::addColumn<int>("damage");
    QTest::newRow("corrupt") << int(TestUiPackage::Damage::Corrupt);
    QTest::newRow("truncated") << int(TestUiPackage::Damage::Truncate);
}

void tst_LumetSchemeHandler::damagedEntriesFailTheirRead()
{
    QFETCH(int, damage);
    QByteArray script;
    // Longer than the 4096-byte chunk below, so the entry takes more than one read.
    for (int line = 0; line < 4000; ++line)
        script += "console.log('line " + QByteArray::number(line) + "');\n";
    const QString package = m_folder.filePath(QStringLiteral("damaged.pak"));
    QVERIFY(TestUiPackage::write(package, { { "app.js", script }, { "index.html", "<html>whole</html>" } }));
    QVERIFY(TestUiPackage::damage(package, QStringLiteral("app.js"), TestUiPackage::Damage(damage)));
    lumet::UiPackage ui(package, {});
    const std::unique_ptr<QIODevice> reader = ui.openEntry(QStringLiteral("app.js"));
    // Found, and then its read fails: never a short entry that passes for whole.
    QVERIFY(reader);
    char chunk[4096];
    qint64 read = 0;
    // Takes the pieces that still unpack and stops at 0 or -1. The difference counts: 0 would be
    // an ordinary end, so the check below insists on -1.
    while ((read = reader->read(chunk, sizeof chunk)) > 0) { }
    QCOMPARE(read, qint64(-1));
    // A caller that goes by atEnd() must not take the broken entry for finished either.
    QVERIFY(!reader->atEnd());
    // readEntry() returns nothing at all here, not the part that could still be unpacked.
    QVERIFY(!lumet::UiPackage::readEntry(package, QStringLiteral("app.js"), {}));
    // The other entries are whole.
    QCOMPARE(lumet::UiPackage::readEntry(package, QStringLiteral("index.html"), {}), QByteArray("<html>whole</html>"));
}

// The limit itself is allowed: an entry of maximumEntrySize bytes opens, one byte more does not.
// The refusal comes from openEntry(), before anything is read. Zeros pack well, so the file stays
// small despite the sizes.
void tst_LumetSchemeHandler::tooLargeEntriesAreRefused()
{
    const QString package = m_folder.filePath(QStringLiteral("bomb.pak"));
    QVERIFY(TestUiPackage::write(package,
        { { "bomb.bin", QByteArray(lumet::UiPackage::maximumEntrySize + 1, '\0') },
            { "fits.bin", QByteArray(lumet::UiPackage::maximumEntrySize, '\0') } }));
    lumet::UiPackage ui(package, {});
    QVERIFY(!ui.openEntry(QStringLiteral("bomb.bin")));
    QVERIFY(ui.openEntry(QStringLiteral("fits.bin")));
}

void tst_LumetSchemeHandler::aReplacedPackageIsReadAfresh()
{
    const QString package = m_folder.filePath(QStringLiteral("replaced.pak"));
    QVERIFY(TestUiPackage::write(package, { { "index.html", "old" } }));
    lumet::UiPackage ui(package, {});
    // Opened but not read yet, so its content has to come from the old file after the replacement.
    const std::unique_ptr<QIODevice> before = ui.openEntry(QStringLiteral("index.html"));
    QVERIFY(before);
    // An update puts a new file in the old one's place.
    const QString next = m_folder.filePath(QStringLiteral("next.pak"));
    QVERIFY(TestUiPackage::write(next, { { "index.html", "new" } }));
    // rename() puts the new file in place in one step, as both paths are in the same folder. The
    // old file loses its name but lives on for as long as something holds it open.
    QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(package).constData()) == 0);
    // The same UiPackage object has to notice that the path now leads to another file, and not go
    // on with the one it opened first.
    const std::unique_ptr<QIODevice> after = ui.openEntry(QStringLiteral("index.html"));
    QVERIFY(after);
    QCOMPARE(after->readAll(), QByteArray("new"));
    // What was opened before reads on from the package it was opened in.
    QCOMPARE(before->readAll(), QByteArray("old"));
    // A package that is gone serves nothing.
    QVERIFY(QFile::remove(package));
    // Having served entries before must not help: with the file gone, the object returns no
    // reader.
    QVERIFY(!ui.openEntry(QStringLiteral("index.html")));
}

// Reading packages and taking URLs apart needs no windows, so this runs without a display.
QTEST_GUILESS_MAIN(tst_LumetSchemeHandler)
#include "tst_LumetSchemeHandler.moc"
