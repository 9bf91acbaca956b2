/*
 * Checks how UserSessionData takes its three texts out of a variant map and when it calls the
 * result valid. A row holds the map, the expected email, token and userUuid in that order, and the
 * expected validity; the test function compares both with the object made from the map.
 */
#include "client/modules/online/userSession/UserSessionData.h"

#include <QTest>

class tst_UserSessionData : public QObject
{
    Q_OBJECT
private slots:
    void fromVariantMap_data();
    void fromVariantMap();
};

void tst_UserSessionData::fromVariantMap_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("valid");
    const QVariantMap complete { { "email", "player@example.org" }, { "token", "t0k" }, { "userUuid", "u-1" } };
    QTest::newRow("complete") << complete << QStringList { "player@example.org", "t0k", "u-1" } << true;
    // A missing key and an empty text come to the same: an empty field, and data that is not
    // valid.
    QVariantMap withoutUser = complete;
    withoutUser.remove("userUuid");
    QTest::newRow("no user") << withoutUser << QStringList { "player@example.org", "t0k", "" } << false;
    QVariantMap emptyToken = complete;
    emptyToken.insert("token", QString());
    QTest::newRow("empty token") << emptyToken << QStringList { "player@example.org", "", "u-1" } << false;
    QVariantMap numbers = complete;
    // A number is converted to text, so 42 is expected as "42" and the data stays valid.
    numbers.insert("userUuid", 42);
    QTest::newRow("a number as text") << numbers << QStringList { "player@example.org", "t0k", "42" } << true;
    QTest::newRow("nothing") << QVariantMap() << QStringList { "", "", "" } << false;
}

void tst_UserSessionData::fromVariantMap()
{
    QFETCH(QVariantMap, map);
    QFETCH(QStringList, fields);
    QFETCH(bool, valid);
    const UserSessionData data = UserSessionData::fromVariantMap(map);
    QCOMPARE((QStringList { data.email, data.token, data.userUuid }), fields);
    QCOMPARE(data.isValid(), valid);
}

QTEST_GUILESS_MAIN(tst_UserSessionData)
#include "tst_UserSessionData.moc"
