/*
 * Checks the UTF-8 and UTF-16 conversions, the removal of the program entry from an argument list,
 * the Hamming distance and the UUID helpers of StringHelpers. A slot whose name ends in _data
 * fills a table, and Qt Test then runs the slot of the same name once per row, which fetches its
 * values by column name. The slots share no state, so they can run alone or in any order. The main
 * macro at the end creates a QCoreApplication without a GUI, which the argument rows need to learn
 * the path of the running program.
 */
#include "shared/utils/StringHelpers.h"

#include "shared/exceptions/Parameter.h"

#include <QTest>

#include <stdexcept>

class tst_StringHelpers : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void invalidUtf16_data();
    void invalidUtf16();
    void invalidUtf8_data();
    void invalidUtf8();
    void argumentsWithoutProgram_data();
    void argumentsWithoutProgram();
    void hammingDistance_data();
    void hammingDistance();
    void hammingDistanceOfDifferentLengths();
    void uuidString_data();
    void uuidString();
    void createdUuidStringsAreUuidStrings();
};

void tst_StringHelpers::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("utf8");

    QTest::newRow("ascii") << QStringLiteral("zkclient") << QByteArray("zkclient");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("two bytes") << QStringLiteral("G\u00e4me") << QByteArray("G\xc3\xa4me");
    QTest::newRow("three bytes") << QStringLiteral("\u20ac") << QByteArray("\xe2\x82\xac");
    // UTF-16 holds this character as the pair D83C DFAE. The converter has to join both halves
    // into 1F3AE before encoding, giving one sequence of four bytes instead of two of three bytes.
    QTest::newRow("surrogate pair") << QStringLiteral("\U0001F3AE") << QByteArray("\xf0\x9f\x8e\xae");
    QTest::newRow("highest code point") << QStringLiteral("\U0010FFFF") << QByteArray("\xf4\x8f\xbf\xbf");
    // The byte count 3 is given explicitly, because a QByteArray built from a bare literal would
    // end at the NUL and hold only "a".
    QTest::newRow("nul inside") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))
                                << QByteArray("a\0b", 3);
}

void tst_StringHelpers::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, utf8);
    const std::u16string wide = text.toStdU16String();
    const std::string narrow = StringHelpers::toUtf8(wide);
    // Passing the size keeps bytes after an embedded NUL in the comparison.
    QCOMPARE(QByteArray(narrow.data(), int(narrow.size())), utf8);
    QVERIFY(StringHelpers::fromUtf8(narrow) == wide);
}

void tst_StringHelpers::invalidUtf16_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83C));
    QTest::newRow("high surrogate then letter") << QString(QChar(0xD83C)) + QLatin1Char('a');
    QTest::newRow("lone low surrogate") << QString(QChar(0xDFAE));
}

void tst_StringHelpers::invalidUtf16()
{
    QFETCH(QString, text);
    // Passes only for std::range_error or a type derived from it; a normal return or another
    // exception fails the row.
    QVERIFY_EXCEPTION_THROWN(StringHelpers::toUtf8(text.toStdU16String()), std::range_error);
}

void tst_StringHelpers::invalidUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("continuation byte alone") << QByteArray("\x80");
    // The lead byte E2 announces three bytes, but the input ends after two.
    QTest::newRow("truncated") << QByteArray("\xe2\x82");
    // C0 AF carries the bits of 2F, the slash, which fits in one byte. Only the shortest form of a
    // character is accepted.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf");
    // These bytes decode to D800, a surrogate, which is no character of its own and must not
    // appear in UTF-8.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
    // Decodes to 110000, one past the highest code point tested in roundTrip.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
    QTest::newRow("invalid lead byte") << QByteArray("\xff");
    // C3 needs a second byte from 80 to BF, and 41 is a plain letter.
    QTest::newRow("bad continuation") << QByteArray("\xc3\x41");
}

void tst_StringHelpers::invalidUtf8()
{
    QFETCH(QByteArray, bytes);
    QVERIFY_EXCEPTION_THROWN(StringHelpers::fromUtf8(bytes.toStdString()), std::range_error);
}

void tst_StringHelpers::argumentsWithoutProgram_data()
{
    // The rows are built from the real path of the running test program, since that is what the
    // first argument is matched against.
    const QString path = QCoreApplication::applicationFilePath();
    const QString name = QFileInfo(path).fileName();

    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("full path") << QStringList { path, "zkclient://play?game=1" }
                               << QStringList { "zkclient://play?game=1" };
    // Only the file name has to match, so a different folder still counts as the program.
    QTest::newRow("other folder") << QStringList { "/somewhere/else/" + name, "-x" } << QStringList { "-x" };
    QTest::newRow("quoted") << QStringList { "\"" + path + "\"", "-x" } << QStringList { "-x" };
    QTest::newRow("name only") << QStringList { name } << QStringList {};
    // The match is case-sensitive, so the entry stays. The row relies on the test program having a
    // lower-case letter in its file name.
    QTest::newRow("other letter case") << QStringList { name.toUpper(), "-x" } << QStringList { name.toUpper(), "-x" };
    QTest::newRow("no program entry") << QStringList { "--skip-update", "-x" } << QStringList { "--skip-update", "-x" };
    // Only the first entry is a candidate; the program's path further back is an ordinary
    // argument.
    QTest::newRow("program later only") << QStringList { "-x", path } << QStringList { "-x", path };
    QTest::newRow("empty") << QStringList {} << QStringList {};
}

void tst_StringHelpers::argumentsWithoutProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QCOMPARE(StringHelpers::argumentsWithoutProgram(arguments), expected);
}

void tst_StringHelpers::hammingDistance_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");

    QTest::newRow("last character differs") << "abc"
                                            << "abd" << 1;
    QTest::newRow("equal") << "abc"
                           << "abc" << 0;
    QTest::newRow("both empty") << ""
                                << "" << 0;
    QTest::newRow("all differ") << "abcd"
                                << "wxyz" << 4;
    QTest::newRow("case counts") << "Abc"
                                 << "abc" << 1;
}

void tst_StringHelpers::hammingDistance()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    QCOMPARE(StringHelpers::hammingDistance(a, b), distance);
}

void tst_StringHelpers::hammingDistanceOfDifferentLengths()
{
    // Lengths 1 and 0 have no distance, so the call must throw instead of counting the surplus
    // character.
    try {
        StringHelpers::hammingDistance(QStringLiteral("a"), QString());
        // QFAIL records the failure and leaves the slot, so a call that returns normally cannot
        // pass.
        QFAIL("no exception");
    } catch (const Exceptions::Parameter::Invalid& error) {
        QCOMPARE(error.message(), QStringLiteral("Arguments must have the same length."));
        QVERIFY(error.objectClass().isEmpty());
        QVERIFY(error.value().isEmpty());
    }
}

void tst_StringHelpers::uuidString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isUuid");
    QTest::newRow("lower case") << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0") << true;
    QTest::newRow("upper case") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("braces") << QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}") << false;
    QTest::newRow("no hyphens") << QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0") << false;
    // Still 36 characters with four hyphens, but the first is at index 7 instead of 8, so the
    // positions must be checked as well as the length.
    QTest::newRow("hyphen moved") << QStringLiteral("0f1e2d3-c4b5a-6978-8796-a5b4c3d2e1f0") << false;
    QTest::newRow("not hexadecimal") << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg") << false;
    QTest::newRow("one short") << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f") << false;
    QTest::newRow("hyphen for a digit") << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1-0") << false;
    // U+FF10 is a digit to Unicode-aware tests such as QChar::isDigit, yet only ASCII hexadecimal
    // digits are allowed.
    QTest::newRow("full-width digit") << QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\uFF10") << false;
}

void tst_StringHelpers::uuidString()
{
    QFETCH(QString, text);
    QFETCH(bool, isUuid);
    QCOMPARE(StringHelpers::isUuidString(text), isUuid);
}

void tst_StringHelpers::createdUuidStringsAreUuidStrings()
{
    const QString first = StringHelpers::createUuidString();
    QVERIFY2(StringHelpers::isUuidString(first), qPrintable(first));
    // isUuidString takes both letter cases, so the lower-case form of created strings needs its
    // own check.
    QCOMPARE(first, first.toLower());
    QVERIFY(StringHelpers::createUuidString() != first);
}

QTEST_GUILESS_MAIN(tst_StringHelpers)
#include "tst_StringHelpers.moc"
