/*
 * Checks the INI codec in SettingsIniFile against QSettings, whose reading of a file counts as the
 * right one. Text from serialize() goes into a file that QSettings opens, and files written by
 * QSettings, by hand or at random go through compareWithQSettings(), which parses the bytes with
 * the codec and compares keys, types and values. The rows of addValueRows() feed both directions.
 * The files lie in one temporary directory, which initTestCase() checks before the other tests use
 * it.
 */
#include "shared/platform/SettingsIniFile.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class tst_SettingsIniFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writtenFilesReadTheSameInQSettings_data();
    void writtenFilesReadTheSameInQSettings();
    void qsettingsFilesParseTheSame_data();
    void qsettingsFilesParseTheSame();
    void handWrittenFiles_data();
    void handWrittenFiles();
    void randomFilesParseAsQSettingsReadsThem();
    void randomValuesReadTheSameInQSettings();
    void emptyGroupsStayAndStayInvisible();

private:
    QString freshFile();
    void compareWithQSettings(const QByteArray& data);

    QTemporaryDir m_dir;
    // Raised by freshFile() before use, so the first path ends in file1.ini and no path comes up
    // twice in a run.
    int m_files = 0;
};

void tst_SettingsIniFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Gives a path and creates nothing; the caller opens it or hands it to QSettings. A new path for
// each use keeps content from an earlier row or round, on disk or held by QSettings, out of the
// comparison.
QString tst_SettingsIniFile::freshFile()
{
    return m_dir.filePath(QStringLiteral("file%1.ini").arg(++m_files));
}

// Rows for both directions of the comparison. The first rows vary the value under a simple key,
// the last ones vary the key and keep the value "v", so a failing row tells which of the two was
// mishandled.
static void addValueRows()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    // Texts that change if written without quotes or escapes. A NUL written as \0 right before
    // "123" would read back as the octal escape \0123, a single character. Likewise "abc" after
    // \x7f are hex digits that would join the escape, in the INI file as in C++, which is why that
    // literal is split.
    const QList<QPair<const char*, QString>> strings = {
        { "plain", QStringLiteral("plain text") },
        { "empty", QString("") },
        { "outer spaces", QStringLiteral("  spaced  ") },
        { "comma", QStringLiteral("a,b") },
        { "semicolon", QStringLiteral("semi;colon") },
        { "equals", QStringLiteral("eq=ual") },
        { "quote", QStringLiteral("say \"hi\"") },
        { "backslash", QStringLiteral("C:\\Games\\Zerkan\\game.exe") },
        { "trailing backslash", QStringLiteral("folder\\") },
        { "control characters", QStringLiteral("line\nbreak\ttab\rreturn\x01\x1f") },
        { "non-ascii", QStringLiteral("G\u00e4me \u20ac \U0001F3AE \u00ff\u0100") },
        { "at start", QStringLiteral("@not a tag") },
        { "double at", QStringLiteral("@@x") },
        { "tag lookalike", QStringLiteral("@Variant(nothing)") },
        { "nul inside", QString(QStringLiteral("nul") + QChar(0) + QStringLiteral("123")) },
        { "hex digits after escape",
            QStringLiteral("\x7f"
                           "abc\u00e9"
                           "0f") },
        { "hash and brackets", QStringLiteral("#[section] ; not a comment") },
    };
    for (const auto& row : strings)
        QTest::addRow("string %s", row.first) << QStringLiteral("value") << QVariant(row.second);

    // Holds each byte value from 0 to 255 once, so a byte that the escaping of binary values
    // misses shows up here.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += char(i);
    QTest::newRow("bytes all") << QStringLiteral("binary") << QVariant(allBytes);
    QTest::newRow("bytes empty") << QStringLiteral("binary") << QVariant(QByteArray(""));
    QTest::newRow("int") << QStringLiteral("number") << QVariant(-42);
    // This is the largest 32-bit unsigned value; passing it through a signed int would turn it
    // into -1.
    QTest::newRow("uint") << QStringLiteral("number") << QVariant(4294967295u);
    QTest::newRow("long long min") << QStringLiteral("number") << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("unsigned long long max")
        << QStringLiteral("number") << QVariant(std::numeric_limits<qulonglong>::max());
    QTest::newRow("double") << QStringLiteral("number") << QVariant(0.1);
    QTest::newRow("bool") << QStringLiteral("flag") << QVariant(true);
    QTest::newRow("list empty") << QStringLiteral("list") << QVariant(QStringList());
    QTest::newRow("list one") << QStringLiteral("list") << QVariant(QStringList { "only" });
    // Each item would change if the list were joined plainly: "a,b" would split in two, " c "
    // would lose its spaces, and the empty item and the leading @ need marking of their own.
    QTest::newRow("list several") << QStringLiteral("list") << QVariant(QStringList { "a,b", "", " c ", "@d" });
    QTest::newRow("variant list") << QStringLiteral("list") << QVariant(QVariantList { 1, "two", QByteArray("3") });
    QTest::newRow("map") << QStringLiteral("map") << QVariant(QVariantMap { { "k", 1 }, { "l", QStringList { "x" } } });
    QTest::newRow("date-time") << QStringLiteral("when")
                               << QVariant(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    QTest::newRow("rect") << QStringLiteral("geometry") << QVariant(QRect(1, -2, 30, 40));
    QTest::newRow("size") << QStringLiteral("geometry") << QVariant(QSize(640, 480));
    QTest::newRow("point") << QStringLiteral("geometry") << QVariant(QPoint(-5, 6));
    // An invalid value still has to occupy its key: the written file must list three keys for this
    // row as for the others.
    QTest::newRow("invalid") << QStringLiteral("nothing") << QVariant();

    // A slash separates groups. "General/x" must stay apart from the [General] section, which
    // holds keys without a group, and the "%2F" in "50%/%2F" is literal text that must not come
    // back as a slash.
    const QList<QPair<const char*, const char*>> keys = {
        { "key with space", "with space" },
        { "key non-ascii", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac" },
        { "key grouped", "MainApp/Window/Geometry" },
        { "key in group General", "General/x" },
        { "key general lower case", "general" },
        { "key percent", "50%/%2F" },
        { "key punctuation", "a.b-c_d(e)[f]{g}=h;i,j" },
        { "key uninstall", "CurrentVersion/Uninstall/{67c8770b-44f1-410a-ab9a-f9b5446f13ee}_is1/DisplayName" },
    };
    for (const auto& row : keys)
        QTest::addRow("%s", row.first) << QString::fromUtf8(row.second) << QVariant(QStringLiteral("v"));
}

void tst_SettingsIniFile::writtenFilesReadTheSameInQSettings_data()
{
    addValueRows();
}

void tst_SettingsIniFile::writtenFilesReadTheSameInQSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    SettingsIniFile::Content content;
    content.values.insert(SettingsIniFile::normalizedKey(key), value);
    content.values.insert(QStringLiteral("neighbour/before"), QStringLiteral("n1"));
    // Together with the grouped neighbour, this ungrouped key would be lost or changed if the
    // tested value's text ran past its own entry.
    content.values.insert(QStringLiteral("zz"), 7);
    const QString path = freshFile();
    {
        // The inner block destroys the QFile, which flushes and closes it, before QSettings opens
        // the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(SettingsIniFile::serialize(content));
    }
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    // Whatever the type, QSettings reads it back as it was written.
    const QVariant read = settings.value(key);
    // The type is compared first because QVariant's equality may convert: the text "-42" could
    // otherwise pass for the number -42. So serialize() has to write numbers in a form that keeps
    // their type, not as bare text.
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read, value);
    QCOMPARE(settings.value(QStringLiteral("neighbour/before")), QVariant(QStringLiteral("n1")));
    QCOMPARE(settings.value(QStringLiteral("zz")), QVariant(7));
    // Exactly the three inserted keys, so a key split in two or an entry made up by the escaping
    // fails too.
    QCOMPARE(settings.allKeys().size(), 3);

    // And the codec reads back its own file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const SettingsIniFile::Content back = SettingsIniFile::parse(file.readAll());
    QCOMPARE(back.values.value(SettingsIniFile::normalizedKey(key)), value);
    QCOMPARE(back.values.size(), 3);
}

void tst_SettingsIniFile::qsettingsFilesParseTheSame_data()
{
    addValueRows();
}

void tst_SettingsIniFile::qsettingsFilesParseTheSame()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    const QString path = freshFile();
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(key, value);
        settings.setValue(QStringLiteral("other/key"), QStringLiteral("o"));
        // Writes the file now, so that the status checked next covers the writing as well.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    // The row's value is not compared here. QSettings writes an int as bare text and reads it back
    // as a string, so the reference is what it reads from these bytes, not what was set.
    compareWithQSettings([&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }());
}

// Writes the bytes to a file for QSettings and parses the same bytes in memory. A failed check
// returns from this function only, so a caller that loops has to ask whether the test has failed.
void tst_SettingsIniFile::compareWithQSettings(const QByteArray& data)
{
    const QString path = freshFile();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    QSettings settings(path, QSettings::IniFormat);
    const SettingsIniFile::Content parsed = SettingsIniFile::parse(data);
    // QSettings lists keys it cannot look up (empty or not in normal form); they hold no value.
    QStringList keys;
    // A key left out here must be missing from the result of parse() too, since the two key lists
    // have to match in full.
    for (const QString& key : settings.allKeys()) {
        if (!key.isEmpty() && key == SettingsIniFile::normalizedKey(key))
            keys << key;
    }
    keys.sort();
    // The data is percent-encoded in the message so that control characters and broken UTF-8 stay
    // readable and the input can be rebuilt.
    QVERIFY2(parsed.values.keys() == keys,
        qPrintable(QStringLiteral("keys %1 / %2 in:\n%3")
                       .arg(parsed.values.keys().join(QLatin1Char('|')),
                           keys.join(QLatin1Char('|')),
                           QString::fromLatin1(data.toPercentEncoding()))));
    for (const QString& key : qAsConst(keys)) {
        const QVariant expected = settings.value(key);
        const QVariant actual = parsed.values.value(key);
        QVERIFY2(actual.userType() == expected.userType() && actual == expected,
            qPrintable(QStringLiteral("key %1 in:\n%2").arg(key, QString::fromLatin1(data.toPercentEncoding()))));
    }
}

void tst_SettingsIniFile::handWrittenFiles_data()
{
    // The rows hold input only. What QSettings makes of it is the expected result, for example
    // which value a/b has when section [a] appears twice.
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("comments") << QByteArray("; comment\n[a]\n; x=1\nb=2 ; trailing comment\nc = \"3;4\"\n");
    QTest::newRow("crlf and bom") << QByteArray("\xef\xbb\xbf[a]\r\nb=1\r\nc=two words \r\n");
    QTest::newRow("continuation") << QByteArray("[a]\nb=first \\\n  second\nc=x\\\r\ny\n");
    QTest::newRow("quoted over lines") << QByteArray("[a]\nb=\"one\ntwo\"\nc=3\n");
    QTest::newRow("lists") << QByteArray("[a]\nb=1, 2 ,3\nc=\"x, y\", z\nd=@Invalid()\ne=,\n");
    QTest::newRow("duplicate sections") << QByteArray("[a]\nb=1\n[c]\nd=2\n[a]\nb=3\ne=4\n");
    QTest::newRow("missing bracket") << QByteArray("[a\nb=1\n[c]\nd=2\n");
    QTest::newRow("keys before any section") << QByteArray("x=1\ny\\z=2\n[General]\nw=3\n");
    // The d after %U20AC is a hex digit too, so the escape must end after four digits: the key is
    // the euro sign followed by "d".
    QTest::newRow("escaped section") << QByteArray("[a%20b\\c]\n%U20ACd=1\n[%General]\ne=2\n");
    QTest::newRow("tags") << QByteArray(
        "[a]\nb=@ByteArray(\\0\\x1\\xff)\nc=@Rect(1 2 3 4)\nd=@Size(5 6)\ne=@Point(7 8)\n"
        "f=@String(x)\ng=@@y\nh=@Unknown(z)\n");
    // Covers named, octal and hex escapes: \101 is 64 + 1 = 65, the letter A, as is \x41, while
    // \x263a takes four digits. The last one, \q, is no known escape.
    QTest::newRow("escapes") << QByteArray("[a]\nb=\\a\\b\\f\\n\\r\\t\\v\\\"\\'\\?\\\\\\101\\x41\\x263a\\q\n");
    QTest::newRow("no equals") << QByteArray("[a]\njust words\nb=1\n");
    QTest::newRow("empty key") << QByteArray("[a]\n=1\n b = 2 \n");
}

void tst_SettingsIniFile::handWrittenFiles()
{
    QFETCH(QByteArray, data);
    compareWithQSettings(data);
}

void tst_SettingsIniFile::randomFilesParseAsQSettingsReadsThem()
{
    // Files made of the characters that mean something in these files, compared with what QSettings reads.
    const QByteArray alphabet = QByteArrayLiteral("ab1 \t\n\r[]=;,\"\\%@xUG(): \xc3\xa4");
    // A fixed seed makes a failing round come back in the next run.
    QRandomGenerator random(20240507);
    for (int round = 0; round < 3000; ++round) {
        QByteArray data;
        const int length = int(random.bounded(1, 120));
        // Picks single bytes, so the two bytes that encode one letter at the end of the alphabet
        // also turn up alone, as invalid UTF-8.
        for (int i = 0; i < length; ++i)
            data += alphabet.at(int(random.bounded(alphabet.size())));
        compareWithQSettings(data);
        // Stops at the first mismatch and names its round; without this the loop would go on after
        // the failure.
        if (QTest::currentTestFailed()) {
            qWarning("round %d", round);
            return;
        }
    }
}

void tst_SettingsIniFile::randomValuesReadTheSameInQSettings()
{
    const QString alphabet
        = QStringLiteral("ab1f \t\n\r[]=;,\"\\%@/xU(): \u00e4\u20ac\U0001F3AE") + QChar(0) + QChar(0x7f);
    QRandomGenerator random(20240508);
    // The length runs from 0 to maximum - 1. Characters are picked as UTF-16 units, so half of the
    // emoji's surrogate pair can appear alone.
    const auto randomText = [&](int maximum) {
        QString text;
        const int length = int(random.bounded(0, maximum));
        for (int i = 0; i < length; ++i)
            text += alphabet.at(int(random.bounded(alphabet.size())));
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        SettingsIniFile::Content content;
        for (int i = 0; i < 5; ++i) {
            // Text such as "/" may normalise to nothing, and QSettings cannot look up an empty
            // key, so it is skipped. Two equal keys leave one entry, so a round may hold fewer
            // than five.
            const QString key = SettingsIniFile::normalizedKey(randomText(12));
            if (!key.isEmpty())
                content.values.insert(
                    key, random.bounded(2) ? QVariant(randomText(30)) : QVariant(randomText(30).toUtf8()));
        }
        const QString path = freshFile();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SettingsIniFile::serialize(content));
        }
        QSettings settings(path, QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        keys.sort();
        QCOMPARE(keys, content.values.keys());
        for (auto it = content.values.cbegin(); it != content.values.cend(); ++it)
            QCOMPARE(settings.value(it.key()), it.value());
    }
}

void tst_SettingsIniFile::emptyGroupsStayAndStayInvisible()
{
    SettingsIniFile::Content content;
    content.values.insert(QStringLiteral("a/value"), 1);
    content.emptyGroups = { QStringLiteral("a/empty"), QStringLiteral("b/deeper/empty"), QStringLiteral("a") };
    const QByteArray data = SettingsIniFile::serialize(content);
    const SettingsIniFile::Content back = SettingsIniFile::parse(data);
    // "a" holds a value, so it is no empty group.
    QCOMPARE(back.emptyGroups, QSet<QString>({ QStringLiteral("a/empty"), QStringLiteral("b/deeper/empty") }));
    QCOMPARE(back.values, content.values);

    const QString path = freshFile();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.allKeys(), QStringList({ "a/value" }));
    // A write through QSettings has to succeed on a file that also carries the empty groups.
    settings.setValue(QStringLiteral("c"), 2);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

QTEST_GUILESS_MAIN(tst_SettingsIniFile)
#include "tst_SettingsIniFile.moc"
