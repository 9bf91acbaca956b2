#include "tests/common/TestPlatformServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <memory>

namespace {

using Resource = TestPlatformServer::Resource;
using Failure = TestPlatformServer::Failure;

}

// The fixture answers where the test environment sends the client, with what it was given.
class tst_TestPlatformServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void routesLieWhereTheEnvironmentPoints_data();
    void routesLieWhereTheEnvironmentPoints();
    void failures_data();
    void failures();

private:
    std::unique_ptr<QNetworkReply> fetch(const QByteArray& verb, const QUrl& url);

    // Shared by all rows, so content, failures and request counts last from one row to the next.
    TestPlatformServer m_server;
    QNetworkAccessManager m_manager;
};

void tst_TestPlatformServer::initTestCase()
{
    // Has to run before the route table is built, since its rows take their addresses from the
    // running server's environment.
    QVERIFY(m_server.listen());
}

// Waits up to ten seconds in a running event loop and returns the reply even if it is still
// unfinished, after a warning. The caller owns the reply; deleting it also takes it off the
// manager, which is its parent.
std::unique_ptr<QNetworkReply> tst_TestPlatformServer::fetch(const QByteArray& verb, const QUrl& url)
{
    // Every verb but HEAD is sent as GET.
    std::unique_ptr<QNetworkReply> reply(
        verb == "HEAD" ? m_manager.head(QNetworkRequest(url)) : m_manager.get(QNetworkRequest(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        qWarning("no answer");
    return reply;
}

void tst_TestPlatformServer::routesLieWhereTheEnvironmentPoints_data()
{
    QTest::addColumn<Resource>("resource");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QUrl>("url");

    const EnvironmentSwitchFile::CPtr environment = m_server.environment();
    const auto at = [&](EnvironmentSwitchFile::Endpoint endpoint, const QString& relative) {
        return environment->getEndpointUrl(endpoint).resolved(QUrl(relative));
    };
    QTest::newRow("game configuration") << Resource::GameConfig << QStringList { "game", "live" }
                                        << at(EnvironmentSwitchFile::GameConfig, "game/live");
    // Four resources share the download endpoint and differ by their first segment: none for the
    // latest build, then latest, install and patch.
    QTest::newRow("latest build") << Resource::LatestBuildId << QStringList { "game", "live" }
                                  << at(EnvironmentSwitchFile::PatchingDownload, "game/live");
    QTest::newRow("latest installation") << Resource::LatestInstallationManifest << QStringList { "game", "live" }
                                         << at(EnvironmentSwitchFile::PatchingDownload, "latest/game/live");
    QTest::newRow("installation") << Resource::InstallationManifest << QStringList { "game", "live", "12" }
                                  << at(EnvironmentSwitchFile::PatchingDownload, "install/game/live/12");
    QTest::newRow("update") << Resource::UpdateManifest << QStringList { "game", "live", "11" }
                            << at(EnvironmentSwitchFile::PatchingDownload, "patch/game/live/11");
    QTest::newRow("product data") << Resource::ProductData << QStringList { "0b5e" }
                                  << at(EnvironmentSwitchFile::ProductData, "0b5e/product.json");
    // The environment gives this address whole, so nothing is resolved against an endpoint.
    QTest::newRow("redistributables") << Resource::Redistributables << QStringList()
                                      << environment->getRedistributablesListUrl();
    QTest::newRow("codes") << Resource::Codes << QStringList() << at(EnvironmentSwitchFile::Auth, "codes");
    QTest::newRow("thin codes") << Resource::ThinCodes << QStringList()
                                << at(EnvironmentSwitchFile::Auth, "thin/codes");
    // The slash inside a value must travel as %2F; sent plainly, a/b would look like two segments
    // and match another route.
    QTest::newRow("values are one segment each")
        << Resource::GameConfig << QStringList { "a/b", "c d" } << at(EnvironmentSwitchFile::GameConfig, "a%2Fb/c%20d");
}

void tst_TestPlatformServer::routesLieWhereTheEnvironmentPoints()
{
    QFETCH(Resource, resource);
    QFETCH(QStringList, values);
    QFETCH(QUrl, url);

    // The body names its own resource and values, so an answer from a wrong route cannot compare
    // equal.
    const QJsonObject content { { "resource", int(resource) }, { "values", values.join(',') } };
    m_server.setContent(resource, values, content);
    const auto reply = fetch("GET", url);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object(), content);
    // Counted before the HEAD request below. Each row has its own pair of resource and values, so
    // requests of earlier rows do not add to the 1.
    QCOMPARE(m_server.requests(resource, values).size(), 1);
    const auto head = fetch("HEAD", url);
    QCOMPARE(head->error(), QNetworkReply::NoError);
    QCOMPARE(head->readAll(), QByteArray());
}

void tst_TestPlatformServer::failures_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("error");
    // Holds a QNetworkReply error, or -1 where the error is not compared.
    QTest::addColumn<int>("networkError");
    QTest::newRow("not found") << Failure::NotFound << 404 << QByteArray("NOT_FOUND")
                               << int(QNetworkReply::ContentNotFoundError);
    // Status and Qt error equal those of the row above; only the code in the body tells the two
    // apart.
    QTest::newRow("missing branch") << Failure::MissingBranch << 404 << QByteArray("BRANCH_NOT_FOUND")
                                    << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("unauthorized") << Failure::Unauthorized << 401 << QByteArray("UNAUTHORIZED")
                                  << int(QNetworkReply::AuthenticationRequiredError);
    QTest::newRow("server error") << Failure::ServerError << 500 << QByteArray("INTERNAL_ERROR")
                                  << int(QNetworkReply::InternalServerError);
    // The status line arrives before the connection closes, hence 200 together with an error. The
    // empty code means that no JSON body is expected.
    QTest::newRow("closed") << Failure::Close << 200 << QByteArray() << int(QNetworkReply::RemoteHostClosedError);
    // Whether Qt calls a connection reset in the middle of a body an error varies; the body stays missing.
    QTest::newRow("hang") << Failure::Hang << 200 << QByteArray() << -1;
}

void tst_TestPlatformServer::failures()
{
    QFETCH(Failure, failure);
    QFETCH(int, status);
    QFETCH(QByteArray, error);
    QFETCH(int, networkError);

    // The branch differs from the one in the route rows, so their stored content plays no part.
    // Each row sets the failure anew for the same address.
    m_server.setFailure(Resource::LatestBuildId, { "game", "beta" }, failure, QStringLiteral("said why"));
    const QUrl url
        = m_server.origin().resolved(QUrl(TestPlatformServer::path(Resource::LatestBuildId, { "game", "beta" })));
    // Does not go through fetch(), which would wait for the end: the hanging reply has to be
    // looked at while it is still open.
    std::unique_ptr<QNetworkReply> reply(m_manager.get(QNetworkRequest(url)));
    if (failure == Failure::Hang) {
        // The head comes, the body does not; the reply ends when the server lets go.
        QTRY_VERIFY(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        QVERIFY(!reply->isFinished());
        m_server.http().closeConnections();
    }
    QTRY_VERIFY(reply->isFinished());
    if (networkError >= 0)
        QCOMPARE(int(reply->error()), networkError);
    else
        QCOMPARE(reply->readAll(), QByteArray());
    // Qt keeps the status from the response head even when the body breaks off.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    // readAll() empties the reply. The row that has already read its body above has no error code,
    // so no row needs the body twice.
    if (!error.isEmpty()) {
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        QCOMPARE(body.value("errors").toArray(), QJsonArray { QString::fromLatin1(error) });
        QCOMPARE(body.value("message").toString(), QStringLiteral("said why"));
    }
}

QTEST_GUILESS_MAIN(tst_TestPlatformServer)
#include "tst_TestPlatformServer.moc"
