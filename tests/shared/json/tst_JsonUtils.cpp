/*
 * Checks how JSON text is turned into objects and how failures are reported. Qt Test pairs a test
 * with the slot of the same name plus _data, runs it once per row and hands the row over through
 * QFETCH, so a new case needs only a new row. The last test sends a caught exception through a
 * QVariant and back.
 */
#include "shared/json/JsonUtils.h"

#include "shared/json/ParsingException.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

class tst_JsonUtils : public QObject
{
    Q_OBJECT
private slots:
    void parseJsonObject();
    void parseErrors_data();
    void parseErrors();
    void isValidJson_data();
    void isValidJson();
    void exceptionTravelsAsVariant();
};

void tst_JsonUtils::parseJsonObject()
{
    QCOMPARE(JsonUtils::parseJsonObject("{}"), QJsonObject());
    const QJsonObject object = JsonUtils::parseJsonObject(R"({"version": "2.0.37", "delayed": true, "n": [1, 2]})");
    QCOMPARE(object.value("version").toString(), QStringLiteral("2.0.37"));
    QCOMPARE(object.value("delayed").toBool(), true);
    QCOMPARE(object.value("n").toArray().size(), 2);
}

void tst_JsonUtils::parseErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // Takes the expected text from Qt's own reader, so the rows follow whatever wording the Qt in
    // use has. An array such as [1, 2] reads without error, which is why its row spells out a
    // message instead.
    auto readerError = [](const QByteArray& bytes) {
        QJsonParseError error {};
        QJsonDocument::fromJson(bytes, &error);
        return QStringLiteral("Parse error: %1").arg(error.errorString());
    };
    QTest::newRow("array") << QByteArray("[1, 2]") << QStringLiteral("Parsed JSON is not an object");
    QTest::newRow("empty") << QByteArray() << readerError(QByteArray());
    QTest::newRow("truncated") << QByteArray("{\"a\": ") << readerError("{\"a\": ");
    QTest::newRow("garbage") << QByteArray("\x8a\x01zz") << readerError("\x8a\x01zz");
}

void tst_JsonUtils::parseErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    try {
        JsonUtils::parseJsonObject(bytes);
        QFAIL("no exception");
    } catch (const Exceptions::Parsing& error) {
        QCOMPARE(error.message(), message);
        QVERIFY(error.function().contains(QStringLiteral("parseJsonObject")));
        QVERIFY(error.objectClass().isEmpty());
    }
}

void tst_JsonUtils::isValidJson_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << true;
    QTest::newRow("array") << QByteArray("[1, 2]") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("encrypted bytes") << QByteArray::fromHex("53616c7465645f5f8a1fe03c9b0d2e47a1") << false;
}

void tst_JsonUtils::isValidJson()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(JsonUtils::isValidJson(bytes), valid);
}

void tst_JsonUtils::exceptionTravelsAsVariant()
{
    try {
        JsonUtils::parseJsonObject("[]");
    } catch (const Exception& error) {
        QCOMPARE(error.typeName(), QStringLiteral("Exceptions::Parsing"));
        // The scoped pointer deletes the rebuilt exception. It is typed as the base class, so the
        // dynamic_cast below is what shows that the concrete type survived.
        QScopedPointer<Exception> back(Exception::fromVariant(error.toVariant()));
        QVERIFY(back);
        QVERIFY(dynamic_cast<Exceptions::Parsing*>(back.data()));
        // Without this return the passing case would run on into the QFAIL below, which stands for
        // a call that did not throw.
        return;
    }
    QFAIL("no exception");
}

QTEST_GUILESS_MAIN(tst_JsonUtils)
#include "tst_JsonUtils.moc"
