/*
 * Takes GameSessionModule through the life of its sessions: creation, claims by processes,
 * lookups, ending and killing, and what all this writes to the log. The module asks a callback
 * whether a process belongs to the game, so plain process numbers are enough and nothing is
 * started. Claims whose outcome matters go through one helper that turns the result into a class
 * name, with an empty text for success, so tables can hold the expected refusal as text. Each test
 * builds its own module; only the log test changes shared state, the root logger, and puts it
 * back.
 */
#include "client/modules/gameSession/GameSessionModule.h"

#include "client/modules/gameSession/GameSession.h"
#include "client/modules/gameSession/GameSessionException.h"
#include "tests/common/LogCapture.h"

#include <QtTest>

#include <log4cxx/logger.h>

#include <memory>

namespace {

// The processes the tests pretend were started for the game, and one that was not.
constexpr qint64 gameProcess = 4100;
constexpr qint64 gameChildProcess = 4101;
constexpr qint64 strangerProcess = 5200;

// Must stay in the lower-case form without braces, since the tests expect NotFound for it and not
// Invalid.
const QString unknownId = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd");

// Handed to the module as its chain check. It ignores the session, so the process number alone
// decides.
bool inGameTree(const GameSession&, qint64 processId)
{
    return processId == gameProcess || processId == gameChildProcess;
}

// The class name of what the claim threw; empty when it returned the session's id.
QString claimOutcome(GameSessionModule& module, const QString& id, qint64 processId)
{
    try {
        const QString claimed = module.initializeSession(id, processId);
        return claimed == id ? QString() : QStringLiteral("another id: ") + claimed;
    } catch (const Exceptions::GameSession& error) {
        // Calls qVerify directly because QVERIFY contains a bare return, which does not compile in
        // a function returning QString. A mismatch is recorded as a failure and the class name is
        // still returned.
        QTest::qVerify(error.sessionId() == id, "sessionId", "the refusal names the id asked for", __FILE__, __LINE__);
        return QString::fromLatin1(error.metaObject()->className());
    }
}

}

class tst_GameSessionModule : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test fills the table from the slot ending in _data before it runs the slot of the same
    // name, once per row.
    void claimsOnlyTheExactSessionOfTheGame_data();
    void claimsOnlyTheExactSessionOfTheGame();
    void claimsASessionOnlyOnce();
    void showsASessionOnlyToItsGame_data();
    void showsASessionOnlyToItsGame();
    void refusesEveryClaimWithoutAChainCheck();
    void endsASessionWithItsGame();
    void killsOnlyUnclaimedSessions();
    void keepsSessionIdsOutOfTheLog();
};

void tst_GameSessionModule::claimsOnlyTheExactSessionOfTheGame_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("processId");
    QTest::addColumn<QString>("outcome");

    // "own" stands for the session's own id.
    const QString invalid = "Exceptions::GameSession::Invalid";
    QTest::newRow("own id, game process") << "own" << gameProcess << QString();
    QTest::newRow("own id, child of the game") << "own" << gameChildProcess << QString();
    QTest::newRow("own id, another program") << "own" << strangerProcess << "Exceptions::GameSession::NotGameProcess";
    QTest::newRow("own id, unknown process") << "own" << qint64(0) << "Exceptions::GameSession::NotGameProcess";
    QTest::newRow("empty id") << QString() << gameProcess << invalid;
    QTest::newRow("upper case") << "OWN" << gameProcess << invalid;
    QTest::newRow("braces") << "{own}" << gameProcess << invalid;
    QTest::newRow("unknown id") << unknownId << gameProcess << "Exceptions::GameSession::NotFound";
}

void tst_GameSessionModule::claimsOnlyTheExactSessionOfTheGame()
{
    QFETCH(QString, id);
    QFETCH(qint64, processId);
    QFETCH(QString, outcome);

    GameSessionModule module(&inGameTree);
    // Gives a wrongly handled claim a second unclaimed session to land on.
    GameSession* other = module.createUnclaimedSession();
    GameSession* session = module.createUnclaimedSession();
    const QString own = session->id();
    // The id exists only now, so the table holds placeholders. The replacement is case-sensitive:
    // "{own}" becomes the id in braces, "OWN" the id in upper case, and an empty id stays empty.
    id.replace("own", own).replace("OWN", own.toUpper());

    QCOMPARE(claimOutcome(module, id, processId), outcome);
    QCOMPARE(session->isClaimed(), outcome.isEmpty());
    // An unclaimed session reports process 0, so a refusal must leave no process number behind.
    QCOMPARE(session->claimingProcessId(), outcome.isEmpty() ? processId : 0);
    // A refused claim never falls back to another session.
    QVERIFY(!other->isClaimed());
}

void tst_GameSessionModule::claimsASessionOnlyOnce()
{
    GameSessionModule module(&inGameTree);
    const QString id = module.createUnclaimedSession()->id();

    QCOMPARE(claimOutcome(module, id, gameProcess), QString());
    // The game may initialise again ...
    QCOMPARE(claimOutcome(module, id, gameProcess), QString());
    // ... but no other process takes the session over, not even one of the game's tree.
    QCOMPARE(claimOutcome(module, id, gameChildProcess), "Exceptions::GameSession::AlreadyClaimed");
    // The child passes the chain check and meets AlreadyClaimed, while the stranger gets
    // NotGameProcess even though the session is taken: the chain check decides first.
    QCOMPARE(claimOutcome(module, id, strangerProcess), "Exceptions::GameSession::NotGameProcess");
    QCOMPARE(module.getSession(id)->claimingProcessId(), gameProcess);
}

void tst_GameSessionModule::showsASessionOnlyToItsGame_data()
{
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<qint64>("processId");
    QTest::addColumn<bool>("readable");

    QTest::newRow("unclaimed, game process") << false << gameProcess << true;
    QTest::newRow("unclaimed, child of the game") << false << gameChildProcess << true;
    QTest::newRow("unclaimed, another program") << false << strangerProcess << false;
    // A claim narrows the readers from the whole tree to one process: 4101 can read before the
    // claim and no longer after 4100 has claimed.
    QTest::newRow("claimed, the claiming process") << true << gameProcess << true;
    QTest::newRow("claimed, another process of the game") << true << gameChildProcess << false;
    QTest::newRow("claimed, another program") << true << strangerProcess << false;
}

void tst_GameSessionModule::showsASessionOnlyToItsGame()
{
    QFETCH(bool, claimed);
    QFETCH(qint64, processId);
    QFETCH(bool, readable);

    GameSessionModule module(&inGameTree);
    GameSession* session = module.createUnclaimedSession();
    if (claimed)
        module.initializeSession(session->id(), gameProcess);

    if (readable) {
        QCOMPARE(module.getSessionForProcess(session->id(), processId), session);
    } else {
        // A refused reader gets the same exception type as one asking for an unknown id.
        QVERIFY_EXCEPTION_THROWN(
            module.getSessionForProcess(session->id(), processId), Exceptions::GameSession::NotFound);
    }
    QVERIFY_EXCEPTION_THROWN(module.getSessionForProcess(unknownId, gameProcess), Exceptions::GameSession::NotFound);
}

void tst_GameSessionModule::refusesEveryClaimWithoutAChainCheck()
{
    GameSessionModule module(nullptr);
    const QString id = module.createUnclaimedSession()->id();
    // Without a callback even gameProcess is refused, although inGameTree would accept it.
    QCOMPARE(claimOutcome(module, id, gameProcess), "Exceptions::GameSession::NotGameProcess");
    QVERIFY(!module.getSession(id)->isClaimed());
}

void tst_GameSessionModule::endsASessionWithItsGame()
{
    GameSessionModule module(&inGameTree);
    const QString ended = module.createUnclaimedSession()->id();
    const QString kept = module.createUnclaimedSession()->id();
    QCOMPARE(claimOutcome(module, ended, gameProcess), QString());

    module.endSession(ended);
    QVERIFY_EXCEPTION_THROWN(module.getSession(ended), Exceptions::GameSession::NotFound);
    QCOMPARE(claimOutcome(module, ended, gameProcess), "Exceptions::GameSession::NotFound");
    QCOMPARE(module.getSession(kept)->id(), kept);
    // Ending it again, or a session that never was, changes nothing.
    module.endSession(ended);
    module.endSession(unknownId);
    QCOMPARE(module.getSession(kept)->id(), kept);
}

void tst_GameSessionModule::killsOnlyUnclaimedSessions()
{
    GameSessionModule module(&inGameTree);
    GameSession* claimed = module.createUnclaimedSession();
    GameSession* unclaimed = module.createUnclaimedSession();
    // The ids are taken while both sessions exist, as the lookups after the kills need them.
    const QString claimedId = claimed->id();
    const QString unclaimedId = unclaimed->id();
    module.initializeSession(claimedId, gameProcess);

    QVERIFY_EXCEPTION_THROWN(module.killSession(claimed), Exceptions::GameSession::DeletingClaimedSession);
    QCOMPARE(module.getSession(claimedId), claimed);
    module.killSession(unclaimed);
    QVERIFY_EXCEPTION_THROWN(module.getSession(unclaimedId), Exceptions::GameSession::NotFound);

    // Unlike killSession, this also removes the claimed session.
    module.killAllSessions();
    QVERIFY_EXCEPTION_THROWN(module.getSession(claimedId), Exceptions::GameSession::NotFound);
}

void tst_GameSessionModule::keepsSessionIdsOutOfTheLog()
{
    const auto root = log4cxx::Logger::getRootLogger();
    const log4cxx::LevelPtr level = root->getLevel();
    const std::shared_ptr<LogCapture> appender = std::make_shared<LogCapture>();
    root->addAppender(appender);
    root->setLevel(log4cxx::Level::getTrace());

    GameSessionModule module(&inGameTree);
    const QString id = module.createUnclaimedSession()->id();
    module.initializeSession(id, gameProcess);
    // These two claims are refused, so the log lines of refusals are captured too; their outcome
    // does not matter here.
    claimOutcome(module, id, gameChildProcess);
    claimOutcome(module, id.toUpper(), gameProcess);
    module.endSession(id);

    // The root logger outlives this test, so it is restored before the first QVERIFY, which would
    // return on failure and skip this.
    root->removeAppender(appender);
    root->setLevel(level);
    const QStringList lines = appender->linesWithNdc();
    // With nothing captured the loop below would pass without checking a line.
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines) {
        // Looks for each run of eight characters, so a shortened id is found as well. An id of 36
        // characters gives starts 0 to 28, that is 29 pieces.
        for (int start = 0; start + 8 <= id.size(); ++start)
            QVERIFY2(!line.contains(id.mid(start, 8), Qt::CaseInsensitive), qPrintable(line));
    }
}

QTEST_MAIN(tst_GameSessionModule)
#include "tst_GameSessionModule.moc"
