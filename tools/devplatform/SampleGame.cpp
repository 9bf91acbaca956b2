/*
 * Builds the sample games in memory and turns them into the JSON answers that a client asks a
 * platform for. catalogue() makes the builds with their file contents, and the manifest methods
 * derive folders, sizes, hashes and paths from those contents on each call. serveOn() ties this
 * together: it works out which build each branch shows and registers the resulting documents on
 * the server. The code relies on the order of its lists: builds ascend by consecutive ids, and a
 * game's program is the first file of its first build.
 */
#include "tools/devplatform/SampleGame.h"

#include "shared/switchFile/environment/EnvironmentSwitchFile.h"
#include "tests/common/TestPlatformServer.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <random>

namespace {

using Resource = TestPlatformServer::Resource;

const QString executableFolder = QStringLiteral("bin");

// The request path of a URL, as it stands on the request line.
QByteArray requestPath(const QUrl& url)
{
    // The encoded form keeps percent escapes as a client sends them; the query is not part of it.
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    return path.isEmpty() ? QByteArrayLiteral("/") : path;
}

// Bytes that do not repeat, from a fixed seed: a build's bytes must not change from one start to the next, and a
// delta between two of them must have some size.
QByteArray randomBytes(int size, unsigned seed)
{
    // The standard fixes this generator's sequence for a given seed, so the bytes are the same
    // with any standard library. Changing a seed or a size changes the file's SHA-1, and an
    // installation made earlier no longer matches its manifest.
    std::minstd_rand generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char& byte : data)
        byte = char(generator() & 0xff);
    return data;
}

QByteArray startScript(const QString& displayName)
{
    // The name goes into a double-quoted shell string unescaped, so it must hold no quote,
    // backslash, dollar sign or backtick. With exec the sleep takes over the shell's process, so
    // ending the started process ends the game.
    return QStringLiteral("#!/bin/sh\n"
                          "echo \"%1 is running.\"\n"
                          "exec sleep 3600\n")
        .arg(displayName)
        .toUtf8();
}

QString sha1(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

QString folderOf(const QString& file)
{
    // Everything before the last slash: "data/readme.txt" gives "data", and a name without a slash
    // gives an empty string, which callers take as "no folder entry needed".
    return file.section(QLatin1Char('/'), 0, -2);
}

// The comparison is case-sensitive. The pointer leads into the build's own list, so it is good
// only while that build exists unchanged; null means the build has no such file.
const SampleGame::File* findFile(const SampleGame::Build& build, const QString& name)
{
    for (const SampleGame::File& file : build.files) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

// A folder is told from a file by its flags; it has no size, hash or path because there is nothing
// to download.
QJsonObject folderEntry(const QString& folder)
{
    return { { QStringLiteral("file"), folder }, { QStringLiteral("flags"), 2 } };
}

}

// These strings are set up at run time during static initialisation, so catalogue() must not be
// called from another source file's static initialiser, where they may still be empty.
const QString SampleGame::platformGameId = QStringLiteral("5d1b7a40-2c3e-4f6a-9b8d-0e1f2a3b4c5d");
const QString SampleGame::internalName = QStringLiteral("sample-game");
const int SampleGame::buildId = 1;
const QString SampleGame::branch = QStringLiteral("default");
const QString SampleGame::betaBranch = QStringLiteral("beta");

QList<SampleGame> SampleGame::catalogue(const QByteArray& firstGameProgram)
{
    const QByteArray level1 = randomBytes(64 * 1024, 20261214);
    // Build 2 changes a stretch in the middle of the level, which a delta carries in a few kilobytes.
    QByteArray level1Changed = level1;
    // 4096 bytes from offset 24576 are exchanged for as many others, so the file stays 65536 bytes
    // long and nothing after the stretch moves.
    level1Changed.replace(24 * 1024, 4 * 1024, randomBytes(4 * 1024, 20261215));

    const QString sampleName = QStringLiteral("Sample Game");
    // The test is for null, not for empty: an empty array that is not null still replaces the
    // script.
    const QByteArray sampleStart = firstGameProgram.isNull() ? startScript(sampleName) : firstGameProgram;
    const QByteArray sampleReadme
        = QByteArrayLiteral("The sample game of the Zerkan development platform. It does nothing but run.\n");
    // The program has to stay first, since configuration() takes the start program from there.
    // From build 1 to 2 level1.dat changes, level2.dat comes in a new folder, notes.txt goes, and
    // the program and readme stay the same, so an update leaves those two out.
    const QList<Build> sampleBuilds {
        { 1,
            { { executableFolder + QStringLiteral("/sample-game"), sampleStart },
                { QStringLiteral("data/readme.txt"), sampleReadme },
                { QStringLiteral("data/level1.dat"), level1 },
                { QStringLiteral("data/notes.txt"), QByteArrayLiteral("Build 1 of the sample game.\n") } } },
        { 2,
            { { executableFolder + QStringLiteral("/sample-game"), sampleStart },
                { QStringLiteral("data/readme.txt"), sampleReadme },
                { QStringLiteral("data/level1.dat"), level1Changed },
                { QStringLiteral("levels/level2.dat"), randomBytes(32 * 1024, 20261216) } } },
    };

    const QString secondName = QStringLiteral("Second Sample");
    const QList<Build> secondBuilds {
        { 1,
            { { executableFolder + QStringLiteral("/second-sample"), startScript(secondName) },
                { QStringLiteral("data/readme.txt"),
                    QByteArrayLiteral("The second game of the Zerkan development platform.\n") },
                { QStringLiteral("data/world.dat"), randomBytes(128 * 1024, 20261217) } } },
    };

    return {
        SampleGame(platformGameId, internalName, sampleName, sampleName, sampleBuilds),
        SampleGame(QStringLiteral("8e2c4f10-6a7b-4c8d-9e0f-1a2b3c4d5e6f"),
            QStringLiteral("second-sample"),
            secondName,
            secondName,
            secondBuilds),
    };
}

// Makes the whole catalogue, random data included, and copies its first game, so keep the object
// rather than making it repeatedly.
SampleGame::SampleGame()
    : SampleGame(catalogue().constFirst())
{
}

SampleGame::SampleGame(const QString& gameId,
    const QString& name,
    const QString& displayName,
    const QString& installFolder,
    const QList<Build>& builds)
    : m_platformGameId(gameId)
    , m_internalName(name)
    , m_displayName(displayName)
    , m_installFolder(installFolder)
    , m_builds(builds)
{
}

// Looks up by id, not by position. Null is an ordinary result: callers ask for the build before
// the first one, build(0), to learn that there is no update to make.
const SampleGame::Build* SampleGame::build(int buildId) const
{
    for (const Build& candidate : m_builds) {
        if (candidate.id == buildId)
            return &candidate;
    }
    return nullptr;
}

QJsonObject SampleGame::productData() const
{
    return {
        { QStringLiteral("display_name"), QJsonObject { { QStringLiteral("default"), m_displayName } } },
        { QStringLiteral("game_internal_name"), m_internalName },
        { QStringLiteral("shown_in_library"), true },
        { QStringLiteral("game_handled_by_platform"), true },
        { QStringLiteral("coupled_client_server_locale"), false },
        { QStringLiteral("product_website"), QStringLiteral("https://www.zerkan.example/games/") + m_internalName },
        { QStringLiteral("client_icon"), QString() },
        { QStringLiteral("regions"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("en-gb") } },
                QJsonObject { { QStringLiteral("id"), QStringLiteral("de-de") } },
                QJsonObject { { QStringLiteral("id"), QStringLiteral("fr-fr") } } } },
        { QStringLiteral("supported_locales"),
            QJsonArray { QStringLiteral("en-GB"), QStringLiteral("de-DE"), QStringLiteral("fr-FR") } },
    };
}

// One configuration holds for all builds and branches, so a later build must keep its program
// under the name it has in the first. serveOn() evaluates this as it runs; prerequisites set
// afterwards do not reach the answer it registered.
QJsonObject SampleGame::configuration() const
{
    const QJsonObject start { { QStringLiteral("type"), QStringLiteral("default") },
        { QStringLiteral("description"), QStringLiteral("Play") },
        { QStringLiteral("exe"), m_builds.constFirst().files.constFirst().name },
        { QStringLiteral("args"), QString() } };
    return {
        { QStringLiteral("enabled"), true },
        { QStringLiteral("installDir"), m_installFolder },
        { QStringLiteral("startOptions"), QJsonArray { start } },
        { QStringLiteral("gameClientAuthenticatesWith"), QStringLiteral("Platform") },
        { QStringLiteral("onInstall"),
            QJsonObject { { QStringLiteral("redist"), QJsonArray::fromStringList(m_prerequisites) } } },
    };
}

// An unknown build gives its id with an empty entry list, not an error. Build 2 of the first game
// gives seven entries: three folders and four files.
QJsonObject SampleGame::installationManifest(int buildId) const
{
    QJsonArray entries;
    QStringList folders;
    const Build* const wanted = build(buildId);
    for (const File& file : wanted ? wanted->files : QList<File>()) {
        // Each folder once, before the first file in it.
        const QString folder = folderOf(file.name);
        // Only the folder directly around a file is listed: a file "a/b/c.dat" would bring "a/b"
        // but no entry for "a".
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders.append(folder);
            entries.append(folderEntry(folder));
        }
        entries.append(QJsonObject {
            { QStringLiteral("file"), file.name },
            { QStringLiteral("size"), file.content.size() },
            { QStringLiteral("sha1"), sha1(file.content) },
            { QStringLiteral("path"), patchPath(buildId, file.name) },
        });
    }
    return { { QStringLiteral("build"), buildId }, { QStringLiteral("entries"), entries } };
}

// Compares the build with the one whose id is one lower. If either does not exist the entries stay
// empty, while "newBuild" still carries the requested id.
QJsonObject SampleGame::updateManifest(int buildId, const std::function<qint64(const QString&)>& deltaSize) const
{
    const Build* const target = build(buildId);
    const Build* const from = build(buildId - 1);
    QJsonArray entries;
    if (target && from) {
        // Starts with the folders the older build already has, so that only new ones are
        // announced: for build 2 that is "levels", not "bin" or "data". Duplicates in the list do
        // no harm, as it is only searched.
        QStringList folders;
        for (const File& file : from->files)
            folders.append(folderOf(file.name));
        for (const File& file : target->files) {
            const File* const before = findFile(*from, file.name);
            if (before && before->content == file.content)
                continue;
            const QString folder = folderOf(file.name);
            if (!folder.isEmpty() && !folders.contains(folder)) {
                folders.append(folder);
                entries.append(folderEntry(folder));
            }
            const QString delta = deltaPath(buildId, file.name);
            // A file that is new has nothing to make a delta from, so the callback is not asked
            // about it. Any size from 0 up counts as an existing delta; a negative one leads to
            // the whole file.
            const qint64 size = before ? deltaSize(delta) : -1;
            if (size >= 0) {
                // "size" and "path" describe the delta to download, the "result" fields the
                // finished file; "resultPath" names the same file whole.
                entries.append(QJsonObject { { QStringLiteral("file"), file.name },
                    { QStringLiteral("status"), QStringLiteral("U") },
                    { QStringLiteral("path"), delta },
                    { QStringLiteral("size"), size },
                    { QStringLiteral("resultSize"), file.content.size() },
                    { QStringLiteral("resultSha1"), sha1(file.content) },
                    { QStringLiteral("resultPath"), patchPath(buildId, file.name) } });
            } else {
                entries.append(QJsonObject { { QStringLiteral("file"), file.name },
                    { QStringLiteral("size"), file.content.size() },
                    { QStringLiteral("sha1"), sha1(file.content) },
                    { QStringLiteral("path"), patchPath(buildId, file.name) } });
            }
        }
        // Removed files come after all others and carry no more than a name and a status. A folder
        // that loses its last file gets no entry of its own.
        for (const File& file : from->files) {
            if (!findFile(*target, file.name))
                entries.append(QJsonObject {
                    { QStringLiteral("file"), file.name }, { QStringLiteral("status"), QStringLiteral("D") } });
        }
    }
    return { { QStringLiteral("newBuild"), buildId }, { QStringLiteral("entries"), entries } };
}

QString SampleGame::patchPath(int buildId, const QString& file) const
{
    return QStringLiteral("%1/%2/%3").arg(m_internalName).arg(buildId).arg(file);
}

// Build 2's level gives "sample-game/2/deltas/data/level1.dat.from1.xdelta". The arguments are
// filled in one after another, so a file name containing a marker such as "%4" would be altered by
// the last step.
QString SampleGame::deltaPath(int buildId, const QString& file) const
{
    return QStringLiteral("%1/%2/deltas/%3.from%4.xdelta").arg(m_internalName).arg(buildId).arg(file).arg(buildId - 1);
}

void SampleGame::serveOn(TestPlatformServer& server,
    const EnvironmentSwitchFile& environment,
    int publishedBuilds,
    const std::function<qint64(const QString&)>& deltaSize) const
{
    const int newest = m_builds.constLast().id;
    // The count is held between 1 and the number of builds, then used as a position: with two
    // builds, 0 gives build 1 and 5 gives build 2. A game without builds would break this and the
    // line before.
    const int published = m_builds.at(qBound(1, publishedBuilds, int(m_builds.size())) - 1).id;
    for (const QString& served : branches()) {
        const int latest = served == branch ? published : newest;
        const QStringList game { m_internalName, served };
        server.setContent(Resource::GameConfig, game, configuration());
        server.setLatestBuildId(m_internalName, served, latest);
        server.setContent(Resource::LatestInstallationManifest, game, installationManifest(latest));
        // Stopping at the first id above the branch's latest needs the builds in ascending order.
        // With one build published, the default branch gets the manifest of build 1 and no update,
        // while beta gets both manifests and the update from 1 to 2.
        for (const Build& each : m_builds) {
            if (each.id > latest)
                break;
            const QString id = QString::number(each.id);
            server.setContent(
                Resource::InstallationManifest, { m_internalName, served, id }, installationManifest(each.id));
            // The update manifest is named by the build it starts from.
            if (build(each.id - 1))
                server.setContent(Resource::UpdateManifest,
                    { m_internalName, served, QString::number(each.id - 1) },
                    updateManifest(each.id, deltaSize));
        }
    }

    // The file stores lie at the environment's own paths, which differ from one environment to the next.
    TestHttpServer& http = server.http();
    // Resolving replaces whatever follows the last slash of the base, so the endpoint has to end
    // in a slash: "/a/b/" keeps "b", "/a/b" would lose it.
    const QUrl product = environment.getEndpointUrl(EnvironmentSwitchFile::ProductData)
                             .resolved(QUrl(m_platformGameId + QStringLiteral("/product.json")));
    http.setResponse(requestPath(product), TestPlatformServer::json(productData()));
    // Telemetry is taken and dropped.
    http.setResponse(requestPath(environment.getEventDispatcherUrl()), TestPlatformServer::json({}));
}
