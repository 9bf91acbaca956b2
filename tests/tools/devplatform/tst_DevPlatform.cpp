#include "client/modules/gameConfiguration/GameConfiguration.h"
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"
#include "tools/devplatform/SampleGame.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// What a client that has not stored a branch for a game asks for.
const QString clientDefaultBranch = QStringLiteral("default");

struct Answer
{
    int status = 0;
    QByteArray body;
};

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

private:
    // The Dev environment's URL on the platform's origin.
    QUrl onPlatform(const QUrl& devUrl) const;
    Answer fetch(const QUrl& url, const QByteArray& verb = "GET");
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
    QTRY_VERIFY_WITH_TIMEOUT(m_platform.canReadLine(), 10000);
    const QByteArray line = m_platform.readLine().trimmed();
    QVERIFY2(line.startsWith("ready "), line.constData());
    m_origin = QUrl(QString::fromUtf8(line.mid(6)));
    QVERIFY(m_origin.isValid());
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
    QUrl url = devUrl;
    url.setScheme(m_origin.scheme());
    url.setHost(m_origin.host());
    url.setPort(m_origin.port());
    return url;
}

Answer tst_DevPlatform::fetch(const QUrl& url, const QByteArray& verb)
{
    std::unique_ptr<QNetworkReply> reply(
        verb == "HEAD" ? m_manager.head(QNetworkRequest(url)) : m_manager.get(QNetworkRequest(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        qWarning("no answer from %s", qPrintable(url.toString()));
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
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
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(answer.body, QCryptographicHash::Sha1).toHex()), sha1);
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
    offering.start(QStringLiteral(ZK_DEV_PLATFORM), { QStringLiteral("--offer-client-version"), "9.8.7", "0" });
    QVERIFY2(offering.waitForStarted(), qPrintable(offering.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(offering.canReadLine(), 10000);
    const QByteArray line = offering.readLine().trimmed();
    QVERIFY2(line.startsWith("ready "), line.constData());
    QUrl base = FinalUpdateChannelSwitchFile().getUpdateBaseUrl();
    const QUrl origin(QString::fromUtf8(line.mid(6)));
    base.setScheme(origin.scheme());
    base.setHost(origin.host());
    base.setPort(origin.port());

    const QJsonObject record = fetchObject(base.resolved(QUrl(QStringLiteral("clientversioninfo.json"))));
    QCOMPARE(record.value("version").toString(), QStringLiteral("9.8.7"));
    const QJsonObject full = record.value("full").toObject();
    const Answer setup = fetch(base.resolved(QUrl(full.value("url").toString())));
    QCOMPARE(setup.status, 200);
    QVERIFY(!setup.body.isEmpty());
    QCOMPARE(full.value("hash").toString().toLatin1(),
        QCryptographicHash::hash(setup.body, QCryptographicHash::Sha512).toHex());
    QCOMPARE(record.value("patch").toObject(), full);
    offering.terminate();
    QVERIFY(offering.waitForFinished());
}

QTEST_GUILESS_MAIN(tst_DevPlatform)
#include "tst_DevPlatform.moc"
