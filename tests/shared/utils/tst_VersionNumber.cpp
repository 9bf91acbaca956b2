/*
 * Checks how VersionNumber splits a text at its dots, reads a number and a suffix from each part,
 * and compares two versions part by part. The comparison gives 0 when the first version is lower,
 * 1 when it is higher and 2 when no difference is found, and the operators are checked for
 * agreement with it. Many rows pin down results for odd input, such as empty parts, letters, signs
 * and numbers beyond 32 bits. They are part of the expected behaviour, so a tidier parser that
 * changes them would fail here.
 */
#include "shared/utils/VersionNumber.h"

#include <QTest>

class tst_VersionNumber : public QObject
{
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void operators();
    void splitAndJoin_data();
    void splitAndJoin();
    void partNumber_data();
    void partNumber();
    void defaultConstructedEqualsEverything();
};

void tst_VersionNumber::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");

    QTest::newRow("lower last part") << "2.0.37"
                                     << "2.0.38" << 0;
    // The first differing part decides: 1 beats 0 in second place, and the 99 is never reached.
    QTest::newRow("higher minor wins over longer") << "2.1"
                                                   << "2.0.99" << 1;
    QTest::newRow("equal") << "2.0.37"
                           << "2.0.37" << 2;
    // Parts that only one side has are ignored. Equality is therefore not transitive: 2.0 equals
    // both 2.0.1 and 2.0.2, which differ from each other.
    QTest::newRow("only common parts count") << "2.0"
                                             << "2.0.1" << 2;
    QTest::newRow("common parts count reversed") << "2.0.1"
                                                 << "2.0" << 2;
    // Both second parts have the number 0, and then the part without a suffix ranks higher.
    QTest::newRow("release above pre-release") << "1.0"
                                               << "1.0-beta" << 1;
    QTest::newRow("pre-release below release") << "1.0-beta"
                                               << "1.0" << 0;
    // When both parts carry a suffix its text is not compared, and the following parts decide, as
    // the next two rows show.
    QTest::newRow("suffixes are not ordered") << "1.0-alpha"
                                              << "1.0-beta" << 2;
    QTest::newRow("after suffixes numbers decide") << "1.0-beta.3"
                                                   << "1.0-beta.2" << 1;
    QTest::newRow("after suffixes numbers decide lower") << "1.0-beta.2"
                                                         << "1.0-beta.3" << 0;
    // "x" has the number 0 and the suffix "x", so it ranks like a pre-release of 0.
    QTest::newRow("letters count as zero with suffix") << "2.x"
                                                       << "2.0" << 0;
    QTest::newRow("numbers compare as numbers") << "10.0"
                                                << "9.0" << 1;
    QTest::newRow("leading zeros") << "2.007"
                                   << "2.7" << 2;
    // 4294967296 is one more than 32 bits can hold and is read as 0, without an error.
    QTest::newRow("too large counts as zero") << "4294967296"
                                              << "0" << 2;
    QTest::newRow("largest 32-bit number") << "4294967295"
                                           << "4294967294" << 1;
    QTest::newRow("empty against empty") << ""
                                         << "" << 2;
    QTest::newRow("empty part is zero") << "1..2"
                                        << "1.0.2" << 2;
    QTest::newRow("after suffix empty part below suffix") << "1.0-a."
                                                          << "1.0-a.rc" << 0;
    // Once a suffix has been passed, a part of letters only in the second version ranks above a
    // plain number in the first, although "rc" has the number 0.
    QTest::newRow("after suffix letters-only part of b is higher") << "1.0-a.5"
                                                                   << "1.0-a.rc" << 0;
    // Here "5rc" has digits before its letters, so this pair decides nothing and no parts remain.
    QTest::newRow("after suffix suffixed part of b skips") << "1.0-a.5"
                                                           << "1.0-a.5rc" << 2;
    QTest::newRow("after suffix a suffixed skips") << "1.0-a.1x"
                                                   << "1.0-a.rc" << 2;
    QTest::newRow("malformed text") << "abc"
                                    << "def" << 2;
    QTest::newRow("malformed against number") << "abc"
                                              << "1" << 0;
    // The blank makes the whole part count as its suffix, so " 3" has the number 3 but ranks below
    // a bare 3.
    QTest::newRow("white space and sign") << " 3"
                                          << "3" << 0;
}

void tst_VersionNumber::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(VersionNumber::compare(VersionNumber(a.toStdString()), VersionNumber(b.toStdString())), result);
}

void tst_VersionNumber::operators()
{
    const VersionNumber installed("2.0.37");
    QVERIFY(installed != VersionNumber("2.0.38"));
    QVERIFY(!(installed != VersionNumber("2.0.37")));
    // A version that only adds parts is not a different version.
    QVERIFY(!(VersionNumber("2.0") != VersionNumber("2.0.1")));
    QVERIFY(installed < VersionNumber("2.0.38"));
    QVERIFY(!(VersionNumber("2.0.38") < installed));
    // A version must not be lower than itself.
    QVERIFY(!(installed < installed));
    QVERIFY(VersionNumber("1.0-beta") < VersionNumber("1.0"));
}

void tst_VersionNumber::splitAndJoin_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts");

    QTest::newRow("plain") << "2.0.37" << QStringList { "2", "0", "37" };
    // An empty text still yields one part, an empty one, unlike a default-constructed version,
    // which has none.
    QTest::newRow("empty") << "" << QStringList { "" };
    QTest::newRow("double dot") << "1..2" << QStringList { "1", "", "2" };
    QTest::newRow("trailing dot") << "1.2." << QStringList { "1", "2", "" };
    // Only dots separate parts, so the hyphen and its suffix stay with the number before them.
    QTest::newRow("suffix") << "1.0-beta.3" << QStringList { "1", "0-beta", "3" };
}

void tst_VersionNumber::splitAndJoin()
{
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    const VersionNumber version(text.toStdString());
    QStringList actual;
    for (const auto& part : version.parts())
        actual << QString::fromStdString(part);
    QCOMPARE(actual, parts);
    // Joining restores the exact text only because empty parts are kept when splitting.
    QCOMPARE(QString::fromStdString(version.toString()), text);
}

void tst_VersionNumber::partNumber_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<uint>("number");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("number") << "37" << 37u << "";
    QTest::newRow("number with suffix") << "0-beta" << 0u << "-beta";
    // Without leading digits the number is 0 and the entire part is the suffix.
    QTest::newRow("letters first") << "rc1" << 0u << "rc1";
    QTest::newRow("empty") << "" << 0u << "";
    // The number falls back to 0, but the digits are still skipped, so no suffix is left over.
    QTest::newRow("too large") << "4294967296" << 0u << "";
    QTest::newRow("largest") << "4294967295" << 4294967295u << "";
    // The number is read past the blank, while the suffix starts at the first character that is
    // not a digit, which here is the blank itself.
    QTest::newRow("leading space") << " 5" << 5u << " 5";
    QTest::newRow("plus sign") << "+7" << 7u << "+7";
    // The sign is accepted and the result wraps around in 32 bits: 4294967296 - 1 is 4294967295.
    QTest::newRow("minus wraps") << "-1" << 4294967295u << "-1";
    QTest::newRow("sign only") << "-" << 0u << "-";
}

void tst_VersionNumber::partNumber()
{
    QFETCH(QString, part);
    QFETCH(uint, number);
    QFETCH(QString, suffix);
    QCOMPARE(VersionNumber::partNumber(part.toStdString()), number);
    QCOMPARE(QString::fromStdString(VersionNumber::partSuffix(part.toStdString())), suffix);
}

void tst_VersionNumber::defaultConstructedEqualsEverything()
{
    // With no parts there is nothing in common to compare, so the result is 2 against any version,
    // in either order. Such an object cannot serve as a lowest version.
    const VersionNumber none;
    QVERIFY(none.parts().empty());
    for (const char* text : { "", "1", "2.0.37", "1.0-beta" }) {
        QCOMPARE(VersionNumber::compare(none, VersionNumber(text)), 2);
        QCOMPARE(VersionNumber::compare(VersionNumber(text), none), 2);
    }
}

QTEST_GUILESS_MAIN(tst_VersionNumber)
#include "tst_VersionNumber.moc"
