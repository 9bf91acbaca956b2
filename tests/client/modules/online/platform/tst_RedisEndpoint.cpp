/*
 * Fetches the list of redistributables from a loopback server and checks how each answer settles
 * the promise: as parsed installers, or as a rejection with its text. One test function takes a
 * response and an expected string from its rows, then also checks the single GET and the logged
 * URL. The server is kept for the whole run, while modules and endpoint are rebuilt around each
 * row.
 */
#include "client/modules/online/platform/RedisEndpoint.h"

#include "client/modules/online/platform/InstallersData.h"
#include "tests/client/modules/online/platform/RejectionText.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestPlatformServer.h"

#include <QTest>

#include <memory>

using namespace PromiseOutcome;
using Failure = TestPlatformServer::Failure;
using Resource = TestPlatformServer::Resource;

// Lets a response travel through the QVariant in which Qt Test stores a column.
Q_DECLARE_METATYPE(TestHttpServer::Response)

// The redistributables endpoint against the environment's list on a loopback server, with the real network and
// settings modules.
class tst_RedisEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fetchesTheList_data();
    void fetchesTheList();

private:
    TestPlatformServer m_server;
    std::unique_ptr<TestPlatformModules> m_modules;
    std::unique_ptr<QObject> m_owner;
    RedisEndpoint* m_endpoint = nullptr;
};

void tst_RedisEndpoint::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
}

void tst_RedisEndpoint::init()
{
    m_modules = std::make_unique<TestPlatformModules>(m_server.origin());
    m_owner = std::make_unique<QObject>();
    // The owner deletes the endpoint, so cleanup() only resets the owner, and does so before the
    // modules go.
    m_endpoint = new RedisEndpoint(m_owner.get());
    m_server.http().clearRequests();
}

void tst_RedisEndpoint::cleanup()
{
    m_owner.reset();
    m_modules.reset();
}

void tst_RedisEndpoint::fetchesTheList_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    // The names of the entries, or the rejection.
    QTest::addColumn<QString>("outcome");

    const auto reply = [](const QByteArray& body) { return TestHttpServer::Response::withStatus(200, body); };
    // The names are expected in alphabetical order, not in that of the body. The entry "directx"
    // is listed although its value is a number and not an object.
    QTest::newRow("two installers") << reply(R"({"zlib": {"start_params": "/q"}, "directx": 5})") << "directx zlib";
    // An empty object resolves to a list without entries, whose joined names are the empty string.
    QTest::newRow("empty list") << reply("{}") << "";
    QTest::newRow("no JSON object") << reply("[]") << "Exceptions::Parsing: Parsed JSON is not an object";
    // For this answer and the next the server's text gives way to a fixed message, while a server
    // error carries the full answer.
    QTest::newRow("not found") << TestPlatformServer::failure(Failure::NotFound, "gone")
                               << "Exceptions::Platform::MissingInfo: Could not fetch redis data.";
    QTest::newRow("unauthorized") << TestPlatformServer::failure(Failure::Unauthorized, "who")
                                  << "Exceptions::Platform::Unauthorized: Could not fetch redis data.";
    QTest::newRow("server error")
        << TestPlatformServer::failure(Failure::ServerError, "down")
        << "shared Exceptions::Platform: Lumet endpoint GET /redistributables/list.json returned error: 500 Internal "
           "Server Error\n{\n    \"errors\": [\n        \"INTERNAL_ERROR\"\n    ],\n    \"message\": \"down\"\n}\n";
}

// One attempt, whatever the answer.
void tst_RedisEndpoint::fetchesTheList()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QString, outcome);

    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    m_server.http().setResponse(TestPlatformServer::path(Resource::Redistributables), response);
    const auto result = watch(m_endpoint->fetchRedistributablesList());
    QTRY_VERIFY(result->settled);
    if (result->resolved) {
        // value() would quietly return a default-constructed list for any other type, and the row
        // with the empty list could then pass by mistake.
        QCOMPARE(result->value.userType(), qMetaTypeId<Platform::InstallersData>());
        const auto list = result->value.value<Platform::InstallersData>();
        QStringList names;
        for (const Platform::InstallerData& entry : list.installers())
            names << entry.name;
        QCOMPARE(names.join(' '), outcome);
    } else {
        QCOMPARE(describeRejection(result->value), outcome);
    }
    // Holds for the server error too, so a failure is passed on at once instead of being tried
    // again.
    QCOMPARE(m_server.http().requests().size(), 1);
    QCOMPARE(m_server.requests(Resource::Redistributables).first().method, QByteArray("GET"));
    const QString logged
        = "DEBUG fetching redis data from: " + m_server.origin().toString() + "/redistributables/list.json";
    QVERIFY2(capture.linesWithLevel().contains(logged), qPrintable(capture.linesWithLevel().join('\n')));
}

QTEST_GUILESS_MAIN(tst_RedisEndpoint)
#include "tst_RedisEndpoint.moc"
