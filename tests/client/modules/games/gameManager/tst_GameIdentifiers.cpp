/*
 * Pins the rules for the texts that name games and branches: which platform game ids and branch
 * names are valid, how an id string splits into game id and region, and how the parts are joined.
 * The functions under test are free functions on strings, so rows of input and expected output
 * suffice, without a fixture or a server. Validation and splitting are separate steps: a split can
 * return a game id that the validation refuses.
 */
#include "client/modules/games/gameManager/GameIdentifiers.h"

#include <QTest>

// The texts that name games and branches.
class tst_GameIdentifiers : public QObject
{
    Q_OBJECT

private slots:
    void platformGameIds_data();
    void platformGameIds();
    void branchNames_data();
    void branchNames();
    void idStrings_data();
    void idStrings();
    void joining();
};

void tst_GameIdentifiers::platformGameIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("lower case") << "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d" << true;
    QTest::newRow("upper case") << "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D" << true;
    // QUuid writes this form by default, but it is not a valid platform game id here.
    QTest::newRow("in braces") << "{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}" << false;
    QTest::newRow("blank before") << " 0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d" << false;
    QTest::newRow("blank after") << "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d " << false;
    // A pattern that ends in "$" would accept a final line feed, so this row guards the strict end
    // of the text.
    QTest::newRow("line feed after") << "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d\n" << false;
    QTest::newRow("no separators") << "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d" << false;
    // Groups of 7 and 5 digits instead of 8 and 4: the total length and the number of digits are
    // right, so counting them is not enough.
    QTest::newRow("groups of other lengths") << "0a1b2c3-d4e5f-6a7b-8c9d-0e1f2a3b4c5d" << false;
    QTest::newRow("not hexadecimal") << "0a1b2c3g-4e5f-6a7b-8c9d-0e1f2a3b4c5d" << false;
    QTest::newRow("with a region") << "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d.en-GB" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_GameIdentifiers::platformGameIds()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidPlatformGameId(text), valid);
}

void tst_GameIdentifiers::branchNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("default") << "default" << true;
    QTest::newRow("letters, digits, points, underscores and dashes") << "Release_2.1-rc3" << true;
    // The limit is inclusive: a name of exactly maxBranchNameLength characters passes, and one
    // more character is refused by the next row.
    QTest::newRow("longest") << QString(maxBranchNameLength, 'b') << true;
    QTest::newRow("too long") << QString(maxBranchNameLength + 1, 'b') << false;
    QTest::newRow("empty") << "" << false;
    // Points are allowed inside a name, as in "Release_2.1-rc3", but not at its start, which rules
    // out both folder references.
    QTest::newRow("parent folder") << ".." << false;
    QTest::newRow("current folder") << "." << false;
    QTest::newRow("beginning with a point") << ".hidden" << false;
    QTest::newRow("beginning with a dash") << "-rf" << false;
    // Starts with a letter, so the rule for the first character does not catch it; the slash has
    // to be refused by itself.
    QTest::newRow("separator") << "beta/../../x" << false;
    QTest::newRow("Windows separator") << "beta\\x" << false;
    QTest::newRow("blank") << "beta 2" << false;
    QTest::newRow("query") << "beta?token=x" << false;
    QTest::newRow("placeholder") << "{installPath}" << false;
    // Counts as a letter in Unicode, so a check by QChar::isLetter() would let it pass.
    QTest::newRow("letter outside ASCII") << QString::fromUtf8("bêta") << false;
    QTest::newRow("line feed") << "beta\n" << false;
}

void tst_GameIdentifiers::branchNames()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidBranchName(text), valid);
}

void tst_GameIdentifiers::idStrings_data()
{
    QTest::addColumn<QString>("idString");
    QTest::addColumn<QString>("platformGameId");
    QTest::addColumn<QString>("region");

    const QString id = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    QTest::newRow("platform game id alone") << id << id << "";
    QTest::newRow("with a region") << id + ".en-GB" << id << "en-GB";
    // The split is made at the last point: "a.b.c" gives "a.b" and "c".
    QTest::newRow("two points: only the last part is the region") << "a.b.c"
                                                                  << "a.b"
                                                                  << "c";
    // The closing brace is dropped from the region, so the name of an uninstall key can be passed
    // without its end being trimmed first.
    QTest::newRow("a closing brace of an uninstall key") << id + ".en-gb}" << id << "en-gb";
    // The opening brace stays with the game id, which isValidPlatformGameId() then refuses. A
    // caller has to remove it itself.
    QTest::newRow("braces of an uninstall key") << "{" + id + ".en-gb}"
                                                << "{" + id << "en-gb";
    // A point with nothing after it is still cut off from the game id, and the region is empty.
    QTest::newRow("ending in a point") << id + "." << id << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_GameIdentifiers::idStrings()
{
    QFETCH(QString, idString);
    QFETCH(QString, platformGameId);
    QFETCH(QString, region);
    QCOMPARE(platformGameIdFromIdString(idString), platformGameId);
    QCOMPARE(regionFromIdString(idString), region);
}

void tst_GameIdentifiers::joining()
{
    QCOMPARE(joinWithRegion(QStringLiteral("id"), true, QStringLiteral("en-GB")), QStringLiteral("id.en-GB"));
    // With the flag false the region is ignored even though it is given.
    QCOMPARE(joinWithRegion(QStringLiteral("id"), false, QStringLiteral("en-GB")), QStringLiteral("id"));
    // The separator is a point unless another one is passed, so the same function also builds
    // names for display.
    QCOMPARE(joinWithRegion(QStringLiteral("Name"), true, QStringLiteral("en-GB"), QStringLiteral(" ")),
        QStringLiteral("Name en-GB"));
}

QTEST_GUILESS_MAIN(tst_GameIdentifiers)
#include "tst_GameIdentifiers.moc"
