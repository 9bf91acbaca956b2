/*
 * Checks that TextUtils::decodeText drops everything from a # to the end of its line, unless the #
 * is inside double quotes, and returns UTF-8 without a byte order mark. One table feeds it plain
 * bytes to pin down the quoting rules, and the other encodes a single text in five ways that must
 * all give the same result.
 */
#include "shared/utils/TextUtils.h"

#include <QTest>

class tst_TextUtils : public QObject
{
    Q_OBJECT
private slots:
    void decodeText_data();
    void decodeText();
    void byteOrderMarks_data();
    void byteOrderMarks();
};

void tst_TextUtils::decodeText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no comments") << QByteArray("{\"a\": 1}\n") << QByteArray("{\"a\": 1}\n");
    // The line break survives, so later lines keep their line numbers.
    QTest::newRow("comment line keeps its line break")
        << QByteArray("# version info\n{\"a\": 1}\n") << QByteArray("\n{\"a\": 1}\n");
    QTest::newRow("comment after value") << QByteArray("{\"a\": 1} # note\r\n}") << QByteArray("{\"a\": 1} \r\n}");
    QTest::newRow("hash inside quotes stays")
        << QByteArray("{\"url\": \"http://x/#top\"}") << QByteArray("{\"url\": \"http://x/#top\"}");
    // Inside quotes a backslash shields the next quote, so #hi is still quoted text and only the
    // last # starts a comment.
    QTest::newRow("escaped quote does not end the text")
        << QByteArray("{\"t\": \"say \\\"#hi\\\" now\"} # c") << QByteArray("{\"t\": \"say \\\"#hi\\\" now\"} ");
    // If the quote in the comment counted, the first quote on the next line would close it and the
    // # after that would be cut.
    QTest::newRow("quotes inside comment are dropped")
        << QByteArray("x # \"not a string\n\"#\"") << QByteArray("x \n\"#\"");
    QTest::newRow("quoted text over several lines") << QByteArray("\"a\n#b\"#c\nd") << QByteArray("\"a\n#b\"\nd");
    // Outside quotes a backslash shields nothing, so the # still starts a comment.
    QTest::newRow("backslash outside quotes") << QByteArray("a\\#b") << QByteArray("a\\");
    QTest::newRow("utf-8 text") << QByteArray("\"\xc3\xa4\xe2\x82\xac\" # \xc3\xb6")
                                << QByteArray("\"\xc3\xa4\xe2\x82\xac\" ");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_TextUtils::decodeText()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(TextUtils::decodeText(input), expected);
}

void tst_TextUtils::byteOrderMarks_data()
{
    const QString text = QStringLiteral("# comment\n{\"name\": \"G\u00e4me \U0001F3AE\"}");
    // Writes the mark U+FEFF and then each 16-bit unit, so the character beyond U+FFFF goes out as
    // two units. The explicit length 1 matters because many high bytes are zero.
    auto utf16 = [&](bool bigEndian) {
        QByteArray bytes;
        for (const QChar c : QString(QChar(0xFEFF)) + text) {
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes += bigEndian ? QByteArray { &high, 1 } + QByteArray { &low, 1 }
                               : QByteArray { &low, 1 } + QByteArray { &high, 1 };
        }
        return bytes;
    };
    // toUcs4 joins surrogate pairs, so each code point takes four bytes. In big-endian order the
    // shifts run 24, 16, 8, 0, in little-endian order 0, 8, 16, 24.
    auto utf32 = [&](bool bigEndian) {
        QByteArray bytes;
        for (const uint codePoint : (QString(QChar(0xFEFF)) + text).toUcs4()) {
            for (int i = 0; i < 4; ++i) {
                const int shift = bigEndian ? 24 - 8 * i : 8 * i;
                bytes += char((codePoint >> shift) & 0xFF);
            }
        }
        return bytes;
    };

    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("utf-8") << QByteArray("\xef\xbb\xbf") + text.toUtf8();
    QTest::newRow("utf-16le") << utf16(false);
    QTest::newRow("utf-16be") << utf16(true);
    // The mark FF FE 00 00 begins with FF FE, the UTF-16 little-endian mark, so the longer one has
    // to be recognised first.
    QTest::newRow("utf-32le") << utf32(false);
    QTest::newRow("utf-32be") << utf32(true);
}

void tst_TextUtils::byteOrderMarks()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(TextUtils::decodeText(bytes), QByteArray("\n{\"name\": \"G\xc3\xa4me \xf0\x9f\x8e\xae\"}"));
}

QTEST_GUILESS_MAIN(tst_TextUtils)
#include "tst_TextUtils.moc"
