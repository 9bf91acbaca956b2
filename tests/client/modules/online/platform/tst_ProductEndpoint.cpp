/*
 * Exercises the two requests of the product endpoint, a GET that yields parsed product data and a
 * HEAD that only asks whether the data is there, and compares the settled promise, the requests
 * the server saw and the log. The rows of a `_data` function feed the test of the same name, and
 * Qt Test runs init() and cleanup() around each row. The server lives for the whole run, while
 * modules, endpoint and game are built anew. Answers are set on the server before the endpoint is
 * called, and the promise is then watched until it settles.
 */
#include "client/modules/online/platform/ProductEndpoint.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/online/platform/PlatformException.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/online/platform/RejectionText.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestPlatformServer.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace PromiseOutcome;
using QtPromise::NetworkDeferred;
using Failure = TestPlatformServer::Failure;
using Resource = TestPlatformServer::Resource;

// Qt Test keeps column values in QVariants, so the response type has to be a known metatype.
// Declaring it also covers the `QList` of responses used as a column in productData_data().
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// A bare UUID. Several refused ids below are this one with something added, so that only the
// addition can be the reason for the refusal.
const QString gameId = QStringLiteral("5b7c1e2a-3d4f-4a6b-8c9d-0e1f2a3b4c5d");

}

// The product endpoint against a product-data store on a loopback server, with the real network and settings
// modules.
class tst_ProductEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void productData_data();
    void productData();
    void gamesWithoutAUsableId_data();
    void gamesWithoutAUsableId();
    void existenceCheck_data();
    void existenceCheck();
    void existenceCheckRefusesIdsThatAreNoUuid_data();
    void existenceCheckRefusesIdsThatAreNoUuid();

private:
    // Shared by all rows. init() clears its recorded requests, which lets the tests compare
    // absolute counts.
    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_modules;
    std::unique_ptr<QObject> m_owner;
    // Owned by m_owner, so it dangles between cleanup() and the next init().
    ProductEndpoint* m_endpoint = nullptr;
    std::unique_ptr<Game> m_game;
};

void tst_ProductEndpoint::initTestCase()
{
    Logging::ensureInitialized();
    // A failure here makes Qt Test leave out all test functions, so none of them has to check that
    // the server listens.
    QVERIFY(m_server.listen());
}

void tst_ProductEndpoint::init()
{
    // The modules take the server's origin, so this has to come after initTestCase() has started
    // listening. They also have to exist before the endpoint is used.
    m_modules = std::make_unique<TestPlatformModules>(m_server.origin());
    m_owner = std::make_unique<QObject>();
    m_endpoint = new ProductEndpoint(m_owner.get());
    m_game = std::make_unique<Game>();
    m_game->setPlatformGameId(gameId);
    m_server.http().clearRequests();
}

void tst_ProductEndpoint::cleanup()
{
    // Destroys the endpoint with its parent while the modules it works with still exist.
    m_owner.reset();
    m_game.reset();
    m_modules.reset();
}

void tst_ProductEndpoint::productData_data()
{
    QTest::addColumn<QList<TestHttpServer::Response>>("responses");
    QTest::addColumn<QString>("outcome");
    // A 404 or 401 counts as a network error worth another try, like any but a time-out.
    QTest::addColumn<int>("requests");

    const auto reply = [](const QByteArray& body) { return TestHttpServer::Response::withStatus(200, body); };
    const QString notFound = "Could not find Product info for game " + gameId + ".";
    // The body has a blank after the colon and the expected text has none, because productData()
    // writes the parsed map out again in compact form.
    QTest::newRow("one member") << QList { reply(R"({"game_internal_name": "zq"})") }
                                << R"({"game_internal_name":"zq"})" << 1;
    // An empty object is valid JSON but no product info, so it gets a rejection of its own, apart
    // from the two parse errors below. All three are answers with status 200 and are not asked for
    // again.
    QTest::newRow("empty object") << QList { reply("{}") }
                                  << "Exceptions::Platform::MissingInfo: Response did not contain valid product info"
                                  << 1;
    QTest::newRow("no JSON object") << QList { reply("[1]") } << "Exceptions::Parsing: Parsed JSON is not an object"
                                    << 1;
    QTest::newRow("no JSON") << QList { reply("{\"a\":") } << "Exceptions::Parsing: Parse error: unterminated object"
                             << 1;
    // One response is listed but three requests are expected, so the same answer serves every
    // attempt. The server's text "gone" is replaced by a message naming the game, whereas a
    // missing branch keeps the server's own text.
    QTest::newRow("not found") << QList { TestPlatformServer::failure(Failure::NotFound, "gone") }
                               << "Exceptions::Platform::MissingInfo: " + notFound << 3;
    QTest::newRow("missing branch") << QList { TestPlatformServer::failure(Failure::MissingBranch, "no such branch") }
                                    << "Exceptions::Platform::MissingBranch: no such branch" << 3;
    QTest::newRow("unauthorized") << QList { TestPlatformServer::failure(Failure::Unauthorized, "who") }
                                  << "Exceptions::Platform::Unauthorized: " + notFound << 3;
    // After the third failure the rejection names the method, the path and the status, followed by
    // the body as indented JSON.
    QTest::newRow("server error three times") << QList { TestPlatformServer::failure(Failure::ServerError, "down") }
                                              << "shared Exceptions::Platform: Lumet endpoint GET /products/" + gameId
            + "/product.json returned error: 500 Internal Server Error\n{\n    \"errors\": [\n        "
              "\"INTERNAL_ERROR\"\n    ],\n    \"message\": \"down\"\n}\n"
                                              << 3;
    // The first attempt gets the 500 and the second the data, so the promise resolves after two
    // requests and the earlier error leaves no trace in the outcome.
    QTest::newRow("server error, then the data") << QList { TestPlatformServer::failure(Failure::ServerError, "down"),
        reply(R"({"a": 1})") } << R"({"a":1})" << 2;
}

void tst_ProductEndpoint::productData()
{
    QFETCH(QList<TestHttpServer::Response>, responses);
    QFETCH(QString, outcome);
    QFETCH(int, requests);

    // Attached before the call, since the URL is logged while the request is made, and at trace
    // level so that the DEBUG line is let through.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    m_server.setResponses(Resource::ProductData, { gameId }, responses);
    const auto result = watch(m_endpoint->fetchProductData(m_game.get()));
    // Runs the event loop until the promise settles, retries included, or the time-out of the
    // macro fails the test.
    QTRY_VERIFY(result->settled);
    // Folds both outcomes into one string, so that a single column can expect either the data or a
    // rejection.
    const QString seen = result->resolved
        ? QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(result->value.toMap())).toJson(QJsonDocument::Compact))
        : describeRejection(result->value);
    QCOMPARE(seen, outcome);
    // toMap() turns a value of an unrelated type into an empty map, so the type is checked too: a
    // map exactly when the promise resolved.
    QCOMPARE(result->resolved, result->value.userType() == QMetaType::QVariantMap);

    const QList<TestHttpServer::Request> sent = m_server.requests(Resource::ProductData, { gameId });
    QCOMPARE(sent.size(), requests);
    // The same count over all paths shows that nothing else was asked for.
    QCOMPARE(m_server.http().requests().size(), requests);
    QCOMPARE(sent.first().method, QByteArray("GET"));
    const QString logged
        = "DEBUG fetchProductData URL: " + m_server.origin().toString() + "/products/" + gameId + "/product.json";
    QVERIFY2(capture.linesWithLevel().contains(logged), qPrintable(capture.linesWithLevel().join('\n')));
}

// A missing game and an empty id count as missing information. An id that is there but is not
// exactly a bare UUID counts as an invalid parameter.
void tst_ProductEndpoint::gamesWithoutAUsableId_data()
{
    QTest::addColumn<bool>("withGame");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("outcome");

    const QString missing
        = "Exceptions::Platform::MissingInfo: Could not get platform game id from game while fetching product data";
    const QString invalid = QStringLiteral("Exceptions::Parameter::Invalid: The platform game id is no UUID.");
    QTest::newRow("no game") << false << QString() << missing;
    QTest::newRow("empty id") << true << QString() << missing;
    // Put between "/products/" and "/product.json", this would climb out of the products folder.
    QTest::newRow("parent folders") << true << "../../api/v1/auth/codes" << invalid;
    QTest::newRow("another host") << true << "http://evil.test/x" << invalid;
    // This row and the next contain a valid UUID, so the check has to cover the whole text and not
    // just find a UUID in it. The braces are what QUuid::toString() adds by default.
    QTest::newRow("UUID with a query") << true << gameId + "?a=b" << invalid;
    QTest::newRow("UUID in braces") << true << "{" + gameId + "}" << invalid;
}

void tst_ProductEndpoint::gamesWithoutAUsableId()
{
    QFETCH(bool, withGame);
    QFETCH(QString, id);
    QFETCH(QString, outcome);

    m_game->setPlatformGameId(id);
    const auto result = watch(m_endpoint->fetchProductData(withGame ? m_game.get() : nullptr));
    // Checked without waiting, unlike in productData(): the refusal has to be there as soon as the
    // call returns.
    QVERIFY(result->settled);
    QVERIFY(!result->resolved);
    QCOMPARE(describeRejection(result->value), outcome);
    // Gives a request that was started all the same the chance to go out before the count is
    // taken.
    QCoreApplication::processEvents();
    QCOMPARE(m_server.http().requests().size(), 0);
}

// The expected number is Qt's own error code: a 404 is ContentNotFoundError, which gives
// "NetworkError 203".
void tst_ProductEndpoint::existenceCheck_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("file there") << TestPlatformServer::json({ { "a", 1 } }) << "resolved";
    QTest::newRow("not found") << TestPlatformServer::failure(Failure::NotFound)
                               << QStringLiteral("NetworkError %1").arg(QNetworkReply::ContentNotFoundError);
    QTest::newRow("unauthorized") << TestPlatformServer::failure(Failure::Unauthorized)
                                  << QStringLiteral("NetworkError %1").arg(QNetworkReply::AuthenticationRequiredError);
    QTest::newRow("server error, not retried") << TestPlatformServer::failure(
        Failure::ServerError) << QStringLiteral("NetworkError %1").arg(QNetworkReply::InternalServerError);
}

// A plain HEAD: one request, and the network's own values in the promise.
void tst_ProductEndpoint::existenceCheck()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QString, outcome);

    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    m_server.http().setResponse(TestPlatformServer::path(Resource::ProductData, { gameId }), response);
    // Takes the id itself instead of a game, so this path needs its own check of the id.
    const auto result = watch(m_endpoint->isGameProductDataUrlAccessible(gameId));
    QTRY_VERIFY(result->settled);
    QCOMPARE(result->resolved ? QStringLiteral("resolved") : describeRejection(result->value), outcome);
    if (result->resolved)
        QCOMPARE(result->value.userType(), qMetaTypeId<NetworkDeferred::ReplyData>());

    const QList<TestHttpServer::Request> sent = m_server.requests(Resource::ProductData, { gameId });
    QCOMPARE(sent.size(), 1);
    QCOMPARE(m_server.http().requests().size(), 1);
    QCOMPARE(sent.first().method, QByteArray("HEAD"));
    const QString logged = "DEBUG isGameProductDataUrlAccessible URL: " + m_server.origin().toString() + "/products/"
        + gameId + "/product.json";
    QVERIFY2(capture.linesWithLevel().contains(logged), qPrintable(capture.linesWithLevel().join('\n')));
}

void tst_ProductEndpoint::existenceCheckRefusesIdsThatAreNoUuid_data()
{
    QTest::addColumn<QString>("id");
    // Would ask for the "product.json" at the root of the store, which says nothing about a game.
    QTest::newRow("empty") << QString();
    QTest::newRow("parent folder") << "..";
    QTest::newRow("path") << "../../api/v1/auth/codes";
    QTest::newRow("another host") << "//evil.test/products";
    // Decodes to "..", so a check that looked only for literal dots or slashes would let it pass.
    QTest::newRow("encoded parent folder") << "%2e%2e";
    // Begins with a valid UUID. The line break would start another header line if the text reached
    // the request unescaped.
    QTest::newRow("line break") << gameId + "\r\nX-Forged: 1";
}

void tst_ProductEndpoint::existenceCheckRefusesIdsThatAreNoUuid()
{
    QFETCH(QString, id);

    // Puts a file where an id such as ".." would lead. Were that id let through, the check would
    // resolve, so the test cannot pass merely because nothing was found.
    m_server.http().setResponse("/product.json", TestHttpServer::Response::withStatus(200));
    const auto result = watch(m_endpoint->isGameProductDataUrlAccessible(id));
    QVERIFY(result->settled);
    QVERIFY(!result->resolved);
    QCOMPARE(describeRejection(result->value),
        QStringLiteral("Exceptions::Parameter::Invalid: The platform game id is no UUID."));
    QCoreApplication::processEvents();
    QCOMPARE(m_server.http().requests().size(), 0);
}

// Runs with a QCoreApplication, which gives the tests an event loop without needing a display.
QTEST_GUILESS_MAIN(tst_ProductEndpoint)
#include "tst_ProductEndpoint.moc"
