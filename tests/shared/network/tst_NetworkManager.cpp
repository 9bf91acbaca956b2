#include "shared/network/CachedNetworkManager.h"
#include "shared/network/NetworkManager.h"
#include "shared/network/PlatformSslConfiguration.h"

#include "tests/common/RequestPaths.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestTls.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(TestHttpServer::Response)

class tst_NetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void userAgent_data();
    void userAgent();
    void cachedManagerPrefersTheNetwork();
    void siblingFetchesLikeIt();
    void platformOrigins_data();
    void platformOrigins();
    void everyManagerHasATransferTimeOut();
    void stalledTransfersEndWithinTheBound_data();
    void stalledTransfersEndWithinTheBound();
    void lightPathTakesOnlyPlainDownloads_data();
    void lightPathTakesOnlyPlainDownloads();
    void connectionsAreKeptForTheNextRequest();

private:
    TestHttpServer m_server;
    QTemporaryDir m_folder;
    std::unique_ptr<TestTls> m_tls;
    // Whether the managers of the current row take the light path.
    bool m_lightPath = false;
};

void tst_NetworkManager::initTestCase_data()
{
    RequestPaths::addRows();
}

void tst_NetworkManager::init()
{
    m_lightPath = RequestPaths::light();
}

void tst_NetworkManager::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanTest"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QVERIFY(m_server.listen());
    m_server.setResponse("/echo", TestHttpServer::Response::withStatus(200, "ok"));
    m_tls = std::make_unique<TestTls>(m_folder.path());
    QVERIFY(m_tls->make());
}

void tst_NetworkManager::userAgent_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<QString>("given");
    // The request's header as the manager set it, and as the server read it (without surrounding blanks).
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QByteArray>("received");

    QTest::newRow("GET without") << QByteArray("GET") << false << QString() << " ZerkanTest/9.8.7"
                                 << QByteArray("ZerkanTest/9.8.7");
    QTest::newRow("GET with") << QByteArray("GET") << false << "Browser/1"
                              << "Browser/1 ZerkanTest/9.8.7" << QByteArray("Browser/1 ZerkanTest/9.8.7");
    QTest::newRow("POST with") << QByteArray("POST") << false << "X"
                               << "X ZerkanTest/9.8.7" << QByteArray("X ZerkanTest/9.8.7");
    QTest::newRow("POST without") << QByteArray("POST") << false << QString() << " ZerkanTest/9.8.7"
                                  << QByteArray("ZerkanTest/9.8.7");
    QTest::newRow("cached GET") << QByteArray("GET") << true << QString() << " ZerkanTest/9.8.7"
                                << QByteArray("ZerkanTest/9.8.7");
    QTest::newRow("HEAD") << QByteArray("HEAD") << false << "Y"
                          << "Y" << QByteArray("Y");
}

void tst_NetworkManager::userAgent()
{
    QFETCH(QByteArray, verb);
    QFETCH(bool, cached);
    QFETCH(QString, given);
    QFETCH(QString, sent);
    QFETCH(QByteArray, received);

    std::unique_ptr<NetworkManager> manager(cached ? new CachedNetworkManager : new NetworkManager);
    manager->setLightPathEnabled(m_lightPath);
    QNetworkRequest request(m_server.url(QStringLiteral("/echo")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    if (!given.isNull())
        request.setHeader(QNetworkRequest::UserAgentHeader, given);
    m_server.clearRequests();
    QNetworkReply* reply = verb == "GET" ? manager->get(request)
        : verb == "POST"                 ? manager->post(request, QByteArray("body"))
                                         : manager->head(request);
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->request().header(QNetworkRequest::UserAgentHeader).toString(), sent);
    QCOMPARE(m_server.requests("/echo").size(), 1);
    QCOMPARE(m_server.requests("/echo").first().method, verb);
    QCOMPARE(m_server.requests("/echo").first().header("User-Agent"), received);
    delete reply;
}

void tst_NetworkManager::cachedManagerPrefersTheNetwork()
{
    CachedNetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    QNetworkRequest request(m_server.url(QStringLiteral("/echo")));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QCOMPARE(reply->request().attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
        int(QNetworkRequest::PreferNetwork));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArray("ok"));
}

void tst_NetworkManager::siblingFetchesLikeIt()
{
    // The server's certificate is one no authority of the client vouches for.
    TestHttpServer tlsServer;
    QVERIFY(tlsServer.listenTls(m_tls->certificate(QStringLiteral("server")), m_tls->key(QStringLiteral("server"))));
    tlsServer.setResponse("/echo", TestHttpServer::Response::withStatus(200, "ok"));
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    manager.setTransferTimeout(12345);
    QObject owner;
    NetworkManager* sibling = manager.createSibling(&owner);
    QCOMPARE(sibling->parent(), &owner);
    QCOMPARE(sibling->proxy().type(), QNetworkProxy::NoProxy);
    QCOMPARE(sibling->redirectPolicy(), QNetworkRequest::UserVerifiedRedirectPolicy);
    QCOMPARE(sibling->transferTimeout(), 12345);
    QCOMPARE(sibling->isLightPathEnabled(), m_lightPath);
    QVERIFY(!sibling->cache());

    // Whoever answers the manager's certificate errors answers the sibling's: here by accepting them.
    QList<QNetworkReply*> errorsOf;
    connect(&manager, &QNetworkAccessManager::sslErrors, this, [&](QNetworkReply* reply) {
        errorsOf << reply;
        reply->ignoreSslErrors();
    });
    QNetworkRequest request(tlsServer.url(QStringLiteral("/echo")));
    std::unique_ptr<QNetworkReply> reply(sibling->get(request));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(errorsOf, QList<QNetworkReply*>({ reply.get() }));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("ok"));
    QCOMPARE(tlsServer.requests("/echo").first().header("User-Agent"), QByteArray("ZerkanTest/9.8.7"));
}

void tst_NetworkManager::platformOrigins_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("applies");
    QTest::newRow("same origin") << "https://api.test/api/v1/auth" << true;
    QTest::newRow("letter case of the host") << "https://API.Test/x" << true;
    QTest::newRow("default port given") << "https://api.test:443/x" << true;
    QTest::newRow("other port") << "https://api.test:8443/x" << false;
    QTest::newRow("plain http") << "http://api.test/x" << false;
    QTest::newRow("other host") << "https://cdn.test/x" << false;
    QTest::newRow("sub-domain") << "https://x.api.test/x" << false;
    QTest::newRow("second origin with its port") << "https://127.0.0.1:4443/" << true;
    QTest::newRow("second origin, other port") << "https://127.0.0.1/" << false;
}

void tst_NetworkManager::platformOrigins()
{
    QFETCH(QString, url);
    QFETCH(bool, applies);
    const TestTls& tls = *m_tls;
    const PlatformSslConfiguration platform(tls.certificate(QStringLiteral("client")),
        tls.key(QStringLiteral("client")),
        { tls.certificate(QStringLiteral("ca")) },
        { QUrl(QStringLiteral("https://api.test")), QUrl(QStringLiteral("https://127.0.0.1:4443")) });
    QCOMPARE(platform.appliesTo(QUrl(url)), applies);
    QVERIFY(platform.configuration().caCertificates().contains(tls.certificate(QStringLiteral("ca"))));
    QCOMPARE(platform.configuration().localCertificate(), tls.certificate(QStringLiteral("client")));

    // Requests that the manager creates carry the settings exactly where they apply.
    PlatformSslConfiguration::install(platform);
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    std::unique_ptr<QNetworkReply> reply(manager.head(QNetworkRequest(QUrl(url))));
    QCOMPARE(reply->sslConfiguration().localCertificate() == tls.certificate(QStringLiteral("client")), applies);
    reply->abort();
    PlatformSslConfiguration::install(PlatformSslConfiguration());
    // Without a certificate nothing applies.
    QVERIFY(!PlatformSslConfiguration(QSslCertificate(), QSslKey(), {}, { QUrl(url) }).appliesTo(QUrl(url)));
}

void tst_NetworkManager::everyManagerHasATransferTimeOut()
{
    NetworkManager plain;
    CachedNetworkManager cached;
    QObject owner;
    QCOMPARE(plain.transferTimeout(), NetworkManager::defaultTransferTimeoutMs);
    QCOMPARE(cached.transferTimeout(), NetworkManager::defaultTransferTimeoutMs);
    QCOMPARE(plain.createSibling(&owner)->transferTimeout(), NetworkManager::defaultTransferTimeoutMs);
    QVERIFY(NetworkManager::defaultTransferTimeoutMs > 0);
}

void tst_NetworkManager::stalledTransfersEndWithinTheBound_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QByteArray>("received");

    const QByteArray content = QByteArray("0123456789").repeated(10000);
    TestHttpServer::Response half = TestHttpServer::Response::file(content);
    half.stopAfter = content.size() / 2;
    TestHttpServer::Response silent = TestHttpServer::Response::file(content);
    silent.silent = true;
    QTest::addRow("half, then nothing") << half << content.left(half.stopAfter);
    QTest::addRow("no answer") << silent << QByteArray();
}

void tst_NetworkManager::stalledTransfersEndWithinTheBound()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QByteArray, received);

    const QByteArray path = "/stalled/" + QByteArray(QTest::currentDataTag()).toPercentEncoding();
    m_server.setResponse(path, response);
    constexpr int boundMs = 500;
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    manager.setTransferTimeout(boundMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(m_server.url(QString::fromLatin1(path)))));
    QByteArray body;
    connect(reply.get(), &QIODevice::readyRead, this, [&] { body += reply->readAll(); });
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
    body += reply->readAll();
    // Nothing came for the bound: the transfer ends as one the manager aborted.
    QVERIFY(clock.elapsed() >= boundMs);
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QCOMPARE(body, received);
}

void tst_NetworkManager::lightPathTakesOnlyPlainDownloads_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("verb");
    // What the request or the manager asks for beyond a plain download.
    QTest::addColumn<QString>("asks");
    QTest::addColumn<bool>("light");

    const QString plain = QStringLiteral("http://127.0.0.1:1/file");
    QTest::newRow("a plain download") << plain << QByteArray("GET") << QString() << true;
    QTest::newRow("always from the network") << plain << QByteArray("GET") << "always network" << true;
    QTest::newRow("over TLS") << "https://127.0.0.1:1/file" << QByteArray("GET") << QString() << false;
    QTest::newRow("with credentials in the address")
        << "http://user:secret@127.0.0.1:1/file" << QByteArray("GET") << QString() << false;
    QTest::newRow("a post") << plain << QByteArray("POST") << QString() << false;
    QTest::newRow("a head") << plain << QByteArray("HEAD") << QString() << false;
    QTest::newRow("through the manager's proxy") << plain << QByteArray("GET") << "manager proxy" << false;
    // Qt's stack sends requests to the loopback past the application's proxy, and so does the light path.
    QTest::newRow("past the application's proxy") << plain << QByteArray("GET") << "application proxy" << true;
    QTest::newRow("through the application's proxy")
        << "http://files.zk.invalid/file" << QByteArray("GET") << "application proxy" << false;
    QTest::newRow("from the cache if there") << plain << QByteArray("GET") << "prefer cache" << false;
    QTest::newRow("from the cache only") << plain << QByteArray("GET") << "cache only" << false;
    QTest::newRow("with a cache") << plain << QByteArray("GET") << "cache" << false;
    QTest::newRow("with a cache, always from the network")
        << plain << QByteArray("GET") << "cache, always network" << false;
    QTest::newRow("with a cache, neither loaded nor saved")
        << plain << QByteArray("GET") << "cache, always network, unsaved" << true;
    QTest::newRow("following redirections") << plain << QByteArray("GET") << "follow" << false;
    QTest::newRow("manager following redirections") << plain << QByteArray("GET") << "manager follows" << false;
    QTest::newRow("strict transport security") << plain << QByteArray("GET") << "strict" << false;
    QTest::newRow("light path off") << plain << QByteArray("GET") << "off" << false;
}

void tst_NetworkManager::lightPathTakesOnlyPlainDownloads()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, verb);
    QFETCH(QString, asks);
    QFETCH(bool, light);

    NetworkManager manager;
    manager.setLightPathEnabled(asks != QLatin1String("off"));
    QNetworkRequest request { QUrl(url) };
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (asks.startsWith(QLatin1String("cache"))) {
        auto* cache = new QNetworkDiskCache(&manager);
        cache->setCacheDirectory(m_folder.filePath(QStringLiteral("cache")));
        manager.setCache(cache);
    }
    if (asks.contains(QLatin1String("always network")))
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (asks.contains(QLatin1String("unsaved")))
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (asks == QLatin1String("always network"))
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (asks == QLatin1String("prefer cache"))
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    if (asks == QLatin1String("cache only"))
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
    if (asks == QLatin1String("follow"))
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (asks == QLatin1String("manager follows")) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QVariant());
        manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    if (asks == QLatin1String("strict"))
        manager.setStrictTransportSecurityEnabled(true);
    if (asks == QLatin1String("manager proxy"))
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    const QNetworkProxy applicationProxy = QNetworkProxy::applicationProxy();
    if (asks == QLatin1String("application proxy"))
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    const QNetworkAccessManager::Operation operation = verb == "GET" ? QNetworkAccessManager::GetOperation
        : verb == "POST"                                             ? QNetworkAccessManager::PostOperation
                                                                     : QNetworkAccessManager::HeadOperation;
    QByteArray body("body");
    QBuffer data(&body);
    const bool takes = manager.takesLightPath(operation, request, verb == "POST" ? &data : nullptr);
    std::unique_ptr<QNetworkReply> reply(verb == "GET" ? manager.get(request)
            : verb == "POST"                           ? manager.post(request, body)
                                                       : manager.head(request));
    QNetworkProxy::setApplicationProxy(applicationProxy);
    QCOMPARE(takes, light);
    // The reply that carries it shows which path it took.
    QCOMPARE(reply->inherits("CurlNetworkReply"), light);
    reply->abort();
}

void tst_NetworkManager::connectionsAreKeptForTheNextRequest()
{
    const QByteArray content = QByteArray("0123456789").repeated(5000);
    m_server.setResponse("/kept", TestHttpServer::Response::file(content));
    m_server.clearRequests();
    NetworkManager manager;
    manager.setLightPathEnabled(m_lightPath);
    QNetworkRequest request(m_server.url(QStringLiteral("/kept")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (int fetch = 0; fetch < 3; ++fetch) {
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), content);
    }
    const QList<TestHttpServer::Request> requests = m_server.requests("/kept");
    QCOMPARE(requests.size(), 3);
    // One after another, the requests go over the connection the first one opened.
    for (const TestHttpServer::Request& request : requests)
        QCOMPARE(request.connection, requests.first().connection);
}

QTEST_GUILESS_MAIN(tst_NetworkManager)
#include "tst_NetworkManager.moc"
