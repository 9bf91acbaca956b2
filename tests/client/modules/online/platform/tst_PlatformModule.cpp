/*
 * Runs a PlatformModule against a loopback platform server, mostly on how it obtains an
 * authorization code for a game session. The tests follow that call from the choice of request
 * format and resource, through headers and log lines, to reading the code from the reply or
 * turning a failure into an error. Others cover sessions refused before any request, the
 * recognition of missing-branch errors, and the path each read operation takes to its resource.
 * init creates the modules and the platform module anew for each row, but the game and the session
 * are members that live for the whole run, so init also puts back the state the authorization
 * tests change.
 */
#include "client/modules/online/platform/PlatformModule.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "client/modules/online/platform/AuthEndpoint.h"
#include "client/modules/online/platform/PlatformException.h"
#include "shared/json/ParsingException.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/online/platform/RejectionText.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestPlatformServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

#include <log4cxx/logger.h>

#include <memory>

using QtPromise::Promise;
using Resource = TestPlatformServer::Resource;
using FormFields = QList<QPair<QString, QString>>;

// Needed for the data columns below, which QTest stores as QVariant.
Q_DECLARE_METATYPE(TestHttpServer::Response)
Q_DECLARE_METATYPE(FormFields)

namespace {

// Has to be a well-formed UUID: a session whose account id is anything else is refused before a
// request is made.
const QString accountId = QStringLiteral("3d0c8a52-7f1e-4b6a-9c2d-5e8f1a7b3c90");
// The prefix zq7 is shared with the authorization code used in codeRequests, so one search of the
// log finds either secret.
const QString userToken = QStringLiteral("zq7-user-token");

using PromiseOutcome::Outcome;
using PromiseOutcome::watch;

// "Type: message" of a rejection, or the resolved text.
QString describe(const Outcome& outcome)
{
    return outcome.resolved ? outcome.value.toString() : describeRejection(outcome.value);
}

}

// The platform module against a platform on a loopback server, with the real network and settings modules.
class tst_PlatformModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void codeRequests_data();
    void codeRequests();
    void codeReplies_data();
    void codeReplies();
    void sessionsThatAskForNothing_data();
    void sessionsThatAskForNothing();
    void withoutTokenTheRequestGoesBare();
    void missingBranchErrors_data();
    void missingBranchErrors();
    void servesTheReaders_data();
    void servesTheReaders();

private:
    void setAuthenticator(GameConfigurationOption::Authenticator authenticator);

    // Lives through all tests; init clears its recorded requests, while each test sets the replies
    // it depends on.
    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_modules;
    // Held through the interface, so the tests can use only what the module's callers can. Created
    // in init and deleted in cleanup.
    IPlatformModule* m_platform = nullptr;
    // The session points to this game. Being declared first, the game is destroyed last, so the
    // pointer stays valid for the session's whole life.
    Game m_game;
    GameSession m_session;
};

void tst_PlatformModule::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
}

void tst_PlatformModule::init()
{
    // The network and settings modules come before the platform module that uses them, and cleanup
    // removes them in the opposite order.
    m_modules = std::make_unique<TestPlatformModules>(m_server.origin());
    m_platform = new PlatformModule(ModuleRegistry::instance().data());
    // The tests compare exact totals, so requests of an earlier row must not remain in the list.
    m_server.http().clearRequests();

    GameAccount account;
    account.id = accountId;
    account.clientId = QStringLiteral("game-client");
    m_session.setGameAccount(account);
    // Repeated for every row because the "no game" case leaves the session with a null game.
    m_session.setGame(&m_game);
    m_session.setUserSession(UserSessionData { QStringLiteral("ann@b.test"), userToken, QStringLiteral("u-1") });
    // Platform is the starting point, so tests that do not choose an authenticator have their
    // request sent to the Codes resource.
    setAuthenticator(GameConfigurationOption::Platform);
}

void tst_PlatformModule::cleanup()
{
    delete m_platform;
    m_modules.reset();
}

void tst_PlatformModule::setAuthenticator(GameConfigurationOption::Authenticator authenticator)
{
    // Starts from a default configuration and replaces the old one, so no other option survives a
    // call.
    GameConfiguration configuration;
    configuration.gameClientAuthenticatesWith = authenticator;
    m_game.setGameConfiguration(configuration);
}

void tst_PlatformModule::codeRequests_data()
{
    // Kept as an int and cast to the enum in the test, so that a row can also pass 7 as an unknown
    // authenticator.
    QTest::addColumn<int>("authenticator");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<Resource>("resource");
    QTest::addColumn<QByteArray>("contentType");
    // The form's fields as the server decodes them; empty for a JSON request.
    QTest::addColumn<FormFields>("form");
    // An empty text means that no particular line is expected; the search for secrets in the log
    // still runs.
    QTest::addColumn<QString>("logged");

    // Taken from the endpoint itself, so the row shows that the form carries this value without
    // fixing what it is.
    const QString redirect = AuthEndpoint::redirectUri();
    QTest::newRow("platform: form to codes")
        << int(GameConfigurationOption::Platform) << "game-client" << Resource::Codes
        << QByteArray("application/x-www-form-urlencoded")
        << FormFields { { "accountId", accountId }, { "clientId", "game-client" }, { "redirectUri", redirect } }
        << QString();
    // Each of these characters has a meaning in a form or in an HTTP message. Left unencoded, the
    // "&" alone would cut the client id to "c l" and add a field named "i". The accented letter
    // shows that UTF-8 is used.
    QTest::newRow("special characters in the form")
        << int(GameConfigurationOption::Platform) << QString::fromUtf8("c l&i=e+n%t/\xc3\xa9\r\n") << Resource::Codes
        << QByteArray("application/x-www-form-urlencoded")
        << FormFields { { "accountId", accountId },
               { "clientId", QString::fromUtf8("c l&i=e+n%t/\xc3\xa9\r\n") },
               { "redirectUri", redirect } }
        << QString();
    const QString thinLine
        = "DEBUG fetchAuthorizationTicket URL: " + m_server.origin().toString() + "/api/v1/auth/thin/codes";
    QTest::newRow("MAuth: JSON to thin codes")
        << int(GameConfigurationOption::MAuth) << "game-client" << Resource::ThinCodes << QByteArray("application/json")
        << FormFields() << thinLine;
    // An unknown value is handled like MAuth and not refused: the request goes as JSON to the thin
    // codes.
    QTest::newRow("unknown authenticator: JSON to thin codes")
        << 7 << "game-client" << Resource::ThinCodes << QByteArray("application/json") << FormFields() << thinLine;
}

void tst_PlatformModule::codeRequests()
{
    QFETCH(int, authenticator);
    QFETCH(QString, clientId);
    QFETCH(Resource, resource);
    QFETCH(QByteArray, contentType);
    QFETCH(FormFields, form);
    QFETCH(QString, logged);

    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    setAuthenticator(GameConfigurationOption::Authenticator(authenticator));
    // Works on a copy and writes it back, so the account id set in init is kept and only the
    // client id changes.
    GameAccount account = m_session.gameAccount();
    account.clientId = clientId;
    m_session.setGameAccount(account);
    // The code carries the zq7 mark too, so the log search below covers the reply as well as the
    // user token.
    m_server.setAuthorizationCode(QStringLiteral("zq7-the-code"));

    const auto outcome = watch(m_platform->fetchGameAuthorization(&m_session));
    QTRY_VERIFY(outcome->settled);
    QCOMPARE(describe(*outcome), QStringLiteral("zq7-the-code"));

    QCOMPARE(m_server.http().requests().size(), 1);
    // value(0) gives an empty request if none went to the expected resource, so the comparisons
    // below fail with a message where first() on an empty list would end the run.
    const TestHttpServer::Request seen = m_server.requests(resource).value(0);
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.header("Content-Type"), contentType);
    // The user token belongs in this header and nowhere in the log; both are tested here for
    // either request format.
    QCOMPARE(seen.header("Authorization"), "Bearer " + userToken.toLatin1());
    QCOMPARE(seen.header("rux-installation-id"), TestPlatformModules::installationId.toLatin1());
    // The JSON request holds the account id and nothing else: comparing whole objects makes a
    // client id or redirect address in it a failure. The form needs all three fields.
    if (form.isEmpty()) {
        const QJsonObject expected { { QStringLiteral("platformGameAccountId"), accountId } };
        QCOMPARE(QJsonDocument::fromJson(seen.body).object(), expected);
    } else {
        // Compared as decoded fields in order, so the special characters must come back exactly as
        // they were put in.
        QCOMPARE(TestPlatformServer::formFields(seen.body), form);
    }

    const QStringList lines = capture.linesWithLevel();
    if (!logged.isEmpty())
        QVERIFY2(lines.contains(logged), qPrintable(lines.join('\n')));
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QLatin1String("zq7")), qPrintable(line));
}

void tst_PlatformModule::codeReplies_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QString>("outcome");

    const auto reply = [](const QByteArray& body) { return TestHttpServer::Response::withStatus(201, body); };
    // The order of preference is "code", then "codeId". An empty "code" counts as absent, so the
    // second row falls back to c2.
    QTest::newRow("code wins over codeId") << reply(R"({"code": "c1", "codeId": "c2"})") << "c1";
    QTest::newRow("empty code: codeId") << reply(R"({"code": "", "codeId": "c2"})") << "c2";
    QTest::newRow("codeId only") << reply(R"({"codeId": "c2"})") << "c2";
    // A number is not taken as a code. With no "codeId" to fall back to, the fetch is rejected,
    // and the message quotes the body as received.
    QTest::newRow("code that is a number")
        << reply(R"({"code": 5})") << R"(Exceptions::Platform: Invalid authorization response: {"code": 5})";
    QTest::newRow("empty object") << reply("{}") << "Exceptions::Platform: Invalid authorization response: {}";
    // Refused one step earlier than the empty object: without an object there are no fields to
    // look at, so the error is a parsing error.
    QTest::newRow("no JSON object") << reply("[1]") << "Exceptions::Parsing: Parsed JSON is not an object";
    // The error text holds method, path and status, followed by the body as indented JSON.
    QTest::newRow("server error") << TestPlatformServer::failure(TestPlatformServer::Failure::ServerError, "down")
                                  << "shared Exceptions::Platform: Lumet endpoint POST /api/v1/auth/codes returned "
                                     "error: 500 Internal Server Error\n{\n    \"errors\": [\n        "
                                     "\"INTERNAL_ERROR\"\n    ],\n    \"message\": \"down\"\n}\n";
    // With an empty body the text ends after the status. The type is the general platform error
    // also for 401.
    QTest::newRow("unauthorized") << TestHttpServer::Response::withStatus(401)
                                  << "shared Exceptions::Platform: Lumet endpoint POST /api/v1/auth/codes returned "
                                     "error: 401 Unauthorized";
    // No status ever arrived, so this is a network error and not a platform one, and it names the
    // full URL.
    QTest::newRow("connection closed")
        << TestPlatformServer::failure(TestPlatformServer::Failure::Close)
        << "shared Exceptions::IO::Network: Error communicating with the lumet endpoint: Connection closed "
           "(RemoteHostClosedError) requesting URL "
            + m_server.origin().toString() + "/api/v1/auth/codes";
}

// Whatever the answer, the request is posted once.
void tst_PlatformModule::codeReplies()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QString, outcome);

    // The reply is placed on the Codes path only, which fits because init selected the Platform
    // authenticator.
    m_server.http().setResponse(TestPlatformServer::path(Resource::Codes), response);
    const auto result = watch(m_platform->fetchGameAuthorization(&m_session));
    QTRY_VERIFY(result->settled);
    QCOMPARE(describe(*result), outcome);
    // Also holds for the server error and the closed connection: neither leads to a second
    // attempt, unlike the build id and manifest fetches of the patching endpoint.
    QCOMPARE(m_server.http().requests().size(), 1);
}

void tst_PlatformModule::sessionsThatAskForNothing_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("withGame");
    QTest::addColumn<QString>("thrown");
    QTest::newRow("no account") << "" << true << "Exceptions::GameSession::Invalid";
    // If such an id were accepted it would go out in the request, so it is refused by its format
    // and not only when empty.
    QTest::newRow("account id that is no UUID") << "../../user/me" << true << "Exceptions::GameSession::Invalid";
    // The account id is valid here, so the absent game is the sole reason for the refusal.
    QTest::newRow("no game") << accountId << false << "Exceptions::GameSession::GameNotFound";
}

void tst_PlatformModule::sessionsThatAskForNothing()
{
    QFETCH(QString, id);
    QFETCH(bool, withGame);
    QFETCH(QString, thrown);

    GameAccount account;
    account.id = id;
    m_session.setGameAccount(account);
    if (!withGame)
        m_session.setGame(nullptr);
    // These refusals are thrown by the call itself and do not come back as a rejected promise, so
    // a caller has to handle both ways of failing.
    try {
        m_platform->fetchGameAuthorization(&m_session);
        QFAIL("nothing thrown");
    } catch (const Exceptions::GameSession& error) {
        // The catch takes the common base by reference, so typeName still gives the concrete type
        // and tells the two cases apart.
        QCOMPARE(error.typeName(), thrown);
        // The message and session id are compared for the account errors only; for the absent game
        // the type is enough.
        if (withGame) {
            QCOMPARE(error.message(), QStringLiteral("Session must be bound to a valid game account."));
            QCOMPARE(error.sessionId(), m_session.id());
        }
    }
    // Lets a request that was started before the throw reach the server, so that the count of 0
    // means something.
    QCoreApplication::processEvents();
    QCOMPARE(m_server.http().requests().size(), 0);
}

void tst_PlatformModule::withoutTokenTheRequestGoesBare()
{
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    // A default user session has an empty token. That does not stop the fetch: the request still
    // goes out, without the authorization and installation id headers, and the gap is noted as an
    // error in the log.
    m_session.setUserSession(UserSessionData());
    m_server.setAuthorizationCode(QStringLiteral("c"));
    const auto outcome = watch(m_platform->fetchGameAuthorization(&m_session));
    QTRY_VERIFY(outcome->settled);
    const TestHttpServer::Request seen = m_server.requests(Resource::Codes).value(0);
    QVERIFY(!seen.hasHeader("Authorization"));
    QVERIFY(!seen.hasHeader("rux-installation-id"));
    QVERIFY(capture.linesWithLevel().contains(QStringLiteral("ERROR Trying to add empty token to request.")));
}

void tst_PlatformModule::missingBranchErrors_data()
{
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<bool>("missingBranch");
    // These rows show that the decision rests on the type held directly in the variant. The
    // exception itself is recognised, while a shared pointer to the same exception, or a text with
    // its name, is not.
    QTest::newRow("missing branch")
        << Exceptions::Platform::MissingBranch(QStringLiteral("m"), nullptr, ZK_SITE).toVariant() << true;
    QTest::newRow("missing info")
        << Exceptions::Platform::MissingInfo(QStringLiteral("m"), nullptr, ZK_SITE).toVariant() << false;
    QTest::newRow("shared missing branch") << QVariant::fromValue(
        QSharedPointer<Exception>(new Exceptions::Platform::MissingBranch(QStringLiteral("m"), nullptr, ZK_SITE)))
                                           << false;
    QTest::newRow("text") << QVariant(QStringLiteral("Exceptions::Platform::MissingBranch")) << false;
    // An empty variant is a valid argument and simply gives false.
    QTest::newRow("nothing") << QVariant() << false;
}

void tst_PlatformModule::missingBranchErrors()
{
    QFETCH(QVariant, error);
    QFETCH(bool, missingBranch);
    QCOMPARE(m_platform->isMissingBranchError(error), missingBranch);
}

using Read = std::function<Promise::Ptr(IPlatformModule&, const IGame*)>;
// Stands after the alias it names and before the data function that first uses it as a column
// type.
Q_DECLARE_METATYPE(Read)

void tst_PlatformModule::servesTheReaders_data()
{
    QTest::addColumn<Read>("read");
    QTest::addColumn<Resource>("resource");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QJsonObject>("content");
    QTest::addColumn<QByteArray>("method");

    const QString gameId = QStringLiteral("5b7c1e2a-3d4f-4a6b-8c9d-0e1f2a3b4c5d");
    QTest::newRow("product data") << Read([](IPlatformModule& platform, const IGame* game) {
        return platform.fetchProductData(game);
    }) << Resource::ProductData << QStringList { gameId }
                                  << QJsonObject { { "game_internal_name", "zq" } } << QByteArray("GET");
    // The id is captured by value because the stored row is run after this function has returned,
    // when the local gameId is gone. Only the presence of the resource is asked for, hence HEAD
    // and not GET.
    QTest::newRow("product data there") << Read([gameId](IPlatformModule& platform, const IGame*) {
        return platform.isGameProductDataUrlAccessible(gameId);
    }) << Resource::ProductData << QStringList { gameId }
                                        << QJsonObject { { "game_internal_name", "zq" } } << QByteArray("HEAD");
    QTest::newRow("game configuration") << Read([](IPlatformModule& platform, const IGame* game) {
        return platform.fetchGameConfig(game);
    }) << Resource::GameConfig << QStringList { "zq", "live" }
                                        << QJsonObject { { "installDir", "ZQ" }, { "startOptions", QJsonArray() } }
                                        << QByteArray("GET");
    QTest::newRow("latest build id") << Read([](IPlatformModule& platform, const IGame* game) {
        return platform.fetchLatestBuildId(game);
    }) << Resource::LatestBuildId << QStringList { "zq", "live" }
                                     << QJsonObject { { "latest", 3 } } << QByteArray("GET");
    // The contents in these rows are the least each reader accepts. For a manifest that includes a
    // build id other than 0, since 0 is rejected.
    QTest::newRow("latest installation manifest")
        << Read([](IPlatformModule& platform, const IGame* game) { return platform.fetchInstallationManifest(game); })
        << Resource::LatestInstallationManifest << QStringList { "zq", "live" } << QJsonObject { { "build", 3 } }
        << QByteArray("GET");
    // Takes the branch and build from the arguments: beta and 2 in the path, although the game is
    // set to live and build 1.
    QTest::newRow("installation manifest of a build") << Read([](IPlatformModule& platform, const IGame* game) {
        return platform.fetchInstallationManifest(game, 2, QStringLiteral("beta"));
    }) << Resource::InstallationManifest << QStringList { "zq", "beta", "2" }
                                                      << QJsonObject { { "build", 2 } } << QByteArray("GET");
    // The trailing "1" is the installed build set in the test, and the reply names its build under
    // "newBuild".
    QTest::newRow("update manifest") << Read([](IPlatformModule& platform, const IGame* game) {
        return platform.fetchUpdateManifest(game);
    }) << Resource::UpdateManifest << QStringList { "zq", "live", "1" }
                                     << QJsonObject { { "newBuild", 3 } } << QByteArray("GET");
    // Depends on no game, so the path has no values, and an empty object is accepted as content.
    QTest::newRow("redistributables") << Read([](IPlatformModule& platform, const IGame*) {
        return platform.fetchRedistributablesList();
    }) << Resource::Redistributables << QStringList()
                                      << QJsonObject() << QByteArray("GET");
}

// Every reader of the interface reaches its resource through the module.
void tst_PlatformModule::servesTheReaders()
{
    QFETCH(Read, read);
    QFETCH(Resource, resource);
    QFETCH(QStringList, values);
    QFETCH(QJsonObject, content);
    QFETCH(QByteArray, method);

    // These four settings must agree with the path values in the data rows: the id for product
    // data, zq and live for the configuration and the patching resources, and 1 for the update.
    m_game.setPlatformGameId(QStringLiteral("5b7c1e2a-3d4f-4a6b-8c9d-0e1f2a3b4c5d"));
    m_game.setProductConfiguration({ { QStringLiteral("game_internal_name"), QStringLiteral("zq") } });
    m_game.setBranch(QStringLiteral("live"));
    m_game.setInstalledBuildId(1);
    m_server.setContent(resource, values, content);
    const auto outcome = watch(read(*m_platform, &m_game));
    QTRY_VERIFY(outcome->settled);
    // Settling is not enough here: the fetch must resolve, which shows that the reply was also
    // accepted. On failure the rejection is printed.
    QVERIFY2(outcome->resolved, qPrintable(describe(*outcome)));
    // One request in total and the expected method at the expected path rule out a detour through
    // another resource.
    QCOMPARE(m_server.http().requests().size(), 1);
    QCOMPARE(m_server.requests(resource, values).value(0).method, method);
}

// The tests need an event loop for network and timers but no window system, so the variant without
// GUI is used.
QTEST_GUILESS_MAIN(tst_PlatformModule)
#include "tst_PlatformModule.moc"
