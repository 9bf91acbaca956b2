/*
 * Checks how a game account is read from the platform's JSON: which keys are accepted, which of
 * two keys wins and what stays at its default. Each table row holds a JSON text and the fields
 * expected from it. The text is read twice, once as a JSON object and once as a variant map, and
 * both results are flattened into a map and compared with the same expectation.
 */
#include "client/modules/online/platform/GameAccount.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// The account's fields in one map, so that a table row states them all at once.
QVariantMap fieldsOf(const GameAccount& account)
{
    return {
        { "id", account.id },
        { "accountNumericId", account.accountNumericId },
        { "displayName", account.displayName },
        { "clientId", account.clientId },
        { "gameId", account.gameId },
        { "serverName", account.serverName },
        { "language", account.language },
        { "lastLogin", account.lastLogin },
        { "premiumCurrencyAmount", account.premiumCurrencyAmount },
    };
}

QVariantMap fields(const QVariantMap& changes)
{
    // Starts from a default-constructed account, so a row lists only the fields that its JSON
    // changes. Any field set unexpectedly then differs from its default and fails the row.
    QVariantMap result = fieldsOf(GameAccount());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

}

// The player's game account as the page passes it in the platform's JSON shape.
class tst_GameAccount : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
};

void tst_GameAccount::reading_data()
{
    QTest::addColumn<QByteArray>("platformJson");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("empty") << QByteArray("{}") << fields({});
    // An id key is the condition for reading anything: without one, neither the name Ann nor the
    // amount 5 may show up.
    QTest::newRow("no id: nothing else is read")
        << QByteArray(R"({"displayName": "Ann", "wallet": {"currencies": [{"isPremium": true, "amount": 5}]}})")
        << fields({});
    QTest::newRow("id wins over platformGameAccountId")
        << QByteArray(R"({"id": "a", "platformGameAccountId": "b"})") << fields({ { "id", "a" } });
    QTest::newRow("platformGameAccountId")
        << QByteArray(R"({"platformGameAccountId": "b"})") << fields({ { "id", "b" } });
    // The presence of the key is enough to go on reading. The number 7 gives an empty id, yet the
    // display name is still taken.
    QTest::newRow("an id that is a number is empty")
        << QByteArray(R"({"id": 7, "displayName": "Ann"})") << fields({ { "displayName", "Ann" } });
    QTest::newRow("numeric id only with guls")
        << QByteArray(R"({"id": "a", "accountNumericId": 1234})") << fields({ { "id", "a" } });
    // Two rules meet here: guls only has to be present for the number to be read, but has to be an
    // object to supply a language.
    QTest::newRow("numeric id with guls of any type, no language from a non-object")
        << QByteArray(R"({"id": "a", "accountNumericId": 1234, "guls": "x"})")
        << fields({ { "id", "a" }, { "accountNumericId", 1234 } });
    QTest::newRow("language from guls") << QByteArray(R"({"id": "a", "guls": {"lang": "l"}})")
                                        << fields({ { "id", "a" }, { "language", "l" } });
    // The fallback depends on the key being absent, not on its value being empty, so "p" is not
    // taken.
    QTest::newRow("gameId present but empty wins over platformGameId")
        << QByteArray(R"({"id": "a", "gameId": "", "platformGameId": "p"})") << fields({ { "id", "a" } });
    QTest::newRow("platformGameId") << QByteArray(R"({"id": "a", "platformGameId": "p"})")
                                    << fields({ { "id", "a" }, { "gameId", "p" } });
    QTest::newRow("texts")
        << QByteArray(R"({"id": "a", "displayName": "Ann", "clientId": "c", "serverName": "s"})")
        << fields({ { "id", "a" }, { "displayName", "Ann" }, { "clientId", "c" }, { "serverName", "s" } });
    QTest::newRow("last login in UTC")
        << QByteArray(R"({"id": "a", "lastLogin": "2024-03-01T10:20:30Z"})")
        << fields({ { "id", "a" }, { "lastLogin", QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC) } });
    // A text that is not an ISO date leaves the last login at its default.
    QTest::newRow("last login in another form")
        << QByteArray(R"({"id": "a", "lastLogin": "1 March 2024"})") << fields({ { "id", "a" } });
    // The entry with 5 is skipped as not premium, 7 is taken and the search ends, so 9 is neither
    // chosen nor added.
    QTest::newRow("the first premium currency")
        << QByteArray(R"({"id": "a", "wallet": {"currencies": [{"isPremium": false, "amount": 5},
                          {"isPremium": true, "amount": 7}, {"isPremium": true, "amount": 9}]}})")
        << fields({ { "id", "a" }, { "premiumCurrencyAmount", 7 } });
    QTest::newRow("a premium currency without amount")
        << QByteArray(R"({"id": "a", "wallet": {"currencies": [{"isPremium": true}]}})")
        << fields({ { "id", "a" }, { "premiumCurrencyAmount", 0 } });
    // An entry without the isPremium key counts as not premium, so the amount keeps its default.
    QTest::newRow("no premium currency") << QByteArray(R"({"id": "a", "wallet": {"currencies": [{"amount": 5}]}})")
                                         << fields({ { "id", "a" } });
}

void tst_GameAccount::reading()
{
    QFETCH(QByteArray, platformJson);
    QFETCH(QVariantMap, expected);
    const QJsonObject object = QJsonDocument::fromJson(platformJson).object();
    QCOMPARE(fieldsOf(GameAccount::fromJson(object)), expected);
    // Covers the second way in with the same data, so a rule changed in only one of the two
    // readers fails here.
    QCOMPARE(fieldsOf(GameAccount::fromVariantMap(object.toVariantMap())), expected);
}

QTEST_GUILESS_MAIN(tst_GameAccount)
#include "tst_GameAccount.moc"
