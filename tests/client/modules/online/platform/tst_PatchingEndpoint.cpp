/*
 * Runs a PatchingEndpoint against a loopback platform server and compares what it sends, logs,
 * returns and reports with fixed expectations. A test usually prepares a reply or a failure on
 * m_server, starts a fetch for m_game, spins the event loop until the watched promise settles, and
 * then reads both the outcome and the requests the server recorded. Telemetry goes to the same
 * server, so platform requests and monitoring events are counted apart by path. The server lives
 * for the whole run, while init builds the modules, endpoint and game anew for each data row and
 * cleanup takes them down in dependency order.
 */
#include "client/modules/online/platform/PatchingEndpoint.h"

#include "client/modules/foundation/localization/LocaleModule.h"
#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/online/monitoring/MonitoringModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingManifest.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/online/platform/RejectionText.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestPlatformServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace PromiseOutcome;
using QtPromise::Promise;
using Failure = TestPlatformServer::Failure;
using Resource = TestPlatformServer::Resource;
using Fetch = std::function<Promise::Ptr(PatchingEndpoint&, const IGame*)>;
using QueryItems = QList<QPair<QString, QString>>;

// QTest data columns travel as QVariant, so the types used in addColumn and QFETCH below need a
// metatype, including the std::function that carries the operation itself.
Q_DECLARE_METATYPE(Fetch)
Q_DECLARE_METATYPE(QueryItems)
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

const QString gameId = QStringLiteral("5b7c1e2a-3d4f-4a6b-8c9d-0e1f2a3b4c5d");
// The space makes the name differ between its encoded form in the request and its readable form in
// the log lines expected below.
const QString internalName = QStringLiteral("zerk quest");
const QString branch = QStringLiteral("live");
// Characters that mean something in a query, and a mark to find the token in logs by.
const QString branchToken = QStringLiteral("zq9-secret/+&=#%");
// Where the telemetry goes: the same origin as the platform's resources.
const QByteArray eventsPath = QByteArrayLiteral("/events");

// These wrappers give each operation the same signature, so one test body can run whichever
// operation its data row names.
const Fetch gameConfig = [](PatchingEndpoint& endpoint, const IGame* game) { return endpoint.fetchGameConfig(game); };
const Fetch latestBuildId
    = [](PatchingEndpoint& endpoint, const IGame* game) { return endpoint.fetchLatestBuildId(game); };

const Fetch latestManifest
    = [](PatchingEndpoint& endpoint, const IGame* game) { return endpoint.fetchInstallationManifest(game); };
// Build 0 with a null branch has to behave like the call without these arguments: the rows in
// requests_data expect the same path, query and log line for both.
const Fetch buildZeroManifest = [](PatchingEndpoint& endpoint, const IGame* game) {
    return endpoint.fetchInstallationManifest(game, 0, QString());
};
// Branch beta is on purpose not the game's own branch, live. That shows which of the two branches
// the path uses and which one supplies the token.
const Fetch betaBuildManifest = [](PatchingEndpoint& endpoint, const IGame* game) {
    return endpoint.fetchInstallationManifest(game, 1234, QStringLiteral("beta"));
};
const Fetch updateManifest
    = [](PatchingEndpoint& endpoint, const IGame* game) { return endpoint.fetchUpdateManifest(game); };

// Lower-case hex digest of the UTF-8 bytes, the form in which the telemetry is expected to carry
// the branch token.
QString sha256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Returns the query items in the order sent, decoded only after splitting. A token whose "&" went
// out unencoded would therefore show up as two items and fail the comparison with the expected
// list.
QueryItems queryOf(const TestHttpServer::Request& request)
{
    const int mark = request.target.indexOf('?');
    // A request without "?" gives an empty list, which is what the game configuration row expects.
    if (mark < 0)
        return {};
    return QUrlQuery(QString::fromLatin1(request.target.mid(mark + 1))).queryItems(QUrl::FullyDecoded);
}

}

// The patching endpoint against the platform's configuration and patching services on a loopback server, with
// the real network and settings modules.
class tst_PatchingEndpoint : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once, then init and cleanup around each row of each test; a slot
    // ending in _data fills the table for the test of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void requests_data();
    void requests();
    void attempts_data();
    void attempts();
    void gameConfigReplies_data();
    void gameConfigReplies();
    void latestBuildIdReplies_data();
    void latestBuildIdReplies();
    void hostileNamesStayBelowTheEndpoint_data();
    void hostileNamesStayBelowTheEndpoint();
    void refusedNames_data();
    void refusedNames();
    void refusedBranches_data();
    void refusedBranches();
    void environmentIsLookedUpPerCall();
    void manifestReplies_data();
    void manifestReplies();
    void failedManifestFetchesAreReported_data();
    void failedManifestFetchesAreReported();
    void failuresOfOtherFetchesAreNotReported();

private:
    // The "patching_metadata_load_error" events the dispatcher received, once every send has settled.
    QList<QJsonObject> reportedEvents();
    // The requests the server received for anything but telemetry.
    int platformRequests();

    // Each test's own queue: events left in one must not be sent during the next.
    std::unique_ptr<QTemporaryDir> m_folder;
    // The two module pointers are created with the registry as parent, yet cleanup deletes them
    // itself so that they go before m_modules.
    Modules::Locale::LocaleModule* m_locale = nullptr;
    MonitoringModule* m_monitoring = nullptr;
    // Shared by all tests. init clears the recorded requests only and sets no replies, so a test
    // must set the reply it depends on.
    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_modules;
    std::unique_ptr<QObject> m_owner;
    // Constructed on m_owner and not deleted separately; cleanup ends it by resetting the owner.
    PatchingEndpoint* m_endpoint = nullptr;
    std::unique_ptr<Game> m_game;
};

void tst_PatchingEndpoint::initTestCase()
{
    // Logging is set up before the first module or log capture is created.
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
    // This reply is set once and has to serve every later test, since init does not set it again.
    m_server.http().setResponse(eventsPath, TestHttpServer::Response::withStatus(200));
}

void tst_PatchingEndpoint::init()
{
    // Comes first because the modules and the endpoint created below work on top of the network
    // and settings it provides, pointed at the loopback server.
    m_modules = std::make_unique<TestPlatformModules>(m_server.origin());
    // Replacing the folder here removes the previous one. The monitoring module that kept its
    // database there was already deleted by cleanup.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_locale = new Modules::Locale::LocaleModule(ModuleRegistry::instance().data());
    m_locale->initialize();
    m_monitoring
        = new MonitoringModule(m_folder->filePath(QStringLiteral("monitoring.db")), ModuleRegistry::instance().data());
    m_monitoring->initialize();
    m_owner = std::make_unique<QObject>();
    m_endpoint = new PatchingEndpoint(m_owner.get());
    m_game = std::make_unique<Game>();
    // The values set from here on return in the expectations: the id in error texts and events,
    // the region as the event's game_locale, the internal name and branch as path segments, and
    // 120 as the build an update starts from.
    m_game->setPlatformGameId(gameId);
    m_game->setRegion(QStringLiteral("eu"));
    m_game->setProductConfiguration({ { QStringLiteral("game_internal_name"), internalName } });
    // Both tokens begin with zq9, so a single search finds either of them. They differ after that,
    // so a request made with the wrong branch's token fails the query comparison.
    m_game->setKnownBranches({
        QVariantMap { { "name", "beta" }, { "token", "zq9-beta-token" } },
        QVariantMap { { "name", branch }, { "token", branchToken } },
    });
    m_game->setBranch(branch);
    m_game->setInstalledBuildId(120);
    // Last step on purpose: requests recorded during the previous test or while the modules
    // started must not count in this one.
    m_server.http().clearRequests();
}

void tst_PatchingEndpoint::cleanup()
{
    // The order is the reverse of use: the endpoint goes first, then the game it was given, then
    // monitoring and locale, and the underlying network and settings modules last.
    m_owner.reset();
    m_game.reset();
    delete m_monitoring;
    delete m_locale;
    m_modules.reset();
}

QList<QJsonObject> tst_PatchingEndpoint::reportedEvents()
{
    // Waits for the queued telemetry to be sent; without this an event could still be on its way
    // and the count would come out too low.
    const auto pending = watch(m_monitoring->waitForPendingEvents());
    // QTRY_VERIFY leaves its function with a plain return on failure, which does not compile in a
    // function that returns a list. The lambda takes that return; after a timeout the failure is
    // recorded and the code below goes on with whatever has arrived.
    [&] { QTRY_VERIFY(pending->settled); }();
    QList<QJsonObject> events;
    for (const TestHttpServer::Request& request : m_server.http().requests(eventsPath)) {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        // The body may be an array of events or one single object; both end up as a list. A body
        // that does not parse becomes one empty object, which the type filter then drops.
        const QJsonArray list = document.isArray() ? document.array() : QJsonArray { document.object() };
        for (const QJsonValue& event : list) {
            // Other event types may share the same path, so only the manifest failures are kept.
            if (event.toObject().value(QStringLiteral("type")) == QLatin1String("patching_metadata_load_error"))
                events.append(event.toObject());
        }
    }
    return events;
}

int tst_PatchingEndpoint::platformRequests()
{
    // Counts by exclusion, so a request to an unexpected path is counted too. Tests pair this with
    // m_server.requests for the expected path: a total of 1 and a match of 1 together prove that
    // nothing else was asked for.
    const QList<TestHttpServer::Request> requests = m_server.http().requests();
    return int(std::count_if(requests.cbegin(), requests.cend(), [](const TestHttpServer::Request& request) {
        return request.path() != eventsPath;
    }));
}

void tst_PatchingEndpoint::requests_data()
{
    QTest::addColumn<Fetch>("fetch");
    QTest::addColumn<Resource>("resource");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QueryItems>("query");
    QTest::addColumn<QString>("logged");
    // The game: an update under way since that build (0: none), a display locale, a token for its branch.
    QTest::addColumn<int>("updatingFrom");
    QTest::addColumn<bool>("withLocale");
    QTest::addColumn<bool>("withToken");

    const QString api = m_server.origin().toString() + "/api/v1/";
    // The locale is "de" although the test sets the display locale "de-AT", so only the language
    // part is expected. The order of the items matters, because the lists are compared as a whole.
    const QueryItems manifestQuery { { "locale", "de" }, { "architecture", "x64" }, { "branchToken", branchToken } };
    // Log lines show the decoded URL, with a real space in the name, and three asterisks in place
    // of the token.
    const QString latestLine = "DEBUG fetchInstallationManifest URL: " + api
        + "patching/download/latest/zerk quest/live?locale=de&architecture=x64&branchToken=***";
    // The only operation here without any query: neither locale nor token is expected, even though
    // the game has both.
    QTest::newRow("game configuration") << gameConfig << Resource::GameConfig << QStringList { internalName, branch }
                                        << QueryItems()
                                        << "DEBUG fetchGameConfig URL: " + api + "game/config/zerk quest/live" << 0
                                        << true << true;
    // Sends the token but no locale or architecture, unlike the manifest operations.
    QTest::newRow("latest build id") << latestBuildId << Resource::LatestBuildId << QStringList { internalName, branch }
                                     << QueryItems { { "branchToken", branchToken } }
                                     << "DEBUG fetchLatestBuildId URL: " + api
            + "patching/download/zerk quest/live?branchToken=***"
                                     << 0 << true << true;
    QTest::newRow("latest installation manifest")
        << latestManifest << Resource::LatestInstallationManifest << QStringList { internalName, branch }
        << manifestQuery << latestLine << 0 << true << true;
    QTest::newRow("installation manifest of build 0, no branch")
        << buildZeroManifest << Resource::LatestInstallationManifest << QStringList { internalName, branch }
        << manifestQuery << latestLine << 0 << true << true;
    // The path takes beta and 1234 from the arguments, but the token stays that of live, the
    // branch set on the game. The token of beta, which is also known, must not appear.
    QTest::newRow("installation manifest of a build on another branch: the game's token")
        << betaBuildManifest << Resource::InstallationManifest << QStringList { internalName, "beta", "1234" }
        << manifestQuery
        << "DEBUG fetchInstallationManifest URL: " + api
            + "patching/download/install/zerk quest/beta/1234?locale=de&architecture=x64&branchToken=***"
        << 0 << true << true;
    // No update is under way, so the path ends in the installed build, 120.
    QTest::newRow("update from the installed build")
        << updateManifest << Resource::UpdateManifest << QStringList { internalName, branch, "120" } << manifestQuery
        << "DEBUG fetchUpdateManifest URL: " + api
            + "patching/download/patch/zerk quest/live/120?locale=de&architecture=x64&branchToken=***"
        << 0 << true << true;
    // With an update under way since build 118, that number replaces the installed build 120 in
    // the path.
    QTest::newRow("update from the build an update started from")
        << updateManifest << Resource::UpdateManifest << QStringList { internalName, branch, "118" } << manifestQuery
        << "DEBUG fetchUpdateManifest URL: " + api
            + "patching/download/patch/zerk quest/live/118?locale=de&architecture=x64&branchToken=***"
        << 118 << true << true;
    // Absent values are sent as empty parameters and not left out. The log masks the token even
    // when it is empty, so a line does not tell whether there was one.
    QTest::newRow("no locale, no token") << latestManifest << Resource::LatestInstallationManifest
                                         << QStringList { internalName, branch }
                                         << QueryItems { { "locale", "" },
                                                { "architecture", "x64" },
                                                { "branchToken", "" } }
                                         << "DEBUG fetchInstallationManifest URL: " + api
            + "patching/download/latest/zerk quest/live?locale=&architecture=x64&branchToken=***"
                                         << 0 << false << false;
}

// Each operation's path and query as the server reads them, and its log line without the token.
void tst_PatchingEndpoint::requests()
{
    QFETCH(Fetch, fetch);
    QFETCH(Resource, resource);
    QFETCH(QStringList, values);
    QFETCH(QueryItems, query);
    QFETCH(QString, logged);
    QFETCH(int, updatingFrom);
    QFETCH(bool, withLocale);
    QFETCH(bool, withToken);

    // Set in every row, with 0 standing for no update under way.
    m_game->setUpdatingFromBuildId(updatingFrom);
    if (withLocale)
        m_game->setDisplayLocale(Locale::parse(QStringLiteral("de-AT"), Locale::clientFormat));
    // Leaves only beta in the list. The game's branch, live, then has no entry and so no token,
    // which gives the empty branchToken expected by the last row.
    if (!withToken)
        m_game->setKnownBranches({ QVariantMap { { "name", "beta" }, { "token", "zq9-beta-token" } } });
    // Attached before the fetch starts and at trace level, so that the URL line and anything more
    // detailed is captured.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    // An empty object is enough, since only the request matters here. The manifest fetches reject
    // it because it has no build id, which is why the test waits for the promise to settle and
    // does not ask that it resolve.
    m_server.setContent(resource, values, QJsonObject());
    const auto result = watch(fetch(*m_endpoint, m_game.get()));
    QTRY_VERIFY(result->settled);

    // The report of a failed fetch may reach the server before or after this check, or during the next case.
    QCOMPARE(platformRequests(), 1);
    // The total above and this match by path together show that the single request went to the
    // expected resource.
    const QList<TestHttpServer::Request> sent = m_server.requests(resource, values);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().method, QByteArray("GET"));
    QCOMPARE(queryOf(sent.first()), query);

    const QStringList lines = capture.linesWithLevel();
    // Compares the whole line with its level, not a part of it; on failure the captured lines are
    // printed to help find the difference.
    QVERIFY2(lines.contains(logged), qPrintable(lines.join('\n')));
    // Searching for the letters zq9 and not the full token also catches a percent-encoded or
    // shortened copy, because encoding leaves letters and digits as they are.
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QLatin1String("zq9")), qPrintable(line));
}

void tst_PatchingEndpoint::attempts_data()
{
    QTest::addColumn<Fetch>("fetch");
    QTest::addColumn<Resource>("resource");
    // Total number of requests, the first one included: 3 means one try and two repeats.
    QTest::addColumn<int>("attempts");

    QTest::newRow("game configuration") << gameConfig << Resource::GameConfig << 1;
    QTest::newRow("latest build id") << latestBuildId << Resource::LatestBuildId << 3;
    QTest::newRow("latest installation manifest") << latestManifest << Resource::LatestInstallationManifest << 3;
}

// A server error is worth another try, except for the game configuration.
void tst_PatchingEndpoint::attempts()
{
    QFETCH(Fetch, fetch);
    QFETCH(Resource, resource);
    QFETCH(int, attempts);

    // The failure stays in place for every attempt, so the count shows where the endpoint stops
    // trying.
    m_server.setFailure(resource, { internalName, branch }, Failure::ServerError);
    const auto result = watch(fetch(*m_endpoint, m_game.get()));
    // Repeated attempts can take longer than the 5 seconds QTRY_VERIFY waits by default, hence the
    // wider limit.
    QTRY_VERIFY_WITH_TIMEOUT(result->settled, 10000);
    QVERIFY(!result->resolved);
    // Only the start of the text is compared, because the rest of the path differs between the
    // rows.
    QVERIFY(describeRejection(result->value).startsWith("shared Exceptions::Platform: Lumet endpoint GET /api/v1/"));
    QCOMPARE(platformRequests(), attempts);
}

void tst_PatchingEndpoint::gameConfigReplies_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QString>("outcome");

    // Wraps a body in status 200, so that what differs between these rows is the content alone.
    const auto reply = [](const QByteArray& body) { return TestHttpServer::Response::withStatus(200, body); };
    const QString missing
        = "Exceptions::Platform::MissingInfo: Could not find GameConfiguration for game " + gameId + ".";
    QTest::newRow("folder and start options")
        << reply(R"({"installDir": "Zerk Quest", "startOptions": [{"name": "play", "exe": "zq.exe"}]})")
        << "folder Zerk Quest";
    // An absent folder is no error: the fetch resolves with an empty installDir, and "folder "
    // with nothing after it is the expected text.
    QTest::newRow("no folder: the default configuration") << reply(R"({"startOptions": []})") << "folder ";
    QTest::newRow("not found") << TestPlatformServer::failure(Failure::NotFound, "gone") << missing;
    // Here the server's own message reaches the caller. For not found and unauthorized it is
    // replaced by a text with the game id, so "gone" and "who" do not appear in the outcome.
    QTest::newRow("missing branch") << TestPlatformServer::failure(Failure::MissingBranch, "no branch live")
                                    << "Exceptions::Platform::MissingBranch: no branch live";
    QTest::newRow("unauthorized") << TestPlatformServer::failure(Failure::Unauthorized,
        "who") << "Exceptions::Platform::Unauthorized: Could not find GameConfiguration for game " + gameId + ".";
    // An array is valid JSON, so this goes past the parser and is refused only because an object
    // is required.
    QTest::newRow("no JSON object") << reply("[]") << "Exceptions::Parsing: Parsed JSON is not an object";
}

void tst_PatchingEndpoint::gameConfigReplies()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QString, outcome);

    // Set on the HTTP server directly because setContent takes a JSON object and could not deliver
    // the array or the error replies.
    m_server.http().setResponse(TestPlatformServer::path(Resource::GameConfig, { internalName, branch }), response);
    const auto result = watch(m_endpoint->fetchGameConfig(m_game.get()));
    QTRY_VERIFY(result->settled);
    if (result->resolved) {
        // Must come before the conversion. A QVariant of another type could convert to a default
        // configuration, whose empty folder would match the "no folder" row by accident.
        QCOMPARE(result->value.userType(), qMetaTypeId<GameConfiguration>());
        QCOMPARE("folder " + result->value.value<GameConfiguration>().installDir, outcome);
    } else {
        QCOMPARE(describeRejection(result->value), outcome);
    }
}

void tst_PatchingEndpoint::latestBuildIdReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("a number") << QByteArray(R"({"latest": 4711})") << "4711";
    // An absent, textual or fractional value resolves to 0 and is not rejected, so a caller sees 0
    // where no usable build id came. Only a body that is no object gives a rejection.
    QTest::newRow("no latest") << QByteArray(R"({"build": 4711})") << "0";
    QTest::newRow("a text") << QByteArray(R"({"latest": "4711"})") << "0";
    QTest::newRow("a fraction") << QByteArray(R"({"latest": 47.5})") << "0";
    QTest::newRow("no JSON object") << QByteArray("[4711]") << "Exceptions::Parsing: Parsed JSON is not an object";
}

void tst_PatchingEndpoint::latestBuildIdReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);

    m_server.http().setResponse(TestPlatformServer::path(Resource::LatestBuildId, { internalName, branch }),
        TestHttpServer::Response::withStatus(200, body));
    const auto result = watch(m_endpoint->fetchLatestBuildId(m_game.get()));
    QTRY_VERIFY(result->settled);
    // The text comparison below cannot tell the number 4711 from the string "4711", so the type is
    // compared separately.
    if (result->resolved)
        QCOMPARE(result->value.userType(), int(QMetaType::Int));
    QCOMPARE(result->resolved ? result->value.toString() : describeRejection(result->value), outcome);
}

void tst_PatchingEndpoint::hostileNamesStayBelowTheEndpoint_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folders") << "../../auth/codes";
    // Literal text for the product name. If its percent signs went out unencoded, the server would
    // decode the segment to two dots, the same as a parent folder.
    QTest::newRow("encoded parent folder") << "%2e%2e";
    QTest::newRow("slash") << "a/b";
    // Unencoded, the question mark would end the path after "x" and add a branchToken parameter of
    // the name's choosing, and the rest after "#" would not be sent at all.
    QTest::newRow("query and fragment") << "x?branchToken=y#z";
    QTest::newRow("user information") << "@evil.test";
    QTest::newRow("absolute URL") << "http://evil.test/";
    QTest::newRow("network path") << "//evil.test";
    // Unencoded line breaks in the target would end the request line early and turn the rest of
    // the name into a header.
    QTest::newRow("line break") << "a\r\nHost: evil.test";
}

// The product's internal name is one path segment, whatever it holds.
void tst_PatchingEndpoint::hostileNamesStayBelowTheEndpoint()
{
    QFETCH(QString, name);

    m_game->setProductConfiguration({ { QStringLiteral("game_internal_name"), name } });
    const auto result = watch(m_endpoint->fetchGameConfig(m_game.get()));
    QTRY_VERIFY(result->settled);
    // The total catches a request that ended up at any other path; the next line shows that the
    // server found the full name again as one segment, followed by the branch.
    QCOMPARE(platformRequests(), 1);
    QCOMPARE(m_server.requests(Resource::GameConfig, { name, branch }).size(), 1);
}

void tst_PatchingEndpoint::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("outcome");

    // Encoding cannot help these names, since dots stay dots: "game/config/../live" would be
    // normalised to "game/live". They are refused and not sent.
    const QString leaves = QStringLiteral("Exceptions::Parameter::Invalid: The request URL leaves its endpoint.");
    const QString noBranch = QStringLiteral("Exceptions::Parameter::Invalid: The branch is no branch name.");
    QTest::newRow("name: parent folder") << ".." << branch << leaves;
    QTest::newRow("name: this folder") << "." << branch << leaves;
    QTest::newRow("name: empty") << "" << branch << leaves;
    // An empty branch has its own message, which shows that it is caught by a different rule from
    // the one for names.
    QTest::newRow("branch: empty") << internalName << "" << noBranch;
}

void tst_PatchingEndpoint::refusedNames()
{
    QFETCH(QString, name);
    QFETCH(QString, branch);
    QFETCH(QString, outcome);

    m_game->setProductConfiguration({ { QStringLiteral("game_internal_name"), name } });
    m_game->setBranch(branch);
    // The same refusal is expected from all four operations, and as a rejected promise: an
    // exception thrown by the call would escape the test.
    for (const Fetch& fetch : { gameConfig, latestBuildId, latestManifest, updateManifest }) {
        const auto result = watch(fetch(*m_endpoint, m_game.get()));
        QTRY_VERIFY(result->settled);
        QVERIFY(!result->resolved);
        QCOMPARE(describeRejection(result->value), outcome);
    }
    // Gives the event loop a turn, so that a request started in spite of the refusal has a chance
    // to reach the server before the count.
    QCoreApplication::processEvents();
    QCOMPARE(platformRequests(), 0);
}

void tst_PatchingEndpoint::refusedBranches_data()
{
    // Unlike product names, which are encoded when they contain such characters, a branch with a
    // slash, a query or a line break is refused outright.
    QTest::addColumn<QString>("branch");
    QTest::newRow("parent folders") << "../../auth";
    QTest::newRow("parent folder") << "..";
    QTest::newRow("slash") << "a/b";
    QTest::newRow("query") << "live?x=1";
    QTest::newRow("line break") << "live\r\nX: 1";
}

// A branch given by the caller is checked like the game's own.
void tst_PatchingEndpoint::refusedBranches()
{
    QFETCH(QString, branch);

    // The game's own branch, live, is valid here, so the rejection can only come from the
    // argument.
    const auto result = watch(m_endpoint->fetchInstallationManifest(m_game.get(), 7, branch));
    QTRY_VERIFY(result->settled);
    QVERIFY(!result->resolved);
    QCOMPARE(describeRejection(result->value),
        QStringLiteral("Exceptions::Parameter::Invalid: The branch is no branch name."));
    // A manifest fetch refused before any request still counts as a failed one and is reported.
    // Waiting for the event also runs the event loop, so a stray platform request would show in
    // the count below.
    QCOMPARE(reportedEvents().size(), 1);
    QCOMPARE(platformRequests(), 0);
}

void tst_PatchingEndpoint::environmentIsLookedUpPerCall()
{
    TestPlatformServer other;
    QVERIFY(other.listen());
    // The two servers answer with different builds for the same name and branch, so the number
    // alone tells which of them was asked.
    m_server.setLatestBuildId(internalName, branch, 1);
    other.setLatestBuildId(internalName, branch, 2);

    const auto first = watch(m_endpoint->fetchLatestBuildId(m_game.get()));
    QTRY_VERIFY(first->settled);
    // Changed after the endpoint has already made a request. An endpoint that kept the first
    // address would return 1 again.
    m_modules->switchFile->setEnvironment(other.environment());
    const auto second = watch(m_endpoint->fetchLatestBuildId(m_game.get()));
    QTRY_VERIFY(second->settled);
    // A rejection holds an error and not an int, so these comparisons also prove that both fetches
    // resolved.
    QCOMPARE(first->value, QVariant(1));
    QCOMPARE(second->value, QVariant(2));
}

void tst_PatchingEndpoint::manifestReplies_data()
{
    QTest::addColumn<Fetch>("fetch");
    QTest::addColumn<Resource>("resource");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("body");
    // The build and the files of the manifest, or the rejection.
    QTest::addColumn<QString>("outcome");

    const QStringList latest { internalName, branch };
    const QStringList update { internalName, branch, "120" };
    // Four entries, of which zq.exe stands twice with equal content. The rows below expect it
    // once, at its first position, and the other files in the order given.
    const QByteArray entries = R"("entries": [{"file": "zq.exe", "size": 10}, {"file": "user.cfg", "flags": 4},
        {"file": "zq.exe", "size": 10}, {"file": "data", "flags": 2}])";
    QTest::newRow("installation manifest")
        << latestManifest << Resource::LatestInstallationManifest << latest << R"({"build": 7, )" + entries + "}"
        << "7: zq.exe user.cfg data";
    // The build comes from "newBuild" here and from "build" in an installation manifest. user.cfg,
    // the entry with flags 4, is left out of an update but kept in an installation, while data
    // with flags 2 stays in both.
    QTest::newRow("update manifest: no user configuration")
        << updateManifest << Resource::UpdateManifest << update << R"({"newBuild": 8, )" + entries + "}"
        << "8: zq.exe data";
    QTest::newRow("installation manifest of build 0")
        << latestManifest << Resource::LatestInstallationManifest << latest << QByteArray(R"({"build": 0})")
        << "Exceptions::Platform::InvalidBuildId: Build Id is 0";
    // The body has "build" but no "newBuild", so the update's id reads as 0 and the fetch is
    // rejected.
    QTest::newRow("update manifest read by the installation key")
        << updateManifest << Resource::UpdateManifest << update << QByteArray(R"({"build": 8})")
        << "Exceptions::Platform::InvalidBuildId: Build Id is 0";
    // A number in quotes is not converted; it reads as 0 and is rejected like an absent id.
    QTest::newRow("build id as a text") << latestManifest << Resource::LatestInstallationManifest << latest
                                        << QByteArray(R"({"build": "7"})")
                                        << "Exceptions::Platform::InvalidBuildId: Build Id is 0";
    QTest::newRow("no JSON object") << updateManifest << Resource::UpdateManifest << update << QByteArray("[]")
                                    << "Exceptions::Parsing: Parsed JSON is not an object";
    // The entries array is never closed, so the parser fails before the build id 7 can matter.
    QTest::newRow("malformed JSON") << latestManifest << Resource::LatestInstallationManifest << latest
                                    << QByteArray(R"({"build": 7, "entries": [{"file": "a"})")
                                    << "Exceptions::Parsing: Parse error: unterminated array";
}

void tst_PatchingEndpoint::manifestReplies()
{
    QFETCH(Fetch, fetch);
    QFETCH(Resource, resource);
    QFETCH(QStringList, values);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);

    m_server.http().setResponse(
        TestPlatformServer::path(resource, values), TestHttpServer::Response::withStatus(200, body));
    const auto result = watch(fetch(*m_endpoint, m_game.get()));
    QTRY_VERIFY(result->settled);
    if (result->resolved) {
        // Makes sure the conversion below reads a real manifest and not a default one.
        QCOMPARE(result->value.userType(), qMetaTypeId<PatchingManifest>());
        const PatchingManifest manifest = result->value.value<PatchingManifest>();
        QStringList files;
        for (const PatchEntry& entry : manifest.entries)
            files << entry.filename;
        QCOMPARE(QString::number(manifest.buildId) + ": " + files.join(' '), outcome);
        QCOMPARE(reportedEvents().size(), 0);
    } else {
        QCOMPARE(describeRejection(result->value), outcome);
        // The server answered with status 200 in all these rows, so the report follows from the
        // content being refused and not only from HTTP errors.
        QCOMPARE(reportedEvents().size(), 1);
    }
}

void tst_PatchingEndpoint::failedManifestFetchesAreReported_data()
{
    QTest::addColumn<Fetch>("fetch");
    QTest::addColumn<Resource>("resource");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("manifestType");
    // An installation event names its build under "build_id", an update event under
    // "updating_from"; the test expects the other key to be absent.
    QTest::addColumn<QString>("buildKey");
    QTest::addColumn<int>("build");

    const QStringList latest { internalName, branch };
    // The call without a build reports build_id 0, the number that stands for the latest build.
    QTest::newRow("latest installation manifest not found")
        << latestManifest << Resource::LatestInstallationManifest << latest
        << TestPlatformServer::failure(Failure::NotFound, "gone")
        << "Exceptions::Platform::MissingInfo: Could not find installation manifest for game " + gameId + "."
        << "installation"
        << "build_id" << 0;
    QTest::newRow("missing branch of a build")
        << betaBuildManifest << Resource::InstallationManifest << QStringList { internalName, "beta", "1234" }
        << TestPlatformServer::failure(Failure::MissingBranch, "Branch beta is gone")
        << "Exceptions::Platform::MissingBranch: Branch beta is gone"
        << "installation"
        << "build_id" << 1234;
    // Reports 120, the installed build, because no update is under way in this test.
    QTest::newRow("missing branch of an update")
        << updateManifest << Resource::UpdateManifest << QStringList { internalName, branch, "120" }
        << TestPlatformServer::failure(Failure::MissingBranch, "Branch live is gone")
        << "Exceptions::Platform::MissingBranch: Branch live is gone"
        << "update"
        << "updating_from" << 120;
    QTest::newRow("update not authorised")
        << updateManifest << Resource::UpdateManifest << QStringList { internalName, branch, "120" }
        << TestPlatformServer::failure(Failure::Unauthorized, "who")
        << "Exceptions::Platform::Unauthorized: Could not find update manifest for game " + gameId
            + " with branch live."
        << "update"
        << "updating_from" << 120;
    // The URL in the message ends before the query, so the token does not reach the caller by that
    // way either.
    QTest::newRow("connection closed") << latestManifest << Resource::LatestInstallationManifest << latest
                                       << TestPlatformServer::failure(Failure::Close)
                                       << "shared Exceptions::IO::Network: Error communicating with the lumet "
                                          "endpoint: Connection closed (RemoteHostClosedError) requesting URL "
            + m_server.origin().toString() + "/api/v1/patching/download/latest/zerk quest/live"
                                       << "installation"
                                       << "build_id" << 0;
}

// One event per failure, before the caller hears of it; the token goes out only as its digest.
void tst_PatchingEndpoint::failedManifestFetchesAreReported()
{
    QFETCH(Fetch, fetch);
    QFETCH(Resource, resource);
    QFETCH(QStringList, values);
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QString, outcome);
    QFETCH(QString, manifestType);
    QFETCH(QString, buildKey);
    QFETCH(int, build);

    // Attached before the fetch, so the log lines of the request and those of the report are both
    // searched at the end.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    m_game->setDisplayLocale(Locale::parse(QStringLiteral("de-AT"), Locale::clientFormat));
    m_server.http().setResponse(TestPlatformServer::path(resource, values), response);
    const auto result = watch(fetch(*m_endpoint, m_game.get()));
    QTRY_VERIFY_WITH_TIMEOUT(result->settled, 10000);
    QVERIFY(!result->resolved);
    QCOMPARE(describeRejection(result->value), outcome);

    const QList<QJsonObject> events = reportedEvents();
    QCOMPARE(events.size(), 1);
    const QJsonObject event = events.first();
    QCOMPARE(event.value("game_id").toString(), gameId);
    // Despite its key, this value is the game's region, not its display locale "de-AT".
    QCOMPARE(event.value("game_locale").toString(), QStringLiteral("eu"));
    QCOMPARE(event.value("manifest_type").toString(), manifestType);
    // With -1 as the default an absent key fails the comparison. A plain toInt() would give 0 and
    // pass by accident in the rows that expect build 0.
    QCOMPARE(event.value(buildKey).toInt(-1), build);
    QVERIFY(!event.contains(buildKey == "build_id" ? "updating_from" : "build_id"));
    // Whole objects are compared, so an additional key such as the plain branchToken would fail.
    // The digest is that of the game's branch, also in the row that fetches beta.
    const QJsonObject expectedQuery {
        { "locale", "de" }, { "architecture", "x64" }, { "branch_token", sha256(branchToken) }
    };
    QCOMPARE(event.value("query_parameters").toObject(), expectedQuery);

    // Looks at the raw bodies, which also covers fields the comparisons above do not name and
    // events of other types.
    for (const TestHttpServer::Request& request : m_server.http().requests(eventsPath))
        QVERIFY(!request.body.contains("zq9"));
    for (const QString& line : capture.linesWithLevel())
        QVERIFY2(!line.contains(QLatin1String("zq9")), qPrintable(line));
}

void tst_PatchingEndpoint::failuresOfOtherFetchesAreNotReported()
{
    m_server.setFailure(Resource::GameConfig, { internalName, branch }, Failure::NotFound);
    m_server.setFailure(Resource::LatestBuildId, { internalName, branch }, Failure::MissingBranch);
    const auto configuration = watch(m_endpoint->fetchGameConfig(m_game.get()));
    const auto buildId = watch(m_endpoint->fetchLatestBuildId(m_game.get()));
    // Both fetches run at the same time, so either may settle first and the test waits for the two
    // together.
    QTRY_VERIFY(configuration->settled && buildId->settled);
    QVERIFY(!configuration->resolved && !buildId->resolved);
    // Not found and missing branch do lead to an event for manifests, as the test before shows;
    // here the same failures must leave none.
    QCOMPARE(reportedEvents().size(), 0);
}

// The test class with Q_OBJECT is declared in this source file, so the generated moc code has to
// be included after it.
QTEST_GUILESS_MAIN(tst_PatchingEndpoint)
#include "tst_PatchingEndpoint.moc"
