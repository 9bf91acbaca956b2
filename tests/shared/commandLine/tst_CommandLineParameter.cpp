/*
 * Checks the tables that translate between the command-line parameters, the command words of a URI
 * and their enum values, along with the default values of parameters. The tables are tested in
 * both directions from lists whose positions are the enum values. The last test sends the
 * identifiers for starting a client through a QVariant and back.
 */
#include "shared/commandLine/CommandLineParameter.h"

#include <QTest>

using namespace CommandLineParameter;

class tst_CommandLineParameter : public QObject
{
    Q_OBJECT

private slots:
    void parameterNames_data();
    void parameterNames();
    void commandWords_data();
    void commandWords();
    void namesIgnoreCase();
    void unknownNames();
    void defaults_data();
    void defaults();
    void startClientIdentifiersTravelInVariants();
};

// The position in the list is the expected enum value, for example 3 for "quit". Inserting or
// moving an enumerator therefore fails these rows.
void tst_CommandLineParameter::parameterNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    const QStringList names = { "version",
        "help",
        "skip-update",
        "quit",
        "hidden-start",
        "environment",
        "update-channel",
        "uri",
        "ignore-setup-mutex" };
    for (int value = 0; value < names.size(); ++value)
        QTest::newRow(qPrintable(names.at(value))) << value << names.at(value);
}

void tst_CommandLineParameter::parameterNames()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(toString(Parameter(value)), name);
    QCOMPARE(int(fromString(name)), value);
}

// These values are counted separately from the parameters: "quit" is 8 here, but 3 among the
// parameter names.
void tst_CommandLineParameter::commandWords_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("word");
    const QStringList words
        = { "start", "play", "show-page", "game-login", "download", "install", "view", "uninstall", "quit", "auth" };
    for (int value = 0; value < words.size(); ++value)
        QTest::newRow(qPrintable(words.at(value))) << value << words.at(value);
}

void tst_CommandLineParameter::commandWords()
{
    QFETCH(int, value);
    QFETCH(QString, word);
    QCOMPARE(UriCommand::toString(UriCommand::Command(value)), word);
    QCOMPARE(int(UriCommand::fromString(word)), value);
}

void tst_CommandLineParameter::namesIgnoreCase()
{
    QCOMPARE(int(fromString(QStringLiteral("Hidden-Start"))), int(HiddenStart));
    QCOMPARE(int(UriCommand::fromString(QStringLiteral("SHOW-PAGE"))), int(UriCommand::ShowPage));
}

// An unknown or empty name gives -1. In the other direction, 9 and 10 are the first values past
// the nine parameter names and the ten command words, and they give an empty string.
void tst_CommandLineParameter::unknownNames()
{
    QCOMPARE(int(fromString(QStringLiteral("nonsense"))), -1);
    QCOMPARE(int(fromString(QString())), -1);
    QCOMPARE(int(UriCommand::fromString(QStringLiteral("nonsense"))), -1);
    QCOMPARE(toString(Parameter(9)), QString());
    QCOMPARE(toString(Parameter(-1)), QString());
    QCOMPARE(UriCommand::toString(UriCommand::Command(10)), QString());
}

void tst_CommandLineParameter::defaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("environment") << "environment" << QVariant(QStringLiteral("environment.txt"));
    QTest::newRow("update-channel") << "update-channel" << QVariant(QStringLiteral("updateChannel.txt"));
    // A known parameter without a default gives an invalid QVariant, the same as an unknown name.
    QTest::newRow("quit") << "quit" << QVariant();
    QTest::newRow("uri") << "uri" << QVariant();
    QTest::newRow("unknown") << "nonsense" << QVariant();
}

void tst_CommandLineParameter::defaults()
{
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    QCOMPARE(defaultValue(name), expected);
    const Parameter parameter = fromString(name);
    // The lookup by enum value must agree with the one by name; "nonsense" has no enum value of
    // its own and is left out.
    if (parameter != UnknownParameter)
        QCOMPARE(defaultValue(parameter), expected);
}

void tst_CommandLineParameter::startClientIdentifiersTravelInVariants()
{
    // Looking up an unregistered name gives 0, so this holds only if the type is registered under
    // its full name, namespace included.
    QCOMPARE(QMetaType::type("CommandLineParameter::StartClientIdentifiers"), qMetaTypeId<StartClientIdentifiers>());
    const StartClientIdentifiers identifiers {
        QStringLiteral("g"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("p")
    };
    const QVariant variant = QVariant::fromValue(identifiers);
    QCOMPARE(variant.value<StartClientIdentifiers>(), identifiers);
    // A comparison that ignored the members would pass the line above, so a default-constructed
    // value has to differ.
    QVERIFY(variant.value<StartClientIdentifiers>() != StartClientIdentifiers());
}

QTEST_GUILESS_MAIN(tst_CommandLineParameter)
#include "tst_CommandLineParameter.moc"
