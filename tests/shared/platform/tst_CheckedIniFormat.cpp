/*
 * Checks that CheckedIniFormat reads and writes INI files as QSettings' own format does, except
 * that a stored value with a forged count or an unaccepted type reads as absent. Harmless files
 * are opened in both formats inside the test process. A file that may end its reader goes to a
 * child: runSelf starts this same program with a mode argument, main hands that to listFile or
 * writeValue, and the child answers on standard output. Parent and child both build their lines
 * with listed, so keys, values and types are compared as plain text.
 */
#include "shared/platform/CheckedIniFormat.h"

#include <QDataStream>
#include <QDateTime>
#include <QLine>
#include <QProcess>
#include <QRect>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>

namespace {
// Child modes of this program.
const QString listMode = QStringLiteral("--list");
const QString writeMode = QStringLiteral("--write");
// Like writeMode, but the temporary folder (missing when the file is read) is made before the write.
const QString writeAfterFailedReadMode = QStringLiteral("--write-after-failed-read");
const QString checkedFormat = QStringLiteral("checked");
const QString iniFormat = QStringLiteral("ini");

// Any name other than "checked" gives QSettings' own format, so a misspelt name does not fail.
QSettings::Format formatNamed(const QString& name)
{
    return name == checkedFormat ? CheckedIniFormat::format() : QSettings::IniFormat;
}

// A key with its value, type and all (the value as QDataStream writes it).
QString listed(const QString& key, const QVariant& value)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << value;
    // Hex holds neither tabs nor line breaks, so the value cannot split the line that the parent
    // later cuts at '\n'. The type is part of the stream: the number 42 and the text "42" give
    // different lines.
    return key + QLatin1Char('\t') + QString::fromLatin1(data.toHex());
}

QStringList listing(const QSettings& settings)
{
    QStringList lines;
    for (const QString& key : settings.allKeys())
        lines << listed(key, settings.value(key));
    return lines;
}

// A typed value as QSettings stores it, every byte written as an escape.
QByteArray storedForm(const char* prefix, const QByteArray& payload)
{
    // The prefix brings its own opening bracket, as in "@Variant("; only the closing one is added
    // at the end.
    QByteArray text = prefix;
    // The cast to uchar keeps bytes from 0x80 up from turning negative. The digits are not padded,
    // which is unambiguous because a backslash or the closing bracket follows each escape: the
    // bytes 00 0b become \x0\xb.
    for (const char byte : payload)
        text += "\\x" + QByteArray::number(uchar(byte), 16);
    return text + ')';
}

// The version has to match the prefix the stream is stored under: Qt_4_0 for "@Variant(", Qt_5_6
// for "@DateTime(".
QByteArray streamed(const QVariant& value, QDataStream::Version version = QDataStream::Qt_4_0)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // Must come before the value is written, as the version decides whether a null flag follows
    // the type number.
    out.setVersion(version);
    out << value;
    return data;
}

// The stream of a value whose first count (after the type number and, in later versions, the null flag) claims
// far more items or bytes than follow.
QByteArray withForgedCount(const QVariant& value, QDataStream::Version version = QDataStream::Qt_4_0)
{
    QByteArray data = streamed(value, version);
    // The type number takes four bytes and the null flag one. In Qt_4_0 the stream of a list
    // holding "x" is type, 00000001, then the item; bytes 4 to 7 become 7ffffffe and the single
    // item stays as it was.
    const int countAt = version == QDataStream::Qt_4_0 ? 4 : 5;
    // The count is 2147483646, still positive as a signed 32-bit number. It is even, so as the
    // byte length of a UTF-16 text it is not refused for being odd.
    data.replace(countAt, 4, QByteArray::fromHex("7ffffffe"));
    return data;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

class tst_CheckedIniFormat : public QObject
{
    Q_OBJECT
private slots:
    void readsAsIniFormat_data();
    void readsAsIniFormat();
    void forgedValuesReadAsAbsent_data();
    void forgedValuesReadAsAbsent();
    void writeLeavesForgedValueOut();
    void writesAsIniFormat();
    void failedReadingBlocksWrites();

private:
    // What a child left behind. The other fields mean something only when finished is true, so the
    // tests check that first.
    struct Run
    {
        bool finished = false;
        bool crashed = false;
        int exitCode = -1;
        QStringList lines;
    };
    // An empty environment stands for "inherit the parent's"; a child cannot be given a truly
    // empty one this way.
    Run runSelf(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment());

    QTemporaryDir m_dir { QDir::tempPath() + QStringLiteral("/files-XXXXXX") };
    int m_files = 0;
    // Counts up for the whole life of the test object (1.ini, 2.ini and so on), so no test or data
    // row meets a file, or settings QSettings still holds for a path, from another.
    QString freshPath() { return m_dir.filePath(QStringLiteral("%1.ini").arg(++m_files)); }
};

tst_CheckedIniFormat::Run tst_CheckedIniFormat::runSelf(
    const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess child;
    // A child that reads a forged file in QSettings' own format dies with a message: not this test's output.
    child.setStandardErrorFile(QProcess::nullDevice());
    if (!environment.isEmpty())
        child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    Run run;
    // Waits up to a minute. After a timeout finished stays false, and the destructor of QProcess
    // kills the child.
    run.finished = child.waitForFinished(60000);
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    // Empty parts are dropped, so the line break at the end of the child's output does not count
    // as a line.
    run.lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

void tst_CheckedIniFormat::readsAsIniFormat_data()
{
    QTest::addColumn<QByteArray>("data");

    // Typed values as QSettings writes them, of every type the format reads.
    const QString written = freshPath();
    {
        QSettings settings(written, QSettings::IniFormat);
        // Besides the plain types, the list has texts that need care in an INI file: separators,
        // quotes, a null character and a text that starts like a typed value, which QSettings
        // stores with its '@' doubled.
        const QList<QPair<QString, QVariant>> values = {
            { "text", QStringLiteral("Zerkan \u00e4\u20ac, \"quoted\"; a=b") },
            { "text with null", QString::fromLatin1("a\0b", 3) },
            { "text like a value", QStringLiteral("@Variant(\\0)") },
            { "number", 42 },
            { "bytes", QByteArray("\0\x01=,;\"\\\xff placement", 21) },
            { "list", QStringList { "a", "", "c, d", "@e" } },
            { "empty list", QStringList() },
            { "one variant", QVariantList { 7 } },
            { "variants", QVariantList { 7, QByteArray("x"), QStringLiteral("y") } },
            { "map",
                QVariantMap { { "n", 1 },
                    { "nested", QVariantList { QVariantMap { { "deep", QDate(2021, 3, 4) } } } },
                    { "hash", QVariantHash { { "h", QStringList { "x", "y" } } } } } },
            { "date", QDate(2020, 2, 29) },
            { "time", QTime(23, 59, 58, 7) },
            { "local", QDateTime(QDate(2020, 1, 1), QTime(12, 0)) },
            { "utc", QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC) },
            { "offset", QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::OffsetFromUTC, -3600) },
            { "geometry/rect", QRect(1, 2, 3, 4) },
            { "geometry/rectf", QRectF(1.5, 2, 3, 4) },
            { "geometry/size", QSize(5, 6) },
            { "geometry/point", QPoint(-7, 8) },
            { "geometry/line", QLineF(0, 1, 2, 3) },
            { "small/short", QVariant::fromValue<short>(-3) },
            { "small/float", 1.25f },
            { "small/char", QChar(0x20ac) },
            { "url", QUrl(QStringLiteral("https://example.invalid/a?b=c,d")) },
            { "byte lists", QVariant::fromValue(QByteArrayList { "a", "=" }) },
        };
        for (const auto& value : values)
            settings.setValue(value.first, value.second);
        // Puts the values on the disk before the file is read back as the row's data.
        settings.sync();
    }
    QTest::newRow("values written by QSettings") << readAll(written);

    // Syntax that QSettings accepts but would not write itself. No expected values are given, as
    // the test only asks that both formats agree. Among the cases: [General] holds keys without a
    // group while [%General] is a group called General, a key given twice, a section opened twice,
    // and "@Variant(" in the middle of a text, where it is no typed value.
    QTest::newRow("hand-written") << QByteArray("; a comment = @Variant(\\0)\n"
                                                "top = 1\n"
                                                "[General]\n"
                                                "plain=  spaced value   \n"
                                                "quoted=\"a, b\" , \"c\"\n"
                                                "escapes=\\x41\\102\\t\\q,\\\"\n"
                                                "continued=first \\\n  second\n"
                                                "multiline=\"one\n two\"\n"
                                                "inline=value ; comment\n"
                                                "twice=1\n"
                                                "twice=2\n"
                                                "equals=a=b=c,d\n"
                                                "a\\=b=escaped key\n"
                                                "typed in text=see @Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1) here\n"
                                                "[%General]\n"
                                                "x=general group\n"
                                                "[odd, name=1]\n"
                                                "k=in an odd section\n"
                                                "[odd, name=1]\n"
                                                "k=again\n"
                                                "[Games/1]\n"
                                                "eu\\Build=17\n"
                                                "list=, ,\n"
                                                "junk line without a value\n");
}

void tst_CheckedIniFormat::readsAsIniFormat()
{
    QFETCH(QByteArray, data);
    // Two copies, so that each format reads for itself.
    const QString iniPath = freshPath();
    const QString checkedPath = freshPath();
    QVERIFY(writeFile(iniPath, data));
    QVERIFY(writeFile(checkedPath, data));
    const QSettings ini(iniPath, QSettings::IniFormat);
    const QSettings checked(checkedPath, CheckedIniFormat::format());
    QCOMPARE(checked.status(), QSettings::NoError);
    // Two empty listings would be equal too, so this makes sure that something was compared.
    QVERIFY(!listing(ini).isEmpty());
    QCOMPARE(listing(checked), listing(ini));
}

void tst_CheckedIniFormat::forgedValuesReadAsAbsent_data()
{
    QTest::addColumn<QByteArray>("lines");
    // Whether QSettings::IniFormat ends the process reading the file.
    QTest::addColumn<bool>("endsIniFormat");
    // What the key "bad" reads as (nothing for an invalid value).
    QTest::addColumn<QVariant>("bad");

    // Reused by the later rows, which hide the same value behind different INI spellings.
    const QByteArray textList = storedForm("@Variant(", withForgedCount(QStringList { "x" }));
    QTest::newRow("text list of forged count") << "bad=" + textList << true << QVariant();
    QTest::newRow("variant list of forged count")
        << "bad=" + storedForm("@Variant(", withForgedCount(QVariantList { 1, 2 })) << true << QVariant();
    QTest::newRow("byte array list of forged count")
        << "bad=" + storedForm("@Variant(", withForgedCount(QVariant::fromValue(QByteArrayList { "x" }))) << true
        << QVariant();
    QTest::newRow("map of forged count") << "bad="
            + storedForm("@Variant(", withForgedCount(QVariantMap { { "k", 1 } }))
                                         << false << QVariant();
    QTest::newRow("text of forged length")
        << "bad=" + storedForm("@Variant(", withForgedCount(QStringLiteral("x"))) << false << QVariant();
    QTest::newRow("bytes of forged length")
        << "bad=" + storedForm("@Variant(", withForgedCount(QByteArray("x"))) << false << QVariant();
    QByteArray deep;
    // Each round adds eight bytes, the list type and a count of one, without the item. The next
    // eight bytes therefore become the item, which makes 100000 lists, one inside the other, out
    // of 800000 bytes.
    for (int i = 0; i < 100000; ++i)
        deep += streamed(QVariantList { 1 }).left(8);
    QTest::newRow("nested beyond the stack") << "bad=" + storedForm("@Variant(", deep) << true << QVariant();
    QTest::newRow("type of another program")
        << "bad=" + storedForm("@Variant(", QByteArray::fromHex("0000007f0000000d5a6b556e6b6e6f776e54797065000000"))
        << false << QVariant();
    // The prefix promises a date, yet the stream names its own type, so a list can stand there.
    // This stream is of version Qt_5_6, so the forged count starts at byte 5, after the null flag.
    QTest::newRow("date form carrying a text list")
        << "bad=" + storedForm("@DateTime(", withForgedCount(QStringList { "x" }, QDataStream::Qt_5_6)) << true
        << QVariant();
    // Here the checked format takes less than QSettings, which survives this value: a date with a
    // time zone object reads as absent, while one with a plain UTC offset has to read alike in
    // readsAsIniFormat.
    QTest::newRow("date and time in a time zone") << "bad="
            + storedForm(
                "@DateTime(", streamed(QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone(3600)), QDataStream::Qt_5_6))
                                                  << false << QVariant();
    // One forged item makes the whole key absent, the harmless "plain" included.
    QTest::newRow("item of a list") << "bad=plain, " + textList << true << QVariant();
    QTest::newRow("quoted") << "bad=\"" + textList + '"' << true << QVariant();
    // The '@' is 0x40, or 100 in octal, so this row and the next spell it as an escape and mid(1)
    // drops the original. The 'V' that follows is no hex digit and ends the escape.
    QTest::newRow("escaped at") << "bad=\\x40" + textList.mid(1) << true << QVariant();
    QTest::newRow("octal at") << "bad=\\100" + textList.mid(1) << true << QVariant();
    QTest::newRow("after a continued line") << "bad=\\\n" + textList << true << QVariant();
    // The unknown escape and the empty quotes add nothing to the value, so its text still begins
    // with '@'.
    QTest::newRow("after skipped escapes and quotes") << "bad= \\q\"\"" + textList << true << QVariant();
    // The later line wins and "bad" reads as "plain", but QSettings' own format still ends on the
    // earlier line.
    QTest::newRow("hidden by a later line")
        << "bad=" + textList + "\nbad=plain" << true << QVariant(QStringLiteral("plain"));
}

void tst_CheckedIniFormat::forgedValuesReadAsAbsent()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, endsIniFormat);
    QFETCH(QVariant, bad);
    const QString path = freshPath();
    // The forged lines stand between good keys and before another section, so the test also shows
    // that reading goes on correctly after them.
    QVERIFY(writeFile(path, "[g]\na=1\n" + lines + "\nz=2\n\n[h]\ngood=3\n"));

    // The file is a real threat: QSettings' own format dies reading it (or reads nonsense).
    const Run ini = runSelf({ listMode, iniFormat, path });
    QVERIFY(ini.finished);
    // Only the way the child ended is checked; where it survives, what it made of the value does
    // not matter.
    QCOMPARE(ini.crashed, endsIniFormat);

    const Run checked = runSelf({ listMode, checkedFormat, path });
    QVERIFY(checked.finished);
    QVERIFY(!checked.crashed);
    QCOMPARE(checked.exitCode, 0);
    // Untyped INI values read as text, hence "1" and not the number 1.
    QStringList expected = { listed("g/a", "1"), listed("g/z", "2"), listed("h/good", "3") };
    if (bad.isValid())
        expected << listed("g/bad", bad);
    // The child's listFile sorts its lines, so the expected ones need the same order.
    expected.sort();
    QCOMPARE(checked.lines, expected);
}

void tst_CheckedIniFormat::writeLeavesForgedValueOut()
{
    const QString path = freshPath();
    const QByteArray forged = storedForm("@Variant(", withForgedCount(QStringList { "x" }));
    QVERIFY(writeFile(path, "[g]\na=1\nbad=" + forged + "\nz=2\n"));
    const Run written = runSelf({ writeMode, path, QStringLiteral("g/new"), QStringLiteral("4") });
    QVERIFY(written.finished);
    // The child prints the status as a number, and 0 is QSettings::NoError: leaving the forged
    // value out does not count as a failed write.
    QCOMPARE(written.lines, QStringList { QStringLiteral("0") });

    // Now QSettings' own format reads the file safely, with every other value.
    const Run ini = runSelf({ listMode, iniFormat, path });
    QVERIFY(ini.finished);
    QVERIFY(!ini.crashed);
    // "bad" is gone from the file itself, not just hidden by the checked format.
    QCOMPARE(ini.lines, QStringList({ listed("g/a", "1"), listed("g/new", "4"), listed("g/z", "2") }));
}

void tst_CheckedIniFormat::writesAsIniFormat()
{
    // What the format writes is QSettings' own INI text, apart from the line break that changes the size.
    const QString iniPath = freshPath();
    const QString checkedPath = freshPath();
    for (const QString& path : { iniPath, checkedPath }) {
        QSettings settings(path, path == iniPath ? QSettings::IniFormat : CheckedIniFormat::format());
        settings.setValue(QStringLiteral("Games/1/Name"), QStringLiteral("Game, One"));
        settings.setValue(QStringLiteral("Games/1/Build"), 17);
        settings.setValue(QStringLiteral("Top"), QByteArray("\0\xff", 2));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    // Both files were new, so no earlier size had to be avoided and the bytes must be equal.
    QCOMPARE(readAll(checkedPath), readAll(iniPath));

    // A write of the same size as the file it replaces makes it larger, so that open QSettings notice it.
    const qint64 before = QFileInfo(checkedPath).size();
    {
        QSettings settings(checkedPath, CheckedIniFormat::format());
        // 17 becomes 18, the same number of digits, so without the added line break the size would
        // stay the same.
        settings.setValue(QStringLiteral("Games/1/Build"), 18);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QCOMPARE(QFileInfo(checkedPath).size(), before + 1);
    // Read through QSettings' own format, to show that the added byte does no harm there.
    QCOMPARE(QSettings(checkedPath, QSettings::IniFormat).value(QStringLiteral("Games/1/Build")).toString(),
        QStringLiteral("18"));
}

void tst_CheckedIniFormat::failedReadingBlocksWrites()
{
    // Without a temporary folder the file cannot be read. Once there is one again, a write must not replace the
    // file with the change alone.
    const QString path = freshPath();
    const QByteArray data = "[g]\na=1\nb=2\n";
    QVERIFY(writeFile(path, data));
    // Starts from the full environment because a non-empty one replaces the child's entirely. Only
    // the child sees the missing folder; this process keeps its own TMPDIR.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("missing")));
    const Run written
        = runSelf({ writeAfterFailedReadMode, path, QStringLiteral("g/c"), QStringLiteral("3") }, environment);
    QVERIFY(written.finished);
    // A child that could not make the folder prints nothing, so this tells that case from a
    // refused write and keeps first() below from an empty list.
    QCOMPARE(written.lines.size(), 1);
    QVERIFY(written.lines.first() != QLatin1String("0"));
    QCOMPARE(readAll(path), data);
}

namespace {

int listFile(const QString& format, const QString& path)
{
    const QSettings settings(path, formatNamed(format));
    QStringList lines = listing(settings);
    // Gives the parent a fixed order to compare with, whatever order allKeys returns.
    lines.sort();
    const QByteArray text = lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    // The exit code is 1 when the output could not be written in full, so a cut listing does not
    // pass for a complete one.
    return ::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size()) ? 0 : 1;
}

// Writes one value in the checked format and prints the status (0 when written).
int writeValue(const QString& path, const QString& key, const QString& value, bool makeTemporaryFolder)
{
    // Has to come before the folder is made: opening the settings reads the file, and in the
    // failed-read mode that read must still find no temporary folder.
    QSettings settings(path, CheckedIniFormat::format());
    if (makeTemporaryFolder && !QDir().mkpath(qEnvironmentVariable("TMPDIR")))
        return 1;
    settings.setValue(key, value);
    // Forces the write now, so that the status printed next covers it.
    settings.sync();
    const QByteArray text = QByteArray::number(int(settings.status())) + '\n';
    return ::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size()) ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    // Needed in the child modes as well as for the tests, where runSelf asks it for the program's
    // own path.
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    // The sizes count the program name: listing takes mode, format and path, writing takes mode,
    // path, key and value. With anything else, including too few arguments, control falls through
    // to the tests and QTest gets the arguments.
    if (mode == listMode && arguments.size() >= 4)
        return listFile(arguments.at(2), arguments.at(3));
    if ((mode == writeMode || mode == writeAfterFailedReadMode) && arguments.size() >= 5)
        return writeValue(arguments.at(2), arguments.at(3), arguments.at(4), mode == writeAfterFailedReadMode);
    tst_CheckedIniFormat test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CheckedIniFormat.moc"
