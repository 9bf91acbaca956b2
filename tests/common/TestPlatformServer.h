#pragma once

#include "tests/common/TestHttpServer.h"
#include "tests/common/TestPlatformEnvironment.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The platform API and the environment's file stores on a loopback server, at the paths of
// TestEnvironmentSwitchFile. Each resource is named by its kind and the values of its path (internal game name,
// branch, build ids, platform game id), encoded as the client encodes path segments; its answer is set as JSON
// content, as a scripted failure, or as any answers of TestHttpServer. A resource without an answer gets 404.
//
//   kind                        path below the origin                                  values
//   GameConfig                  /api/v1/game/config/<game>/<branch>                    game, branch
//   LatestBuildId               /api/v1/patching/download/<game>/<branch>              game, branch
//   LatestInstallationManifest  /api/v1/patching/download/latest/<game>/<branch>       game, branch
//   InstallationManifest        /api/v1/patching/download/install/<game>/<branch>/<b>  game, branch, build
//   UpdateManifest              /api/v1/patching/download/patch/<game>/<branch>/<b>    game, branch, from-build
//   ProductData                 /products/<platform game id>/product.json (GET, HEAD)  platform game id
//   Redistributables            /redistributables/list.json                            none
//   Codes                       /api/v1/auth/codes                                     none
//   ThinCodes                   /api/v1/auth/thin/codes                                none
class TestPlatformServer
{
public:
    enum class Resource {
        GameConfig,
        LatestBuildId,
        LatestInstallationManifest,
        InstallationManifest,
        UpdateManifest,
        ProductData,
        Redistributables,
        Codes,
        ThinCodes,
    };

    enum class Failure {
        // 404 with {"errors": ["NOT_FOUND"], "message": <message>}.
        NotFound,
        // 404 with {"errors": ["BRANCH_NOT_FOUND"], "message": <message>}.
        MissingBranch,
        // 401 with {"errors": ["UNAUTHORIZED"], "message": <message>}.
        Unauthorized,
        // 500 with {"errors": ["INTERNAL_ERROR"], "message": <message>}.
        ServerError,
        // 200 whose head goes out and whose body never does; the request ends only when the client gives up or
        // the test closes the connections.
        Hang,
        // 200 whose connection closes after a part of the body.
        Close,
    };

    // Listens on the loopback port, a free one when it is 0.
    bool listen(quint16 port = 0);
    QUrl origin() const;
    // The environment whose every address lies on this server.
    EnvironmentSwitchFile::CPtr environment() const;
    TestHttpServer& http() { return m_server; }

    // The request path of a resource (percent-encoded as on the request line).
    static QByteArray path(Resource resource, const QStringList& values = QStringList());

    void setContent(Resource resource, const QStringList& values, const QJsonObject& content, int status = 200);
    void setFailure(Resource resource, const QStringList& values, Failure failure, const QString& message = QString());
    void setResponses(Resource resource, const QStringList& values, const QList<TestHttpServer::Response>& responses);
    void setHandler(Resource resource, const QStringList& values, TestHttpServer::Handler handler);

    // Shortcuts for the usual contents.
    void setLatestBuildId(const QString& game, const QString& branch, int buildId);
    // "code" in the answer to both code requests.
    void setAuthorizationCode(const QString& code);

    QList<TestHttpServer::Request> requests(Resource resource, const QStringList& values = QStringList()) const;

    // The fields of an application/x-www-form-urlencoded body as a web server reads them: "+" is a blank, and
    // percent-encoded bytes are UTF-8.
    static QList<QPair<QString, QString>> formFields(const QByteArray& body);

    static TestHttpServer::Response json(const QJsonObject& content, int status = 200);
    static TestHttpServer::Response failure(Failure failure, const QString& message = QString());

private:
    TestHttpServer m_server;
};

Q_DECLARE_METATYPE(TestPlatformServer::Resource)
Q_DECLARE_METATYPE(TestPlatformServer::Failure)
