/*
 * Checks how a session is read from a variant map. Each row gives the map, the texts expected in
 * the order email, token, userUuid, and whether the session counts as valid; one shared test body
 * compares them all.
 */
#include "client/modules/userSession/UserSessionData.h"

#include <QtTest>

// The user's session as a start request carries it.
class tst_UserSessionData : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
};

void tst_UserSessionData::reading_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("valid");

    QTest::newRow("complete") << QVariantMap { { "email", "a@b.c" }, { "token", "t" }, { "userUuid", "u" } }
                              << QStringList { "a@b.c", "t", "u" } << true;
    // A missing key reads as empty text. The other two values are still kept, and the gap shows in
    // the validity.
    QTest::newRow("without userUuid") << QVariantMap { { "email", "a@b.c" }, { "token", "t" } }
                                      << QStringList { "a@b.c", "t", "" } << false;
    QTest::newRow("an empty token") << QVariantMap { { "email", "a@b.c" }, { "token", "" }, { "userUuid", "u" } }
                                    << QStringList { "a@b.c", "", "u" } << false;
    // Values of other types are taken as their text, 5 as "5" and 1.5 as "1.5", and the session
    // stays valid.
    QTest::newRow("values as text") << QVariantMap { { "email", 5 }, { "token", true }, { "userUuid", 1.5 } }
                                    << QStringList { "5", "true", "1.5" } << true;
}

void tst_UserSessionData::reading()
{
    QFETCH(QVariantMap, map);
    QFETCH(QStringList, expected);
    QFETCH(bool, valid);
    const UserSessionData session = UserSessionData::fromVariantMap(map);
    QCOMPARE(QStringList({ session.email, session.token, session.userUuid }), expected);
    QCOMPARE(session.isValid(), valid);
}

QTEST_GUILESS_MAIN(tst_UserSessionData)
#include "tst_UserSessionData.moc"
