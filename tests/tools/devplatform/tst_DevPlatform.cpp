#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestPlatformServer.h"
#include "tools/devplatform/ClientUpdateChannel.h"
#include "tools/devplatform/SampleGame.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

// What a client that has not stored a branch for a game asks for.
const QString clientDefaultBranch = QStringLiteral("default");

struct Answer
{
    int status = 0;
    QByteArray body;
    QByteArray allowedOrigin;
};

QString sha1(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

// The Dev environment's URL on another origin.
QUrl at(const QUrl& devUrl, const QUrl& origin)
{
    QUrl url = devUrl;
    url.setScheme(origin.scheme());
    url.setHost(origin.host());
    url.setPort(origin.port());
    return url;
}

// Reads the platform's lines up to "ready <origin>"; the content line's origin and server, and the prerequisite
// line's record file, go to the arguments.
QUrl readyOrigin(QProcess& platform, QStringList* content = nullptr, QString* prerequisiteRecord = nullptr)
{
    while (QTest::qWaitFor([&] { return platform.canReadLine() || platform.state() == QProcess::NotRunning; }, 60000)
        && platform.canReadLine()) {
        const QString line = QString::fromUtf8(platform.readLine().trimmed());
        if (line.startsWith(QLatin1String("content ")) && content)
            *content = line.mid(8).split(QLatin1Char(' '));
        if (line.startsWith(QLatin1String("prerequisite ")) && prerequisiteRecord)
            *prerequisiteRecord = line.mid(13);
        if (line.startsWith(QLatin1String("ready ")))
            return QUrl(line.mid(6));
    }
    return QUrl();
}

}

// The development platform, as the client of a build whose Dev environment points at it reaches it: its sample
// game's product data, configuration, manifests and files agree with each other.
class tst_DevPlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void productDataListsTheGame();
    void configurationStartsAFileOfTheBuild();
    void latestBuildHasOneManifest();
    void filesMatchTheManifest_data();
    void filesMatchTheManifest();
    void portInUseEndsWithoutReady();
    void offersAClientVersionWithItsSetupProgram();
    void offersAClientVersionAskedForByTheEnvironment();
    void servesAnAdministratorPrerequisiteWhenAsked();
    void servesTheSetupProgramsSignatureBesideIt_data();
    void servesTheSetupProgramsSignatureBesideIt();
    void catalogueListsEveryGame();
    void loginNeedsEmailAndPassword_data();
    void loginNeedsEmailAndPassword();
    void codesOnlyForThePlayersOwnAccounts_data();
    void codesOnlyForThePlayersOwnAccounts();
    void contentOnItsOwnPort();
    void gameProgramReplacesTheStartScript();
    void offersTheScenarioFileAsItIsNow();
    // Last: it publishes a newer build.
    void newerBuildByDeltasAndByFiles();

private:
    // The Dev environment's URL on the platform's origin.
    QUrl onPlatform(const QUrl& devUrl) const;
    Answer fetch(const QUrl& url,
        const QByteArray& verb = "GET",
        const QByteArray& body = QByteArray(),
        const QByteArray& authorization = QByteArray());
    // The session of a login with the e-mail.
    QJsonObject logIn(const QString& email);
    QJsonObject fetchObject(const QUrl& url);
    QUrl productUrl(const QString& platformGameId) const;
    // The game's name in the platform API's paths, from its product data.
    QString internalName();
    QJsonObject latestManifest();

    QProcess m_platform;
    QUrl m_origin;
    QNetworkAccessManager m_manager;
    DevEnvironmentSwitchFile m_dev;
};

void tst_DevPlatform::initTestCase()
{
    m_platform.start(QStringLiteral(ZK_DEV_PLATFORM), { QStringLiteral("0") });
    QVERIFY2(m_platform.waitForStarted(), qPrintable(m_platform.errorString()));
    m_origin = readyOrigin(m_platform);
    QVERIFY2(m_origin.isValid(), m_platform.readAllStandardError().constData());
    QCOMPARE(m_origin.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(m_origin.port() > 0);
}

void tst_DevPlatform::cleanupTestCase()
{
    m_platform.terminate();
    m_platform.waitForFinished();
}

QUrl tst_DevPlatform::onPlatform(const QUrl& devUrl) const
{
    return at(devUrl, m_origin);
}

Answer tst_DevPlatform::fetch(
    const QUrl& url, const QByteArray& verb, const QByteArray& body, const QByteArray& authorization)
{
    QNetworkRequest request(url);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    if (verb == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply(verb == "HEAD" ? m_manager.head(request)
            : verb == "POST"                            ? m_manager.post(request, body)
                                                        : m_manager.get(request));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        qWarning("no answer from %s", qPrintable(url.toString()));
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        reply->readAll(),
        reply->rawHeader("Access-Control-Allow-Origin") };
}

QJsonObject tst_DevPlatform::fetchObject(const QUrl& url)
{
    const Answer answer = fetch(url);
    if (answer.status != 200)
        qWarning("%s answered %d", qPrintable(url.toString()), answer.status);
    return QJsonDocument::fromJson(answer.body).object();
}

QUrl tst_DevPlatform::productUrl(const QString& platformGameId) const
{
    return onPlatform(m_dev.getEndpointUrl(EnvironmentSwitchFile::ProductData)
                          .resolved(QUrl(platformGameId + QStringLiteral("/product.json"))));
}

QString tst_DevPlatform::internalName()
{
    return fetchObject(productUrl(SampleGame::platformGameId)).value(QStringLiteral("game_internal_name")).toString();
}

QJsonObject tst_DevPlatform::latestManifest()
{
    const QString game = internalName();
    return fetchObject(
        onPlatform(m_dev.getEndpointUrl(EnvironmentSwitchFile::PatchingDownload)
                       .resolved(QUrl(QStringLiteral("latest/%1/%2").arg(internalName(), clientDefaultBranch)))));
}

void tst_DevPlatform::productDataListsTheGame()
{
    const QUrl url = productUrl(SampleGame::platformGameId);
    QCOMPARE(fetch(url, "HEAD").status, 200);

    const QJsonObject product = fetchObject(url);
    QVERIFY(product.value(QStringLiteral("shown_in_library")).toBool());
    QVERIFY(!product.value(QStringLiteral("display_name"))
                 .toObject()
                 .value(QStringLiteral("default"))
                 .toString()
                 .isEmpty());
    QVERIFY(!product.value(QStringLiteral("game_internal_name")).toString().isEmpty());
    // The game is not coupled to a server locale, so its regions are the ids of "regions".
    QVERIFY(!product.value(QStringLiteral("coupled_client_server_locale")).toBool());
    const QJsonArray regions = product.value(QStringLiteral("regions")).toArray();
    QVERIFY(!regions.isEmpty());
    for (const QJsonValue& region : regions)
        QVERIFY(!region.toObject().value(QStringLiteral("id")).toString().isEmpty());

    QCOMPARE(fetch(productUrl(QStringLiteral("00000000-0000-4000-8000-000000000000")), "HEAD").status, 404);
}

void tst_DevPlatform::configurationStartsAFileOfTheBuild()
{
    const QString game = internalName();
    const QJsonObject json
        = fetchObject(onPlatform(m_dev.getEndpointUrl(EnvironmentSwitchFile::GameConfig)
                                     .resolved(QUrl(QStringLiteral("%1/%2").arg(game, clientDefaultBranch)))));
    const GameConfiguration configuration = GameConfiguration::fromJson(json);
    QVERIFY(configuration.isValid());
    QVERIFY(configuration.enabled);

    QStringList files;
    for (const QJsonValue& entry : latestManifest().value(QStringLiteral("entries")).toArray()) {
        if (!(entry.toObject().value(QStringLiteral("flags")).toInt() & 2))
            files.append(entry.toObject().value(QStringLiteral("file")).toString());
    }
    QVERIFY2(files.contains(configuration.getDefaultStartOption().executable),
        qPrintable(configuration.getDefaultStartOption().executable));

    // Every installer the game asks for is on the list.
    const Answer list = fetch(onPlatform(m_dev.getRedistributablesListUrl()));
    QCOMPARE(list.status, 200);
    const QJsonDocument redistributables = QJsonDocument::fromJson(list.body);
    QVERIFY(redistributables.isObject());
    for (const QString& installer : configuration.externalInstallers)
        QVERIFY2(redistributables.object().contains(installer), qPrintable(installer));
}

void tst_DevPlatform::latestBuildHasOneManifest()
{
    const QString game = internalName();
    const QUrl patching = m_dev.getEndpointUrl(EnvironmentSwitchFile::PatchingDownload);
    const int latest
        = fetchObject(onPlatform(patching.resolved(QUrl(QStringLiteral("%1/%2").arg(game, clientDefaultBranch)))))
              .value(QStringLiteral("latest"))
              .toInt();
    QVERIFY(latest > 0);

    const QJsonObject manifest = latestManifest();
    QCOMPARE(manifest.value(QStringLiteral("build")).toInt(), latest);
    QVERIFY(!manifest.value(QStringLiteral("entries")).toArray().isEmpty());
    QCOMPARE(fetchObject(onPlatform(patching.resolved(
                 QUrl(QStringLiteral("install/%1/%2/%3").arg(game, clientDefaultBranch).arg(latest))))),
        manifest);
}

void tst_DevPlatform::filesMatchTheManifest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sha1");

    QStringList folders;
    for (const QJsonValue& value : latestManifest().value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString file = entry.value(QStringLiteral("file")).toString();
        if (entry.value(QStringLiteral("flags")).toInt() & 2) {
            folders.append(file);
            continue;
        }
        // The folder of a file comes before it, so that the folder exists when the file is written.
        const QString folder = file.section(QLatin1Char('/'), 0, -2);
        QVERIFY2(folder.isEmpty() || folders.contains(folder), qPrintable(file));
        QTest::newRow(qPrintable(file)) << entry.value(QStringLiteral("path")).toString()
                                        << qint64(entry.value(QStringLiteral("size")).toDouble(-1))
                                        << entry.value(QStringLiteral("sha1")).toString();
    }
}

void tst_DevPlatform::filesMatchTheManifest()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(QString, sha1);

    const Answer answer = fetch(onPlatform(m_dev.getPatchBaseUrl().resolved(QUrl(path))));
    QCOMPARE(answer.status, 200);
    QCOMPARE(qint64(answer.body.size()), size);
    QCOMPARE(::sha1(answer.body), sha1);
}

void tst_DevPlatform::portInUseEndsWithoutReady()
{
    QProcess second;
    second.start(QStringLiteral(ZK_DEV_PLATFORM), { QString::number(m_origin.port()) });
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY(second.exitCode() != 0);
    QVERIFY(!second.readAllStandardOutput().contains("ready"));
}

// Asked to offer a client version, the platform serves the Final channel's version record, whose setup program
// is the one it serves beside it.
void tst_DevPlatform::offersAClientVersionWithItsSetupProgram()
{
    QCOMPARE(fetch(onPlatform(FinalUpdateChannelSwitchFile().getUpdateBaseUrl().resolved(
                       QUrl(QStringLiteral("clientversioninfo.json")))))
                 .status,
        404);
    QProcess offering;
    const auto stop = qScopeGuard([&] {
        offering.terminate();
        offering.waitForFinished();
    });
    offering.start(QStringLiteral(ZK_DEV_PLATFORM), { QStringLiteral("--offer-client-version"), "9.8.7", "0" });
    const QUrl origin = readyOrigin(offering);
    QVERIFY2(origin.isValid(), offering.readAllStandardError().constData());
    const QUrl base = at(FinalUpdateChannelSwitchFile().getUpdateBaseUrl(), origin);

    const QJsonObject record = fetchObject(base.resolved(QUrl(QStringLiteral("clientversioninfo.json"))));
    QCOMPARE(record.value("version").toString(), QStringLiteral("9.8.7"));
    const QJsonObject full = record.value("full").toObject();
    const Answer setup = fetch(base.resolved(QUrl(full.value("url").toString())));
    QCOMPARE(setup.status, 200);
    QVERIFY(!setup.body.isEmpty());
    QCOMPARE(full.value("hash").toString().toLatin1(),
        QCryptographicHash::hash(setup.body, QCryptographicHash::Sha512).toHex());
    QCOMPARE(record.value("patch").toObject(), full);
}

// Whoever starts the platform without its command line (a test's road, say) asks through its environment.
void tst_DevPlatform::offersAClientVersionAskedForByTheEnvironment()
{
    QProcess offering;
    const auto stop = qScopeGuard([&] {
        offering.terminate();
        offering.waitForFinished();
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZK_DEV_OFFER_CLIENT_VERSION"), QStringLiteral("9.8.6"));
    offering.setProcessEnvironment(environment);
    offering.start(QStringLiteral(ZK_DEV_PLATFORM), { QStringLiteral("0") });
    const QUrl origin = readyOrigin(offering);
    QVERIFY2(origin.isValid(), offering.readAllStandardError().constData());
    const QUrl base = at(FinalUpdateChannelSwitchFile().getUpdateBaseUrl(), origin);
    QCOMPARE(fetchObject(base.resolved(QUrl(QStringLiteral("clientversioninfo.json")))).value("version").toString(),
        QStringLiteral("9.8.6"));
}

// Asked for it, the second game needs a prerequisite installer that needs administrator rights: the game's
// configuration names it, the platform's list gives it with its hash and flag, the program and its signature are
// served as they are, and the program, given its start parameters, records who ran it. Without it no game needs
// anything.
void tst_DevPlatform::servesAnAdministratorPrerequisiteWhenAsked()
{
    const SampleGame second = SampleGame::catalogue().constLast();
    const auto configurationAt = [&](const QUrl& origin) {
        return fetchObject(at(m_dev.getEndpointUrl(EnvironmentSwitchFile::GameConfig)
                                  .resolved(QUrl(QStringLiteral("%1/%2").arg(second.name(), clientDefaultBranch))),
            origin));
    };
    const auto prerequisitesOf = [](const QJsonObject& configuration) {
        return configuration.value("onInstall").toObject().value("redist").toArray();
    };
    QCOMPARE(fetchObject(onPlatform(m_dev.getRedistributablesListUrl())), QJsonObject());
    QCOMPARE(prerequisitesOf(configurationAt(m_origin)), QJsonArray());

    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("zk_dev_prerequisite"));
    QVERIFY(QFile::copy(QStringLiteral(ZK_DEV_PREREQUISITE), program));
    // The platform serves the signature as it finds it; whoever checks it is the client's affair.
    const QByteArray signature = "the program's signature";
    QFile signatureFile(program + QStringLiteral(".sig"));
    QVERIFY(signatureFile.open(QIODevice::WriteOnly) && signatureFile.write(signature) == signature.size());
    signatureFile.close();
    QProcess platform;
    const auto stop = qScopeGuard([&] {
        platform.terminate();
        platform.waitForFinished();
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZK_DEV_ADMIN_PREREQUISITE"), program);
    platform.setProcessEnvironment(environment);
    platform.start(QStringLiteral(ZK_DEV_PLATFORM),
        { QStringLiteral("--content"), folder.filePath(QStringLiteral("content")), QStringLiteral("0") });
    QString record;
    const QUrl origin = readyOrigin(platform, nullptr, &record);
    QVERIFY2(origin.isValid(), platform.readAllStandardError().constData());
    QVERIFY(record.startsWith(folder.filePath(QStringLiteral("content/"))));

    const QJsonArray names = prerequisitesOf(configurationAt(origin));
    QCOMPARE(names.size(), 1);
    const QJsonObject entry
        = fetchObject(at(m_dev.getRedistributablesListUrl(), origin)).value(names.at(0).toString()).toObject();
    QCOMPARE(entry.value("is_admin_privilege_required"), QJsonValue(true));
    QCOMPARE(entry.value("start_params").toString(), record);
    QFile original(program);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    for (const char* architecture : { "x86", "x64" }) {
        const QUrl url(entry.value(QStringLiteral("%1_download_url").arg(architecture)).toString());
        QCOMPARE(entry.value(QStringLiteral("%1_download_hash").arg(architecture)).toString(), sha1(bytes));
        QCOMPARE(fetch(url).body, bytes);
        QCOMPARE(fetch(QUrl(url.toString() + QStringLiteral(".sig"))).body, signature);
    }
    // Each run appends the user it ran as.
    for (int run = 0; run < 2; ++run)
        QCOMPARE(QProcess::execute(program, { record }), 0);
    QFile runs(record);
    QVERIFY(runs.open(QIODevice::ReadOnly));
    const QByteArray ranAs = QStringLiteral("uid=%1 euid=%2\n").arg(::getuid()).arg(::geteuid()).toLatin1();
    QCOMPARE(runs.readAll(), ranAs + ranAs);
}

void tst_DevPlatform::servesTheSetupProgramsSignatureBesideIt_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::newRow("signed setup program") << QByteArray("a detached signature");
    QTest::newRow("unsigned setup program") << QByteArray();
    QTest::newRow("signature file past the bound")
        << QByteArray(int(ClientUpdateChannel::maximumSignatureSize) + 1, 's');
}

void tst_DevPlatform::servesTheSetupProgramsSignatureBesideIt()
{
    QFETCH(QByteArray, signature);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("zk_dev_setup"));
    QFile programFile(program);
    QVERIFY(programFile.open(QIODevice::WriteOnly));
    QVERIFY(programFile.write("#!/bin/sh\nexit 0\n") > 0);
    programFile.close();
    if (!signature.isEmpty()) {
        QFile signatureFile(program + QStringLiteral(".sig"));
        QVERIFY(signatureFile.open(QIODevice::WriteOnly));
        QCOMPARE(signatureFile.write(signature), qint64(signature.size()));
    }
    const bool served = !signature.isEmpty() && signature.size() <= ClientUpdateChannel::maximumSignatureSize;

    const ClientUpdateChannel channel(QStringLiteral("9.8.7"), program);
    QCOMPARE(channel.isSigned(), served);
    TestPlatformServer server;
    QVERIFY(server.listen());
    channel.serveOn(server, FinalUpdateChannelSwitchFile());
    const QUrl base = at(FinalUpdateChannelSwitchFile().getUpdateBaseUrl(), server.origin());
    const QString setupUrl = fetchObject(base.resolved(QUrl(QStringLiteral("clientversioninfo.json"))))
                                 .value("full")
                                 .toObject()
                                 .value("url")
                                 .toString();
    // Where the client looks for it: the setup program's URL with ".sig".
    const Answer answer = fetch(base.resolved(QUrl(setupUrl + QStringLiteral(".sig"))));
    QCOMPARE(answer.status, served ? 200 : 404);
    if (served)
        QCOMPARE(answer.body, signature);
}

void tst_DevPlatform::catalogueListsEveryGame()
{
    const Answer answer = fetch(m_origin.resolved(QUrl(QStringLiteral("/dev/catalogue"))));
    QCOMPARE(answer.status, 200);
    // The page lives on a scheme of its own.
    QCOMPARE(answer.allowedOrigin, QByteArray("*"));
    const QJsonArray games = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("games")).toArray();
    QVERIFY(games.size() >= 2);
    bool newerBuildWaits = false;
    for (const QJsonValue& value : games) {
        const QJsonObject game = value.toObject();
        const QJsonObject product = fetchObject(productUrl(game.value(QStringLiteral("gameId")).toString()));
        QCOMPARE(product.value(QStringLiteral("game_internal_name")), game.value(QStringLiteral("internalName")));
        QVERIFY(game.value(QStringLiteral("branches")).toArray().contains(clientDefaultBranch));
        newerBuildWaits = newerBuildWaits
            || game.value(QStringLiteral("newestBuild")).toInt() > game.value(QStringLiteral("latestBuild")).toInt();
    }
    QVERIFY(newerBuildWaits);
}

void tst_DevPlatform::loginNeedsEmailAndPassword_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<int>("status");
    QTest::newRow("both") << QByteArray("email=player%40zerkan.example&password=x") << 200;
    QTest::newRow("no password") << QByteArray("email=player%40zerkan.example&password=") << 401;
    QTest::newRow("no e-mail") << QByteArray("password=x") << 401;
}

void tst_DevPlatform::loginNeedsEmailAndPassword()
{
    QFETCH(QByteArray, form);
    QFETCH(int, status);
    const Answer answer = fetch(m_origin.resolved(QUrl(QStringLiteral("/dev/login"))), "POST", form);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.allowedOrigin, QByteArray("*"));
    if (status != 200)
        return;
    const QJsonObject session = QJsonDocument::fromJson(answer.body).object();
    QCOMPARE(session.value(QStringLiteral("email")).toString(), QStringLiteral("player@zerkan.example"));
    QVERIFY(!session.value(QStringLiteral("token")).toString().isEmpty());
    QVERIFY(!session.value(QStringLiteral("userUuid")).toString().isEmpty());
    // An account for every game, named for its game.
    const QJsonObject accounts = session.value(QStringLiteral("gameAccounts")).toObject();
    for (const SampleGame& game : SampleGame::catalogue()) {
        const QJsonObject account = accounts.value(game.id()).toObject();
        QVERIFY(!account.value(QStringLiteral("id")).toString().isEmpty());
        QCOMPARE(account.value(QStringLiteral("gameId")).toString(), game.id());
    }
}

QJsonObject tst_DevPlatform::logIn(const QString& email)
{
    const QByteArray form = "email=" + QUrl::toPercentEncoding(email) + "&password=x";
    return QJsonDocument::fromJson(fetch(m_origin.resolved(QUrl(QStringLiteral("/dev/login"))), "POST", form).body)
        .object();
}

void tst_DevPlatform::codesOnlyForThePlayersOwnAccounts_data()
{
    QTest::addColumn<QString>("tokenOf");
    QTest::addColumn<QString>("accountOf");
    QTest::addColumn<bool>("sameGameClient");
    QTest::addColumn<int>("status");
    QTest::newRow("own account") << "player"
                                 << "player" << true << 200;
    QTest::newRow("another player's account") << "player"
                                              << "other" << true << 401;
    QTest::newRow("another game's client") << "player"
                                           << "player" << false << 401;
    QTest::newRow("no token") << ""
                              << "player" << true << 401;
}

void tst_DevPlatform::codesOnlyForThePlayersOwnAccounts()
{
    QFETCH(QString, tokenOf);
    QFETCH(QString, accountOf);
    QFETCH(bool, sameGameClient);
    QFETCH(int, status);
    const QList<SampleGame> games = SampleGame::catalogue();
    QVERIFY(games.size() >= 2);
    const auto accountIn = [](const QJsonObject& session, const SampleGame& game) {
        return session.value(QStringLiteral("gameAccounts")).toObject().value(game.id()).toObject();
    };
    const QJsonObject player = logIn(QStringLiteral("player@zerkan.example"));
    const QJsonObject other = logIn(QStringLiteral("other@zerkan.example"));
    const QJsonObject account = accountIn(accountOf == "player" ? player : other, games.at(0));
    const QString client
        = accountIn(player, games.at(sameGameClient ? 0 : 1)).value(QStringLiteral("clientId")).toString();
    QVERIFY(!client.isEmpty());
    const QByteArray token
        = tokenOf.isEmpty() ? QByteArray() : "Bearer " + player.value(QStringLiteral("token")).toString().toUtf8();
    const QByteArray form = "accountId=" + QUrl::toPercentEncoding(account.value(QStringLiteral("id")).toString())
        + "&clientId=" + QUrl::toPercentEncoding(client) + "&redirectUri=zkclient%3A%2F%2Fauth";
    const Answer answer = fetch(
        m_origin.resolved(QUrl(QString::fromLatin1(TestPlatformServer::path(TestPlatformServer::Resource::Codes)))),
        "POST",
        form,
        token);
    QCOMPARE(answer.status, status);
    const QString code = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("code")).toString();
    QCOMPARE(!code.isEmpty(), status == 200);
}

void tst_DevPlatform::contentOnItsOwnPort()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 contentPort = probe.serverPort();
    probe.close();
    QTemporaryDir content;
    QProcess platform;
    const auto stop = qScopeGuard([&] {
        platform.terminate();
        platform.waitForFinished();
    });
    platform.start(QStringLiteral(ZK_DEV_PLATFORM),
        { QStringLiteral("--content"),
            content.path(),
            QStringLiteral("--content-port"),
            QString::number(contentPort),
            QStringLiteral("0") });
    QStringList served;
    const QUrl origin = readyOrigin(platform, &served);
    QVERIFY2(origin.isValid(), platform.readAllStandardError().constData());
    QCOMPARE(served.size(), 2);
    QCOMPARE(QUrl(served.at(0)).port(), int(contentPort));
    // nginx serves the files where it is installed.
    QCOMPARE(served.at(1), NginxServer::program().isEmpty() ? QStringLiteral("platform") : QStringLiteral("nginx"));

    const SampleGame game = SampleGame::catalogue().constFirst();
    const SampleGame::File& file = game.builds().constFirst().files.constLast();
    QUrl url = at(m_dev.getPatchBaseUrl().resolved(QUrl(game.patchPath(game.builds().constFirst().id, file.name))),
        QUrl(served.at(0)));
    const Answer answer = fetch(url);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, file.content);
    // Not on the platform's own port.
    url.setPort(origin.port());
    QCOMPARE(fetch(url).status, 404);

    // An outage of the files' server: connections to it are refused for the seconds asked for, then it serves again.
    // The platform's own port has no server of its own to stop.
    const QUrl outage = origin.resolved(QUrl(QStringLiteral("/dev/content/outage")));
    QCOMPARE(fetch(outage, "POST", "seconds=0").status, 400);
    QCOMPARE(fetch(m_origin.resolved(QUrl(QStringLiteral("/dev/content/outage"))), "POST", "seconds=2").status, 409);
    if (NginxServer::program().isEmpty())
        return;
    QCOMPARE(fetch(outage, "POST", "seconds=2").status, 200);
    url.setPort(contentPort);
    QCOMPARE(fetch(url).status, 0);
    QCOMPARE(fetch(outage, "POST", "seconds=2").status, 409);
    QTRY_COMPARE_WITH_TIMEOUT(fetch(url).status, 200, 60000);
    QCOMPARE(fetch(url).body, file.content);
}

void tst_DevPlatform::gameProgramReplacesTheStartScript()
{
    QTemporaryDir folder;
    const QByteArray program = "#!/bin/sh\necho a test game\n";
    QFile file(folder.filePath(QStringLiteral("game")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(program) == program.size());
    file.close();
    QProcess platform;
    const auto stop = qScopeGuard([&] {
        platform.terminate();
        platform.waitForFinished();
    });
    platform.start(
        QStringLiteral(ZK_DEV_PLATFORM), { QStringLiteral("--game-program"), file.fileName(), QStringLiteral("0") });
    const QUrl origin = readyOrigin(platform);
    QVERIFY2(origin.isValid(), platform.readAllStandardError().constData());

    const SampleGame game = SampleGame::catalogue().constFirst();
    const QUrl config = at(m_dev.getEndpointUrl(EnvironmentSwitchFile::GameConfig)
                               .resolved(QUrl(QStringLiteral("%1/%2").arg(game.name(), clientDefaultBranch))),
        origin);
    const QString executable = GameConfiguration::fromJson(fetchObject(config)).getDefaultStartOption().executable;
    QCOMPARE(fetch(at(m_dev.getPatchBaseUrl().resolved(QUrl(game.patchPath(game.builds().constFirst().id, executable))),
                       origin))
                 .body,
        program);
}

// The page asks again and again: the file as it is at each request, nothing while there is none, and a platform
// started without a scenario says it has none at all.
void tst_DevPlatform::offersTheScenarioFileAsItIsNow()
{
    QCOMPARE(fetch(m_origin.resolved(QUrl(QStringLiteral("/dev/scenario")))).status, 404);

    QTemporaryDir folder;
    const QString scenario = folder.filePath(QStringLiteral("step.json"));
    QProcess platform;
    const auto stop = qScopeGuard([&] {
        platform.terminate();
        platform.waitForFinished();
    });
    platform.start(QStringLiteral(ZK_DEV_PLATFORM), { QStringLiteral("--scenario"), scenario, QStringLiteral("0") });
    const QUrl origin = readyOrigin(platform);
    QVERIFY2(origin.isValid(), platform.readAllStandardError().constData());
    const QUrl url = origin.resolved(QUrl(QStringLiteral("/dev/scenario")));

    QCOMPARE(fetch(url).status, 204);
    for (const QByteArray& step : { QByteArray(R"({"step":"1","do":"login"})"), QByteArray(R"({"step":"2"})") }) {
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(step) == step.size());
        file.close();
        const Answer answer = fetch(url);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, step);
        QCOMPARE(answer.allowedOrigin, QByteArray("*"));
    }
    QVERIFY(QFile::remove(scenario));
    QCOMPARE(fetch(url).status, 204);
}

void tst_DevPlatform::newerBuildByDeltasAndByFiles()
{
    const QString xdelta3 = QStandardPaths::findExecutable(QStringLiteral("xdelta3"));
    if (xdelta3.isEmpty())
        QSKIP("xdelta3 is not installed");
    const SampleGame game = SampleGame::catalogue().constFirst();
    QVERIFY(game.builds().size() >= 2);
    const int first = game.builds().at(0).id;
    const int second = game.builds().at(1).id;
    // Until it is published, only the beta branch offers the newer build.
    const QUrl patching = m_dev.getEndpointUrl(EnvironmentSwitchFile::PatchingDownload);
    const auto latestOn = [&](const QString& branch) {
        return fetchObject(onPlatform(patching.resolved(QUrl(QStringLiteral("%1/%2").arg(game.name(), branch)))))
            .value(QStringLiteral("latest"))
            .toInt();
    };
    QCOMPARE(latestOn(clientDefaultBranch), first);
    QCOMPARE(latestOn(SampleGame::betaBranch), second);
    const QUrl publish = m_origin.resolved(QUrl(QStringLiteral("/dev/publish/") + game.name()));
    const Answer published = fetch(publish, "POST");
    QCOMPARE(published.status, 200);
    QCOMPARE(QJsonDocument::fromJson(published.body).object().value(QStringLiteral("build")).toInt(), second);
    QCOMPARE(latestManifest().value(QStringLiteral("build")).toInt(), second);

    QCOMPARE(latestOn(clientDefaultBranch), second);

    // Every changed file comes as a delta from the build before, every new file whole, and the removed ones go.
    const QJsonObject update = fetchObject(onPlatform(
        patching.resolved(QUrl(QStringLiteral("patch/%1/%2/%3").arg(game.name(), clientDefaultBranch).arg(first)))));
    QCOMPARE(update.value(QStringLiteral("newBuild")).toInt(), second);
    QTemporaryDir work;
    QMap<QString, QByteArray> files;
    for (const SampleGame::File& file : game.builds().at(0).files)
        files.insert(file.name, file.content);
    int deltas = 0;
    for (const QJsonValue& value : update.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("file")).toString();
        const QString status = entry.value(QStringLiteral("status")).toString();
        if (entry.value(QStringLiteral("flags")).toInt() & 2)
            continue;
        if (status == QLatin1String("D")) {
            QVERIFY(files.remove(name) == 1);
            continue;
        }
        const Answer body
            = fetch(onPlatform(m_dev.getPatchBaseUrl().resolved(QUrl(entry.value(QStringLiteral("path")).toString()))));
        QCOMPARE(body.status, 200);
        QCOMPARE(qint64(body.body.size()), qint64(entry.value(QStringLiteral("size")).toDouble()));
        if (status != QLatin1String("U")) {
            files.insert(name, body.body);
            continue;
        }
        ++deltas;
        QFile source(work.filePath(QStringLiteral("source")));
        QVERIFY(source.open(QIODevice::WriteOnly) && source.write(files.value(name)) >= 0);
        source.close();
        QFile delta(work.filePath(QStringLiteral("delta")));
        QVERIFY(delta.open(QIODevice::WriteOnly) && delta.write(body.body) == body.body.size());
        delta.close();
        QProcess decoder;
        decoder.start(xdelta3,
            { QStringLiteral("-d"),
                QStringLiteral("-f"),
                QStringLiteral("-s"),
                source.fileName(),
                delta.fileName(),
                work.filePath(QStringLiteral("result")) });
        QVERIFY(decoder.waitForFinished(60000));
        QCOMPARE(decoder.exitCode(), 0);
        QFile result(work.filePath(QStringLiteral("result")));
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray decoded = result.readAll();
        QCOMPARE(sha1(decoded), entry.value(QStringLiteral("resultSha1")).toString());
        files.insert(name, decoded);
    }
    QVERIFY(deltas > 0);
    // The update's result is the second build's installation, whose files are served whole too.
    QMap<QString, QByteArray> expected;
    for (const SampleGame::File& file : game.builds().at(1).files)
        expected.insert(file.name, file.content);
    QCOMPARE(files, expected);
    for (const QJsonValue& value : latestManifest().value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("flags")).toInt() & 2)
            continue;
        const Answer body
            = fetch(onPlatform(m_dev.getPatchBaseUrl().resolved(QUrl(entry.value(QStringLiteral("path")).toString()))));
        QCOMPARE(body.body, expected.value(entry.value(QStringLiteral("file")).toString()));
    }

    // Nothing newer is left.
    QCOMPARE(fetch(publish, "POST").status, 409);
}

QTEST_GUILESS_MAIN(tst_DevPlatform)
#include "tst_DevPlatform.moc"
