#include "shared/network/CachedNetworkManager.h"
#include "shared/network/NetworkManager.h"
#include "shared/network/PlatformSslConfiguration.h"

#include "tests/common/TestHttpServer.h"
#include "tests/common/TestTls.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(TestHttpServer::Response)

class tst_NetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void userAgent_data();
    void userAgent();
    void cachedManagerPrefersTheNetwork();
    void siblingFetchesLikeIt();
    void platformOrigins_data();
    void platformOrigins();
    void everyManagerHasATransferTimeOut();
    void stalledTransfersEndWithinTheBound_data();
    void stalledTransfersEndWithinTheBound();

private:
    TestHttpServer m_server;
    QTemporaryDir m_folder;
    std::unique_ptr<TestTls> m_tls;
};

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
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    manager.setTransferTimeout(12345);
    QObject owner;
    NetworkManager* sibling = manager.createSibling(&owner);
    QCOMPARE(sibling->parent(), &owner);
    QCOMPARE(sibling->proxy().type(), QNetworkProxy::NoProxy);
    QCOMPARE(sibling->redirectPolicy(), QNetworkRequest::UserVerifiedRedirectPolicy);
    QCOMPARE(sibling->transferTimeout(), 12345);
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

QTEST_GUILESS_MAIN(tst_NetworkManager)
#include "tst_NetworkManager.moc"
