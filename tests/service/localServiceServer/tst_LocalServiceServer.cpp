#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/SignatureCheck.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/SilentFuseMount.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <linux/fuse.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// A call of a method the service does not host: a served peer gets the standard error.
const QString call = QStringLiteral(
    R"({"jsonrpc":"2.0","id":7,"method":"RegistryService.noSuchMethod","params":["HKEY_CURRENT_USER\\SOFTWARE"]})");

QString tempPath(const QString& relative)
{
    return QDir::temp().filePath(relative);
}

QJsonObject firstReply(const QByteArray& output)
{
    return QJsonDocument::fromJson(output.split('\n').first()).object();
}

// Longer than any connection to an idle service takes on a busy machine, and half the time the service gives a
// signature file to be read: a connection that waited for another user's check takes longer.
constexpr qint64 connectionBoundMs = 2500;
// A connection's typical time while other users' checks hang against its typical time just before: a little
// more than a shared machine's own swings between two such stretches, and what they add besides the ratio.
constexpr double connectionRatioBound = 4;
constexpr double connectionSlackMs = 50;
constexpr int comparedConnections = 9;

// The service's children that run as the user: the readers of that user's signature files.
QList<qint64> childrenOfTheServiceAs(qint64 userId)
{
    QList<qint64> found;
    for (const qint64 child : ProcessTable::childProcessIds(TestServiceProgram::runningProcessId())) {
        if (ProcessTable::userId(child) == userId)
            found.append(child);
    }
    return found;
}

// Whether a thread of the process, or a child of it, waits for a FUSE daemon's answer.
bool waitsForAFileSystemBelow(qint64 processId)
{
    for (const qint64 child : ProcessTable::childProcessIds(processId)) {
        if (SilentFuseMount::waitsForAnAnswer(QString::number(child)))
            return true;
    }
    const QDir threads(QStringLiteral("/proc/%1/task").arg(processId));
    for (const QString& thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (SilentFuseMount::waitsForAnAnswer(QStringLiteral("%1/task/%2").arg(processId).arg(thread)))
            return true;
    }
    return false;
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A user's signed program whose signature file lies on a FUSE mount of the user's that never answers.
class HangingSignature
{
public:
    // Empty when in place, else why not.
    QString place(const QString& folder, const char* account, SilentFuseMount::Answers answers)
    {
        const passwd* entry = ::getpwnam(account);
        if (!entry)
            return QStringLiteral("no user %1").arg(QLatin1String(account));
        m_userId = entry->pw_uid;
        m_program = QDir(folder).filePath(QStringLiteral("scriptPeer"));
        if (!TestServiceProgram::place(ScriptedPeer::builtProgram(), m_program))
            return QStringLiteral("cannot place %1").arg(m_program);
        return m_mount.mount(SignatureCheck::signatureFilePath(m_program), entry->pw_uid, entry->pw_gid, answers);
    }

    QString program() const { return m_program; }
    qint64 userId() const { return m_userId; }
    SilentFuseMount& mount() { return m_mount; }

private:
    QString m_program;
    qint64 m_userId = -1;
    SilentFuseMount m_mount;
};

}

// The running service and the peers that connect to it: served when signed by the publisher, whatever their
// user; refused otherwise, while the service keeps serving the others.
class tst_LocalServiceServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void servesOnlySignedPeers_data();
    void servesOnlySignedPeers();
    void refusesAPeerWhoseProgramWasDeleted();
    void dropsAGarbagePeerAndServesTheOthers();
    void servesTheSignedPeerOfAnotherUser();
    void servesAUserWhileAnotherHoldsAllItMay();
    void servesAUserWhileAnotherFloodsChecks();
    void servesAThirdUserWhileTwoUsersSignaturesHang();
    void collectsASignatureReaderThatEndsAfterItsWait();
    void servesOthersBesideAPeerWhoseProgramHangs_data();
    void servesOthersBesideAPeerWhoseProgramHangs();

private:
    // The users' peers, or why they cannot run here.
    QString whyNoTwoUsers() const;
    QJsonObject callAsSecondUser();
    // The times of that many connections of the peer, one after the other, each admitted, given a call and closed,
    // in milliseconds; none when one did not close in time.
    static std::vector<double> connectionTimesMs(ScriptedPeer& peer, int count);

    TestServiceProgram::Run runPeer(const QString& peer, const QString& text, const QStringList& prefix = {}) const;
    void verifyServed(const TestServiceProgram::Run& run) const;

    const TestSigning m_signing { QDir::tempPath() };
    const QString m_service = tempPath(QStringLiteral("zerkan/zkservice"));
};

void tst_LocalServiceServer::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The service runs as root only");
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(m_signing.issue("stranger", "ca", "/CN=Somebody Else"));

    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_service));
    QVERIFY(m_signing.signAsPublisher(m_service));
    QCOMPARE(TestServiceProgram::run(m_service, { "-install" }).exitCode, 0);
    QCOMPARE(TestServiceProgram::run(m_service, {}).exitCode, 0);

    for (const QString signer : { "publisher", "stranger", "" }) {
        const QString peer
            = tempPath(QStringLiteral("peers/%1/servicePeer").arg(signer.isEmpty() ? "unsigned" : signer));
        QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), peer));
        if (!signer.isEmpty())
            QVERIFY(m_signing.sign(peer, signer));
    }
    QVERIFY(TestServiceProgram::place(ScriptedPeer::builtProgram(), tempPath("peers/publisher/scriptPeer")));
    QVERIFY(m_signing.signAsPublisher(tempPath("peers/publisher/scriptPeer")));
}

void tst_LocalServiceServer::cleanupTestCase()
{
    if (::geteuid() != 0)
        return;
    QCOMPARE(TestServiceProgram::run(m_service, { "-uninstall" }).exitCode, 0);
    QCOMPARE(TestServiceProgram::runningProcessId(), 0);
}

TestServiceProgram::Run tst_LocalServiceServer::runPeer(
    const QString& peer, const QString& text, const QStringList& prefix) const
{
    return TestServiceProgram::run(tempPath(QStringLiteral("peers/%1/servicePeer").arg(peer)),
        { LocalServerAddress::serviceServer(), text },
        prefix);
}

void tst_LocalServiceServer::verifyServed(const TestServiceProgram::Run& run) const
{
    QCOMPARE(run.exitCode, 0);
    const QJsonObject reply = firstReply(run.output);
    QCOMPARE(reply.value("id").toInt(), 7);
    QCOMPARE(reply.value("error").toObject().value("code").toInt(), -32601);
}

void tst_LocalServiceServer::servesOnlySignedPeers_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("served");
    QTest::newRow("signed by the publisher") << "publisher" << true;
    QTest::newRow("signed by somebody else") << "stranger" << false;
    QTest::newRow("unsigned") << "unsigned" << false;
}

void tst_LocalServiceServer::servesOnlySignedPeers()
{
    QFETCH(QString, peer);
    QFETCH(bool, served);
    const TestServiceProgram::Run run = runPeer(peer, call);
    if (served) {
        verifyServed(run);
    } else {
        // Disconnected before a word.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.output.isEmpty());
    }
    // A refused peer leaves the service as it was.
    verifyServed(runPeer("publisher", call));
}

void tst_LocalServiceServer::refusesAPeerWhoseProgramWasDeleted()
{
    const QString program = tempPath(QStringLiteral("peers/vanishing/servicePeer"));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), program));
    QVERIFY(m_signing.signAsPublisher(program));
    QProcess peer;
    peer.start(program, { LocalServerAddress::serviceServer(), call, "--wait" });
    QVERIFY(peer.waitForStarted());
    // The signature beside it still matches a copy put back in its place, but not the program that runs.
    QVERIFY(QFile::remove(program));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), program));
    peer.write("go\n");
    QVERIFY(peer.waitForFinished(30000));
    QCOMPARE(peer.exitCode(), 2);
    QVERIFY(peer.readAllStandardOutput().isEmpty());

    verifyServed(runPeer("publisher", call));
}

void tst_LocalServiceServer::dropsAGarbagePeerAndServesTheOthers()
{
    QProcess garbage;
    garbage.start(tempPath("peers/publisher/servicePeer"),
        { LocalServerAddress::serviceServer(), "\x01\x02 no JSON at all", "--hold" });
    QVERIFY(garbage.waitForStarted());
    QTRY_VERIFY(garbage.canReadLine() || garbage.state() == QProcess::NotRunning);
    // While the garbage peer still holds its end, a good one is served.
    verifyServed(runPeer("publisher", call));
    garbage.write("done\n");
    QVERIFY(garbage.waitForFinished(30000));
    QCOMPARE(garbage.exitCode(), 0);
    QCOMPARE(firstReply(garbage.readAllStandardOutput()).value("error").toObject().value("code").toInt(), -32700);

    // A text that is framed but no valid JSON-RPC is answered, and the connection goes on.
    const TestServiceProgram::Run invalid = runPeer("publisher", R"({"jsonrpc":"2.0","id":3,"method":})");
    QCOMPARE(firstReply(invalid.output).value("error").toObject().value("code").toInt(), -32700);
    verifyServed(runPeer("publisher", call));
}

void tst_LocalServiceServer::servesTheSignedPeerOfAnotherUser()
{
    const QStringList asUser = TestServiceProgram::asUser();
    if (asUser.isEmpty())
        QSKIP("Needs root, setpriv and the user zktest");
    verifyServed(runPeer("publisher", call, asUser));
    const TestServiceProgram::Run refused = runPeer("unsigned", call, asUser);
    QCOMPARE(refused.exitCode, 2);
}

QString tst_LocalServiceServer::whyNoTwoUsers() const
{
    if (TestServiceProgram::asUser().isEmpty()
        || TestServiceProgram::asUser(TestServiceProgram::secondTestUser).isEmpty())
        return QStringLiteral("Needs setpriv and the users zktest and zktest2");
    return QString();
}

// The second user's signed client asks the service and waits for its answer as long as anybody would.
QJsonObject tst_LocalServiceServer::callAsSecondUser()
{
    ScriptedPeer victim;
    if (!victim.start(tempPath("peers/publisher/scriptPeer"),
            LocalServerAddress::serviceServer(),
            TestServiceProgram::asUser(TestServiceProgram::secondTestUser)))
        return QJsonObject();
    victim.send(call);
    return victim.reply(7);
}

void tst_LocalServiceServer::servesAUserWhileAnotherHoldsAllItMay()
{
    const QString whyNot = whyNoTwoUsers();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    // As many connections as the service holds at all, each admitted as a client's is, a few at a time (as many
    // as may wait for their checks at once), until the service refuses some.
    ScriptedPeer attacker;
    QVERIFY(attacker.start(
        tempPath("peers/publisher/scriptPeer"), LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    int held = 0;
    for (int round = 0; held < JsonRpcLocalServer::defaultMaximumConnections; ++round) {
        const QPair<int, int> verdicts = attacker.hold(SecureJsonRpcLocalServer::defaultMaximumPendingChecksPerUser);
        QVERIFY(verdicts.first >= 0);
        held += verdicts.first;
        if (verdicts.second > 0)
            break;
    }
    QCOMPARE(held, JsonRpcLocalServer::defaultMaximumConnectionsPerUser);

    // While the first user holds all it may, the second is served.
    const QJsonObject reply = callAsSecondUser();
    QCOMPARE(reply.value("error").toObject().value("code").toInt(), -32601);
    attacker.stop();
}

void tst_LocalServiceServer::servesAUserWhileAnotherFloodsChecks()
{
    const QString whyNot = whyNoTwoUsers();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    // A program made large, with the publisher's signature of another file beside it: each of its connections
    // makes the service hash half a gigabyte before it finds the signature does not match.
    const QString padded = tempPath("peers/padded/scriptPeer");
    QVERIFY(TestServiceProgram::place(ScriptedPeer::builtProgram(), padded));
    QFile program(padded);
    QVERIFY(program.resize(qint64(512) * 1024 * 1024));
    QVERIFY(QFile::copy(SignatureCheck::signatureFilePath(tempPath("peers/publisher/scriptPeer")),
        SignatureCheck::signatureFilePath(padded)));

    ScriptedPeer attacker;
    QVERIFY(attacker.start(padded, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    attacker.startHolding(250);
    // Answered at all: a client gives up after seconds, and checks in the attacker's order would take minutes.
    const QJsonObject reply = callAsSecondUser();
    QCOMPARE(reply.value("error").toObject().value("code").toInt(), -32601);
    // The flood stays the attacker's: it is served nothing.
    const QPair<int, int> verdicts = attacker.hold(1);
    QCOMPARE(verdicts.first, 0);
    attacker.stop();
}

std::vector<double> tst_LocalServiceServer::connectionTimesMs(ScriptedPeer& peer, int count)
{
    std::vector<double> times;
    for (int connection = 0; connection < count; ++connection) {
        QElapsedTimer clock;
        clock.start();
        if (!peer.burst(1, call, 120000))
            return {};
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return times;
}

// Each of two users connects again and again with a signed program whose signature file never answers, so that each
// check of theirs waits as long as the service gives a signature file: a third user's connections are admitted
// meanwhile as fast as before.
void tst_LocalServiceServer::servesAThirdUserWhileTwoUsersSignaturesHang()
{
    const QStringList asThirdUser = TestServiceProgram::asUser(TestServiceProgram::thirdTestUser);
    if (!whyNoTwoUsers().isEmpty() || asThirdUser.isEmpty())
        QSKIP("Needs setpriv and the users zktest, zktest2 and zktest3");
    ScriptedPeer victim;
    QVERIFY(victim.start(tempPath("peers/publisher/scriptPeer"), LocalServerAddress::serviceServer(), asThirdUser));
    const std::vector<double> idle = connectionTimesMs(victim, comparedConnections);
    QVERIFY(!idle.empty());

    std::vector<std::unique_ptr<HangingSignature>> hanging;
    std::vector<std::unique_ptr<ScriptedPeer>> attackers;
    for (const char* account : { TestServiceProgram::testUser, TestServiceProgram::secondTestUser }) {
        hanging.push_back(std::make_unique<HangingSignature>());
        const QString notPlaced
            = hanging.back()->place(tempPath(QStringLiteral("peers/hanging/%1").arg(QLatin1String(account))),
                account,
                SilentFuseMount::Answers::None);
        if (!notPlaced.isEmpty())
            QSKIP(qPrintable(notPlaced));
        attackers.push_back(std::make_unique<ScriptedPeer>());
        QVERIFY(attackers.back()->start(
            hanging.back()->program(), LocalServerAddress::serviceServer(), TestServiceProgram::asUser(account)));
        for (int connection = 0; connection < SecureJsonRpcLocalServer::defaultMaximumPendingChecksPerUser;
             ++connection)
            attackers.back()->startHolding(1);
    }
    // Both users' checks wait on their mounts now. A connection refused at once (the user's checks of earlier
    // programs still run, and as many connections wait already) is made again.
    const auto bothHang = [&] {
        bool hang = true;
        for (size_t user = 0; user < hanging.size(); ++user) {
            for (int refused = attackers[user]->verdicts().size(); refused > 0; --refused)
                attackers[user]->startHolding(1);
            hang = hang && !childrenOfTheServiceAs(hanging[user]->userId()).isEmpty();
        }
        return hang;
    };
    QTRY_VERIFY_WITH_TIMEOUT(bothHang(), 120000);

    const std::vector<double> during = connectionTimesMs(victim, comparedConnections);
    QVERIFY(!during.empty());
    const double longest = *std::max_element(during.begin(), during.end());
    QVERIFY2(longest < connectionBoundMs, qPrintable(QStringLiteral("%1 ms").arg(longest)));
    QVERIFY2(median(during) <= median(idle) * connectionRatioBound + connectionSlackMs,
        qPrintable(QStringLiteral("%1 ms while the checks hang, %2 ms before").arg(median(during)).arg(median(idle))));

    // The checks that wait fail now, and the users' connections with them.
    for (const auto& user : hanging)
        user->mount().unmount();
    for (const auto& attacker : attackers)
        attacker->stop();
    for (const auto& user : hanging)
        QTRY_VERIFY_WITH_TIMEOUT(childrenOfTheServiceAs(user->userId()).isEmpty(), 30000);
}

// The reader of a signature file on a FUSE mount that takes requests in and never answers stays in the kernel after
// its wait, even killed: once the mount goes and it ends, the service collects it at once, without waiting for a
// later check to look.
void tst_LocalServiceServer::collectsASignatureReaderThatEndsAfterItsWait()
{
    if (TestServiceProgram::asUser().isEmpty())
        QSKIP("Needs setpriv and the user zktest");
    HangingSignature hanging;
    const QString notPlaced
        = hanging.place(tempPath(QStringLiteral("peers/taking/%1").arg(TestServiceProgram::testUser)),
            TestServiceProgram::testUser,
            SilentFuseMount::Answers::FirstOnly);
    if (!notPlaced.isEmpty())
        QSKIP(qPrintable(notPlaced));
    ScriptedPeer attacker;
    QVERIFY(attacker.start(hanging.program(), LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    attacker.startHolding(1);
    QTRY_VERIFY_WITH_TIMEOUT(!childrenOfTheServiceAs(hanging.userId()).isEmpty(), 30000);
    // The same user's signed client is checked once the service has given up on the signature file: the reader
    // of that file stays.
    ScriptedPeer client;
    QVERIFY(client.start(
        tempPath("peers/publisher/scriptPeer"), LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    QCOMPARE(client.hold(1), qMakePair(1, 0));
    const QList<qint64> readers = childrenOfTheServiceAs(hanging.userId());
    QCOMPARE(readers.size(), 1);
    QCOMPARE(ProcessTable::entry(readers.first()).state, 'D');

    hanging.mount().unmount();
    QTRY_VERIFY_WITH_TIMEOUT(childrenOfTheServiceAs(hanging.userId()).isEmpty(), 20000);
    client.stop();
    attacker.stop();
}

void tst_LocalServiceServer::servesOthersBesideAPeerWhoseProgramHangs_data()
{
    QTest::addColumn<QList<uint32_t>>("fromTheStart");
    QTest::addColumn<QList<uint32_t>>("onceItRuns");
    // Whoever closes the program there waits in the kernel, even killed, until the mount goes.
    QTest::newRow("never answers a flush") << QList<uint32_t> { FUSE_FLUSH } << QList<uint32_t> { FUSE_FLUSH };
    // Whoever opens, reads or looks at the program there waits until killed.
    QTest::newRow("never answers an open, a read or an attribute")
        << QList<uint32_t>() << QList<uint32_t> { FUSE_OPEN, FUSE_READ, FUSE_GETATTR };
}

// A user's signed client runs from a FUSE file system of the user's that stops answering some requests, and connects:
// another user is served meanwhile as fast as ever, and a service killed meanwhile starts again and serves at once.
void tst_LocalServiceServer::servesOthersBesideAPeerWhoseProgramHangs()
{
    QFETCH(QList<uint32_t>, fromTheStart);
    QFETCH(QList<uint32_t>, onceItRuns);
    const QString whyNot = whyNoTwoUsers();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    const passwd* user = ::getpwnam(TestServiceProgram::testUser);
    QVERIFY(user);
    const QString signedPeer = tempPath("peers/publisher/scriptPeer");
    QFile program(signedPeer);
    QFile signature(SignatureCheck::signatureFilePath(signedPeer));
    QVERIFY(program.open(QIODevice::ReadOnly));
    QVERIFY(signature.open(QIODevice::ReadOnly));
    SilentFuseMount mount;
    const QString folder = tempPath(QStringLiteral("peers/fuse/%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString notServed = mount.serve(folder,
        user->pw_uid,
        user->pw_gid,
        { { "scriptPeer", program.readAll() }, { "scriptPeer.sig", signature.readAll(), 0644 } },
        fromTheStart);
    if (!notServed.isEmpty())
        QSKIP(qPrintable(notServed));

    ScriptedPeer attacker;
    QVERIFY(attacker.start(
        QDir(folder).filePath("scriptPeer"), LocalServerAddress::serviceServer(), TestServiceProgram::asUser()));
    // Once it has connected where all was answered, nothing of it is left to read.
    if (fromTheStart.isEmpty())
        QCOMPARE(attacker.hold(1), qMakePair(1, 0));
    mount.leaveUnanswered(onceItRuns);
    attacker.startHolding(1);
    // The service looks at the program and waits for the file system.
    const qint64 service = TestServiceProgram::runningProcessId();
    QTRY_VERIFY_WITH_TIMEOUT(waitsForAFileSystemBelow(service), 30000);

    // Another user's client is served as ever.
    for (int round = 0; round < 2; ++round) {
        ScriptedPeer victim;
        QVERIFY(victim.start(signedPeer,
            LocalServerAddress::serviceServer(),
            TestServiceProgram::asUser(TestServiceProgram::secondTestUser)));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(victim.burst(1, call, 30000));
        QVERIFY2(clock.elapsed() < connectionBoundMs, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        victim.stop();
        if (round > 0)
            break;
        // Killed, the service is gone at once and starts again at once: nothing of it waits on the user's files.
        TestServiceProgram::killRunning();
        QTRY_COMPARE_WITH_TIMEOUT(TestServiceProgram::runningProcessId(), 0, 10000);
        QCOMPARE(TestServiceProgram::run(m_service, {}).exitCode, 0);
    }
    mount.unmount();
    attacker.stop();
    // The service's children that waited for the file system end with it, those of the killed service too.
    QTRY_VERIFY_WITH_TIMEOUT(TestServiceProgram::otherProcessesOf(m_service).isEmpty(), 30000);
}

QTEST_GUILESS_MAIN(tst_LocalServiceServer)
#include "tst_LocalServiceServer.moc"
