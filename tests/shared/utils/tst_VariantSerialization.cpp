/*
 * Checks that VariantSerialization turns a QVariant into bytes and back without losing its type,
 * value or null state, and that the bytes keep one fixed layout. The round trip alone would not
 * notice a change made to writer and reader together, so other slots compare against bytes written
 * out by hand, in both directions. The last table feeds damaged input, which must end in a
 * reported failure and not in a partly filled value. Values stored earlier depend on this layout,
 * so the hex strings must not be adjusted to suit a changed writer.
 */
#include "shared/utils/VariantSerialization.h"

#include <QTest>
#include <QTimeZone>

class tst_VariantSerialization : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void readsDescribedBytes_data();
    void readsDescribedBytes();
    void writesDescribedBytes();
    void invalidBytes_data();
    void invalidBytes();
};

void tst_VariantSerialization::roundTrip_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::newRow("int") << QVariant(-42);
    // Above the largest int, 2147483647, so reading it back as a signed number would turn it
    // negative.
    QTest::newRow("uint") << QVariant(4000000000u);
    // Minus 2 to the power of 40 needs more than 32 bits, so a cut to int would show.
    QTest::newRow("long long") << QVariant(-(qlonglong(1) << 40));
    // 2 to the power of 63 is the first value too large for qlonglong.
    QTest::newRow("unsigned long long") << QVariant(qulonglong(1) << 63);
    QTest::newRow("double") << QVariant(3.25);
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("string") << QVariant(QStringLiteral("G\u00e4me \U0001F3AE"));
    // Empty but not null, unlike the "null string" row below. The stream form of QString keeps the
    // two apart.
    QTest::newRow("empty string") << QVariant(QString(""));
    // The explicit size is needed because the first byte is NUL, at which a bare literal would
    // end.
    QTest::newRow("byte array") << QVariant(QByteArray("\0\x01\xff", 3));
    QTest::newRow("string list") << QVariant(QStringList { "a", "", "c" });
    // Each element is stored as a complete variant with its own type id, so mixed types, a nested
    // list and an invalid QVariant can stand side by side.
    QTest::newRow("list") << QVariant(QVariantList { 1, "two", QVariantList { 3.5 }, QVariant() });
    QTest::newRow("map") << QVariant(
        QVariantMap { { "id", 7 }, { "name", "x" }, { "nested", QVariantMap { { "k", true } } } });
    QTest::newRow("hash") << QVariant(QVariantHash { { "a", 1 }, { "b", QByteArray("2") } });
    QTest::newRow("date-time utc") << QVariant(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
    QTest::newRow("date-time offset") << QVariant(
        QDateTime(QDate(1999, 12, 31), QTime(23, 59), Qt::OffsetFromUTC, 3600));
    QTest::newRow("date") << QVariant(QDate(2020, 2, 29));
    QTest::newRow("time") << QVariant(QTime(12, 34, 56, 789));
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("https://example.com/a?b=c")));
    QTest::newRow("uuid") << QVariant(QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}")));
    QTest::newRow("char") << QVariant(QChar(0x20AC));
    QTest::newRow("point") << QVariant(QPoint(-3, 4));
    QTest::newRow("size") << QVariant(QSize(640, 480));
    QTest::newRow("rect") << QVariant(QRect(1, 2, 3, 4));
    QTest::newRow("null string") << QVariant(QString());
    // Berlin is one hour ahead of UTC on this winter date, so the moment stored is 04:06:07 UTC.
    QTest::newRow("date-time in a zone") << QVariant(
        QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone(QByteArrayLiteral("Europe/Berlin"))));
    // 5400 seconds are one and a half hours, which puts the moment at 03:36:07 UTC. This zone is
    // defined by its offset and not by a place.
    QTest::newRow("date-time in a zone of a fixed offset")
        << QVariant(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone(5400)));
    // Covers containers inside containers, plus two types that are easily lost: 1.5f is a float
    // and must not return as a double, and the QByteArrayList has to be wrapped with fromValue.
    QTest::newRow("nested lists and maps") << QVariant(QVariantMap {
        { "list", QVariantList { QVariantMap { { "k", QStringList { "v" } } }, QVariantHash { { "h", 1.5f } } } },
        { "bytes", QVariant::fromValue(QByteArrayList { "a", QByteArray() }) } });
}

void tst_VariantSerialization::roundTrip()
{
    QFETCH(QVariant, value);
    const QByteArray bytes = VariantSerialization::toByteArray(value);
    const QVariant back = VariantSerialization::fromByteArray(bytes);
    // The type is compared first because QVariant equality can convert between numbers: an int 42
    // equals a qlonglong 42, so the comparison of values would miss a changed type.
    QCOMPARE(back.userType(), value.userType());
    QCOMPARE(back, value);
    // A null and an empty QString compare equal, so equality of the values says nothing about the
    // null state.
    QCOMPARE(back.isNull(), value.isNull());
}

// Bytes as the stored format describes them: the type id (32 bits, big-endian), the null flag (one byte), then
// the value in the stream form of its type at stream version 17.
void tst_VariantSerialization::readsDescribedBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("value");

    // Nine bytes in all: type id 2 for int, the null flag 0, and 2a, which is 42.
    QTest::newRow("int 42") << QByteArray::fromHex("00000002"
                                                   "00"
                                                   "0000002a")
                            << QVariant(42);
    QTest::newRow("bool true") << QByteArray::fromHex("00000001"
                                                      "00"
                                                      "01")
                               << QVariant(true);
    // The length counts bytes, not characters: two UTF-16 units of two bytes each give 4. The
    // units are big-endian, so "a" is 0061.
    QTest::newRow("string ab") << QByteArray::fromHex("0000000a"
                                                      "00"
                                                      "00000004"
                                                      "00610062")
                               << QVariant(QStringLiteral("ab"));
    QTest::newRow("byte array") << QByteArray::fromHex("0000000c"
                                                       "00"
                                                       "00000003"
                                                       "0001ff")
                                << QVariant(QByteArray("\0\x01\xff", 3));
    // A big-endian IEEE 754 double: 3ff is the exponent for 1, and the following 8 sets the top
    // fraction bit, which adds 0.5.
    QTest::newRow("double 1.5") << QByteArray::fromHex("00000006"
                                                       "00"
                                                       "3ff8000000000000")
                                << QVariant(1.5);
    // Eight bytes in two's complement; -256 ends in 00 with all higher bits set.
    QTest::newRow("long long") << QByteArray::fromHex("00000004"
                                                      "00"
                                                      "ffffffffffffff00")
                               << QVariant(qlonglong(-256));
    // After the count 2 comes "x" with a length of 2 bytes. The length ffffffff marks a null
    // string and has no characters after it, while an empty one would have length 0.
    QTest::newRow("string list") << QByteArray::fromHex("0000000b"
                                                        "00"
                                                        "00000002"
                                                        "00000002"
                                                        "0078"
                                                        "ffffffff")
                                 << QVariant(QStringList { QStringLiteral("x"), QString() });
    // Julian day 2459278 is 2021-03-04; 18367890 ms is 05:06:07.890; the time-spec byte 1 is Qt::UTC.
    QTest::newRow("date-time utc") << QByteArray::fromHex("00000010"
                                                          "00"
                                                          "000000000025868e"
                                                          "01184592"
                                                          "01")
                                   << QVariant(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
    // The key has no type id of its own, since map keys are always strings: length 2, then 0069
    // for "i". The value is a full variant again, with type id 2, null flag and 7.
    QTest::newRow("map") << QByteArray::fromHex("00000008"
                                                "00"
                                                "00000001"
                                                "00000002"
                                                "0069"
                                                "00000002"
                                                "00"
                                                "00000007")
                         << QVariant(QVariantMap { { QStringLiteral("i"), 7 } });
    // An invalid QVariant has type id 0 and the null flag set, and no value bytes follow.
    QTest::newRow("null invalid") << QByteArray::fromHex("00000000"
                                                         "01")
                                  << QVariant();
}

void tst_VariantSerialization::readsDescribedBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, value);
    const QVariant read = VariantSerialization::fromByteArray(bytes);
    // Guards against a number of another type that merely compares equal.
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read, value);
}

void tst_VariantSerialization::writesDescribedBytes()
{
    // The same bytes come out whatever Qt version runs, because the stream version is fixed.
    QCOMPARE(VariantSerialization::toByteArray(42),
        QByteArray::fromHex("00000002"
                            "00"
                            "0000002a"));
    QCOMPARE(VariantSerialization::toByteArray(QStringLiteral("ab")),
        QByteArray::fromHex("0000000a"
                            "00"
                            "00000004"
                            "00610062"));
    // The same bytes as in the "date-time utc" row of the reading test, so writer and reader are
    // held to one layout.
    QCOMPARE(VariantSerialization::toByteArray(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890), Qt::UTC)),
        QByteArray::fromHex("00000010"
                            "00"
                            "000000000025868e"
                            "01184592"
                            "01"));
    // Five bytes are the whole output, as nothing is written after the null flag.
    QCOMPARE(VariantSerialization::toByteArray(QVariant()),
        QByteArray::fromHex("00000000"
                            "01"));
}

void tst_VariantSerialization::invalidBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("type id cut") << QByteArray::fromHex("0000");
    // An int needs four bytes after the flag, but only two are there.
    QTest::newRow("value cut") << QByteArray::fromHex("00000002"
                                                      "00"
                                                      "0000");
    // Announces 8 bytes of text and delivers 2.
    QTest::newRow("string cut") << QByteArray::fromHex("0000000a"
                                                       "00"
                                                       "00000008"
                                                       "0061");
    // Three elements are announced and one complete int follows. The readable first element must
    // not come back as a shorter list.
    QTest::newRow("list cut") << QByteArray::fromHex("00000009"
                                                     "00"
                                                     "00000003"
                                                     "00000002"
                                                     "00"
                                                     "00000001");
    QTest::newRow("unknown type") << QByteArray::fromHex("0000ff00"
                                                         "00"
                                                         "00000001");
    // The first four characters are taken as the type id, here 6e6f7420, which belongs to no type.
    QTest::newRow("random text") << QByteArray("not a stored value");
    // Damaged counts: Qt's reader would reserve room for all of them before reading one.
    QTest::newRow("list claiming a huge count") << QByteArray::fromHex("00000009"
                                                                       "00"
                                                                       "7ffffff0"
                                                                       "00000002"
                                                                       "00"
                                                                       "00000001");
    // Has its own row because a string list is stored differently: its elements are bare strings
    // without type id or flag. Here one empty string follows the count.
    QTest::newRow("string list claiming a huge count") << QByteArray::fromHex("0000000b"
                                                                              "00"
                                                                              "7fffffff"
                                                                              "00000000");
    // The outer map is sound with its single key; the list stored under it claims 1073741824
    // elements. Checking only the outermost count would let this through to Qt's reader.
    QTest::newRow("huge count inside a map") << QByteArray::fromHex("00000008"
                                                                    "00"
                                                                    "00000001"
                                                                    "00000002"
                                                                    "0069"
                                                                    "00000009"
                                                                    "00"
                                                                    "40000000");
}

void tst_VariantSerialization::invalidBytes()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!VariantSerialization::read(bytes));
    // An invalid QVariant is also what fromByteArray returns for a correctly stored invalid one,
    // as the "null invalid" row shows, so this result alone does not prove damage.
    QVERIFY(!VariantSerialization::fromByteArray(bytes).isValid());
}

QTEST_GUILESS_MAIN(tst_VariantSerialization)
#include "tst_VariantSerialization.moc"
