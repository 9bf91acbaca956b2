#include "shared/network/NetworkHelper.h"

#include "shared/logging/Logging.h"
#include "shared/network/NetworkManager.h"
#include "tests/common/LogCapture.h"
#include "tests/common/RequestPaths.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestTls.h"

#include <QAuthenticator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <log4cxx/logger.h>

#include <memory>

class tst_NetworkHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void certificateErrorsAreLoggedAndNeverExcused();
    void withoutAReplyHostAndUrlAreUnknown();
    void certificateDescription();
    void credentialsAreNeverGiven();
    void credentialsGivenGoWithTheRequestAgain();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<TestTls> m_tls;
};

void tst_NetworkHelper::initTestCase_data()
{
    RequestPaths::addRows();
}

void tst_NetworkHelper::initTestCase()
{
    m_tls = std::make_unique<TestTls>(m_folder.path());
    QVERIFY(m_tls->make());
}

void tst_NetworkHelper::certificateErrorsAreLoggedAndNeverExcused()
{
    // Issued by an authority nothing trusts, for another name: two errors.
    QVERIFY(m_tls->signing().issue(QStringLiteral("elsewhere"),
        QStringLiteral("rogue"),
        QStringLiteral("/O=Rogue/CN=elsewhere.example"),
        TestSigning::Validity::Current,
        QStringLiteral("serverAuth"),
        QStringLiteral("DNS:elsewhere.example")));
    const QSslCertificate certificate = m_tls->certificate(QStringLiteral("elsewhere"));
    TestHttpServer server;
    QVERIFY(server.listenTls(certificate, m_tls->key(QStringLiteral("elsewhere"))));
    server.setResponse("/secret", TestHttpServer::Response::withStatus(200, "never"));

    NetworkManager manager;
    manager.setLightPathEnabled(RequestPaths::light());
    NetworkHelper helper;
    connect(&manager, &QNetworkAccessManager::sslErrors, &helper, &NetworkHelper::onSSLErrors);
    QList<QSslError> reported;
    connect(&manager, &QNetworkAccessManager::sslErrors, this, [&](QNetworkReply*, const QList<QSslError>& errors) {
        reported = errors;
    });
    QUrl url = server.url(QStringLiteral("/secret?token=abc"));
    url.setUserName(QStringLiteral("user"));
    url.setPassword(QStringLiteral("hunter2"));
    const LogCapture::Attachment capture;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    QTRY_VERIFY(reply->isFinished());

    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(server.requestCount("/secret"), 0);
    QVERIFY2(reported.size() >= 2, qPrintable(QString::number(reported.size())));
    QStringList expected;
    for (const QSslError& error : qAsConst(reported)) {
        expected << QStringLiteral("ERROR SSL error occurred: %1\nHost: 127.0.0.1\nCertificate: %2\n"
                                   "Requested URL: https://user@127.0.0.1:%3/secret")
                        .arg(error.errorString(), NetworkHelper::describeCertificate(certificate))
                        .arg(server.port());
    }
    QCOMPARE(capture.linesWithLevel(), expected);
    QVERIFY(!capture.linesWithLevel().join(QString()).contains(QLatin1String("hunter2")));
    QVERIFY(!capture.linesWithLevel().join(QString()).contains(QLatin1String("token")));
}

void tst_NetworkHelper::withoutAReplyHostAndUrlAreUnknown()
{
    NetworkHelper helper;
    const LogCapture::Attachment capture;
    helper.onSSLErrors(nullptr, { QSslError(QSslError::CertificateExpired) });
    QCOMPARE(capture.linesWithLevel().size(), 1);
    QVERIFY(capture.linesWithLevel().first().contains(QLatin1String("\nHost: Unknown\n")));
    QVERIFY(capture.linesWithLevel().first().endsWith(QLatin1String("\nRequested URL: Unknown")));
    QVERIFY(capture.linesWithLevel().first().contains(QLatin1String("Certificate:  (;  - ) [SHA-1 Fingerprint: ")));
}

void tst_NetworkHelper::certificateDescription()
{
    QVERIFY(m_tls->signing().makeAuthority(
        QStringLiteral("twoNames"), QStringLiteral("/O=First Org/O=Second Org/CN=first name/CN=second name")));
    const QSslCertificate certificate = m_tls->certificate(QStringLiteral("twoNames"));
    const QString description = NetworkHelper::describeCertificate(certificate);
    const QRegularExpression form(
        QStringLiteral("^(first name, second name|second name, first name) \\((First Org, Second Org|Second Org, First "
                       "Org); (\\d{4}-\\d\\d-\\d\\d) - (\\d{4}-\\d\\d-\\d\\d)\\) "
                       "\\[SHA-1 Fingerprint: ([0-9a-f]{40})\\]$"));
    const QRegularExpressionMatch match = form.match(description);
    QVERIFY2(match.hasMatch(), qPrintable(description));
    QCOMPARE(match.captured(3), certificate.effectiveDate().date().toString(Qt::ISODate));
    QCOMPARE(match.captured(4), certificate.expiryDate().date().toString(Qt::ISODate));
    QCOMPARE(certificate.effectiveDate().daysTo(certificate.expiryDate()), qint64(30));
    QCOMPARE(
        match.captured(5).toLatin1(), QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha1).toHex());
}

void tst_NetworkHelper::credentialsAreNeverGiven()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    TestHttpServer::Response challenge = TestHttpServer::Response::withStatus(401, "who are you");
    challenge.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"test\"")));
    server.setResponse("/private", challenge);

    NetworkManager manager;
    manager.setLightPathEnabled(RequestPaths::light());
    NetworkHelper helper;
    connect(
        &manager, &QNetworkAccessManager::authenticationRequired, &helper, &NetworkHelper::onAuthenticationRequired);
    const LogCapture::Attachment capture;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url(QStringLiteral("/private?key=1")))));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    QCOMPARE(capture.linesWithLevel(),
        QStringList { QStringLiteral("INFO Authentication required (requesting http://127.0.0.1:%1/private)")
                          .arg(server.port()) });
    // No second request with credentials.
    QCOMPARE(server.requestCount("/private"), 1);
    QVERIFY(!server.requests("/private").first().hasHeader("Authorization"));
}

void tst_NetworkHelper::credentialsGivenGoWithTheRequestAgain()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    TestHttpServer::Response challenge = TestHttpServer::Response::withStatus(401, "who are you");
    challenge.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"test\"")));
    server.setResponses("/private", { challenge, TestHttpServer::Response::withStatus(200, "welcome") });

    NetworkManager manager;
    manager.setLightPathEnabled(RequestPaths::light());
    QString realm;
    connect(&manager,
        &QNetworkAccessManager::authenticationRequired,
        this,
        [&realm](QNetworkReply*, QAuthenticator* authenticator) {
            realm = authenticator->realm();
            authenticator->setUser(QStringLiteral("user"));
            authenticator->setPassword(QStringLiteral("secret"));
        });
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url(QStringLiteral("/private")))));
    int heads = 0;
    connect(reply.get(), &QNetworkReply::metaDataChanged, this, [&heads] { ++heads; });
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->readAll(), QByteArray("welcome"));
    // The owner sees the answer to the request with credentials only.
    QCOMPARE(heads, 1);
    QCOMPARE(realm, QStringLiteral("test"));
    QCOMPARE(server.requestCount("/private"), 2);
    QCOMPARE(server.requests("/private").last().header("Authorization"), QByteArray("Basic dXNlcjpzZWNyZXQ="));
}

QTEST_GUILESS_MAIN(tst_NetworkHelper)
#include "tst_NetworkHelper.moc"
