#include "tools/devplatform/SampleGame.h"

#include "shared/switchFile/environment/EnvironmentSwitchFile.h"
#include "tests/common/TestPlatformServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QStringList>

#include <random>

namespace {

using Resource = TestPlatformServer::Resource;

const QString executable = QStringLiteral("bin/sample-game");

// The request path of a URL, as it stands on the request line.
QByteArray requestPath(const QUrl& url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    return path.isEmpty() ? QByteArrayLiteral("/") : path;
}

QByteArray levelData()
{
    // A fixed seed: the build's bytes must not change from one start to the next.
    std::minstd_rand generator(20261214);
    QByteArray data(64 * 1024, Qt::Uninitialized);
    for (char& byte : data)
        byte = char(generator() & 0xff);
    return data;
}

}

const QString SampleGame::platformGameId = QStringLiteral("5d1b7a40-2c3e-4f6a-9b8d-0e1f2a3b4c5d");
const QString SampleGame::internalName = QStringLiteral("sample-game");
const QString SampleGame::branch = QStringLiteral("default");
const int SampleGame::buildId = 1;

SampleGame::SampleGame()
{
    m_files = {
        { executable,
            QByteArrayLiteral("#!/bin/sh\n"
                              "echo \"Sample Game is running.\"\n"
                              "exec sleep 3600\n") },
        { QStringLiteral("data/readme.txt"),
            QByteArrayLiteral("The sample game of the Zerkan development platform. It does nothing but run.\n") },
        { QStringLiteral("data/level1.dat"), levelData() },
    };
}

QJsonObject SampleGame::productData() const
{
    return {
        { QStringLiteral("display_name"),
            QJsonObject { { QStringLiteral("default"), QStringLiteral("Sample Game") } } },
        { QStringLiteral("game_internal_name"), internalName },
        { QStringLiteral("shown_in_library"), true },
        { QStringLiteral("game_handled_by_platform"), true },
        { QStringLiteral("coupled_client_server_locale"), false },
        { QStringLiteral("product_website"), QStringLiteral("https://www.zerkan.example/games/sample-game") },
        { QStringLiteral("client_icon"), QString() },
        { QStringLiteral("regions"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("en-gb") } },
                QJsonObject { { QStringLiteral("id"), QStringLiteral("de-de") } },
                QJsonObject { { QStringLiteral("id"), QStringLiteral("fr-fr") } } } },
        { QStringLiteral("supported_locales"),
            QJsonArray { QStringLiteral("en-GB"), QStringLiteral("de-DE"), QStringLiteral("fr-FR") } },
    };
}

QJsonObject SampleGame::configuration() const
{
    const QJsonObject start { { QStringLiteral("type"), QStringLiteral("default") },
        { QStringLiteral("description"), QStringLiteral("Play") },
        { QStringLiteral("exe"), executable },
        { QStringLiteral("args"), QString() } };
    return {
        { QStringLiteral("enabled"), true },
        { QStringLiteral("installDir"), QStringLiteral("Sample Game") },
        { QStringLiteral("startOptions"), QJsonArray { start } },
        { QStringLiteral("gameClientAuthenticatesWith"), QStringLiteral("Platform") },
        { QStringLiteral("onInstall"), QJsonObject { { QStringLiteral("redist"), QJsonArray() } } },
    };
}

QJsonObject SampleGame::installationManifest() const
{
    QJsonArray entries;
    QStringList folders;
    for (const File& file : m_files) {
        // Each folder once, before the first file in it.
        const QString folder = file.name.section(QLatin1Char('/'), 0, -2);
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders.append(folder);
            entries.append(QJsonObject { { QStringLiteral("file"), folder }, { QStringLiteral("flags"), 2 } });
        }
        entries.append(QJsonObject {
            { QStringLiteral("file"), file.name },
            { QStringLiteral("size"), file.content.size() },
            { QStringLiteral("sha1"),
                QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Sha1).toHex()) },
            { QStringLiteral("path"), patchPath(file) },
        });
    }
    return { { QStringLiteral("build"), buildId }, { QStringLiteral("entries"), entries } };
}

void SampleGame::serveOn(TestPlatformServer& server, const EnvironmentSwitchFile& environment) const
{
    const QStringList game { internalName, branch };
    server.setContent(Resource::GameConfig, game, configuration());
    server.setLatestBuildId(internalName, branch, buildId);
    server.setContent(Resource::LatestInstallationManifest, game, installationManifest());
    server.setContent(
        Resource::InstallationManifest, { internalName, branch, QString::number(buildId) }, installationManifest());
    server.setAuthorizationCode(QStringLiteral("dev-platform-code"));

    // The file stores lie at the environment's own paths, which differ from one environment to the next.
    TestHttpServer& http = server.http();
    const QUrl product = environment.getEndpointUrl(EnvironmentSwitchFile::ProductData)
                             .resolved(QUrl(platformGameId + QStringLiteral("/product.json")));
    http.setResponse(requestPath(product), TestPlatformServer::json(productData()));
    http.setResponse(requestPath(environment.getRedistributablesListUrl()), TestPlatformServer::json({}));
    for (const File& file : m_files) {
        const QUrl url = environment.getPatchBaseUrl().resolved(QUrl(patchPath(file)));
        http.setResponse(requestPath(url), TestHttpServer::Response::file(file.content));
    }
    // Telemetry is taken and dropped.
    http.setResponse(requestPath(environment.getEventDispatcherUrl()), TestPlatformServer::json({}));
}

QString SampleGame::patchPath(const File& file)
{
    return QStringLiteral("%1/%2/%3/%4").arg(internalName, branch, QString::number(buildId), file.name);
}
