#include "client/modules/online/platform/LumetRequest.h"

#include "client/modules/online/network/NetworkModule.h"
#include "client/modules/online/platform/NetworkException.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/online/userSession/UserSessionData.h"
#include "shared/exceptions/Parameter.h"
#include "shared/logging/Logging.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestPlatformServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <log4cxx/logger.h>

#include <memory>

using QtPromise::NetworkDeferred;
using QtPromise::Promise;
using Response = TestHttpServer::Response;

Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// A real manager that counts what it is asked to send, also what never reaches a server.
class CountingNetworkManager : public NetworkManager
{
public:
    int sent = 0;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
    {
        ++sent;
        return NetworkManager::createRequest(operation, request, data);
    }
};

using PromiseOutcome::Outcome;
using PromiseOutcome::watch;

QString typeOf(const QVariant& value)
{
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(value));
    if (exception)
        return exception->typeName();
    return QString::fromLatin1(value.typeName());
}

QString messageOf(const QVariant& value)
{
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(value));
    if (exception)
        return exception->message();
    if (value.userType() == qMetaTypeId<NetworkDeferred::Error>())
        return value.value<NetworkDeferred::Error>().message;
    return value.toString();
}

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

}

class tst_LumetRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void retries_data();
    void retries();
    void pauseBeforeTheThirdAttemptLeavesTheLoopRunning();
    void requestGoneDuringThePauseRejects();
    void retryableErrors_data();
    void retryableErrors();
    void errorMapping_data();
    void errorMapping();
    void mappedFailureIsLoggedOnOneLine();
    void failureHandlersPassOtherValuesOn_data();
    void failureHandlersPassOtherValuesOn();
    void networkExceptionCarriesItsCodes();
    void hostileIdsNeverLeaveTheEndpoint_data();
    void hostileIdsNeverLeaveTheEndpoint();
    void hostileRelativeUrlsAreNotSent_data();
    void hostileRelativeUrlsAreNotSent();
    void authorizationHeaders_data();
    void authorizationHeaders();
    void bodies_data();
    void bodies();
    void requestIdIsLogged();

private:
    // A request below the auth endpoint of the test environment.
    LumetRequest* request(const QString& path, int attempts = 1);
    QString url(const QString& pathAndQuery) const;

    TestHttpServer m_server;
    std::unique_ptr<TestPlatformModules> m_modules;
    QPointer<CountingNetworkManager> m_manager;
    QObject m_endpoint;
};

void tst_LumetRequest::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_server.listen());
}

void tst_LumetRequest::init()
{
    m_modules = std::make_unique<TestPlatformModules>(m_server.url(QString()));
    m_manager = new CountingNetworkManager;
    m_modules->network->setNetworkAccessManager(m_manager);
    m_server.clearRequests();
}

void tst_LumetRequest::cleanup()
{
    m_modules.reset();
}

LumetRequest* tst_LumetRequest::request(const QString& path, int attempts)
{
    auto* request = new LumetRequest(&m_endpoint);
    request->setEndpointUrl(EnvironmentSwitchFile::Auth, QUrl(path));
    request->setMaxAttempts(attempts);
    return request;
}

QString tst_LumetRequest::url(const QString& pathAndQuery) const
{
    return m_server.url(pathAndQuery).toString();
}

void tst_LumetRequest::retries_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QList<Response>>("responses");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("expectedError");

    const Response serverError = Response::withStatus(500, "{}");
    const Response ok = Response::withStatus(200, "fine");
    Response closed = Response::withStatus(200, "never whole");
    closed.stopAfter = 2;
    closed.stop = TestHttpServer::Stop::Close;

    QTest::newRow("server error, default limit") << QByteArray("GET") << QList<Response> { serverError } << false << 1
                                                 << 1 << int(QNetworkReply::InternalServerError);
    QTest::newRow("server error, limit 3") << QByteArray("GET") << QList<Response> { serverError } << false << 3 << 3
                                           << int(QNetworkReply::InternalServerError);
    QTest::newRow("not found, limit 3") << QByteArray("GET") << QList<Response> { Response::withStatus(404) } << false
                                        << 3 << 3 << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("closed mid-body, limit 2") << QByteArray("GET") << QList<Response> { closed } << false << 2 << 2
                                              << int(QNetworkReply::RemoteHostClosedError);
    Response silent = ok;
    silent.silent = true;
    // Each attempt ends at the manager's transfer time-out, as one the manager aborted.
    QTest::newRow("never answered, limit 2") << QByteArray("GET") << QList<Response> { silent } << false << 2 << 2
                                             << int(QNetworkReply::OperationCanceledError);
    QTest::newRow("never answered, then answers")
        << QByteArray("GET") << QList<Response> { silent, ok } << false << 3 << 2 << int(QNetworkReply::NoError);
    QTest::newRow("fails once, then answers")
        << QByteArray("GET") << QList<Response> { serverError, ok } << false << 3 << 2 << int(QNetworkReply::NoError);
    QTest::newRow("refused, default limit")
        << QByteArray("GET") << QList<Response>() << true << 1 << 1 << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("refused, limit 3") << QByteArray("GET") << QList<Response>() << true << 3 << 3
                                      << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("POST is sent once") << QByteArray("POST") << QList<Response> { serverError } << false << 3 << 1
                                       << int(QNetworkReply::InternalServerError);
    QTest::newRow("HEAD is sent once") << QByteArray("HEAD") << QList<Response> { serverError } << false << 3 << 1
                                       << int(QNetworkReply::InternalServerError);
}

void tst_LumetRequest::retries()
{
    QFETCH(QByteArray, verb);
    QFETCH(QList<Response>, responses);
    QFETCH(bool, refused);
    QFETCH(int, attempts);
    QFETCH(int, sent);
    QFETCH(int, expectedError);

    m_server.setResponses("/api/v1/auth/retry", responses);
    // A bound that a silent server reaches soon; the others answer well within it.
    m_manager->setTransferTimeout(1000);
    auto* lumet = new LumetRequest(&m_endpoint);
    QPointer<LumetRequest> alive(lumet);
    if (refused)
        lumet->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/auth/retry").arg(closedPort())));
    else
        lumet->setEndpointUrl(EnvironmentSwitchFile::Auth, QUrl(QStringLiteral("retry")));
    lumet->setMaxAttempts(attempts);
    QElapsedTimer started;
    started.start();
    const auto outcome = watch(verb == "GET" ? lumet->get() : verb == "POST" ? lumet->post() : lumet->head());

    QTRY_VERIFY_WITH_TIMEOUT(outcome->settled, 10000);
    // What ended the exchange, should the attempts be other than expected.
    const QString ending = outcome->resolved
        ? QStringLiteral("resolved")
        : QStringLiteral("rejected: %1 (%2), %3 ms after the start")
              .arg(int(outcome->value.value<NetworkDeferred::Error>().code))
              .arg(messageOf(outcome->value))
              .arg(started.elapsed());
    QVERIFY2(m_manager->sent == sent, qPrintable(QStringLiteral("%1 sent, %2").arg(m_manager->sent).arg(ending)));
    QCOMPARE(m_server.requestCount("/api/v1/auth/retry"), refused ? 0 : sent);
    if (expectedError == QNetworkReply::NoError) {
        QVERIFY(outcome->resolved);
        QCOMPARE(outcome->value.value<NetworkDeferred::ReplyData>().data, QByteArray("fine"));
    } else {
        QVERIFY(!outcome->resolved);
        QCOMPARE(int(outcome->value.value<NetworkDeferred::Error>().code), expectedError);
    }
    // The request goes once the exchange is over.
    QTRY_VERIFY(!alive);
    m_server.closeConnections();
}

// Between the second failure and the third attempt a second passes, and the client keeps running meanwhile.
void tst_LumetRequest::pauseBeforeTheThirdAttemptLeavesTheLoopRunning()
{
    QElapsedTimer clock;
    clock.start();
    auto arrivals = std::make_shared<QList<qint64>>();
    auto mutex = std::make_shared<QMutex>();
    m_server.setHandler("/api/v1/auth/slow", [clock, arrivals, mutex](const TestHttpServer::Request&) {
        QMutexLocker lock(mutex.get());
        arrivals->append(clock.elapsed());
        return Response::withStatus(503);
    });
    QList<qint64> ticks;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ticks.append(clock.elapsed()); });
    ticker.start(20);

    const auto outcome = watch(request(QStringLiteral("slow"), 3)->get());
    QTRY_VERIFY_WITH_TIMEOUT(outcome->settled, 10000);
    ticker.stop();

    QMutexLocker lock(mutex.get());
    QCOMPARE(arrivals->size(), 3);
    QVERIFY2(arrivals->at(2) - arrivals->at(1) >= LumetRequest::retryPauseMilliseconds,
        qPrintable(QStringLiteral("third attempt %1 ms after the second").arg(arrivals->at(2) - arrivals->at(1))));
    // Ticks well inside the pause: a pause that blocked the thread would let none run there.
    const qint64 from = arrivals->at(1) + 300;
    const qint64 to = arrivals->at(2) - 300;
    QVERIFY(std::any_of(ticks.cbegin(), ticks.cend(), [&](qint64 tick) { return tick > from && tick < to; }));
}

void tst_LumetRequest::requestGoneDuringThePauseRejects()
{
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    Response response = Response::withStatus(503);
    response.headers = { { "X-Request-ID", "req-pause" } };
    m_server.setResponse("/api/v1/auth/pause", response);
    QPointer<LumetRequest> lumet(request(QStringLiteral("pause"), 3));
    const auto outcome = watch(lumet->get());
    // The second failure has been handled: the pause before the third attempt runs.
    QTRY_COMPARE(capture.linesWithLevel().count(QStringLiteral("DEBUG X-Request-ID: req-pause")), 2);
    QVERIFY(lumet);
    delete lumet;

    QTRY_VERIFY(outcome->settled);
    QVERIFY(!outcome->resolved);
    QCOMPARE(m_server.requestCount("/api/v1/auth/pause"), 2);
}

void tst_LumetRequest::retryableErrors_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("retryable");
    const QMetaEnum codes = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    for (int index = 0; index < codes.keyCount(); ++index) {
        const int code = codes.value(index);
        QTest::newRow(codes.key(index)) << code
                                        << (code != QNetworkReply::NoError && code != QNetworkReply::TimeoutError);
    }
    QTest::newRow("no code of Qt's") << 12345 << false;
}

void tst_LumetRequest::retryableErrors()
{
    QFETCH(int, code);
    QFETCH(bool, retryable);
    NetworkDeferred::Error error;
    error.code = QNetworkReply::NetworkError(code);
    QCOMPARE(LumetRequest::isRetryableError(QVariant::fromValue(error)), retryable);
    QVERIFY(!LumetRequest::isRetryableError(QVariant(code)));
}

void tst_LumetRequest::errorMapping_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("type");
    // "<url>" stands for the request's URL without its query.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");

    const QString text = QStringLiteral("Could not find it.");
    const QString path = QStringLiteral("/api/v1/auth/thing");
    QTest::newRow("missing branch") << Response::withStatus(
        404, R"({"errors": ["OTHER", "BRANCH_NOT_FOUND"], "message": "No branch beta"})")
                                    << "Exceptions::Platform::MissingBranch"
                                    << "No branch beta" << QString();
    QTest::newRow("missing branch without a message")
        << Response::withStatus(404, R"({"errors": ["BRANCH_NOT_FOUND"]})") << "Exceptions::Platform::MissingBranch"
        << "" << QString();
    QTest::newRow("not found, errors empty") << Response::withStatus(404, R"({"errors": [], "message": "m"})")
                                             << "Exceptions::Platform::MissingInfo" << text << QString();
    QTest::newRow("not found, errors no array") << Response::withStatus(404, R"({"errors": "BRANCH_NOT_FOUND"})")
                                                << "Exceptions::Platform::MissingInfo" << text << QString();
    QTest::newRow("not found, empty body") << Response::withStatus(404) << "Exceptions::Platform::MissingInfo" << text
                                           << "ERROR Could not parse response:\n";
    QTest::newRow("unauthorized") << Response::withStatus(401, "{}") << "Exceptions::Platform::Unauthorized" << text
                                  << QString();
    QTest::newRow("server error with JSON")
        << Response::withStatus(500, R"({"b": 1, "a": "x"})") << "Exceptions::Platform"
        << "Lumet endpoint GET " + path
            + " returned error: 500 Internal Server Error\n{\n    \"a\": \"x\",\n"
              "    \"b\": 1\n}\n"
        << "ERROR Lumet endpoint GET " + path;
    QTest::newRow("server error, empty body")
        << Response::withStatus(500) << "Exceptions::Platform"
        << "Lumet endpoint GET " + path + " returned error: 500 Internal Server Error"
        << "ERROR Lumet endpoint GET ";
    QTest::newRow("server error, text body")
        << Response::withStatus(503, "down for maintenance") << "Exceptions::Platform"
        << "Lumet endpoint GET " + path + " returned error: 503 Service Unavailable\ndown for maintenance"
        << "ERROR Lumet endpoint GET ";
    QTest::newRow("forbidden") << Response::withStatus(403, "no") << "Exceptions::Platform"
                               << "Lumet endpoint GET " + path + " returned error: 403 Forbidden\nno"
                               << "ERROR Lumet endpoint GET ";
    QTest::newRow("unknown content error")
        << Response::withStatus(422) << "Exceptions::IO::Network"
        << "Error communicating with the lumet endpoint: Error transferring <url> - server replied: Status "
           "(UnknownContentError) requesting URL <url>"
        << "ERROR Error communicating with the lumet endpoint: ";
    QTest::newRow("unknown server error")
        << Response::withStatus(502) << "Exceptions::IO::Network"
        << "Error communicating with the lumet endpoint: Error transferring <url> - server replied: Status "
           "(UnknownServerError) requesting URL <url>"
        << "ERROR Error communicating with the lumet endpoint: ";
}

// A GET with a branch token in its query through the chain every content lookup builds.
void tst_LumetRequest::errorMapping()
{
    QFETCH(Response, response);
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(QString, logged);

    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    m_server.setResponse("/api/v1/auth/thing", response);
    LumetRequest* lumet = request(QStringLiteral("thing?branchToken=s3cr3t-t0ken"));
    const QString text = QStringLiteral("Could not find it.");
    const auto outcome = watch(
        lumet->get()
            ->fail([text](const QVariant& error) { return LumetRequest::handleContentNotFoundResponse(error, text); })
            ->fail(&LumetRequest::handleErrorResponse));
    QTRY_VERIFY(outcome->settled);
    QVERIFY(!outcome->resolved);
    QCOMPARE(typeOf(outcome->value), type);
    QCOMPARE(messageOf(outcome->value), QString(message).replace("<url>", url("/api/v1/auth/thing")));
    // Network errors arrive as a shared exception, the platform's answers in their own types.
    QCOMPARE(outcome->value.userType() == qMetaTypeId<QSharedPointer<Exception>>(),
        !type.startsWith(QLatin1String("Exceptions::Platform::")));

    const QStringList lines = capture.linesWithLevel();
    if (!logged.isEmpty())
        QVERIFY2(
            std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(logged); }),
            qPrintable(lines.join('\n')));
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QLatin1String("s3cr3t")), qPrintable(line));
}

// The body is the server's text: it must not be able to start log lines of its own.
void tst_LumetRequest::mappedFailureIsLoggedOnOneLine()
{
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    m_server.setResponse("/api/v1/auth/forged", Response::withStatus(500, "oops\nERROR forged line %1"));
    const auto outcome = watch(request(QStringLiteral("forged"))->get()->fail(&LumetRequest::handleErrorResponse));
    QTRY_VERIFY(outcome->settled);
    const QStringList lines = capture.linesWithLevel().filter(QStringLiteral("returned error"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(QLatin1String("Internal Server Error\\noops\\nERROR forged line %1")),
        qPrintable(lines.first()));
}

void tst_LumetRequest::failureHandlersPassOtherValuesOn_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("logged");
    QTest::newRow("text") << QVariant(QStringLiteral("it broke"))
                          << "ERROR LumetRequest::handleErrorResponse(): error <it broke>";
    QTest::newRow("exception") << QVariant::fromValue(Exception(QStringLiteral("plain"), nullptr, ZK_SITE))
                               << "ERROR LumetRequest::handleErrorResponse(): plain";
    QTest::newRow("exception in a derived type")
        << Exceptions::Platform::MissingInfo(QStringLiteral("derived"), nullptr, ZK_SITE).toVariant() << QString();
    QTest::newRow("number") << QVariant(42) << QString();
}

void tst_LumetRequest::failureHandlersPassOtherValuesOn()
{
    QFETCH(QVariant, value);
    QFETCH(QString, logged);
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    const Promise::Ptr notFound = LumetRequest::handleContentNotFoundResponse(value, QStringLiteral("t"));
    QVERIFY(notFound->isRejected());
    QCOMPARE(notFound->data().userType(), value.userType());
    const Promise::Ptr mapped = LumetRequest::handleErrorResponse(value);
    QVERIFY(mapped->isRejected());
    QCOMPARE(mapped->data().userType(), value.userType());
    QCOMPARE(messageOf(mapped->data()), messageOf(value));
    QCOMPARE(capture.linesWithLevel(), logged.isEmpty() ? QStringList() : QStringList { logged });
}

void tst_LumetRequest::networkExceptionCarriesItsCodes()
{
    NetworkDeferred::Error error;
    error.code = QNetworkReply::HostNotFoundError;
    error.message = QStringLiteral("Host nowhere.test not found (http://nowhere.test/x?branchToken=abc)");
    const QSharedPointer<Exception> exception = LumetRequest::createExceptionFromError(error);
    QCOMPARE(exception->typeName(), QStringLiteral("Exceptions::IO::Network"));
    QCOMPARE(exception->message(),
        QStringLiteral("Error communicating with the lumet endpoint: Host nowhere.test not found "
                       "(http://nowhere.test/x (HostNotFoundError)"));
    const auto* network = dynamic_cast<const Exceptions::IO::Network*>(exception.data());
    QVERIFY(network);
    QCOMPARE(network->clientError(), -1);
    QCOMPARE(network->networkError(), int(QNetworkReply::HostNotFoundError));
    QVERIFY(network->details().startsWith(QStringLiteral("clientError: -1\nnetworkError: 3\n")));
    QCOMPARE(network->toVariantMap().value(QStringLiteral("networkError")).toInt(), 3);
    const std::unique_ptr<Exception> copy(Exception::fromVariant(network->toVariant()));
    QCOMPARE(dynamic_cast<Exceptions::IO::Network*>(copy.get())->networkError(), 3);
    QCOMPARE(Exceptions::IO::Network().networkError(), 0);
}

void tst_LumetRequest::hostileIdsNeverLeaveTheEndpoint_data()
{
    QTest::addColumn<QStringList>("segments");
    // The path the server sees (percent-encoded as sent), or empty when nothing may be sent.
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("plain") << QStringList { "games", "0b5e" } << QByteArray("/api/v1/auth/games/0b5e");
    QTest::newRow("slash stays in its segment")
        << QStringList { "../../../admin" } << QByteArray("/api/v1/auth/..%2F..%2F..%2Fadmin");
    QTest::newRow("query and fragment characters")
        << QStringList { "a?b=c#d" } << QByteArray("/api/v1/auth/a%3Fb%3Dc%23d");
    QTest::newRow("another host") << QStringList { "//evil.test", "x" } << QByteArray("/api/v1/auth/%2F%2Fevil.test/x");
    QTest::newRow("absolute URL") << QStringList { "http://127.0.0.2/x" }
                                  << QByteArray("/api/v1/auth/http%3A%2F%2F127.0.0.2%2Fx");
    QTest::newRow("percent and backslash") << QStringList { "%2e%2e\\x" } << QByteArray("/api/v1/auth/%252e%252e%5Cx");
    QTest::newRow("line break") << QStringList { "a\r\nHost: evil" }
                                << QByteArray("/api/v1/auth/a%0D%0AHost%3A%20evil");
    QTest::newRow("non-ASCII") << QStringList { QString::fromUtf8("spi\xc3\xa9l") }
                               << QByteArray("/api/v1/auth/spi%C3%A9l");
    QTest::newRow("dot-dot") << QStringList { "games", ".." } << QByteArray();
    QTest::newRow("dot") << QStringList { "." } << QByteArray();
    QTest::newRow("empty") << QStringList { "games", "" } << QByteArray();
}

void tst_LumetRequest::hostileIdsNeverLeaveTheEndpoint()
{
    QFETCH(QStringList, segments);
    QFETCH(QByteArray, path);

    auto* lumet = new LumetRequest(&m_endpoint);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("branchToken"), QStringLiteral("a&b=c+d e#f"));
    lumet->setEndpointPath(EnvironmentSwitchFile::Auth, segments, query);
    const auto outcome = watch(lumet->get());
    QTRY_VERIFY(outcome->settled);

    if (path.isEmpty()) {
        QCOMPARE(typeOf(outcome->value), QStringLiteral("Exceptions::Parameter::Invalid"));
        QCOMPARE(m_manager->sent, 0);
        return;
    }
    QCOMPARE(m_manager->sent, 1);
    const QList<TestHttpServer::Request> seen = m_server.requests();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().path(), path);
    // The query value arrives whole.
    QCOMPARE(QUrlQuery(QString::fromLatin1(seen.first().target.mid(path.size() + 1)))
                 .queryItemValue(QStringLiteral("branchToken"), QUrl::FullyDecoded),
        QStringLiteral("a&b=c+d e#f"));
}

void tst_LumetRequest::hostileRelativeUrlsAreNotSent_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("parent folders") << "../../user/me";
    QTest::newRow("root path") << "/admin";
    QTest::newRow("network path") << "//127.0.0.2/api/v1/auth/codes";
    QTest::newRow("absolute URL") << "http://127.0.0.2/api/v1/auth/codes";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/api/v1/auth/codes";
    QTest::newRow("encoded parent") << "%2e%2e/%2E%2E/user";
    QTest::newRow("user information") << "http://user:password@127.0.0.1/api/v1/auth/codes";
}

void tst_LumetRequest::hostileRelativeUrlsAreNotSent()
{
    QFETCH(QString, relative);
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    auto* lumet = new LumetRequest(&m_endpoint);
    QPointer<LumetRequest> alive(lumet);
    lumet->setEndpointUrl(EnvironmentSwitchFile::Auth, QUrl(relative));
    const auto outcome = watch(lumet->post());
    QTRY_VERIFY(outcome->settled);
    QCOMPARE(typeOf(outcome->value), QStringLiteral("Exceptions::Parameter::Invalid"));
    QCOMPARE(m_manager->sent, 0);
    QTRY_VERIFY(!alive);
    for (const QString& line : capture.linesWithLevel())
        QVERIFY2(!line.contains(QLatin1String("password")), qPrintable(line));
}

void tst_LumetRequest::authorizationHeaders_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QString>("logged");
    QTest::newRow("token") << "zq9.abc-_~" << QByteArray("Bearer zq9.abc-_~") << QString();
    QTest::newRow("empty token") << "" << QByteArray() << "ERROR Trying to add empty token to request.";
    QTest::newRow("token with a line break")
        << "zq9\r\nX-Injected: 1" << QByteArray()
        << "ERROR Refusing to add a token with characters that cannot travel in a header.";
}

void tst_LumetRequest::authorizationHeaders()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, authorization);
    QFETCH(QString, logged);

    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    m_server.setResponse("/api/v1/auth/who", Response::withStatus(200, "{}"));
    LumetRequest* lumet = request(QStringLiteral("who"));
    lumet->setAuthorizationToken(UserSessionData { QStringLiteral("a@b.test"), token, QStringLiteral("u") });
    const auto outcome = watch(lumet->get());
    QTRY_VERIFY(outcome->settled);
    QVERIFY(outcome->resolved);

    const TestHttpServer::Request seen = m_server.requests("/api/v1/auth/who").value(0);
    QCOMPARE(seen.header("Authorization"), authorization);
    QCOMPARE(seen.header("rux-installation-id"),
        authorization.isEmpty() ? QByteArray() : TestPlatformModules::installationId.toLatin1());
    QVERIFY(!seen.hasHeader("X-Injected"));
    const QStringList lines = capture.linesWithLevel();
    if (!logged.isEmpty())
        QVERIFY(lines.contains(logged));
    for (const QString& line : lines)
        QVERIFY2(token.isEmpty() || !line.contains(token.left(3)), qPrintable(line));
}

void tst_LumetRequest::bodies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("form") << "form" << QByteArray("application/x-www-form-urlencoded");
    QTest::newRow("JSON") << "json" << QByteArray("application/json");
    QTest::newRow("raw") << "raw" << QByteArray("application/x-www-form-urlencoded");
}

// What the server decodes is what the caller gave, whatever characters the values hold.
void tst_LumetRequest::bodies()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, contentType);

    const QString hostile = QString::fromUtf8("a b&c=d+e%41/\xc3\xa9\xe2\x82\xac;\r\n");
    m_server.setResponse("/api/v1/auth/body", Response::withStatus(201, "{}"));
    LumetRequest* lumet = request(QStringLiteral("body"));
    if (kind == "form")
        lumet->setFormBody(
            { { QStringLiteral("accountId"), hostile }, { QStringLiteral("k&=y"), QStringLiteral("v") } });
    else if (kind == "json")
        lumet->setJsonBody(QJsonObject { { QStringLiteral("platformGameAccountId"), hostile } });
    else
        lumet->setBody("raw bytes");
    const auto outcome = watch(lumet->post());
    QTRY_VERIFY(outcome->settled);
    QVERIFY(outcome->resolved);

    const TestHttpServer::Request seen = m_server.requests("/api/v1/auth/body").value(0);
    QCOMPARE(seen.method, QByteArray("POST"));
    QCOMPARE(seen.header("Content-Type"), contentType);
    if (kind == "form") {
        QCOMPARE(TestPlatformServer::formFields(seen.body),
            (QList<QPair<QString, QString>> {
                { QStringLiteral("accountId"), hostile }, { QStringLiteral("k&=y"), QStringLiteral("v") } }));
    } else if (kind == "json") {
        QCOMPARE(seen.body,
            QJsonDocument(QJsonObject { { QStringLiteral("platformGameAccountId"), hostile } })
                .toJson(QJsonDocument::Compact));
    } else {
        QCOMPARE(seen.body, QByteArray("raw bytes"));
    }
}

void tst_LumetRequest::requestIdIsLogged()
{
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    Response response = Response::withStatus(500);
    response.headers = { { "X-Request-ID", "req-77" } };
    m_server.setResponse("/api/v1/auth/id", response);
    const auto outcome = watch(request(QStringLiteral("id"), 2)->get());
    QTRY_VERIFY(outcome->settled);
    QCOMPARE(capture.linesWithLevel().count(QStringLiteral("DEBUG X-Request-ID: req-77")), 2);
}

QTEST_GUILESS_MAIN(tst_LumetRequest)
#include "tst_LumetRequest.moc"
