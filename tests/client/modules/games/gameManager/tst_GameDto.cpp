/*
 * Checks how the readers in GameDto take a game's id, its region and the fields of a start request
 * out of a QVariantMap. A data-driven test feeds maps in which explicit keys compete with the
 * combined "id" text. The other two tests read a filled and an empty map, so that both the passed
 * value and the default of a field are pinned.
 */
#include "client/modules/games/gameManager/GameDto.h"

#include <QTest>

namespace {
// The two ids differ in their first group, so a comparison tells from which key of the map a
// result was taken.
const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
const QString otherGameId = QStringLiteral("ffffffff-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
}

// The map in which the page names a game and a start request.
class tst_GameDto : public QObject
{
    Q_OBJECT

private slots:
    void gameAndRegion_data();
    void gameAndRegion();
    void startRequest();
    void emptyRequest();
};

void tst_GameDto::gameAndRegion_data()
{
    QTest::addColumn<QVariantMap>("dto");
    QTest::addColumn<QString>("platformGameId");
    QTest::addColumn<QString>("region");

    QTest::newRow("both parts from the idString") << QVariantMap { { "id", gameId + ".en-GB" } } << gameId << "en-GB";
    QTest::newRow("gameId wins over the idString")
        << QVariantMap { { "gameId", otherGameId }, { "id", gameId + ".en-GB" } } << otherGameId << "en-GB";
    QTest::newRow("region wins over the idString")
        << QVariantMap { { "region", "de-DE" }, { "id", gameId + ".en-GB" } } << gameId << "de-DE";
    // The presence of the key decides, not its content: "id" holds a complete game id, yet the
    // empty "gameId" is what comes back. The region is empty because this "id" has no part after a
    // point.
    QTest::newRow("an empty gameId still wins") << QVariantMap { { "gameId", "" }, { "id", gameId } } << ""
                                                << "";
    QTest::newRow("gameId and region") << QVariantMap { { "gameId", gameId }, { "region", "eu" } } << gameId << "eu";
    QTest::newRow("a plain idString has no region") << QVariantMap { { "id", gameId } } << gameId << "";
    QTest::newRow("values converted to text") << QVariantMap { { "gameId", 42 }, { "region", true } } << "42"
                                              << "true";
    QTest::newRow("nothing") << QVariantMap() << ""
                             << "";
}

void tst_GameDto::gameAndRegion()
{
    QFETCH(QVariantMap, dto);
    QFETCH(QString, platformGameId);
    QFETCH(QString, region);
    QCOMPARE(GameDto::platformGameId(dto), platformGameId);
    QCOMPARE(GameDto::region(dto), region);
}

void tst_GameDto::startRequest()
{
    const QVariantMap dto {
        { "id", gameId + ".en-GB" },
        { "branch", "beta" },
        { "createShortcut", false },
        { "locale", "de-AT" },
        { "launchOption", "editor" },
        { "startRegion", "en-GB" },
        { "gameAccount",
            QVariantMap {
                { "id", "account" }, { "clientId", "client" }, { "gameId", gameId }, { "displayName", "Ann" } } },
        { "userSession", QVariantMap { { "email", "ann@example.org" }, { "token", "t" }, { "userUuid", "u" } } },
    };
    QCOMPARE(GameDto::branch(dto), QStringLiteral("beta"));
    // False is the opposite of the default that emptyRequest() expects, so it can only come from
    // the map.
    QCOMPARE(GameDto::createShortcut(dto), false);
    QCOMPARE(GameDto::locale(dto).format(QStringLiteral("ll-CC")), QStringLiteral("de-AT"));
    QCOMPARE(GameDto::launchOption(dto), QStringLiteral("editor"));
    QCOMPARE(GameDto::startRegion(dto), QStringLiteral("en-GB"));
    const GameAccount account = GameDto::gameAccount(dto);
    // Comparing lists checks the four texts in one step, and a failure names the index of the
    // first one that differs.
    QCOMPARE(QStringList({ account.id, account.clientId, account.gameId, account.displayName }),
        QStringList({ "account", "client", gameId, "Ann" }));
    QCOMPARE(GameDto::userSession(dto).email, QStringLiteral("ann@example.org"));
    QVERIFY(GameDto::userSession(dto).isValid());
}

void tst_GameDto::emptyRequest()
{
    const QVariantMap dto;
    QVERIFY(GameDto::branch(dto).isEmpty());
    // A missing "createShortcut" counts as true, so a caller that wants no shortcut has to say so.
    QVERIFY(GameDto::createShortcut(dto));
    QVERIFY(!GameDto::locale(dto).isValid());
    QVERIFY(GameDto::launchOption(dto).isEmpty());
    QVERIFY(GameDto::startRegion(dto).isEmpty());
    QVERIFY(GameDto::gameAccount(dto).id.isEmpty());
    // An account without data carries -1 instead of 0, which keeps an unset amount apart from an
    // amount of zero.
    QCOMPARE(GameDto::gameAccount(dto).premiumCurrencyAmount, -1);
    QVERIFY(!GameDto::userSession(dto).isValid());
    // A text that names no locale gives the same invalid result as a missing one.
    QVERIFY(!GameDto::locale({ { "locale", "not a locale" } }).isValid());
}

QTEST_GUILESS_MAIN(tst_GameDto)
#include "tst_GameDto.moc"
