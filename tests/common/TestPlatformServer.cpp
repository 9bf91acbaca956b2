/*
 * Answers requests for platform resources from one TestHttpServer, addressing them by kind and
 * values instead of by URL. The setters and requests() both go through path(), so a test finds the
 * requests for an answer by giving the same kind and values it was set with. json() makes the
 * bodies and their content type. failure() builds on it, either from a table of error answers or
 * by cutting a 200 short.
 */
#include "tests/common/TestPlatformServer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <QtGlobal>

namespace {

using Resource = TestPlatformServer::Resource;

struct Route
{
    Resource resource;
    // "%1"... are the resource's values, each one path segment.
    const char* pattern;
    // The number of placeholders in the pattern. path() indexes the caller's values by placeholder
    // number, so the two must agree.
    int values;
};

// Each Resource needs a row here: path() ends the test process for one it does not find.
const Route routes[] = {
    { Resource::GameConfig, "/api/v1/game/config/%1/%2", 2 },
    { Resource::LatestBuildId, "/api/v1/patching/download/%1/%2", 2 },
    { Resource::LatestInstallationManifest, "/api/v1/patching/download/latest/%1/%2", 2 },
    { Resource::InstallationManifest, "/api/v1/patching/download/install/%1/%2/%3", 3 },
    { Resource::UpdateManifest, "/api/v1/patching/download/patch/%1/%2/%3", 3 },
    { Resource::ProductData, "/products/%1/product.json", 1 },
    { Resource::Redistributables, "/redistributables/list.json", 0 },
    { Resource::Codes, "/api/v1/auth/codes", 0 },
    { Resource::ThinCodes, "/api/v1/auth/thin/codes", 0 },
};

struct FailureAnswer
{
    TestPlatformServer::Failure failure;
    int status;
    const char* error;
};

// Hang and Close have no row, which is how failure() tells them from the answers with an error
// status.
const FailureAnswer failureAnswers[] = {
    { TestPlatformServer::Failure::NotFound, 404, "NOT_FOUND" },
    { TestPlatformServer::Failure::MissingBranch, 404, "BRANCH_NOT_FOUND" },
    { TestPlatformServer::Failure::Unauthorized, 401, "UNAUTHORIZED" },
    { TestPlatformServer::Failure::ServerError, 500, "INTERNAL_ERROR" },
};

}

bool TestPlatformServer::listen(quint16 port)
{
    return m_server.listen(port);
}

QUrl TestPlatformServer::origin() const
{
    return m_server.url(QString());
}

EnvironmentSwitchFile::CPtr TestPlatformServer::environment() const
{
    return EnvironmentSwitchFile::CPtr(new TestEnvironmentSwitchFile(origin()));
}

QByteArray TestPlatformServer::path(Resource resource, const QStringList& values)
{
    for (const Route& route : routes) {
        if (route.resource != resource)
            continue;
        // A wrong count is a mistake in the test itself, so it aborts before values.at() could
        // reach past the list.
        if (values.size() != route.values)
            qFatal("TestPlatformServer: %d values for a path of %d", int(values.size()), route.values);
        // Segment by segment: a value's own "%2F" must not be taken for a placeholder of the next one.
        QByteArrayList segments = QByteArray(route.pattern).split('/');
        // For GameConfig with "my game" and "main", the segment "%1" becomes "my%20game" and "%2"
        // becomes "main", giving /api/v1/game/config/my%20game/main. A "/" inside a value turns
        // into "%2F", so the value stays one segment.
        for (QByteArray& segment : segments) {
            if (segment.startsWith('%'))
                segment = QUrl::toPercentEncoding(values.at(segment.mid(1).toInt() - 1));
        }
        return segments.join('/');
    }
    qFatal("TestPlatformServer: a resource without a route");
    return QByteArray();
}

void TestPlatformServer::setContent(
    Resource resource, const QStringList& values, const QJsonObject& content, int status)
{
    m_server.setResponse(path(resource, values), json(content, status));
}

void TestPlatformServer::setFailure(
    Resource resource, const QStringList& values, Failure failure, const QString& message)
{
    // Qualified, because the parameter named failure hides the method.
    m_server.setResponse(path(resource, values), TestPlatformServer::failure(failure, message));
}

void TestPlatformServer::setResponses(
    Resource resource, const QStringList& values, const QList<TestHttpServer::Response>& responses)
{
    m_server.setResponses(path(resource, values), responses);
}

void TestPlatformServer::setHandler(Resource resource, const QStringList& values, TestHttpServer::Handler handler)
{
    m_server.setHandler(path(resource, values), std::move(handler));
}

void TestPlatformServer::setLatestBuildId(const QString& game, const QString& branch, int buildId)
{
    setContent(Resource::LatestBuildId, { game, branch }, QJsonObject { { QStringLiteral("latest"), buildId } });
}

void TestPlatformServer::setAuthorizationCode(const QString& code)
{
    const QJsonObject answer { { QStringLiteral("code"), code } };
    setContent(Resource::Codes, {}, answer, 201);
    setContent(Resource::ThinCodes, {}, answer, 201);
}

QList<TestHttpServer::Request> TestPlatformServer::requests(Resource resource, const QStringList& values) const
{
    return m_server.requests(path(resource, values));
}

QList<QPair<QString, QString>> TestPlatformServer::formFields(const QByteArray& body)
{
    // Blanks come before the percent-decoding: "a%2Bb+c" has to give "a+b c", while the other
    // order would turn the decoded plus into a blank too.
    const auto decode
        = [](QByteArray text) { return QString::fromUtf8(QByteArray::fromPercentEncoding(text.replace('+', ' '))); };
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& field : body.split('&')) {
        // Only the first "=" separates, so "a=b=c" is the field "a" with the value "b=c".
        const int separator = field.indexOf('=');
        fields.append({ decode(field.left(separator)), separator < 0 ? QString() : decode(field.mid(separator + 1)) });
    }
    return fields;
}

TestHttpServer::Response TestPlatformServer::json(const QJsonObject& content, int status)
{
    TestHttpServer::Response response
        = TestHttpServer::Response::withStatus(status, QJsonDocument(content).toJson(QJsonDocument::Compact));
    response.headers = { { "Content-Type", "application/json" } };
    return response;
}

TestHttpServer::Response TestPlatformServer::failure(Failure failure, const QString& message)
{
    for (const FailureAnswer& answer : failureAnswers) {
        if (answer.failure == failure)
            return json({ { QStringLiteral("errors"), QJsonArray { QString::fromLatin1(answer.error) } },
                            { QStringLiteral("message"), message } },
                answer.status);
    }
    TestHttpServer::Response response = json({ { QStringLiteral("message"), message } });
    // Even for an empty message the body is {"message":""}, 14 bytes long, so a stop after 1
    // leaves Close with an unfinished body, and a stop after 0 leaves Hang with none.
    response.stopAfter = failure == Failure::Hang ? 0 : 1;
    response.stop = failure == Failure::Hang ? TestHttpServer::Stop::Hang : TestHttpServer::Stop::Close;
    return response;
}
