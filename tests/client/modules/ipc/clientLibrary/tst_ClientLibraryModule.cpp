/*
 * Sends JSON-RPC requests over local sockets to a server that hosts the client library's RPC
 * service, and checks the replies and the state they leave behind. The server, the modules behind
 * it and the calling side share one process, so a reply can come only while the event loop runs,
 * which Call::reply() and the QTRY macros see to. init() builds new modules, three sessions and
 * the server before a case, and cleanup() takes them down again. Authorization codes come late: a
 * test waits for the platform module's pending request, settles it by hand and only then expects
 * the reply.
 */
#include "tests/client/modules/ipc/clientLibrary/TestModules.h"

#include "client/modules/games/gameSession/GameSessionModule.h"
#include "client/modules/ipc/clientLibrary/ClientLibraryModule.h"
#include "client/modules/ipc/clientLibrary/ClientLibraryRpcService.h"
#include "shared/exceptions/InternalError.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/common/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>

#include <log4cxx/logger.h>

// Lets QVariant::fromValue() wrap the shared pointer. The declaration is made at compile time, but
// the type gets its runtime id on first use, and answersASharedExceptionWhateverCameBefore()
// depends on that difference.
Q_DECLARE_METATYPE(QSharedPointer<Exception>)

namespace {

// No run of zeros: the log shows socket numbers such as 0x0000000a, which must not read as a piece of it.
const QString unknownId = QStringLiteral("0a1b2c3d-5e6f-4a7b-8c9d-e1f2a3b4c5d6");

// Whether an exception's error data tells where it was thrown: nothing a game needs, and how the client is built.
bool holdsThrowSite(const QJsonObject& data)
{
    // One of the keys is enough. Only the top level of the data is looked at, not objects nested
    // in it.
    for (const char* key : { "function", "file", "line", "stacktrace" }) {
        if (data.contains(QLatin1String(key)))
            return true;
    }
    return false;
}

// One request on a connection of its own, written as the games' library writes it.
class Call
{
public:
    // A notification given goes ahead of the request on the same connection: the request's reply then shows
    // that the notification has been handled.
    Call(const QString& server,
        const QString& method,
        const QJsonValue& params,
        const QJsonObject& notification = QJsonObject())
    {
        // If no connection comes about within five seconds, nothing is written and the id stays 0.
        // reply() then waits out its time and returns an empty object, so the failure shows in the
        // caller's checks and not here.
        m_socket.connectToServer(server);
        if (!m_socket.waitForConnected(5000))
            return;
        // Both texts go out back to back with nothing between them, so the receiving side has to
        // find the border itself.
        if (!notification.isEmpty())
            m_socket.write(QJsonDocument(notification).toJson(QJsonDocument::Compact));
        // Ids count up over all connections of the run, 1 for the first request, so a reply meant
        // for another call would not carry the id that id() returns.
        m_id = ++s_id;
        QJsonObject request { { "id", m_id }, { "jsonrpc", "2.0" }, { "method", method } };
        // Undefined leaves the member out altogether, which is not the same as sending null. The
        // row "no params" of answersWhetherTheClientRuns_data() relies on it.
        if (!params.isUndefined())
            request.insert("params", params);
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
        // Hands the bytes to the system now and not at the next turn of the event loop.
        m_socket.flush();
    }

    // Runs the event loop until the reply has come (or a hang guard ran out, or the wait was only a glance).
    QJsonObject reply(int milliseconds = 20000)
    {
        // A reply that has not come in time stays empty, which is what the callers check.
        if (m_reply.isEmpty())
            (void)QTest::qWaitFor([this] { return readReply(); }, milliseconds);
        // The reply is kept, so asking again returns at once. After a glance that ended empty, a
        // second call goes on waiting for the same request, as
        // answersTheAuthorizationCodeWhenItArrives() does.
        return m_reply;
    }

    int id() const { return m_id; }

    // Public so that a test can break off the connection in the middle of a request.
    QLocalSocket m_socket;

private:
    // Polled by reply() until it returns true. The reader is a member and not a local, so a single
    // reader sees the whole stream of the connection, however the bytes are spread over the polls.
    bool readReply()
    {
        const QList<QByteArray> texts = m_reader.feed(m_socket.readAll());
        // Only the first text of a batch counts. One that is not a JSON object parses to an empty
        // object, which reads as no reply yet.
        if (!texts.isEmpty())
            m_reply = QJsonDocument::fromJson(texts.first()).object();
        return !m_reply.isEmpty();
    }

    static int s_id;
    int m_id = 0;
    JsonRpcStreamReader m_reader;
    QJsonObject m_reply;
};

int Call::s_id = 0;

QJsonObject sessionParams(const QString& id)
{
    return QJsonObject { { "sessionId", id } };
}

// There is no "id" member: in JSON-RPC that is what makes a message a notification, which gets no
// response.
QJsonObject notification(const QString& method, const QJsonValue& params)
{
    return QJsonObject { { "jsonrpc", "2.0" }, { "method", method }, { "params", params } };
}
}

// The data functions run before init(), when no session exists yet, so their rows name sessions by
// labels such as "no game". idOf() turns a label into the id made for the current case.
class tst_ClientLibraryModule : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answersFromTheSession_data();
    void answersFromTheSession();
    void answersTheSessionErrors_data();
    void answersTheSessionErrors();
    void answersWhetherTheClientRuns_data();
    void answersWhetherTheClientRuns();
    void claimsSessionsAsTheSessionModuleRules();
    void refusesANotificationThatMustBeAnswered();
    void answersTheAuthorizationCodeWhenItArrives();
    void answersAFailedAuthorization_data();
    void answersAFailedAuthorization();
    void answersASharedExceptionWhateverCameBefore();
    void keepsTheLastFailure();
    void dropsTheAnswerForAGameThatLeft();
    void keepsSessionIdsOutOfTheLog();

private:
    QString idOf(const QString& which) const;

    ClientLibraryModule* m_module = nullptr;
    GameSessionModule* m_sessions = nullptr;
    // Its pending member is null until a queryAuthorizationCode request has got through to the
    // platform; the test then resolves or rejects it.
    AuthorizingPlatformModule* m_platform = nullptr;
    TestLocaleModule* m_locale = nullptr;
    TestGame* m_game = nullptr;
    SecureJsonRpcLocalServer* m_server = nullptr;
    // The full session has a game, an account and a region; the other two each lack the one thing
    // they are named after, and have no region set.
    QString m_full;
    QString m_noGame;
    QString m_noAccount;
};

void tst_ClientLibraryModule::init()
{
    // The four modules are handed the registry object, yet cleanup() deletes them itself, so the
    // next case starts with new ones.
    QObject* registry = ModuleRegistry::instance().data();
    // The test program itself plays the started game.
    m_sessions = new GameSessionModule(
        [](const GameSession&, qint64 processId) { return processId == QCoreApplication::applicationPid(); }, registry);
    m_platform = new AuthorizingPlatformModule(registry);
    m_locale = new TestLocaleModule(registry);
    m_module = new ClientLibraryModule(registry);
    m_game = new TestGame;

    // These values come back in answersFromTheSession_data(), so a change here needs the same
    // change there.
    GameAccount account;
    account.id = "acc-1";
    account.accountNumericId = 4711;
    account.displayName = "Hero";

    // None of the three sessions starts out claimed; the claiming tests check that only the right
    // one changes.
    GameSession* full = m_sessions->createUnclaimedSession();
    full->setGame(m_game);
    full->setGameAccount(account);
    full->setStartRegion("eu");
    m_full = full->id();
    // Enough for the account queries, but the locale, branch and authorization queries fail on it.
    GameSession* noGame = m_sessions->createUnclaimedSession();
    noGame->setGameAccount(account);
    m_noGame = noGame->id();
    GameSession* noAccount = m_sessions->createUnclaimedSession();
    noAccount->setGame(m_game);
    m_noAccount = noAccount->id();

    m_server = new SecureJsonRpcLocalServer;
    // The connecting program is this test itself, so its own directory is the one to admit.
    m_server->addDirectoryToWhitelist(QCoreApplication::applicationDirPath());
    m_server->addService(m_module->getRpcService());
    const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("client-library.sock");
    // A run that crashed can leave its socket file behind, and listen() would then fail because
    // the address is in use.
    QLocalServer::removeServer(path);
    QVERIFY(m_server->listen(path));
}

void tst_ClientLibraryModule::cleanup()
{
    // The server goes first because it holds the module's RPC service, and the game last because
    // two of the sessions were given a pointer to it.
    delete m_server;
    delete m_module;
    delete m_platform;
    delete m_locale;
    delete m_sessions;
    delete m_game;
}

QString tst_ClientLibraryModule::idOf(const QString& which) const
{
    if (which == "full")
        return m_full;
    if (which == "no game")
        return m_noGame;
    if (which == "no account")
        return m_noAccount;
    if (which == "unknown")
        return unknownId;
    // Other text passes through unchanged. An empty dataSessionId stays empty this way, and so
    // matches error data that has no session id.
    return which;
}

void tst_ClientLibraryModule::answersFromTheSession_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QJsonValue>("result");

    QTest::newRow("account id") << "queryGameAccountId"
                                << "full" << QJsonValue("acc-1");
    QTest::newRow("account name") << "queryGameAccountName"
                                  << "full" << QJsonValue("Hero");
    // The comparison is between JSON values, so the text "4711" would fail against the number
    // 4711.
    QTest::newRow("numeric id is a number") << "queryGameAccountNumericId"
                                            << "full" << QJsonValue(4711);
    QTest::newRow("region") << "queryGameRegion"
                            << "full" << QJsonValue("eu");
    QTest::newRow("branch") << "queryGameBranch"
                            << "full" << QJsonValue("beta");
    // The two locale queries expect different values, de_DE and de-AT, so answering one with the
    // other would be noticed.
    QTest::newRow("game locale") << "queryGameLocale"
                                 << "full" << QJsonValue("de_DE");
    QTest::newRow("display locale") << "queryGameDisplayLocale"
                                    << "full" << QJsonValue("de-AT");
    // The client's own locale does not depend on a session, so even an id that no session has gets
    // an answer.
    QTest::newRow("client locale, any session") << "queryClientLocale"
                                                << "unknown" << QJsonValue("en-GB");
    QTest::newRow("unclaimed session answers too") << "queryGameAccountId"
                                                   << "no game" << QJsonValue("acc-1");
}

void tst_ClientLibraryModule::answersFromTheSession()
{
    QFETCH(QString, method);
    QFETCH(QString, session);
    QFETCH(QJsonValue, result);

    Call call(m_server->fullServerName(), "ClientLibrary." + method, sessionParams(idOf(session)));
    const QJsonObject reply = call.reply();
    // Checked first so that a failure prints the whole reply, with the error's code and message,
    // and not just a missing result.
    QVERIFY2(!reply.contains("error"), QJsonDocument(reply).toJson());
    QCOMPARE(reply.value("result"), result);
}

void tst_ClientLibraryModule::answersTheSessionErrors_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("session");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("type");
    // A label for idOf(), like the session column. It is empty where the error data names no
    // session.
    QTest::addColumn<QString>("dataSessionId");

    const QString notFound = "Exceptions::GameSession::NotFound";
    const QString gameNotFound = "Exceptions::GameSession::GameNotFound";
    QTest::newRow("account of an unknown session") << "queryGameAccountId"
                                                   << "unknown" << 6 << "Unknown session ID" << notFound << "unknown";
    QTest::newRow("region of an unknown session") << "queryGameRegion"
                                                  << "unknown" << 6 << "Unknown session ID" << notFound << "unknown";
    QTest::newRow("code of an unknown session") << "queryAuthorizationCode"
                                                << "unknown" << 6 << "Unknown session ID" << notFound << "unknown";
    // The session exists here and it is the game that is missing, so the error data carries no
    // session id, unlike in the rows above.
    QTest::newRow("locale without game") << "queryGameLocale"
                                         << "no game" << 6 << "The game could not be found." << gameNotFound << "";
    QTest::newRow("display locale without game")
        << "queryGameDisplayLocale"
        << "no game" << 6 << "The game could not be found." << gameNotFound << "";
    // An empty type marks an error that tells no more than code 1 and a general message.
    // answersTheSessionErrors() then expects null data.
    QTest::newRow("branch without game: generic") << "queryGameBranch"
                                                  << "no game" << 1 << "Unknown error" << QString() << QString();
    QTest::newRow("code without game") << "queryAuthorizationCode"
                                       << "no game" << 6 << "The game could not be found." << gameNotFound << "";
    // This session does have a game and the one in the row above does have an account. Each lacks
    // a single thing, so the expected error does not depend on which of the two is checked first.
    QTest::newRow("code without account") << "queryAuthorizationCode"
                                          << "no account" << 6 << "Session must be bound to a valid game account."
                                          << "Exceptions::GameSession::Invalid"
                                          << "no account";
}

void tst_ClientLibraryModule::answersTheSessionErrors()
{
    QFETCH(QString, method);
    QFETCH(QString, session);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, type);
    QFETCH(QString, dataSessionId);

    Call call(m_server->fullServerName(), "ClientLibrary." + method, sessionParams(idOf(session)));
    const QJsonObject reply = call.reply();
    const QJsonObject error = reply.value("error").toObject();
    QCOMPARE(error.value("code").toInt(), code);
    QCOMPARE(error.value("message").toString(), message);
    if (type.isEmpty()) {
        // A missing member would read as undefined, which is not null, so "data" has to be present
        // and hold null.
        QVERIFY(error.value("data").isNull());
    } else {
        const QJsonObject data = error.value("data").toObject();
        QCOMPARE(data.value("type").toString(), type);
        // The code is sent twice, in the error itself and in its data, and the two must agree.
        QCOMPARE(data.value("code").toInt(), code);
        QCOMPARE(data.value("sessionId").toString(), idOf(dataSessionId));
        QVERIFY2(!holdsThrowSite(data), QJsonDocument(data).toJson());
    }
    // The reply must carry the request's id even when it is an error, or the caller could not
    // match the two.
    QCOMPARE(reply.value("id"), QJsonValue(call.id()));
}

void tst_ClientLibraryModule::answersWhetherTheClientRuns_data()
{
    QTest::addColumn<QJsonValue>("params");
    // Undefined makes Call leave "params" out of the request.
    QTest::newRow("no params") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("any session") << QJsonValue(sessionParams(unknownId));
}

void tst_ClientLibraryModule::answersWhetherTheClientRuns()
{
    QFETCH(QJsonValue, params);
    Call call(m_server->fullServerName(), "ClientLibrary.isClientRunning", params);
    QCOMPARE(call.reply().value("result"), QJsonValue(true));
}

void tst_ClientLibraryModule::claimsSessionsAsTheSessionModuleRules()
{
    // The game claims its own session by the id from its environment, and gets it again when it asks again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The Call is a temporary that ends with the statement, so the second attempt comes over a
        // new connection. Claiming again therefore works even though the connection that claimed
        // first is gone.
        QCOMPARE(Call(m_server->fullServerName(), "ClientLibrary.initSession", sessionParams(m_full))
                     .reply()
                     .value("result")
                     .toString(),
            m_full);
        QVERIFY(m_sessions->getSession(m_full)->isClaimed());
    }

    // No other session is handed to a game that does not name one exactly.
    const QString invalid = "Exceptions::GameSession::Invalid";
    // The id of an existing session in the wrong letter case. It is refused as invalid, so ids are
    // not matched regardless of case.
    const QString upper = m_noAccount.toUpper();
    // An empty id and one in the wrong case count as invalid, while a well-formed id without a
    // session counts as not found. The three share code 6 and return the refused id in the error
    // data, so message and type tell them apart.
    const struct
    {
        QString id;
        QString message;
        QString type;
    } refusals[] = {
        { QString(), "Cannot initialize session with invalid ID", invalid },
        { upper, "Cannot initialize session with invalid ID", invalid },
        { unknownId, "Unknown session ID", "Exceptions::GameSession::NotFound" },
    };
    for (const auto& refusal : refusals) {
        const QJsonObject reply
            = Call(m_server->fullServerName(), "ClientLibrary.initSession", sessionParams(refusal.id)).reply();
        QVERIFY(!reply.contains("result"));
        const QJsonObject error = reply.value("error").toObject();
        QCOMPARE(error.value("code").toInt(), 6);
        QCOMPARE(error.value("message").toString(), refusal.message);
        QCOMPARE(error.value("data").toObject().value("type").toString(), refusal.type);
        // For the empty id this holds whether the member is empty or missing, as both read as an
        // empty string.
        QCOMPARE(error.value("data").toObject().value("sessionId").toString(), refusal.id);
    }
    // The refused requests must have left no trace. The second of these sessions matters most,
    // since its id was sent in upper case.
    QVERIFY(!m_sessions->getSession(m_noGame)->isClaimed());
    QVERIFY(!m_sessions->getSession(m_noAccount)->isClaimed());

    // Wrong parameter types never reach the module.
    const QJsonObject typeError
        = Call(m_server->fullServerName(), "ClientLibrary.initSession", QJsonObject { { "sessionId", 5 } })
              .reply()
              .value("error")
              .toObject();
    // The code JSON-RPC reserves for invalid params. It differs from the 6 of the refusals above,
    // which shows that the number 5 was turned down before any session was looked up.
    QCOMPARE(typeError.value("code").toInt(), -32602);
}

void tst_ClientLibraryModule::refusesANotificationThatMustBeAnswered()
{
    // A notification has nobody to answer: it must not claim the session either.
    const QString server = m_server->fullServerName();
    Call region(server,
        "ClientLibrary.queryGameRegion",
        sessionParams(m_full),
        notification("ClientLibrary.initSession", sessionParams(m_full)));
    // The region also shows that the connection goes on working after the refused notification.
    QCOMPARE(region.reply().value("result"), QJsonValue("eu"));
    QVERIFY(!m_sessions->getSession(m_full)->isClaimed());

    // The game that asks can still claim it.
    QCOMPARE(
        Call(server, "ClientLibrary.initSession", sessionParams(m_full)).reply().value("result").toString(), m_full);
    QVERIFY(m_sessions->getSession(m_full)->isClaimed());
}

void tst_ClientLibraryModule::answersTheAuthorizationCodeWhenItArrives()
{
    Call call(m_server->fullServerName(), "ClientLibrary.queryAuthorizationCode", sessionParams(m_full));
    // Turns the event loop until the request has passed through the server to the platform; before
    // that there is nothing to resolve.
    QTRY_VERIFY(m_platform->pending);
    // A glance of 200 ms: as long as the code is outstanding, neither a result nor an error may be
    // sent.
    QVERIFY(call.reply(200).isEmpty());
    m_platform->pending->resolve(QStringLiteral("code-1"));
    QCOMPARE(call.reply().value("result"), QJsonValue("code-1"));
}

void tst_ClientLibraryModule::answersAFailedAuthorization_data()
{
    QTest::addColumn<QVariant>("reason");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonValue>("data");

    const Exceptions::InternalError platformFailure(
        QStringLiteral("Invalid authorization response: {}"), nullptr, ZK_SITE);
    // The data column holds just the class name here. answersAFailedAuthorization() knows such a
    // row by the prefix "Exceptions::" and compares the name with the type inside the error data.
    QTest::newRow("exception of its own class")
        << platformFailure.toVariant() << 1001 << "Invalid authorization response: {}"
        << QJsonValue("Exceptions::InternalError");
    // A plain text serves as both message and data, with the general code 1.
    QTest::newRow("text") << QVariant("boom") << 1 << "boom" << QJsonValue("boom");
    // A number becomes the code, and the message falls back to the general one.
    QTest::newRow("integer") << QVariant(7) << 7 << "Unknown error" << QJsonValue(7);
    // The text under "error" becomes the message and the map itself is passed on as data. The code
    // is read as 0 here, not as the 1 of a plain text.
    QTest::newRow("map with a text error")
        << QVariant(QVariantMap { { "error", "abc" } }) << 0 << "abc" << QJsonValue(QJsonObject { { "error", "abc" } });
    // The map's own code and message are used as they are, even though -32001 lies in the range
    // that JSON-RPC reserves, -32768 to -32000.
    QTest::newRow("reserved code") << QVariant(QVariantMap { { "code", -32001 }, { "msg", "m" } }) << -32001 << "m"
                                   << QJsonValue(QJsonObject { { "code", -32001 }, { "msg", "m" } });
    // An invalid variant gives no hint at all, so code and message are the general ones and the
    // data is null.
    QTest::newRow("nothing") << QVariant() << 1 << "Unknown error" << QJsonValue(QJsonValue::Null);
}

void tst_ClientLibraryModule::answersAFailedAuthorization()
{
    QFETCH(QVariant, reason);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QJsonValue, data);

    Call call(m_server->fullServerName(), "ClientLibrary.queryAuthorizationCode", sessionParams(m_full));
    // Without this wait, pending could still be null when it is rejected below.
    QTRY_VERIFY(m_platform->pending);
    m_platform->pending->reject(reason);
    const QJsonObject error = call.reply().value("error").toObject();
    QCOMPARE(error.value("code").toInt(), code);
    QCOMPARE(error.value("message").toString(), message);
    // A number or an object reads as an empty string here, so those rows go to the comparison of
    // the whole data.
    if (data.toString().startsWith("Exceptions::"))
        QCOMPARE(error.value("data").toObject().value("type"), data);
    else
        QCOMPARE(error.value("data"), data);
}

void tst_ClientLibraryModule::answersASharedExceptionWhateverCameBefore()
{
    // A rejection that is no exception comes first, before anything has made the shared pointer's type known.
    {
        Call call(m_server->fullServerName(), "ClientLibrary.queryAuthorizationCode", sessionParams(m_full));
        QTRY_VERIFY(m_platform->pending);
        m_platform->pending->reject(QVariant("offline"));
        QCOMPARE(call.reply().value("error").toObject().value("code").toInt(), 1);
        // Drops the settled request. Otherwise the next QTRY_VERIFY would pass at once on the old
        // one, and the second rejection would not reach the second call.
        m_platform->pending.reset();
    }

    // The network layer's way to reject: the exception behind a shared pointer, a type registered only now.
    Call call(m_server->fullServerName(), "ClientLibrary.queryAuthorizationCode", sessionParams(m_full));
    QTRY_VERIFY(m_platform->pending);
    const QSharedPointer<Exception> failure(
        new Exceptions::InternalError(QStringLiteral("Invalid authorization response: {}"), nullptr, ZK_SITE));
    // The expected answer is the one a directly converted exception gets: code 1001 and the
    // exception's own message and type, not the general code 1 of a reason that says nothing.
    m_platform->pending->reject(QVariant::fromValue(failure));
    const QJsonObject error = call.reply().value("error").toObject();
    QCOMPARE(error.value("code").toInt(), 1001);
    QCOMPARE(error.value("message").toString(), "Invalid authorization response: {}");
    QCOMPARE(error.value("data").toObject().value("type").toString(), "Exceptions::InternalError");
    QCOMPARE(error.value("data").toObject().value("code").toInt(), 1001);
    QVERIFY2(!holdsThrowSite(error.value("data").toObject()), QJsonDocument(error).toJson());
}

void tst_ClientLibraryModule::keepsTheLastFailure()
{
    Call(m_server->fullServerName(), "ClientLibrary.queryGameRegion", sessionParams(unknownId)).reply();
    // The reply has been waited for, so the failure is already recorded and can be read straight
    // from the module.
    QCOMPARE(m_module->getLastException().toMap().value("type").toString(), "Exceptions::GameSession::NotFound");
    Call(m_server->fullServerName(), "ClientLibrary.queryGameRegion", sessionParams(m_full)).reply();
    // A call that succeeds clears the failure of the one before. The check holds for a stored JSON
    // null and for an invalid variant alike, as both read as a null value.
    QVERIFY(m_module->getLastException().value<QJsonValue>().isNull());
}

void tst_ClientLibraryModule::dropsTheAnswerForAGameThatLeft()
{
    {
        Call call(m_server->fullServerName(), "ClientLibrary.queryAuthorizationCode", sessionParams(m_full));
        QTRY_VERIFY(m_platform->pending);
        // Closes at once without a goodbye. The request has already arrived by then, since pending
        // is set.
        call.m_socket.abort();
    }
    // The answer must come after the server has let go of the connection, or it would still find
    // somebody to receive it.
    QTRY_VERIFY(m_server->connections().isEmpty());
    m_platform->pending->resolve(QStringLiteral("late"));
    // Gives work queued by the resolve a chance to run before the next request.
    QCoreApplication::processEvents();
    // A normal answer on a new connection shows that the late code did the server no harm.
    QCOMPARE(Call(m_server->fullServerName(), "ClientLibrary.queryGameRegion", sessionParams(m_full))
                 .reply()
                 .value("result"),
        QJsonValue("eu"));
}

void tst_ClientLibraryModule::keepsSessionIdsOutOfTheLog()
{
    // A session id is what a game proves itself with: no log line and no diagnostic context may show it, on
    // the good paths and on every error path that logs the exception or the answer sent.
    LogCapture::Attachment log(log4cxx::Level::getTrace());

    // The calls that follow cover an answered query, an unknown session, a missing game, a missing
    // account, a refused claim and a granted one.
    const QString server = m_server->fullServerName();
    const QString upper = m_noGame.toUpper();
    Call(server, "ClientLibrary.queryGameRegion", sessionParams(m_full)).reply();
    Call(server, "ClientLibrary.queryGameRegion", sessionParams(unknownId)).reply();
    Call(server, "ClientLibrary.queryGameLocale", sessionParams(m_noGame)).reply();
    Call(server, "ClientLibrary.queryAuthorizationCode", sessionParams(m_noAccount)).reply();
    Call(server, "ClientLibrary.initSession", sessionParams(upper)).reply();
    Call(server, "ClientLibrary.initSession", sessionParams(m_full)).reply();
    {
        Call call(server, "ClientLibrary.queryAuthorizationCode", sessionParams(m_full));
        QTRY_VERIFY(m_platform->pending);
        // The failure itself carries the full session's id, so logging the exception or its data
        // unchanged would show it. Coming by way of the authorization, it is answered with code
        // 1001 and not with the 6 of a failed session lookup.
        m_platform->pending->reject(
            Exceptions::GameSession::NotFound(QStringLiteral("Unknown session ID"), nullptr, ZK_SITE, m_full)
                .toVariant());
        QCOMPARE(call.reply().value("error").toObject().value("code").toInt(), 1001);
    }

    log.detach();
    const QStringList lines = log.linesWithNdc();
    // With nothing captured the loops below would pass without having checked a line.
    QVERIFY(!lines.isEmpty());
    // The upper case id needs no entry of its own, because the search ignores case.
    for (const QString& id : { m_full, unknownId, m_noGame, m_noAccount }) {
        // For an id of 36 characters, such as unknownId, start runs from 0 to 28, which makes 29
        // overlapping pieces, dashes included.
        for (const QString& line : lines) {
            // The request's log id would show a piece of the id: look for any eight characters of it.
            for (int start = 0; start + 8 <= id.size(); ++start)
                QVERIFY2(!line.contains(id.mid(start, 8), Qt::CaseInsensitive), qPrintable(line));
        }
    }
}

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration.
QTEST_MAIN(tst_ClientLibraryModule)
#include "tst_ClientLibraryModule.moc"
