/*
 * Runs a development platform on the local machine: it writes the sample games' builds and deltas
 * to a folder, serves them with a prerequisites list, and answers a small API for login,
 * publishing, outages and scenarios. Construction fixes the games and how many builds of each are
 * published; start() then listens, writes, serves and finally opens the API, each step relying on
 * the ones before. Request handlers share the published counts and the logged-in users, both
 * guarded by m_mutex, while the nginx process is stopped and restarted on the application's thread
 * only.
 */
#include "tools/devplatform/DevPlatform.h"

#include "shared/switchFile/environment/EnvironmentSwitchFile.h"
#include "tests/common/NginxServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace {

using Request = TestHttpServer::Request;
using Response = TestHttpServer::Response;

const QByteArray catalogueRequestPath = QByteArrayLiteral("/dev/catalogue");
const QByteArray loginRequestPath = QByteArrayLiteral("/dev/login");
const QByteArray publishRequestPath = QByteArrayLiteral("/dev/publish/");
const QByteArray scenarioRequestPath = QByteArrayLiteral("/dev/scenario");
const QString prerequisitesPath = QStringLiteral("/dev/prerequisites/");
const QByteArray contentOutagePath = QByteArrayLiteral("/dev/content/outage");
// The longest outage of the files' server that may be asked for, in seconds.
constexpr int longestContentOutage = 60;

// The page lives on a scheme of its own, so every answer of the development API lets any origin read it, and
// the preflight of a request with a JSON body is answered too.
Response forAnyPage(Response response)
{
    response.headers.append({ QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*") });
    response.headers.append({ QByteArrayLiteral("Access-Control-Allow-Methods"), QByteArrayLiteral("GET, POST") });
    response.headers.append({ QByteArrayLiteral("Access-Control-Allow-Headers"), QByteArrayLiteral("Content-Type") });
    return response;
}

Response jsonForAnyPage(const QJsonObject& content, int status = 200)
{
    return forAnyPage(TestPlatformServer::json(content, status));
}

// The login's fields, from a form or a JSON body.
QVariantMap loginFields(const Request& request)
{
    // A form body does not parse as a JSON object, so it falls through to the form fields below.
    // Values keep their JSON type in one case and are strings in the other, so callers convert
    // them: {"seconds":5} and seconds=5 both give 5 with toInt.
    const QJsonDocument json = QJsonDocument::fromJson(request.body);
    if (json.isObject())
        return json.object().toVariantMap();
    QVariantMap fields;
    for (const auto& field : TestPlatformServer::formFields(request.body))
        fields.insert(field.first, field.second);
    return fields;
}

// A stable id made of a text, in the form of a UUID.
QString idOf(const QString& text);

// The player's account in a game, and the game's client id.
QString accountOf(const QString& user, const SampleGame& game)
{
    // Derived from the user and the game alone, so the codes handler can compute the same account
    // again instead of looking up what the login answered.
    return idOf(user + game.id());
}

QString clientOf(const SampleGame& game)
{
    return QStringLiteral("devplatform-") + game.name();
}

QString idOf(const QString& text)
{
    // SHA-1 gives 40 hex digits, of which the first 32 are used, as 8+4+4+4+12; the last 8 are
    // dropped. Equal texts give equal ids across restarts, so changing this changes every user,
    // token and account.
    const QByteArray hash = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(QString::fromLatin1(hash.mid(0, 8)),
            QString::fromLatin1(hash.mid(8, 4)),
            QString::fromLatin1(hash.mid(12, 4)),
            QString::fromLatin1(hash.mid(16, 4)),
            QString::fromLatin1(hash.mid(20, 12)));
}

}

// This name is both the key in the served prerequisites list and the entry in the game's own
// prerequisites, so one constant keeps them matched.
const QString DevPlatform::adminPrerequisiteName = QStringLiteral("Zerkan Development Prerequisite");

DevPlatform::DevPlatform(const EnvironmentSwitchFile& environment, const Options& options)
    : m_environment(environment)
    , m_options(options)
    , m_games(SampleGame::catalogue(options.firstGameProgram))
{
    // Only the last game of the catalogue asks for the prerequisite; the others can be installed
    // without it.
    if (!options.adminPrerequisite.isEmpty())
        m_games.last().setPrerequisites({ adminPrerequisiteName });
    // The map holds a count of builds, not a build id. It is kept between 1 and the number of
    // builds, so for a game with three builds an option of 0 becomes 1 and 5 becomes 3, and
    // builds().at(published - 1) stays in range.
    for (const SampleGame& game : qAsConst(m_games))
        m_published.insert(game.name(), qBound(1, options.publishedBuilds, int(game.builds().size())));
}

DevPlatform::~DevPlatform() = default;

bool DevPlatform::start()
{
    // Listening comes first because the content and prerequisite steps take the server's origin
    // for the addresses they hand out.
    if (!m_server.listen(m_options.port)) {
        m_error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(m_options.port);
        return false;
    }
    if (m_options.contentFolder.isEmpty()) {
        if (!m_temporaryContent.isValid()) {
            m_error = QStringLiteral("no temporary folder for the content: %1").arg(m_temporaryContent.errorString());
            return false;
        }
        m_content = m_temporaryContent.path();
    } else {
        // Made absolute so that the paths passed on to xdelta3 and nginx do not depend on the
        // working directory.
        m_content = QDir(m_options.contentFolder).absolutePath();
    }
    // The files must be written before they are served, because serveFiles registers only what
    // exists on disk. The first failing step stops the chain and has already set m_error.
    if (!writeContent() || !serveContent() || !servePrerequisites())
        return false;
    {
        // The server is already listening here, and the counts are read under the same lock that
        // publishNextBuild takes. deltaSize takes no lock itself, so it may be called back while
        // this one is held.
        QMutexLocker lock(&m_mutex);
        for (const SampleGame& game : qAsConst(m_games)) {
            game.serveOn(m_server, m_environment, m_published.value(game.name()), [this](const QString& path) {
                return deltaSize(path);
            });
        }
    }
    // The API comes last, so no publish request can move a game on before its first state has been
    // served.
    serveDevelopmentApi();
    return true;
}

QString DevPlatform::contentPath(const QString& path) const
{
    // The folder mirrors the patch base's path, so that a file server with the folder as its root serves each
    // file where the environment sends the client.
    return QDir(m_content).filePath(m_environment.getPatchBaseUrl().path().mid(1) + path);
}

bool DevPlatform::writeContent()
{
    // Empty when xdelta3 is not installed; the builds are then written in full and no deltas are
    // made.
    const QString xdelta3 = QStandardPaths::findExecutable(QStringLiteral("xdelta3"));
    for (const SampleGame& game : qAsConst(m_games)) {
        for (const SampleGame::Build& build : game.builds()) {
            for (const SampleGame::File& file : build.files) {
                const QString path = contentPath(game.patchPath(build.id, file.name));
                QFile out(path);
                // The same bytes on every start: a file already there stays as it is, so that a client that
                // resumes a download goes on with the file it began.
                if (out.size() == file.content.size() && out.open(QIODevice::ReadOnly) && out.readAll() == file.content)
                    continue;
                // The comparison may have left the file open for reading, and a QFile that is open
                // cannot be opened again for writing.
                out.close();
                if (!QDir().mkpath(QFileInfo(path).path()) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    || out.write(file.content) != file.content.size()) {
                    m_error = QStringLiteral("cannot write %1").arg(path);
                    return false;
                }
            }
            // The first build has nothing before it to make a delta from.
            if (xdelta3.isEmpty() || build.id == game.builds().constFirst().id)
                continue;
            // Deltas from the build before for the files that changed, made again on every start so that none
            // is left over from other contents (xdelta3 makes the same bytes of the same files).
            for (const SampleGame::File& file : build.files) {
                // Build ids must rise by one within a game, since the build before is found as id
                // - 1. Builds are written in catalogue order, so its files are already on disk.
                const QString before = contentPath(game.patchPath(build.id - 1, file.name));
                const QString delta = contentPath(game.deltaPath(build.id, file.name));
                // Removed before the checks below, so that a file which is new or unchanged in
                // this build ends up with no delta at all.
                QFile::remove(delta);
                if (!QFileInfo::exists(before))
                    continue;
                QFile previous(before);
                // An unchanged file needs no delta, so deltaSize later reports -1 for it.
                if (previous.open(QIODevice::ReadOnly) && previous.readAll() == file.content)
                    continue;
                QDir().mkpath(QFileInfo(delta).path());
                QProcess encoder;
                encoder.start(xdelta3,
                    { QStringLiteral("-e"),
                        QStringLiteral("-f"),
                        QStringLiteral("-s"),
                        before,
                        contentPath(game.patchPath(build.id, file.name)),
                        delta });
                // This also covers an encoder that could not be started or needs more than 60
                // seconds for one file. The partial delta is removed, since any file at that path
                // would be served and its size reported.
                if (!encoder.waitForFinished(60000) || encoder.exitStatus() != QProcess::NormalExit
                    || encoder.exitCode() != 0) {
                    QFile::remove(delta);
                    m_error = QStringLiteral("xdelta3 cannot make %1: %2")
                                  .arg(delta, QString::fromLocal8Bit(encoder.readAllStandardError()));
                    return false;
                }
            }
        }
    }
    return true;
}

// The path is handed to the prerequisite as its start parameters, and is empty when no
// prerequisite is configured. It lies in m_content, so it is meaningful only once start() has
// chosen that folder.
QString DevPlatform::prerequisiteRecord() const
{
    return m_options.adminPrerequisite.isEmpty()
        ? QString()
        : QDir(m_content).filePath(QStringLiteral("admin-prerequisite-runs.txt"));
}

bool DevPlatform::servePrerequisites()
{
    TestHttpServer& http = m_server.http();
    // Without a prerequisite the list is still served, as an empty object, so the address answers
    // either way.
    QJsonObject list;
    if (!m_options.adminPrerequisite.isEmpty()) {
        QFile program(m_options.adminPrerequisite);
        QFile signature(m_options.adminPrerequisite + QStringLiteral(".sig"));
        // Both files are required: a program without its signature makes start() fail instead of
        // being offered unsigned.
        if (!program.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot read the administrator prerequisite %1 and its signature beside it")
                          .arg(m_options.adminPrerequisite);
            return false;
        }
        const QByteArray bytes = program.readAll();
        // Only the file name goes into the address: /tools/Setup.exe is served as
        // /dev/prerequisites/Setup.exe, with the signature at the same path plus .sig.
        const QString path = prerequisitesPath + QFileInfo(program.fileName()).fileName();
        http.setResponse(path.toUtf8(), Response::file(bytes));
        http.setResponse((path + QStringLiteral(".sig")).toUtf8(), Response::file(signature.readAll()));
        const QString url = m_server.origin().resolved(QUrl(path)).toString();
        const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
        // One program stands in for both architectures, so the x86 and x64 entries carry the same
        // address and the same SHA-1 of the served bytes.
        list.insert(adminPrerequisiteName,
            QJsonObject { { QStringLiteral("x86_download_url"), url },
                { QStringLiteral("x86_download_hash"), hash },
                { QStringLiteral("x64_download_url"), url },
                { QStringLiteral("x64_download_hash"), hash },
                { QStringLiteral("start_params"), prerequisiteRecord() },
                { QStringLiteral("is_admin_privilege_required"), true } });
    }
    http.setResponse(
        m_environment.getRedistributablesListUrl().path(QUrl::FullyEncoded).toUtf8(), TestPlatformServer::json(list));
    return true;
}

qint64 DevPlatform::deltaSize(const QString& path) const
{
    const QFileInfo delta(contentPath(path));
    // -1 means that there is no delta, which keeps it apart from an existing file of size 0.
    return delta.exists() ? delta.size() : -1;
}

bool DevPlatform::serveContent()
{
    // Port 0 puts the files on the platform's own server. With a port of their own, nginx serves
    // them if it is installed and no speed limit is set; otherwise a second built-in server does,
    // because the limit is applied only through the responses made in serveFiles.
    if (m_options.contentPort == 0) {
        serveFiles(m_server.http(), m_environment.getPatchBaseUrl());
        m_contentOrigin = m_server.origin();
        m_contentServer = QStringLiteral("platform");
        return true;
    }
    if (!NginxServer::program().isEmpty() && m_options.contentBytesPerSecond == 0) {
        // nginx gets the whole folder and needs no registration per file, which works because
        // contentPath lays the files out as the addresses do.
        m_nginx = std::make_unique<NginxServer>(m_content);
        if (!m_nginx->start(m_options.contentPort)) {
            m_error = m_nginx->error();
            return false;
        }
        m_contentOrigin = m_nginx->url(QString());
        m_contentServer = QStringLiteral("nginx");
        return true;
    }
    m_contentHttp = std::make_unique<TestHttpServer>();
    if (!m_contentHttp->listen(m_options.contentPort)) {
        m_error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(m_options.contentPort);
        return false;
    }
    serveFiles(*m_contentHttp, m_environment.getPatchBaseUrl());
    m_contentOrigin = m_contentHttp->url(QString());
    m_contentServer = QStringLiteral("platform");
    return true;
}

void DevPlatform::serveFiles(TestHttpServer& http, const QUrl& base) const
{
    const auto serve = [&](const QString& path) {
        const QString file = contentPath(path);
        // Many delta paths have no file, such as those of a first build or of unchanged files;
        // they get no response.
        if (!QFileInfo::exists(file))
            return;
        Response response;
        // The response names the file instead of holding its bytes, so the content folder must
        // stay in place while the server runs.
        response.bodyFile = file;
        response.servesRanges = true;
        response.bytesPerSecond = m_options.contentBytesPerSecond;
        // Resolving replaces whatever follows the last slash of the base, so only a base that ends
        // with a slash gives the same path as contentPath.
        http.setResponse(base.resolved(QUrl(path)).path(QUrl::FullyEncoded).toUtf8(), response);
    };
    for (const SampleGame& game : m_games) {
        for (const SampleGame::Build& build : game.builds()) {
            for (const SampleGame::File& file : build.files) {
                serve(game.patchPath(build.id, file.name));
                serve(game.deltaPath(build.id, file.name));
            }
        }
    }
}

int DevPlatform::publishNextBuild(const QString& internalName)
{
    // Held from reading the count to serving the new state, so that two requests at once publish
    // two successive builds and not the same one twice.
    QMutexLocker lock(&m_mutex);
    for (const SampleGame& game : qAsConst(m_games)) {
        if (game.name() != internalName)
            continue;
        const int published = m_published.value(internalName);
        // 0 stands for "nothing published", both here and for an unknown game, so no build may
        // have the id 0.
        if (published >= game.builds().size())
            return 0;
        m_published.insert(internalName, published + 1);
        game.serveOn(m_server, m_environment, published + 1, [this](const QString& path) { return deltaSize(path); });
        // The old count is the index of the build just published: with one build out, at(1) is the
        // second. Its files were written and served from the start; only what the game offers has
        // changed.
        return game.builds().at(published).id;
    }
    return 0;
}

bool DevPlatform::beginContentOutage(int seconds)
{
    // Only nginx can be stopped this way. During an outage m_nginx is null, so a second request is
    // refused and cannot start a second timer.
    if (!m_nginx || m_options.contentPort == 0)
        return false;
    m_nginx.reset();
    std::printf("content outage for %d s\n", seconds);
    std::fflush(stdout);
    // The application object as context makes the restart run on its thread. The lambda uses this,
    // so the platform has to outlive the pending timer, at most 60 seconds.
    QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), [this] {
        auto nginx = std::make_unique<NginxServer>(m_content);
        // If the restart fails, m_nginx stays null: the files remain unserved and further outages
        // are refused.
        if (!nginx->start(m_options.contentPort)) {
            std::printf("content not served again: %s\n", qPrintable(nginx->error()));
            std::fflush(stdout);
            return;
        }
        m_nginx = std::move(nginx);
        std::printf("content served again\n");
        std::fflush(stdout);
    });
    return true;
}

void DevPlatform::serveDevelopmentApi()
{
    TestHttpServer& http = m_server.http();
    http.setHandler(catalogueRequestPath, [this](const Request& request) {
        if (request.method == "OPTIONS")
            return forAnyPage(Response::withStatus(204));
        QMutexLocker lock(&m_mutex);
        QJsonArray games;
        for (const SampleGame& game : qAsConst(m_games)) {
            // latestBuild is the newest one published and newestBuild the last in the catalogue;
            // while they differ, there is still a build to publish.
            const int published = m_published.value(game.name());
            games.append(QJsonObject { { QStringLiteral("gameId"), game.id() },
                { QStringLiteral("internalName"), game.name() },
                { QStringLiteral("displayName"), game.displayName() },
                { QStringLiteral("branches"), QJsonArray::fromStringList(game.branches()) },
                { QStringLiteral("latestBuild"), game.builds().at(published - 1).id },
                { QStringLiteral("newestBuild"), game.builds().constLast().id } });
        }
        return jsonForAnyPage({ { QStringLiteral("games"), games } });
    });
    http.setHandler(loginRequestPath, [this](const Request& request) {
        if (request.method == "OPTIONS")
            return forAnyPage(Response::withStatus(204));
        const QVariantMap fields = loginFields(request);
        const QString email = fields.value(QStringLiteral("email")).toString().trimmed();
        const QString password = fields.value(QStringLiteral("password")).toString();
        if (request.method != "POST" || email.isEmpty() || password.isEmpty())
            return jsonForAnyPage({ { QStringLiteral("errors"), QJsonArray { QStringLiteral("UNAUTHORIZED") } },
                                      { QStringLiteral("message"), QStringLiteral("Give an e-mail and a password.") } },
                401);
        // Any e-mail logs in, always as the same player with the same accounts.
        const QString user = idOf(QStringLiteral("user ") + email);
        // The different prefixes keep the token and the user id apart although both come from the
        // same e-mail.
        const QString token = idOf(QStringLiteral("token ") + email);
        QJsonObject accounts;
        for (const SampleGame& game : qAsConst(m_games)) {
            accounts.insert(game.id(),
                QJsonObject { { QStringLiteral("id"), accountOf(user, game) },
                    { QStringLiteral("displayName"), email.section(QLatin1Char('@'), 0, 0) },
                    { QStringLiteral("clientId"), clientOf(game) },
                    { QStringLiteral("gameId"), game.id() },
                    { QStringLiteral("serverName"), QStringLiteral("dev") } });
        }
        {
            // Only the map of users needs the lock; the list of games does not change after
            // construction. A repeated login writes the same token again, so the map grows by one
            // entry per e-mail and not per login.
            QMutexLocker lock(&m_mutex);
            m_users.insert(token, user);
        }
        return jsonForAnyPage({ { QStringLiteral("email"), email },
            { QStringLiteral("token"), token },
            { QStringLiteral("userUuid"), user },
            { QStringLiteral("gameAccounts"), accounts } });
    });
    // A game's authorisation code, for the account of the player whose token comes with the request and the
    // game's client.
    m_server.setHandler(TestPlatformServer::Resource::Codes, {}, [this](const Request& request) {
        const QByteArray authorization = request.header(QByteArrayLiteral("Authorization"));
        const QByteArray bearer = QByteArrayLiteral("Bearer ");
        QString user;
        if (authorization.startsWith(bearer)) {
            QMutexLocker lock(&m_mutex);
            // An unknown token gives an empty user, just like a missing header, and both are
            // refused below. Users are kept in memory, so after a restart a token works again only
            // once its e-mail has logged in.
            user = m_users.value(QString::fromUtf8(authorization.mid(bearer.size())));
        }
        QHash<QString, QString> fields;
        for (const auto& [name, value] : TestPlatformServer::formFields(request.body))
            fields.insert(name, value);
        // Account and client must belong to the same game: the account of one with the client id
        // of another finds nothing and gets 401.
        const auto owned = std::find_if(m_games.cbegin(), m_games.cend(), [&](const SampleGame& game) {
            return fields.value(QStringLiteral("accountId")) == accountOf(user, game)
                && fields.value(QStringLiteral("clientId")) == clientOf(game);
        });
        if (request.method != "POST" || user.isEmpty() || owned == m_games.cend())
            return TestPlatformServer::json(
                { { QStringLiteral("errors"), QJsonArray { QStringLiteral("UNAUTHORIZED") } },
                    { QStringLiteral("message"), QStringLiteral("No such account for this token and client.") } },
                401);
        return TestPlatformServer::json({ { QStringLiteral("code"), QUuid::createUuid().toString(QUuid::WithoutBraces) } });
    });
    for (const SampleGame& game : qAsConst(m_games)) {
        const QString name = game.name();
        // The name is captured by value because the handler runs long after this loop has ended.
        http.setHandler(publishRequestPath + name.toUtf8(), [this, name](const Request& request) {
            if (request.method == "OPTIONS")
                return forAnyPage(Response::withStatus(204));
            // Any method other than POST counts as nothing to publish and gets the same 409, so a
            // GET cannot move a game on.
            const int build = request.method == "POST" ? publishNextBuild(name) : 0;
            if (build == 0)
                return jsonForAnyPage({ { QStringLiteral("errors"), QJsonArray { QStringLiteral("NO_NEWER_BUILD") } },
                                          { QStringLiteral("message"), QStringLiteral("No newer build to publish.") } },
                    409);
            return jsonForAnyPage({ { QStringLiteral("game"), name }, { QStringLiteral("build"), build } });
        });
    }
    http.setHandler(contentOutagePath, [this](const Request& request) {
        if (request.method == "OPTIONS")
            return forAnyPage(Response::withStatus(204));
        bool isNumber = false;
        const int seconds = loginFields(request).value(QStringLiteral("seconds")).toInt(&isNumber);
        if (request.method != "POST" || !isNumber || seconds < 1 || seconds > longestContentOutage)
            return jsonForAnyPage({ { QStringLiteral("message"),
                                      QStringLiteral("Give the outage's length, 1 to %1 seconds.").arg(longestContentOutage) } },
                400);
        // The server's process belongs to the main thread; the answer waits until it has stopped.
        bool stopped = false;
        // The blocking call keeps this frame alive while the lambda writes to stopped by
        // reference. It would deadlock if this handler ran on the application's own thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, seconds, &stopped] { stopped = beginContentOutage(seconds); },
            Qt::BlockingQueuedConnection);
        if (!stopped)
            return jsonForAnyPage(
                { { QStringLiteral("message"), QStringLiteral("The files' server cannot be stopped now.") } }, 409);
        return jsonForAnyPage({ { QStringLiteral("seconds"), seconds } });
    });
    // Everything registered below this return exists only with a scenario file, so handlers that
    // do not depend on one belong above it.
    if (m_options.scenarioFile.isEmpty())
        return;
    // Whoever drives the page rewrites the file step by step; the page asks for it again and again.
    const QString scenario = m_options.scenarioFile;
    http.setHandler(scenarioRequestPath, [scenario](const Request& request) {
        if (request.method == "OPTIONS")
            return forAnyPage(Response::withStatus(204));
        QFile file(scenario);
        // A file that is missing or cannot be opened answers 204, so the page can start asking
        // before the first step has been written.
        if (!file.open(QIODevice::ReadOnly))
            return forAnyPage(Response::withStatus(204));
        Response response;
        response.body = file.readAll();
        response.headers.append({ QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") });
        // Without this a browser could answer a repeated request from its cache and miss a
        // rewritten step.
        response.headers.append({ QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store") });
        return forAnyPage(response);
    });
}
