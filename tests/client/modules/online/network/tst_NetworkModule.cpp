/*
 * Runs a real NetworkModule against four local HTTP servers, one plain and three with TLS, and
 * checks which connections succeed and what gets logged. The servers and their certificates are
 * made once and shared by the tests, while each test builds its own module. Requests go through
 * the module's managers, and the outcome is read from the reply, from the requests the server
 * recorded and from the captured log. The TLS configuration outlives a module, so it is reset
 * after each test.
 */
#include "client/modules/online/network/NetworkModule.h"

#include "shared/encryption/Encryptor.h"
#include "shared/logging/Logging.h"
#include "shared/network/PlatformSslConfiguration.h"
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestTls.h"

#include <QNetworkDiskCache>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <log4cxx/logger.h>

#include <memory>

namespace {

// The lines of the module itself.
QStringList moduleLines(const LogCapture::Attachment& log)
{
    // Each record becomes its level and the first line of its message, such as "ERROR Could not
    // read client certificate". Details on further lines are dropped, so tests can compare whole
    // lists of lines.
    QStringList lines;
    for (const LogCapture::Record& record : log.records()) {
        if (record.message.contains(QLatin1String("certificate")) || record.message.startsWith(QLatin1String("SSL")))
            lines << record.level + QLatin1Char(' ') + record.message.section(QLatin1Char('\n'), 0, 0);
    }
    return lines;
}

// Sends a GET through the manager and waits for its end.
std::unique_ptr<QNetworkReply> fetch(NetworkManager* manager, const QUrl& url)
{
    // The manager is the parent of the reply, so the reply has to be destroyed first or it would
    // be deleted twice. Callers ensure this by declaring the module before the reply.
    std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
    // Waiting runs the event loop, without which the request would make no progress. After 20
    // seconds the unfinished reply is returned all the same, and the caller's checks have to
    // notice.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
        qWarning("the request did not end");
    return reply;
}

}

class tst_NetworkModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void constructionLoadsTheBuiltInCertificate();
    void managersByCache();
    void installingAManagerRetiresTheOldOne();
    void platformOriginsDefaultToThePlatformApi();
    void certificateFiles_data();
    void certificateFiles();
    void clientCertificateOnlyForThePlatform();

private:
    QString writePkcs12(const QString& name, const QByteArray& passPhrase);

    // Declared before m_tls, which works in this folder, so that the folder is removed only after
    // m_tls is gone.
    QTemporaryDir m_folder;
    std::unique_ptr<TestTls> m_tls;
    // Speaks plain HTTP, for requests in which certificates play no part.
    TestHttpServer m_plain;
    // Asks for a client certificate from the test authority.
    TestHttpServer m_platform;
    // The same authority's certificate, but this server is not among the platform's origins.
    TestHttpServer m_other;
    // A certificate of an authority nothing trusts.
    TestHttpServer m_rogue;
};

void tst_NetworkModule::initTestCase()
{
    m_tls = std::make_unique<TestTls>(m_folder.path());
    QVERIFY(m_tls->make());
    const QSslCertificate server = m_tls->certificate(QStringLiteral("server"));
    const QSslKey key = m_tls->key(QStringLiteral("server"));
    const QList<QSslCertificate> authority = { m_tls->certificate(QStringLiteral("ca")) };
    QVERIFY(m_plain.listen());
    // Only this server insists on a client certificate. The two below merely request one, though
    // all three name the same authority for it.
    QVERIFY(m_platform.listenTls(server, key, TestHttpServer::ClientCertificate::Required, authority));
    QVERIFY(m_other.listenTls(server, key, TestHttpServer::ClientCertificate::Requested, authority));
    QVERIFY(m_rogue.listenTls(m_tls->certificate(QStringLiteral("rogueServer")),
        m_tls->key(QStringLiteral("rogueServer")),
        TestHttpServer::ClientCertificate::Requested,
        authority));
    // Inside the loop, server is a pointer that hides the certificate of the same name above. All
    // four servers answer the same path, so differing results come from the connection and not
    // from the request.
    for (TestHttpServer* server : { &m_plain, &m_platform, &m_other, &m_rogue })
        server->setResponse("/hello", TestHttpServer::Response::withStatus(200, "hello"));
}

void tst_NetworkModule::cleanup()
{
    // Replaces whatever configuration a test's module left installed by a default one, so that
    // origins and certificates do not carry over into the next test.
    PlatformSslConfiguration::install(PlatformSslConfiguration());
}

QString tst_NetworkModule::writePkcs12(const QString& name, const QByteArray& passPhrase)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    const QByteArray content = m_tls->pkcs12(QStringLiteral("client"), QStringLiteral("ca"), passPhrase);
    // Failing to make, open or completely write the file gives an empty path, which callers check
    // before using it. On success the QFile closes as the function returns, so the content is on
    // disk before it is imported.
    if (content.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void tst_NetworkModule::constructionLoadsTheBuiltInCertificate()
{
    // Attached before the module exists, because the line to be checked is logged while the module
    // is constructed.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    NetworkModule module;
    // This build may or may not carry a client certificate.
    const QStringList expected = QFile::exists(QStringLiteral(":/certs/client.p12"))
        ? QStringList { QStringLiteral("TRACE Loaded client certificate") }
        : QStringList { QStringLiteral("ERROR Could not read client certificate") };
    QCOMPARE(moduleLines(capture), expected);
    // Whichever line was logged, a request without TLS has to work.
    std::unique_ptr<QNetworkReply> reply
        = fetch(module.getNetworkAccessManager(true), m_plain.url(QStringLiteral("/hello")));
    QCOMPARE(reply->readAll(), QByteArray("hello"));
}

void tst_NetworkModule::managersByCache()
{
    NetworkModule module;
    // The flag asks for a manager without a cache: true gives the plain one, false the one that
    // stores downloads on disk.
    NetworkManager* plain = module.getNetworkAccessManager(true);
    NetworkManager* cached = module.getNetworkAccessManager(false);
    QVERIFY(plain && cached && plain != cached);
    QVERIFY(!qobject_cast<CachedNetworkManager*>(plain));
    QVERIFY(qobject_cast<CachedNetworkManager*>(cached));
    QVERIFY(!plain->cache());
    auto* cache = qobject_cast<QNetworkDiskCache*>(cached->cache());
    QVERIFY(cache);
    QCOMPARE(cache->maximumCacheSize(), NetworkModule::maximumCacheSize);
    QVERIFY2(QDir(cache->cacheDirectory()).absolutePath().startsWith(qEnvironmentVariable("XDG_CACHE_HOME")),
        qPrintable(cache->cacheDirectory()));
    // Being children of the module, both managers are deleted along with it.
    QCOMPARE(plain->parent(), &module);
    QCOMPARE(cached->parent(), &module);
    // Platform requests and downloads alike end when a server stops sending.
    QCOMPARE(plain->transferTimeout(), NetworkManager::defaultTransferTimeoutMs);
    QCOMPARE(cached->transferTimeout(), NetworkManager::defaultTransferTimeoutMs);
}

void tst_NetworkModule::installingAManagerRetiresTheOldOne()
{
    NetworkModule module;
    // The QPointer becomes null when the manager is deleted, which makes the end of the old
    // manager observable.
    QPointer<NetworkManager> first = module.getNetworkAccessManager(true);
    auto* second = new NetworkManager;
    // From here on the module owns the new manager, so the test does not delete it.
    module.setNetworkAccessManager(second);
    QCOMPARE(module.getNetworkAccessManager(true), second);
    QCOMPARE(second->parent(), &module);
    // Retries while running the event loop, so the old manager may also be deleted some time after
    // the call.
    QTRY_VERIFY(!first);

    // The new manager's certificate errors reach the module's helper.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    std::unique_ptr<QNetworkReply> reply = fetch(second, m_rogue.url(QStringLiteral("/hello")));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    // Has to come before first(), which must not be called on an empty list.
    QVERIFY(!moduleLines(capture).isEmpty());
    QVERIFY(moduleLines(capture).first().startsWith(QLatin1String("ERROR SSL error occurred: ")));
}

void tst_NetworkModule::platformOriginsDefaultToThePlatformApi()
{
    NetworkModule module;
    QList<QUrl> expected;
    const DevEnvironmentSwitchFile dev;
    const IntegrationEnvironmentSwitchFile integration;
    const SandboxEnvironmentSwitchFile sandbox;
    const ProductionEnvironmentSwitchFile production;
    // The list's type is spelled out because the four addresses have different types, from which a
    // common one could not be deduced.
    for (const EnvironmentSwitchFile* environment :
        std::initializer_list<const EnvironmentSwitchFile*> { &dev, &integration, &sandbox, &production }) {
        const QUrl api = environment->getClientServicesBaseUrl();
        expected.append(QUrl(api.scheme() + QStringLiteral("://") + api.authority()));
    }
    QCOMPARE(module.getPlatformOrigins(), expected);
}

void tst_NetworkModule::certificateFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line");
    // No step writes this file, so reading it fails. The next two rows can be read but not
    // imported, and both failures log the same line.
    QTest::newRow("missing") << "missing.p12"
                             << "ERROR Could not read client certificate";
    QTest::newRow("other pass phrase") << "other.p12"
                                       << "ERROR Could not import client certificate";
    QTest::newRow("not a certificate") << "garbage.p12"
                                       << "ERROR Could not import client certificate";
    QTest::newRow("built-in pass phrase") << "client.p12"
                                          << "TRACE Loaded client certificate";
}

void tst_NetworkModule::certificateFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, line);
    // Every row writes all the files it might need, although it imports only the one named in its
    // data.
    QVERIFY(!writePkcs12(QStringLiteral("other.p12"), "another pass phrase").isEmpty());
    QByteArray passPhrase = Shared::Encryption::Encryptor::builtInPassPhrase();
    QVERIFY(!writePkcs12(QStringLiteral("client.p12"), passPhrase).isEmpty());
    QFile garbage(m_folder.filePath(QStringLiteral("garbage.p12")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not PKCS#12");
    // Closing flushes the content, which the module then reads through a handle of its own.
    garbage.close();

    NetworkModule module;
    // Attached only after construction, which logs a certificate line of its own and would add it
    // to the expected one.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    module.importClientCertificate(m_folder.filePath(file));
    QCOMPARE(moduleLines(capture), QStringList { line });
}

void tst_NetworkModule::clientCertificateOnlyForThePlatform()
{
    NetworkModule module;
    // The rogue server is listed too, so that its refusal below can only be due to its
    // certificate.
    module.setPlatformOrigins({ m_platform.url(QStringLiteral("/")), m_rogue.url(QStringLiteral("/")) });
    const QString file = writePkcs12(QStringLiteral("client.p12"), Shared::Encryption::Encryptor::builtInPassPhrase());
    QVERIFY(!file.isEmpty());
    module.importClientCertificate(file);
    NetworkManager* manager = module.getNetworkAccessManager(true);

    // Mutual TLS with the platform: the server checked the client certificate.
    std::unique_ptr<QNetworkReply> reply = fetch(manager, m_platform.url(QStringLiteral("/hello")));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("hello"));
    QCOMPARE(m_platform.requests("/hello").last().peerCertificate, m_tls->certificate(QStringLiteral("client")));

    // A server of an authority that nothing trusts is refused, though it is among the platform's origins.
    reply = fetch(manager, m_rogue.url(QStringLiteral("/hello")));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    // The handshake failed before any HTTP request was sent, so the server recorded none.
    QCOMPARE(m_rogue.requestCount("/hello"), 0);

    // Elsewhere the publisher's authority vouches for nobody and the certificate is never shown.
    reply = fetch(manager, m_other.url(QStringLiteral("/hello")));
    // This server presents the same certificate as m_platform. Only its absence from the origins
    // makes the difference.
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(m_other.requestCount("/hello"), 0);

    // Given the platform's origins, that server is reached as well.
    module.setPlatformOrigins({ m_other.url(QStringLiteral("/")) });
    reply = fetch(manager, m_other.url(QStringLiteral("/hello")));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(m_other.requests("/hello").last().peerCertificate, m_tls->certificate(QStringLiteral("client")));

    // Without the certificate the platform refuses the handshake.
    module.setPlatformOrigins({});
    reply = fetch(manager, m_platform.url(QStringLiteral("/hello")));
    // With no origins left, m_platform is treated as m_other was before. Any error will do, since
    // either side may end the connection.
    QVERIFY(reply->error() != QNetworkReply::NoError);
}

QTEST_GUILESS_MAIN(tst_NetworkModule)
#include "tst_NetworkModule.moc"
