/*
 * Checks how sessions are handed to the processes of a game: which process may claim one, which
 * may read it, and when it is gone. Each test builds a GameSessionModule, nearly always around a
 * check that looks process ids up in m_tree, a set playing the game's process tree. init() starts
 * three real idle processes for the roles, because a claim is tied to a process id and that
 * process's start time, so endings and reused ids have to be real. claimOutcome() and readable()
 * turn the module's exceptions into plain values, which lets a test compare a refusal like any
 * other result.
 */
#include "client/modules/games/gameSession/GameSessionModule.h"

#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "shared/platform/ProcessTable.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ReusedProcessId.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <log4cxx/logger.h>

#include <memory>

#include <unistd.h>

using ReusedProcessId::end;
using ReusedProcessId::startIdle;
using ReusedProcessId::startWithProcessId;

namespace {

// Has the form of a session id, so asking for it gets past the format check and ends in NotFound,
// not in Invalid.
const QString unknownId = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd");

// The class name of what the claim threw; empty when it returned the session's id.
QString claimOutcome(GameSessionModule& module, const QString& id, qint64 processId)
{
    // Only GameSession exceptions become a value. Any other type leaves the function and fails the
    // test.
    try {
        const QString claimed = module.initializeSession(id, processId);
        // A wrong id must not look like success, so it comes back behind a prefix that no class
        // name has, and the caller's comparison prints it.
        return claimed == id ? QString() : QStringLiteral("another id: ") + claimed;
    } catch (const Exceptions::GameSession& error) {
        // QVERIFY contains a plain return, which does not compile in a function returning a
        // QString, hence the direct call. A mismatch is recorded as a failure, but the function
        // goes on.
        QTest::qVerify(error.sessionId() == id, "sessionId", "the refusal names the id asked for", __FILE__, __LINE__);
        // The meta object is that of the thrown subclass although the base class is caught, so the
        // tests can tell NotFound from Invalid.
        return QString::fromLatin1(error.metaObject()->className());
    }
}

// Tells whether the process gets to see the session. Only NotFound counts as a no: a refused read
// has to look exactly like a missing session, and any other exception fails the test.
bool readable(GameSessionModule& module, const QString& id, qint64 processId)
{
    try {
        return module.getSessionForProcess(id, processId)->id() == id;
    } catch (const Exceptions::GameSession::NotFound&) {
        return false;
    }
}

}

// Qt Test calls init() before and cleanup() after each data row, so neither processes nor tree
// entries carry over from one row to the next.
class tst_GameSessionModule : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void claimsOnlyTheExactSessionOfTheGame_data();
    void claimsOnlyTheExactSessionOfTheGame();
    void claimsASessionOnlyOnce();
    void showsASessionOnlyToItsGame_data();
    void showsASessionOnlyToItsGame();
    void answersOnlyWhileTheClaimerRuns();
    void anotherProcessOfTheGameClaimsWhenTheClaimerEnded();
    void neverAnswersAProcessThatGotTheClaimersId();
    void refusesEveryClaimWithoutAChainCheck();
    void endsASessionWithItsGame();
    void killsOnlyUnclaimedSessions();
    void keepsSessionIdsOutOfTheLog();

private:
    // The processes the tests pretend were started for the game: "game" and "child"; "stranger" runs outside the
    // game's tree, "none" stands for no process.
    qint64 processId(const QString& role) const;
    // The returned check captures this and looks into m_tree at the time of the call, so a test
    // can change the tree after the module was built. The module must not outlive the test object.
    GameSessionModule::ProcessChainCheck inGameTree() const;

    // Becomes null when startWithProcessId() cannot get the wanted id, which is why cleanup()
    // tests the pointers.
    std::unique_ptr<QProcess> m_game;
    std::unique_ptr<QProcess> m_gameChild;
    std::unique_ptr<QProcess> m_stranger;
    // The game's tree as the launcher service told it; an ended process stays in it until its end is reported.
    QSet<qint64> m_tree;
};

void tst_GameSessionModule::init()
{
    m_game = startIdle();
    m_gameChild = startIdle();
    m_stranger = startIdle();
    // The stranger is left out although it runs, so its refusals come from the tree and not from a
    // missing process.
    m_tree = { m_game->processId(), m_gameChild->processId() };
}

void tst_GameSessionModule::cleanup()
{
    // The list holds addresses because a unique_ptr cannot be copied into an initializer list.
    // Some tests have already ended a process themselves, so end() is also called for finished
    // ones.
    for (const auto* process : { &m_game, &m_gameChild, &m_stranger }) {
        if (*process)
            end(**process);
    }
}

qint64 tst_GameSessionModule::processId(const QString& role) const
{
    if (role == QLatin1String("game"))
        return m_game->processId();
    if (role == QLatin1String("child"))
        return m_gameChild->processId();
    if (role == QLatin1String("stranger"))
        return m_stranger->processId();
    // Any other role gives 0, the id QProcess also reports for a process that is not running.
    return 0;
}

GameSessionModule::ProcessChainCheck tst_GameSessionModule::inGameTree() const
{
    // The session is ignored: one tree serves all sessions of a test.
    return [this](const GameSession&, qint64 processId) { return m_tree.contains(processId); };
}

void tst_GameSessionModule::claimsOnlyTheExactSessionOfTheGame_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("process");
    QTest::addColumn<QString>("outcome");

    // "own" stands for the session's own id.
    const QString invalid = "Exceptions::GameSession::Invalid";
    // An empty outcome stands for a successful claim, as in claimOutcome().
    QTest::newRow("own id, game process") << "own"
                                          << "game" << QString();
    QTest::newRow("own id, child of the game") << "own"
                                               << "child" << QString();
    QTest::newRow("own id, another program") << "own"
                                             << "stranger"
                                             << "Exceptions::GameSession::NotGameProcess";
    QTest::newRow("own id, unknown process") << "own"
                                             << "none"
                                             << "Exceptions::GameSession::NotGameProcess";
    QTest::newRow("empty id") << QString() << "game" << invalid;
    // The id has to match to the letter: its own upper-case form is Invalid, not a match that
    // ignores case.
    QTest::newRow("upper case") << "OWN"
                                << "game" << invalid;
    // QUuid writes ids in braces by default and parses them too, so this row fails if the module
    // ever accepts whatever QUuid can read.
    QTest::newRow("braces") << "{own}"
                            << "game" << invalid;
    QTest::newRow("unknown id") << unknownId << "game"
                                << "Exceptions::GameSession::NotFound";
}

void tst_GameSessionModule::claimsOnlyTheExactSessionOfTheGame()
{
    QFETCH(QString, id);
    QFETCH(QString, process);
    QFETCH(QString, outcome);

    GameSessionModule module(inGameTree());
    // Created before the session under test, so a module that simply took the first open session
    // would be caught.
    GameSession* other = module.createUnclaimedSession();
    GameSession* session = module.createUnclaimedSession();
    const QString own = session->id();
    // Puts the real id in place of the placeholder: "{own}" becomes the id in braces and "OWN" the
    // id in upper case. Both replacements respect case, and the empty and the unknown id pass
    // through unchanged.
    id.replace("own", own).replace("OWN", own.toUpper());

    QCOMPARE(claimOutcome(module, id, processId(process)), outcome);
    QCOMPARE(session->isClaimed(), outcome.isEmpty());
    QCOMPARE(session->claimingProcessId(), outcome.isEmpty() ? processId(process) : 0);
    // A claim records the start time beside the process id because the system reuses ids; only the
    // pair names one process. A refused claim must leave both at 0.
    QCOMPARE(session->claimingProcessStartTime(),
        outcome.isEmpty() ? ProcessTable::startTime(processId(process)) : quint64(0));
    // A refused claim never falls back to another session.
    QVERIFY(!other->isClaimed());
}

void tst_GameSessionModule::claimsASessionOnlyOnce()
{
    GameSessionModule module(inGameTree());
    const QString id = module.createUnclaimedSession()->id();

    QCOMPARE(claimOutcome(module, id, processId("game")), QString());
    // The game may initialise again ...
    QCOMPARE(claimOutcome(module, id, processId("game")), QString());
    // ... but no other process takes the session over while it runs, not even one of the game's tree.
    QCOMPARE(claimOutcome(module, id, processId("child")), "Exceptions::GameSession::AlreadyClaimed");
    // Being outside the tree is reported before the existing claim, so a stranger does not learn
    // that the session is taken.
    QCOMPARE(claimOutcome(module, id, processId("stranger")), "Exceptions::GameSession::NotGameProcess");
    QCOMPARE(module.getSession(id)->claimingProcessId(), processId("game"));
}

void tst_GameSessionModule::showsASessionOnlyToItsGame_data()
{
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<QString>("process");
    QTest::addColumn<bool>("readable");

    QTest::newRow("unclaimed, game process") << false << "game" << true;
    // Before the claim every process of the tree may read the session; the claim narrows that to
    // the claimer, as the same role shows further down.
    QTest::newRow("unclaimed, child of the game") << false << "child" << true;
    QTest::newRow("unclaimed, another program") << false << "stranger" << false;
    QTest::newRow("claimed, the claiming process") << true << "game" << true;
    QTest::newRow("claimed, another process of the game") << true << "child" << false;
    QTest::newRow("claimed, another program") << true << "stranger" << false;
}

void tst_GameSessionModule::showsASessionOnlyToItsGame()
{
    QFETCH(bool, claimed);
    QFETCH(QString, process);
    QFETCH(bool, readable);

    GameSessionModule module(inGameTree());
    GameSession* session = module.createUnclaimedSession();
    // Called directly and not through claimOutcome(), so a failing claim ends the row with its
    // exception instead of giving a value nobody compares.
    if (claimed)
        module.initializeSession(session->id(), processId("game"));

    // The leading colons reach the helper function, which the fetched variable of the same name
    // hides.
    QCOMPARE(::readable(module, session->id(), processId(process)), readable);
    QVERIFY(!::readable(module, unknownId, processId("game")));
}

void tst_GameSessionModule::answersOnlyWhileTheClaimerRuns()
{
    GameSessionModule module(inGameTree());
    const QString id = module.createUnclaimedSession()->id();
    // Saved now because QProcess reports 0 as the id once the process has ended.
    const qint64 claimer = processId("game");
    QCOMPARE(claimOutcome(module, id, claimer), QString());
    QVERIFY(readable(module, id, claimer));

    // The game's tree runs on (the launcher service has not reported the end yet), the claimer has ended.
    end(*m_game);
    // m_tree still holds the id, so this refusal has to come from the module itself noticing that
    // the claimer is gone.
    QVERIFY(!readable(module, id, claimer));
    QCOMPARE(claimOutcome(module, id, claimer), "Exceptions::GameSession::NotGameProcess");
    // A game that leaves the tree is no game process either, claimer or not.
    QCOMPARE(claimOutcome(module, id, processId("child")), QString());
    // The child keeps running and keeps its claim; only its tree entry goes. The read below fails
    // only if the tree is asked on each read and not just at the claim.
    m_tree.remove(processId("child"));
    QVERIFY(!readable(module, id, processId("child")));
}

void tst_GameSessionModule::anotherProcessOfTheGameClaimsWhenTheClaimerEnded()
{
    GameSessionModule module(inGameTree());
    const QString id = module.createUnclaimedSession()->id();
    QCOMPARE(claimOutcome(module, id, processId("game")), QString());
    QCOMPARE(claimOutcome(module, id, processId("child")), "Exceptions::GameSession::AlreadyClaimed");

    // The game restarts itself: the new process claims the session again and is the one it answers.
    end(*m_game);
    // The claimer's end does not turn the session back into an unclaimed one that the whole tree
    // may read: the child has to claim it first.
    QVERIFY(!readable(module, id, processId("child")));
    QCOMPARE(claimOutcome(module, id, processId("stranger")), "Exceptions::GameSession::NotGameProcess");
    QCOMPARE(claimOutcome(module, id, processId("child")), QString());
    QCOMPARE(module.getSession(id)->claimingProcessId(), processId("child"));
    QVERIFY(readable(module, id, processId("child")));
    // The new process gets its own id, which has to be added to the tree by hand. It is still
    // refused, since the claim has passed to the child.
    m_game = startIdle();
    m_tree.insert(m_game->processId());
    QVERIFY(!readable(module, id, processId("game")));
    QCOMPARE(claimOutcome(module, id, processId("game")), "Exceptions::GameSession::AlreadyClaimed");
}

void tst_GameSessionModule::neverAnswersAProcessThatGotTheClaimersId()
{
    if (::geteuid() != 0)
        QSKIP("only root can ask the kernel for a process id");
    GameSessionModule module(inGameTree());
    const QString id = module.createUnclaimedSession()->id();
    const qint64 claimer = processId("game");
    QCOMPARE(claimOutcome(module, id, claimer), QString());

    // Another program gets the id of the claimer that ended, while the service still counts that id to the tree.
    end(*m_game);
    // The start time comes from the session, as the ended process can no longer be asked for it. A
    // null result means the id could not be had, which skips the test instead of failing it.
    m_game = startWithProcessId(claimer, module.getSession(id)->claimingProcessStartTime());
    if (!m_game)
        QSKIP("the claimer's process id went to another process of the machine");
    QCOMPARE(m_game->processId(), claimer);
    // The id is the claimer's, it is in the tree and its process runs, so only the start time
    // gives the newcomer away.
    QVERIFY(!readable(module, id, claimer));
    QCOMPARE(claimOutcome(module, id, claimer), "Exceptions::GameSession::NotGameProcess");
    // Read again because the refused claim must not have stored the newcomer's start time.
    QVERIFY(!readable(module, id, claimer));
    // A process of the game may still take the session over.
    QCOMPARE(claimOutcome(module, id, processId("child")), QString());
    QVERIFY(readable(module, id, processId("child")));
}

void tst_GameSessionModule::refusesEveryClaimWithoutAChainCheck()
{
    // A missing check refuses everybody; it does not mean that there is no restriction.
    GameSessionModule module(nullptr);
    const QString id = module.createUnclaimedSession()->id();
    QCOMPARE(claimOutcome(module, id, processId("game")), "Exceptions::GameSession::NotGameProcess");
    QVERIFY(!module.getSession(id)->isClaimed());
}

void tst_GameSessionModule::endsASessionWithItsGame()
{
    GameSessionModule module(inGameTree());
    const QString ended = module.createUnclaimedSession()->id();
    const QString kept = module.createUnclaimedSession()->id();
    QCOMPARE(claimOutcome(module, ended, processId("game")), QString());

    module.endSession(ended);
    QVERIFY_EXCEPTION_THROWN(module.getSession(ended), Exceptions::GameSession::NotFound);
    // The former claimer gets NotFound as well: a claim never brings an ended session back.
    QCOMPARE(claimOutcome(module, ended, processId("game")), "Exceptions::GameSession::NotFound");
    QCOMPARE(module.getSession(kept)->id(), kept);
    // Ending it again, or a session that never was, changes nothing.
    module.endSession(ended);
    module.endSession(unknownId);
    QCOMPARE(module.getSession(kept)->id(), kept);
}

void tst_GameSessionModule::killsOnlyUnclaimedSessions()
{
    GameSessionModule module(inGameTree());
    GameSession* claimed = module.createUnclaimedSession();
    GameSession* unclaimed = module.createUnclaimedSession();
    // The ids are copied first so that nothing is read through a session pointer after the session
    // was killed.
    const QString claimedId = claimed->id();
    const QString unclaimedId = unclaimed->id();
    module.initializeSession(claimedId, processId("game"));

    // The refusal must also leave the session in place, which the next line shows by getting the
    // same pointer back.
    QVERIFY_EXCEPTION_THROWN(module.killSession(claimed), Exceptions::GameSession::DeletingClaimedSession);
    QCOMPARE(module.getSession(claimedId), claimed);
    module.killSession(unclaimed);
    QVERIFY_EXCEPTION_THROWN(module.getSession(unclaimedId), Exceptions::GameSession::NotFound);

    // Unlike killSession(), this removes claimed sessions too.
    module.killAllSessions();
    QVERIFY_EXCEPTION_THROWN(module.getSession(claimedId), Exceptions::GameSession::NotFound);
}

void tst_GameSessionModule::keepsSessionIdsOutOfTheLog()
{
    // Attached at trace level and before the module exists, so even the most detailed lines from
    // its construction on are checked.
    LogCapture::Attachment log(log4cxx::Level::getTrace());

    GameSessionModule module(inGameTree());
    const QString id = module.createUnclaimedSession()->id();
    module.initializeSession(id, processId("game"));
    // The outcomes do not matter here. The calls lead through a refused claim and a malformed id,
    // whose messages could quote the id.
    claimOutcome(module, id, processId("child"));
    claimOutcome(module, id.toUpper(), processId("game"));
    module.endSession(id);

    log.detach();
    const QStringList lines = log.linesWithNdc();
    // Without any captured line the loop below would pass without checking anything.
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines) {
        // Slides a window of 8 characters over the id, so a shortened id is found as well. With 36
        // characters, as in unknownId, start runs from 0 to 28. Case is ignored because the id was
        // also passed in upper case.
        for (int start = 0; start + 8 <= id.size(); ++start)
            QVERIFY2(!line.contains(id.mid(start, 8), Qt::CaseInsensitive), qPrintable(line));
    }
}

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it.
QTEST_MAIN(tst_GameSessionModule)
#include "tst_GameSessionModule.moc"
