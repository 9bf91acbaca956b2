/*
 * Runs a JSON-RPC server inside the test process and has a separate, signed peer program send it
 * requests, so that the caller the server sees is a real process of a known user. The test
 * service's methods hand back what the base class knows of the caller, or an error made to order,
 * and the tests compare the replies with the peer's process id, user and request ids. The peer is
 * placed and signed once, while each test gets a new server, so no impersonator carries over from
 * one test to the next.
 */
#include "service/localServiceServer/BaseService.h"

#include "service/impersonation/UserImpersonator.h"
#include "service/localServiceServer/LocalServiceServer.h"

#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <unistd.h>

namespace {

// Tells the caller what the service knows about it, and answers with an error on request.
class CallerService : public ZKService::BaseService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "Caller")
public:
    // Peers reach these methods by the serviceName above, a dot and the name registered here, as
    // in "Caller.processId".
    CallerService()
    {
        addServiceMethod(QStringLiteral("processId"), {},
            [this](const Call& call) { return qint64(callerProcessId(call.request)); });
        addServiceMethod(QStringLiteral("sessionId"), {},
            [this](const Call& call) { return qint64(callerSessionId(call.request)); });
        // The requested code goes out twice, as the error's code and in its data under "asked".
        // respondError has answered by the time false is returned, so that false must not become a
        // second reply.
        addServiceMethod(QStringLiteral("fail"), { { QStringLiteral("code"), QMetaType::Int } }, [this](const Call& call) {
            const int code = call.arguments.at(0).toInt();
            respondError(code, QStringLiteral("Failed as asked"), { { QStringLiteral("asked"), code } });
            return false;
        });
        // The caller's impersonator: its session, and whether it is the one the last call left.
        addServiceMethod(QStringLiteral("impersonate"), {}, [this](const Call& call) {
            // Read before the setup call, which may replace the impersonator: afterwards there
            // would be nothing left to compare with.
            const UserImpersonator* before = userImpersonator();
            setupUserImpersonatorIfNeeded(callerSessionId(call.request));
            const UserImpersonator* now = userImpersonator();
            return QVariantMap { { QStringLiteral("session"), qint64(now->sessionId()) },
                { QStringLiteral("reused"), now == before },
                { QStringLiteral("profile"), !now->profileKey().isEmpty() } };
        });
    }
};

// The service's server with the test's service in it.
class CallerServer : public ZKService::LocalServiceServer
{
protected:
    void addServices(SecureJsonRpcLocalServer& server) override { addService(server, new CallerService); }
};

// Builds one request as compact JSON; the tests join several of these into the single text a peer
// sends.
QString request(int id, const QString& method, const QJsonArray& params = {})
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", params } })
            .toJson(QJsonDocument::Compact));
}

}

// The base of the service's JSON-RPC services, in a server of this process: who called, and one answer per
// request.
using TestServiceProgram::PeerRun;

class tst_BaseService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void knowsTheCaller_data();
    void knowsTheCaller();
    void answersAFailedRequestOnce();
    void keepsOneImpersonatorPerSession();
    void refusesAFolderOthersCanChange();

private:
    PeerRun runPeer(const QString& text, int replies, const QStringList& prefix = {});

    const TestSigning m_signing { QDir::tempPath() };
    const QString m_peer = QDir::temp().filePath(QStringLiteral("peer/servicePeer"));
    std::unique_ptr<CallerServer> m_server;
};

void tst_BaseService::initTestCase()
{
    // A skip here skips every test of the class, so none of them has to check for root again.
    if (::geteuid() != 0)
        QSKIP("The service's server listens in root's folder");
    // The order matters: the publisher has to exist before anything is signed as it, and the peer
    // has to be in place before its signature is made.
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.signAsPublisher(m_peer));
}

void tst_BaseService::init()
{
    // Qt Test calls this before each test function and each data row, so "root" and "another user"
    // get a server each.
    m_server = std::make_unique<CallerServer>();
    QVERIFY(m_server->start());
}

void tst_BaseService::cleanup()
{
    m_server.reset();
}

PeerRun tst_BaseService::runPeer(const QString& text, int replies, const QStringList& prefix)
{
    // The server is this process's: the peer cannot take it for the installed service.
    return TestServiceProgram::runPeer(m_peer, m_server->serverName(), text, replies, prefix);
}

void tst_BaseService::knowsTheCaller_data()
{
    QTest::addColumn<bool>("asTestUser");
    QTest::newRow("root") << false;
    QTest::newRow("another user") << true;
}

void tst_BaseService::knowsTheCaller()
{
    QFETCH(bool, asTestUser);
    // An empty prefix starts the peer directly, as the root user running the test, hence the
    // expected user 0 below.
    const QStringList prefix = asTestUser ? TestServiceProgram::asUser() : QStringList();
    if (asTestUser && prefix.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    const uint user = asTestUser ? uint(TestServiceProgram::testUserId()) : 0u;

    const PeerRun run = runPeer(request(1, "Caller.processId") + request(2, "Caller.sessionId"), 2, prefix);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 2);
    // setpriv replaces itself with the peer, so the peer runs under the started process's id.
    QCOMPARE(run.replies.at(0).value("result").toVariant().toLongLong(), run.processId);
    // A caller's session is its user.
    QCOMPARE(run.replies.at(1).value("result").toVariant().toLongLong(), qint64(user));
}

void tst_BaseService::answersAFailedRequestOnce()
{
    const PeerRun run = runPeer(request(1, "Caller.fail", { 5 }) + request(2, "Caller.processId"), 2);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.replies.size(), 2);
    const QJsonObject error = run.replies.at(0);
    QCOMPARE(error.value("id").toInt(), 1);
    QVERIFY(!error.contains("result"));
    QCOMPARE(error.value("error").toObject().value("code").toInt(), 5);
    QCOMPARE(error.value("error").toObject().value("message").toString(), QStringLiteral("Failed as asked"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(error.value("error").toObject().value("data").toObject(), (QJsonObject { { "asked", 5 } }));
    // The next answer belongs to the next request: the failed one got no second answer.
    QCOMPARE(run.replies.at(1).value("id").toInt(), 2);
    QVERIFY(run.replies.at(1).contains("result"));
}

void tst_BaseService::keepsOneImpersonatorPerSession()
{
    const QStringList asTestUser = TestServiceProgram::asUser();
    if (asTestUser.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    const qint64 testUser = TestServiceProgram::testUserId();
    struct Step
    {
        QStringList prefix;
        qint64 session;
        bool reused;
    };
    // Root twice (one impersonator, profile loaded once), then another user, then root again: each change of
    // session replaces the impersonator.
    const QList<Step> steps = { { {}, 0, false }, { {}, 0, true }, { asTestUser, testUser, false },
        { {}, 0, false } };
    // Each step is a new peer process with its own connection, so the reuse in the second step
    // shows that the impersonator outlives the connection it was made for.
    for (const Step& step : steps) {
        const PeerRun run = runPeer(request(1, "Caller.impersonate"), 1, step.prefix);
        QCOMPARE(run.exitCode, 0);
        // A missing reply gives an empty object here, which reads as session 0 and not reused,
        // just what root's first step expects. The profile check below is what fails then.
        const QJsonObject result = run.replies.value(0).value("result").toObject();
        QCOMPARE(result.value("session").toVariant().toLongLong(), step.session);
        QCOMPARE(result.value("reused").toBool(), step.reused);
        QVERIFY(result.value("profile").toBool());
    }
}

void tst_BaseService::refusesAFolderOthersCanChange()
{
    // The fixture's own server has to go first: it listens at the same address, and its socket
    // would defeat the check that none exists.
    m_server.reset();
    const QString folder = QFileInfo(LocalServerAddress::serviceServer()).absolutePath();
    // These are Qt's permission flags, one hexadecimal digit each for owner, user, group and
    // other, not an octal mode: 0x7777 lets everybody read, write and enter the folder.
    QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
    ZKService::LocalServiceServer server;
    QVERIFY(!server.start());
    QVERIFY(!QFileInfo::exists(LocalServerAddress::serviceServer()));
    // Back to 0755, where only the owner may write. The same server object then starts, so a
    // refused start does not keep it from trying again.
    QVERIFY(QFile::setPermissions(folder,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    QVERIFY(server.start());
    QVERIFY(server.isListening());
}

// Makes a main with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_BaseService)
#include "tst_BaseService.moc"
