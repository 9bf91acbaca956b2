#include "shared/jsonrpc/JsonRpcStreamReader.h"

#include <QTest>

Q_DECLARE_METATYPE(JsonRpcStreamReader::Status)

class tst_JsonRpcStreamReader : public QObject
{
    Q_OBJECT
private slots:
    void splitsTexts_data();
    void splitsTexts();
    void survivesEverySplit_data();
    void survivesEverySplit();
    void refusesGarbage_data();
    void refusesGarbage();
    void boundsTheSize();
    void readsAHugeTextInSmallPieces();
};

void tst_JsonRpcStreamReader::splitsTexts_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<qint64>("pending");

    QTest::newRow("one object") << QByteArray(R"({"a":1})") << QList<QByteArray> { R"({"a":1})" } << qint64(0);
    QTest::newRow("back to back") << QByteArray(R"({"a":1}{"b":2}[3])")
                                  << QList<QByteArray> { R"({"a":1})", R"({"b":2})", "[3]" } << qint64(0);
    QTest::newRow("white space between") << QByteArray(" \r\n{\"a\":1}\n\t {\"b\":[{}]} ")
                                         << QList<QByteArray> { R"({"a":1})", R"({"b":[{}]})" } << qint64(0);
    QTest::newRow("brackets inside strings")
        << QByteArray(R"({"s":"}{][ \" } \\"}{"t":"\\\""})")
        << QList<QByteArray> { R"({"s":"}{][ \" } \\"})", R"({"t":"\\\""})" } << qint64(0);
    QTest::newRow("unfinished tail") << QByteArray(R"({"a":1}{"b":)") << QList<QByteArray> { R"({"a":1})" }
                                     << qint64(5);
    // Bare values are texts of their own, to be answered as no request.
    QTest::newRow("bare values")
        << QByteArray(R"(1 "x"true null{"a":1}-2.5e+3"}{"false[])")
        << QList<QByteArray> { "1", R"("x")", "true", "null", R"({"a":1})", "-2.5e+3", R"("}{")", "false", "[]" }
        << qint64(0);
    QTest::newRow("an unfinished literal") << QByteArray("{}nu") << QList<QByteArray> { "{}" } << qint64(2);
    QTest::newRow("an unfinished string") << QByteArray(R"("a\")") << QList<QByteArray>() << qint64(4);
    QTest::newRow("utf-8 text") << QByteArray("{\"n\":\"\xc3\xa4\xe2\x82\xac}\"}")
                                << QList<QByteArray> { "{\"n\":\"\xc3\xa4\xe2\x82\xac}\"}" } << qint64(0);
}

void tst_JsonRpcStreamReader::splitsTexts()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(qint64, pending);

    JsonRpcStreamReader reader;
    QCOMPARE(reader.feed(stream), texts);
    QCOMPARE(reader.status(), JsonRpcStreamReader::Ok);
    QCOMPARE(reader.pendingBytes(), pending);
}

void tst_JsonRpcStreamReader::survivesEverySplit_data()
{
    QTest::addColumn<int>("chunkSize");
    for (int size : { 1, 2, 3, 5, 7, 13, 64 })
        QTest::newRow(qPrintable(QStringLiteral("chunks of %1").arg(size))) << size;
}

void tst_JsonRpcStreamReader::survivesEverySplit()
{
    QFETCH(int, chunkSize);
    const QList<QByteArray> expected = {
        R"({"jsonrpc":"2.0","id":1,"method":"A.b","params":["x\"}{","\\"]})",
        "{\"u\":\"\xf0\x9f\x98\x80\\u00e4\"}",
        R"([{"nested":{"deep":[1,2,{"three":"]"}]}}])",
        "null",
        R"("a bare \"}\" string")",
        // Long strings are skipped eight bytes at a time: quotes and escapes at every place of such a piece.
        R"({"long":["xxxxxxxxxxxxx\"}xxxxxxxxxxxxxxxxxxxx\\","xxxxxxx\\\"]xxxxxxxxxxxxxxxxxxxxxxxxxx\"","xxxxxxxxx"]})",
    };
    const QByteArray stream = expected.join("\n");

    JsonRpcStreamReader reader;
    QList<QByteArray> texts;
    for (int offset = 0; offset < stream.size(); offset += chunkSize)
        texts += reader.feed(stream.mid(offset, chunkSize));
    QCOMPARE(texts, expected);
    QCOMPARE(reader.pendingBytes(), qint64(0));
}

void tst_JsonRpcStreamReader::refusesGarbage_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("textsBefore");
    QTest::addColumn<JsonRpcStreamReader::Status>("status");
    QTest::newRow("plain text") << QByteArray("hello") << 0 << JsonRpcStreamReader::Garbage;
    QTest::newRow("a misspelt literal") << QByteArray("{}nul1") << 1 << JsonRpcStreamReader::Garbage;
    QTest::newRow("garbage after a text") << QByteArray("{}\x01\x02") << 1 << JsonRpcStreamReader::Garbage;
    QTest::newRow("stray closing bracket") << QByteArray("{} }") << 1 << JsonRpcStreamReader::Garbage;
    // JSON-RPC 2.0's own example of an invalid batch: its brackets never balance.
    QTest::newRow("invalid batch") << QByteArray(
        R"([ {"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"},{"jsonrpc": "2.0", "method" ])")
                                   << 0 << JsonRpcStreamReader::Unbalanced;
    QTest::newRow("object closed as an array")
        << QByteArray(R"({"a":1}{"b":2])") << 1 << JsonRpcStreamReader::Unbalanced;
    QTest::newRow("array closed as an object") << QByteArray(R"([[1}])") << 0 << JsonRpcStreamReader::Unbalanced;
}

void tst_JsonRpcStreamReader::refusesGarbage()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, textsBefore);
    QFETCH(JsonRpcStreamReader::Status, status);

    JsonRpcStreamReader reader;
    QCOMPARE(reader.feed(stream).size(), textsBefore);
    QCOMPARE(reader.status(), status);
    QVERIFY(reader.feed("{}").isEmpty());
}

void tst_JsonRpcStreamReader::boundsTheSize()
{
    JsonRpcStreamReader reader(100);
    const QByteArray fits = "{\"a\":\"" + QByteArray(90, 'x') + "\"}";
    QCOMPARE(reader.feed(fits), QList<QByteArray> { fits });

    const QByteArray tooLarge = "{\"a\":\"" + QByteArray(200, 'x');
    QVERIFY(reader.feed(tooLarge).isEmpty());
    QCOMPARE(reader.status(), JsonRpcStreamReader::TooLarge);
    QCOMPARE(reader.pendingBytes(), qint64(0));
}

void tst_JsonRpcStreamReader::readsAHugeTextInSmallPieces()
{
    const QByteArray huge = "{\"a\":\"" + QByteArray(10 * 1024 * 1024, 'x') + "\"}";
    JsonRpcStreamReader reader(16 * 1024 * 1024);
    QList<QByteArray> texts;
    for (int offset = 0; offset < huge.size(); offset += 4096)
        texts += reader.feed(huge.mid(offset, 4096));
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.first().size(), huge.size());
}

QTEST_APPLESS_MAIN(tst_JsonRpcStreamReader)
#include "tst_JsonRpcStreamReader.moc"
