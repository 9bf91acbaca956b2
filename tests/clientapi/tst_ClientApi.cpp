/*
 * Runs a game program, in its 64-bit and 32-bit builds, as a separate process against a client API
 * server inside the test process, and compares the lines the game prints with the expected ones.
 * init() builds the modules and opens the real server on m_address. Tests about a missing or
 * misbehaving client call stopClient() first and may then put a scripted server or a raw socket in
 * its place. The game gets its session id when it starts, and the session module decides through
 * m_gameProcesses whether the claiming process belongs to that session. The last test starts no
 * game and inspects the built library with nm and objdump.
 */
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionModule.h"
#include "client/modules/ipc/clientLibrary/ClientLibraryModule.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/ipc/clientLibrary/TestModules.h"
#include "tests/clientapi/GameProgram.h"
#include "tests/clientapi/ScriptedServer.h"
#include "tests/common/UnprivilegedUser.h"

#include <QFile>
#include <QMultiHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Compared in full with what the game reports when its process id is not listed in m_gameProcesses
// for the session.
const QString claimRefusedByTree = QStringLiteral("error 5 The process does not belong to the session's game");

// Gives a test one row per build. The column name must match the one the tests read with
// QFETCH(bool, is32Bit).
void addBuilds()
{
    QTest::addColumn<bool>("is32Bit");
    QTest::newRow("64-bit") << false;
    QTest::newRow("32-bit") << true;
}

}

// Qt Test calls initTestCase() once, and init() and cleanup() around each data row, so every row
// starts with fresh modules, sessions and server. A slot ending in _data supplies the rows of the
// test of the same name.
class tst_ClientApi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void claimsItsSessionAndReadsIt_data() { addBuilds(); }
    void claimsItsSessionAndReadsIt();
    void noOtherProgramTakesTheSession_data() { addBuilds(); }
    void noOtherProgramTakesTheSession();
    void failsCleanlyWhenTheClientIsGone_data() { addBuilds(); }
    void failsCleanlyWhenTheClientIsGone();
    void neverTakesAnErrorForAnAnswer_data();
    void neverTakesAnErrorForAnAnswer();
    void readsASplitReplyWhole_data();
    void readsASplitReplyWhole();
    void givesUpOnAClientThatNeverAnswers_data() { addBuilds(); }
    void givesUpOnAClientThatNeverAnswers();
    void shutdownEndsACallThatWaits_data() { addBuilds(); }
    void shutdownEndsACallThatWaits();
    void sendsNothingToAnotherUsersServer();
    void givesUpOnASocketThatStaysBusy_data() { addBuilds(); }
    void givesUpOnASocketThatStaysBusy();
    void exportsOnlyTheGameInterface_data();
    void exportsOnlyTheGameInterface();

private:
    GameSession* createSession();
    void stopClient();

    // Prepared once and used for the whole run. It holds the game builds and is the folder the
    // server whitelists.
    QTemporaryDir m_folder;
    QString m_address;
    // The processes started for each session, as the running-game module will know them.
    QMultiHash<QString, qint64> m_gameProcesses;
    GameSessionModule* m_sessions = nullptr;
    ClientLibraryModule* m_clientLibrary = nullptr;
    AuthorizingPlatformModule* m_platform = nullptr;
    TestLocaleModule* m_locale = nullptr;
    TestGame* m_game = nullptr;
    // Null after stopClient(), while the modules and their sessions live on until cleanup().
    SecureJsonRpcLocalServer* m_server = nullptr;
};

void tst_ClientApi::initTestCase()
{
    QVERIFY(m_folder.isValid());
    GameProgram::prepareFolder(m_folder.path());
    m_address = LocalServerAddress::clientServer();
}

void tst_ClientApi::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    // The check looks into m_gameProcesses at the moment of the call. A test can therefore create
    // the session, start the game and add the process id afterwards, as long as it does so before
    // the game sends its claim.
    m_sessions
        = new GameSessionModule([this](const GameSession& session,
                                    qint64 processId) { return m_gameProcesses.contains(session.id(), processId); },
            registry);
    m_platform = new AuthorizingPlatformModule(registry);
    m_locale = new TestLocaleModule(registry);
    m_clientLibrary = new ClientLibraryModule(registry);
    m_game = new TestGame;

    // The client's own server as the JSON-RPC module sets it up, with the game folder whitelisted as the
    // running-game module does before a start.
    m_server = new SecureJsonRpcLocalServer;
    // QLocalServer applies its socket options when it starts to listen, so they have to be set
    // before listen().
    m_server->setSocketOptions(QLocalServer::NoOptions);
    m_server->addService(m_clientLibrary->getRpcService());
    m_server->addDirectoryToWhitelist(m_folder.path());
    // A socket file left behind by a run that crashed would make listen() fail with the address in
    // use.
    QLocalServer::removeServer(m_address);
    QVERIFY(m_server->listen(m_address));
}

// The server goes first, because it was given the service of m_clientLibrary. Tests that already
// stopped it pass through here as well.
void tst_ClientApi::cleanup()
{
    stopClient();
    delete m_clientLibrary;
    delete m_platform;
    delete m_locale;
    // The sessions hold the game set in createSession(), so their module is deleted before m_game.
    delete m_sessions;
    delete m_game;
    m_gameProcesses.clear();
}

// Deleting a listening QLocalServer closes it, which frees the address for another server. The
// pointer is reset so that a second call, from cleanup(), deletes null and does nothing.
void tst_ClientApi::stopClient()
{
    delete m_server;
    m_server = nullptr;
}

// Opens an unclaimed session with fixed values. The expected answers in
// claimsItsSessionAndReadsIt() repeat these texts, so both places change together.
GameSession* tst_ClientApi::createSession()
{
    GameAccount account;
    account.id = "acc-1";
    account.accountNumericId = 4711;
    account.displayName = "Hero";
    GameSession* session = m_sessions->createUnclaimedSession();
    session->setGame(m_game);
    session->setGameAccount(account);
    session->setStartRegion("eu");
    return session;
}

// Follows one game through the regular order: set up the library with "callback", claim with
// "init", then read the session. Sizes in the answers count the terminating zero, so "Hero" is
// reported as 5.
void tst_ClientApi::claimsItsSessionAndReadsIt()
{
    QFETCH(bool, is32Bit);
    GameSession* session = createSession();
    const QString id = session->id();
    GameProgram game(m_folder.path(), is32Bit, id);
    QVERIFY(game.started());
    // Has to happen before "init": a process that is not listed for the session is refused.
    m_gameProcesses.insert(id, game.processId());

    // Nothing works before the library is set up, and nothing is written.
    QCOMPARE(game.ask("probe sessionId 64"), "sessionId 0 untouched");
    QCOMPARE(game.ask("callback"), "callback");
    // The session id can be read before the claim, as "init" comes after this.
    QCOMPARE(game.ask("query sessionId"), QStringLiteral("sessionId %1 %2").arg(id.size() + 1).arg(id));

    QCOMPARE(game.ask("init"), "init 1");
    QVERIFY(session->isClaimed());
    QCOMPARE(session->claimingProcessId(), game.processId());

    // The branch and the locales are not set in createSession(). The two locale forms differ on
    // purpose of the query: gameLocale has an underscore, the others a hyphen.
    const struct
    {
        const char* query;
        QString text;
    } answers[] = {
        { "accountName", "Hero" },
        { "accountId", "acc-1" },
        { "numericId", "acc-1" },
        { "region", "eu" },
        { "branch", "beta" },
        { "gameLocale", "de_DE" },
        { "displayLocale", "de-AT" },
        { "clientLocale", "en-GB" },
    };
    for (const auto& answer : answers) {
        // For region the line becomes "region 3 eu": two characters and the terminating zero.
        QCOMPARE(game.ask(QStringLiteral("query %1").arg(answer.query)),
            QStringLiteral("%1 %2 %3").arg(answer.query).arg(answer.text.size() + 1).arg(answer.text));
    }
    // A short buffer takes what fits; the size tells what the whole text needs.
    QCOMPARE(game.ask("probe gameLocale 4"), "gameLocale 6 de_");
    // With "-" in place of a buffer size the query still reports the 3 bytes "eu" needs, and
    // writes nothing.
    QCOMPARE(game.ask("probe region -"), "region 3 untouched");

    // Sent without waiting for the answer, since the answer depends on the promise this test
    // resolves below. Waiting here would hold up both sides.
    game.send("query authorizationCode");
    // QTRY_VERIFY runs the event loop, which lets the server receive the request and the platform
    // module create the pending promise.
    QTRY_VERIFY(m_platform->pending);
    m_platform->pending->resolve(QStringLiteral("code-1"));
    QCOMPARE(game.take("authorizationCode"), "authorizationCode 7 code-1");

    QCOMPARE(game.ask("threads 8"), "threads ok");
    QCOMPARE(game.ask("version"), "version 2.0.0 11 2.0.0.11 2 0 0 60");
    // Covers all the calls above: none of them may have reported an error, even where its answer
    // was right.
    QCOMPARE(game.takeErrors(), QStringList());
    QVERIFY(game.finish());
}

// Tries to get at a claimed session from a second process, first as a stranger, then as a listed
// process, and then with ids that open nothing. The last part checks the claiming game itself.
void tst_ClientApi::noOtherProgramTakesTheSession()
{
    QFETCH(bool, is32Bit);
    const QString id = createSession()->id();
    GameProgram game(m_folder.path(), is32Bit, id);
    m_gameProcesses.insert(id, game.processId());
    QCOMPARE(game.ask("init"), "init 1");

    // Another program that learnt the id (the environment of a process can be read by its user).
    GameProgram other(m_folder.path(), is32Bit, id);
    QCOMPARE(other.ask("callback"), "callback");
    QCOMPARE(other.ask("init"), "init 0");
    // This refusal comes from the process check, because the second program is not yet in
    // m_gameProcesses.
    QCOMPARE(other.takeErrors(), QStringList { claimRefusedByTree });
    // Nor does it read the session: to it the session does not exist.
    QCOMPARE(other.ask("query accountName"), "accountName 1 ");
    QCOMPARE(other.ask("query authorizationCode"), "authorizationCode 1 ");
    QCOMPARE(other.takeErrors(), QStringList({ "error 5 Unknown session ID", "error 5 Unknown session ID" }));
    // The refused query must stop before the platform module, so no authorization code was even
    // asked for.
    QVERIFY(!m_platform->pending);
    // Even a process of the game's own tree gets no session that is claimed already.
    m_gameProcesses.insert(id, other.processId());
    QCOMPARE(other.ask("init"), "init 0");
    QCOMPARE(other.takeErrors(), QStringList { "error 5 The session is claimed already" });
    QCOMPARE(m_sessions->getSession(id)->claimingProcessId(), game.processId());

    // Without an id, or with one that names no session, nothing is claimed, not even another open session.
    const QString spare = createSession()->id();
    for (const QString& wrongId : { QString(), QString(""), QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd") }) {
        GameProgram stranger(m_folder.path(), is32Bit, wrongId);
        // The process is listed for the spare session, so the process check would let it in. What
        // must stop the claim is the id it was started with.
        m_gameProcesses.insert(spare, stranger.processId());
        QCOMPARE(stranger.ask("callback"), "callback");
        QCOMPARE(stranger.ask("init"), "init 0");
        // Just the number of errors is checked, so the wording may differ between the three ids.
        QCOMPARE(stranger.takeErrors().size(), 1);
    }
    QVERIFY(!m_sessions->getSession(spare)->isClaimed());

    // The game itself may initialise again; once its instance has ended, its session is gone.
    QCOMPARE(game.ask("init"), "init 1");
    m_sessions->endSession(id);
    QCOMPARE(game.ask("callback"), "callback");
    QCOMPARE(game.ask("query accountName"), "accountName 1 ");
    QCOMPARE(game.takeErrors(), QStringList { "error 5 Unknown session ID" });
}

// The claim succeeds while the server is up. After that the address has no listener, and each call
// must return an empty or negative answer.
void tst_ClientApi::failsCleanlyWhenTheClientIsGone()
{
    QFETCH(bool, is32Bit);
    const QString id = createSession()->id();
    GameProgram game(m_folder.path(), is32Bit, id);
    m_gameProcesses.insert(id, game.processId());
    QCOMPARE(game.ask("callback"), "callback");
    QCOMPARE(game.ask("init"), "init 1");

    stopClient();
    QCOMPARE(game.ask("running"), "running 0");
    QCOMPARE(game.ask("init"), "init 0");
    QCOMPARE(game.ask("query region"), "region 1 ");
    // Three calls failed to reach the client but two errors arrive, from "init" and "query
    // region". "running" answers 0 without reporting one.
    QCOMPARE(game.takeErrors(), QStringList({ "error 5 ", "error 5 " }));
    // The session id the game had stays.
    QCOMPARE(game.ask("query sessionId"), QStringLiteral("sessionId %1 %2").arg(id.size() + 1).arg(id));
    QVERIFY(game.finish());
}

// Pairs each reply with the error line the game must report. The text after "error 5 " is the
// reply's own message where one can be taken from it, and stays blank otherwise. The reported code
// is 5 whatever code the reply carries, be it 0, 3 or 6.
void tst_ClientApi::neverTakesAnErrorForAnAnswer_data()
{
    QTest::addColumn<bool>("is32Bit");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");

    // Far deeper than any stack takes when values are copied recursively, and still under the size cap.
    const QByteArray tooDeep = QByteArray(200000, '[') + QByteArray(200000, ']');
    // The counterpart that must still be read: at 100 levels the message "nested" has to reach the
    // game.
    const QByteArray deepEnough = QByteArray(100, '[') + QByteArray(100, ']');
    const struct
    {
        const char* name;
        QByteArray reply;
        QString error;
    } replies[] = {
        { "error data nested deeper than any reply",
            R"({"error":{"code":3,"data":)" + tooDeep + R"(,"message":"deep"},"id":%ID%,"jsonrpc":"2.0"})",
            "error 5 " },
        { "result nested deeper than any reply",
            R"({"id":%ID%,"jsonrpc":"2.0","result":)" + tooDeep + "}",
            "error 5 " },
        { "error data nested as deep as a reply may be",
            R"({"error":{"code":3,"data":)" + deepEnough + R"(,"message":"nested"},"id":%ID%,"jsonrpc":"2.0"})",
            "error 5 nested" },
        { "error naming a session",
            R"({"error":{"code":6,"data":{"sessionId":"other"},"message":"taken"},"id":%ID%,"jsonrpc":"2.0"})",
            "error 5 taken" },
        { "error beside a result",
            R"({"error":{"code":3,"message":"both"},"id":%ID%,"result":"other"})",
            "error 5 both" },
        { "error with the code of success",
            R"({"error":{"code":0,"message":"zero"},"id":%ID%,"result":"other"})",
            "error 5 " },
        { "error without a message", R"({"error":{"code":3},"id":%ID%,"result":"other"})", "error 5 " },
        { "error that is no object", R"({"error":"bad","id":%ID%,"result":"other"})", "error 5 " },
        { "reply to another request", R"({"id":987654,"result":"other"})", "error 5 " },
        { "result that is no text", R"({"id":%ID%,"result":{"sessionId":"other"}})", "error 5 " },
        { "reply that is no JSON", R"({"id":%ID%,"result":"other"])", "error 5 " },
        // More than any answer can be: the game stops reading instead of taking memory without end.
        { "reply too large", R"({"id":%ID%,"result":")" + QByteArray(1200 * 1024, 'x') + R"("})", "error 5 " },
    };
    // Twelve replies for two builds give 24 rows.
    for (const bool is32Bit : { false, true }) {
        for (const auto& reply : replies) {
            QTest::addRow("%s, %s", is32Bit ? "32-bit" : "64-bit", reply.name) << is32Bit << reply.reply << reply.error;
        }
    }
}

// Any reply of the list must leave the game unclaimed and without a region. Several carry "other"
// as a result, which would show up in the answers if the game took it.
void tst_ClientApi::neverTakesAnErrorForAnAnswer()
{
    QFETCH(bool, is32Bit);
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);

    // The scripted server needs the address the real one is holding.
    stopClient();
    ScriptedServer client(m_address);
    QVERIFY(client.isListening());
    client.setReply(reply);
    const QString id = "0a1b2c3d-0000-4000-8000-00000000abcd";
    GameProgram game(m_folder.path(), is32Bit, id);
    QCOMPARE(game.ask("callback"), "callback");

    QCOMPARE(game.ask("init"), "init 0");
    QCOMPARE(game.ask("query sessionId"), QStringLiteral("sessionId %1 %2").arg(id.size() + 1).arg(id));
    QCOMPARE(game.ask("query region"), "region 1 ");
    // Both "init" and "query region" get the scripted reply and report the same error. "query
    // sessionId" in between adds none.
    QCOMPARE(game.takeErrors(), QStringList({ error, error }));
    // The game sends its session id along even though its claim failed.
    QCOMPARE(client.lastRequest().value("params").toObject().value("sessionId").toString(), id);
}

void tst_ClientApi::readsASplitReplyWhole_data()
{
    QTest::addColumn<bool>("is32Bit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pieces");

    // Brackets and quotes inside the text must not end the reply early.
    const QString tricky = R"(a}]\"{b)";
    // Must arrive complete, with a reported size of 100001.
    const QString large(100000, QLatin1Char('x'));
    for (const bool is32Bit : { false, true }) {
        const char* build = is32Bit ? "32-bit" : "64-bit";
        QTest::addRow("%s, two pieces", build) << is32Bit << tricky << 2;
        QTest::addRow("%s, every few bytes", build) << is32Bit << tricky << 12;
        QTest::addRow("%s, large in three pieces", build) << is32Bit << large << 3;
    }
}

// Queries without "init", since the scripted server answers whatever it is asked. The answer has
// to be the same however many pieces the reply comes in.
void tst_ClientApi::readsASplitReplyWhole()
{
    QFETCH(bool, is32Bit);
    QFETCH(QString, text);
    QFETCH(int, pieces);

    stopClient();
    ScriptedServer client(m_address);
    client.setReply(R"({"id":%ID%,"jsonrpc":"2.0","result":")" + text.toUtf8() + R"("})", pieces);
    GameProgram game(m_folder.path(), is32Bit, "0a1b2c3d-0000-4000-8000-00000000abcd");
    QCOMPARE(game.ask("callback"), "callback");

    QString expected = text;
    // Undoes the one escape used in the rows: the 7 characters a}]\"{b become the 6 of a}]"{b, so
    // the game reports 7 with the zero. The large text has no escape and stays as it is.
    expected.replace(R"(\")", R"(")");
    QCOMPARE(game.ask("query region"), QStringLiteral("region %1 %2").arg(expected.size() + 1).arg(expected));
    QCOMPARE(game.takeErrors(), QStringList());
}

// The scripted server accepts requests but has no reply to send, so each call has to end by its
// own time limit.
void tst_ClientApi::givesUpOnAClientThatNeverAnswers()
{
    QFETCH(bool, is32Bit);
    stopClient();
    ScriptedServer client(m_address);
    client.setReply(QByteArray());
    GameProgram game(m_folder.path(), is32Bit, QString());
    QCOMPARE(game.ask("callback"), "callback");

    // The test waits up to 60 s, far longer than the call itself waits for a reply, so a slow
    // machine does not fail the check.
    QCOMPARE(game.ask("query region", 60000), "region 1 ");
    QCOMPARE(game.ask("running", 60000), "running 0");
    QCOMPARE(game.takeErrors(), QStringList { "error 5 " });
    // Two calls, two requests: a call that timed out is not sent again.
    QCOMPARE(client.requestCount(), 2);
    QVERIFY(game.finish());
}

void tst_ClientApi::shutdownEndsACallThatWaits()
{
    QFETCH(bool, is32Bit);
    stopClient();
    ScriptedServer client(m_address);
    client.setReply(QByteArray());
    GameProgram game(m_folder.path(), is32Bit, QString());
    QCOMPARE(game.ask("callback"), "callback");

    game.send("init-async");
    // Once the request has arrived, "init" is certainly under way. An earlier shutdown would not
    // test the interruption of a waiting call.
    QTRY_COMPARE(client.requestCount(), 1);
    QCOMPARE(game.ask("shutdown"), "shutdown");
    // The call would wait 10 s for its reply; the shutdown ends it long before.
    QCOMPARE(game.take("init", 5000), "init 0");
    // After the shutdown the library behaves as before its setup: size 0 and an untouched buffer.
    QCOMPARE(game.ask("probe region 8"), "region 0 untouched");
    QVERIFY(game.finish());
}

void tst_ClientApi::sendsNothingToAnotherUsersServer()
{
    // A game of another account: root's server in the game's runtime folder, open to everyone, is still no
    // client of the game's user, and must never see the game's session id.
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    // Mode 0755. QTemporaryDir creates its folder for the owner alone, and the other account could
    // not enter it to run the game.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(shared.path(), open));
    for (const char* path : { ZK_CLIENTAPI_GAME64, ZK_CLIENTAPI_LIBRARY64 }) {
        const QString file = QString::fromLocal8Bit(path);
        // QFile::copy() takes the permissions over, so the copied game stays executable.
        QVERIFY(QFile::copy(file, QDir(shared.path()).filePath(QFileInfo(file).fileName())));
    }
    const QString game = QDir(shared.path()).filePath(QFileInfo(ZK_CLIENTAPI_GAME64).fileName());
    // Asked about the copy, not the build output, because the copy is what the other account has
    // to run.
    const QString why = UnprivilegedUser::whyCannotRun(game);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString runtime = QDir(shared.path()).filePath("runtime");
    QVERIFY(QDir().mkdir(runtime));
    // The folder then belongs to the game's user with mode 0700, as a runtime folder should, while
    // the server inside it is created by this process.
    QVERIFY(UnprivilegedUser::give(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    stopClient();
    // World access lets the connection itself succeed, so file permissions cannot be the reason
    // the game stays away.
    ScriptedServer client(QDir(runtime).filePath("ZerkanClientJSONRPC"), QLocalServer::WorldAccessOption);
    QVERIFY(client.isListening());
    // A valid answer: a game that trusted this server would print "init 1".
    client.setReply(R"({"id":%ID%,"jsonrpc":"2.0","result":"taken"})");
    GameProgram player(
        shared.path(), false, "0a1b2c3d-0000-4000-8000-00000000abcd", UnprivilegedUser::wrapper(), runtime);
    QCOMPARE(player.ask("callback"), "callback");
    QCOMPARE(player.ask("init"), "init 0");
    QCOMPARE(player.ask("running"), "running 0");
    QVERIFY(player.finish());
    // Refusing the reply would not be enough. No request may arrive, since the request would carry
    // the session id.
    QCOMPARE(client.requestCount(), 0);
}

void tst_ClientApi::givesUpOnASocketThatStaysBusy()
{
    QFETCH(bool, is32Bit);
    stopClient();

    // A client that listens but never accepts, with its backlog full: connecting would block without a bound.
    const QByteArray path = QFile::encodeName(m_address);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly smaller, because the copy below includes the terminating zero. On Linux sun_path
    // has 108 bytes, so the path may have 107.
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
    // Linux queues a connection even with a backlog of 0, so the loop below fills the queue until
    // the system refuses.
    QVERIFY(::listen(listener, 0) == 0);
    std::vector<int> queued;
    for (;;) {
        // Without SOCK_NONBLOCK this test would itself hang in connect() once the queue is full.
        // With it the call fails with EAGAIN.
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        QVERIFY(socket >= 0);
        // Kept before connecting, so the refused socket is closed at the end too. The connected
        // ones stay open to occupy the queue.
        queued.push_back(socket);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            QCOMPARE(errno, EAGAIN);
            break;
        }
        // Bounds the loop in case the system goes on accepting connections.
        QVERIFY(queued.size() < 100);
    }

    GameProgram game(m_folder.path(), is32Bit, QString());
    QCOMPARE(game.ask("running", 60000), "running 0");
    QVERIFY(game.finish());

    // The sockets stay open until the game has finished, as closing the listener earlier would end
    // the busy state. Closing does not remove the socket file, hence the unlink.
    for (const int socket : queued)
        ::close(socket);
    ::close(listener);
    ::unlink(path.constData());
}

void tst_ClientApi::exportsOnlyTheGameInterface_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("64-bit") << QString::fromLocal8Bit(ZK_CLIENTAPI_LIBRARY64);
    QTest::newRow("32-bit") << QString::fromLocal8Bit(ZK_CLIENTAPI_LIBRARY32);
}

// Guards the library's binary interface from both sides: the symbols it offers and the libraries
// it asks the loader for.
void tst_ClientApi::exportsOnlyTheGameInterface()
{
    QFETCH(QString, library);

    // The game sees its functions and the version record's two operators, nothing of the C++ run time or the
    // JSON library linked in.
    QProcess symbols;
    // Lists dynamic symbols that the library defines itself, leaving out its imports. The posix
    // format puts the name first on each line, where the loop below picks it up.
    symbols.start("nm", { "-D", "--defined-only", "--format=posix", library });
    QVERIFY(symbols.waitForFinished());
    QCOMPARE(symbols.exitCode(), 0);
    const QStringList lines = QString::fromLatin1(symbols.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    int functions = 0;
    for (const QString& line : lines) {
        const QString name = line.section(' ', 0, 0);
        if (name.startsWith("zkc_") || name.startsWith("zkci_"))
            ++functions;
        else
            QVERIFY2(name == "_ZN11ZKC_VersionaSERKS_" || name == "_ZN11ZKC_VersionaSEOS_", qPrintable(name));
    }
    // The two operators are not counted. Adding or removing an exported function means changing
    // this number.
    QCOMPARE(functions, 16);

    // It loads nothing but the C library and the dynamic loader (whose thread-local storage it uses).
    QProcess headers;
    headers.start("objdump", { "-p", library });
    QVERIFY(headers.waitForFinished());
    QCOMPARE(headers.exitCode(), 0);
    QStringList needed;
    // A line such as "  NEEDED   libc.so.6" is reduced to single spaces, and its second word is
    // the library name.
    for (const QString& line : QString::fromLatin1(headers.readAllStandardOutput()).split('\n')) {
        if (line.trimmed().startsWith("NEEDED"))
            needed.append(line.simplified().section(' ', 1, 1));
    }
    // Sorting puts "ld-linux" before "libc", so the checks on first and last do not depend on the
    // link order.
    needed.sort();
    QCOMPARE(needed.size(), 2);
    // The rest of the loader's name differs between the two builds, so just the start is compared.
    QVERIFY2(needed.first().startsWith("ld-linux"), qPrintable(needed.first()));
    QCOMPARE(needed.last(), "libc.so.6");
}

QTEST_MAIN(tst_ClientApi)
#include "tst_ClientApi.moc"
