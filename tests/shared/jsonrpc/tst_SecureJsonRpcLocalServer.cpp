#include "tests/shared/jsonrpc/TestService.h"

#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/SignatureCheck.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestSigning.h"
#include "tests/common/UnprivilegedUser.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

const QByteArray peerCall = R"({"id":1,"jsonrpc":"2.0","method":"Test.peerProcessId","params":{}})";

struct PeerRun
{
    int exitCode = -1;
    QByteArray output;
    qint64 processId = 0;
};

QString tempPath(const QString& relative)
{
    return QDir(QDir::tempPath()).filePath(relative);
}

// Copies the test peer to the path (making its folders), as an installed game's program would lie there.
bool placePeer(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    return QFile::copy(QStringLiteral(ZK_TEST_PEER), path);
}

// Waits for the peer (started apart, as the test talks to it or checks its process id) while the event loop runs, so
// that the server in this process can serve it.
bool finish(QProcess& process, PeerRun& run)
{
    if (!ChildProcess::waitForEnd(process, 30000))
        return false;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    return true;
}

PeerRun runPeer(const QString& program, const QString& server, const QByteArray& text, const QStringList& prefix = {})
{
    PeerRun run;
    QProcess process;
    const QStringList arguments = QStringList { server, QString::fromUtf8(text) };
    if (prefix.isEmpty())
        process.start(program, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList { program } + arguments);
    if (!process.waitForStarted(10000))
        return run;
    run.processId = process.processId();
    finish(process, run);
    return run;
}

}

class tst_SecureJsonRpcLocalServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void admitsByFolderOrSignature_data();
    void admitsByFolderOrSignature();
    void refusesAnExecutableChangedAfterItStarted_data();
    void refusesAnExecutableChangedAfterItStarted();
    void closesOnAGarbagePeerAndServesTheOthers();
    void refusesAnotherUser();
    void ignoresAFolderThatDoesNotExist();
    void trustsAFolderUntilItsLastAdditionIsTakenBack();
    void checksTheImageThePeerRunsNotItsPath();
    void servesAnotherStartOfItsOwnProgram();
    void servesOthersWhileASignatureIsChecked_data();
    void servesOthersWhileASignatureIsChecked();
    void refusesAPeerWhoseCheckTakesTooLong();

private:
    const TestSigning m_signing { QDir::tempPath() };
    SecureJsonRpcLocalServer* m_server = nullptr;
    TestService* m_service = nullptr;
};

void tst_SecureJsonRpcLocalServer::initTestCase()
{
    // A certificate authority of the test's own, trusted through the configurable CA file, with two signers:
    // the publisher's name, which the programs trust, and another one.
    QVERIFY(m_signing.makeTrustedPublisher());
    QVERIFY(m_signing.issue("stranger", "ca", "/CN=Somebody Else"));
}

void tst_SecureJsonRpcLocalServer::init()
{
    m_server = new SecureJsonRpcLocalServer;
    m_service = new TestService(m_server);
    m_server->addService(m_service);
    const QString path = QDir(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))).filePath("secure.sock");
    QLocalServer::removeServer(path);
    QVERIFY2(m_server->listen(path), qPrintable(m_server->errorString()));
    QVERIFY(QDir().mkpath(tempPath("games/trusted")));
    m_server->addDirectoryToWhitelist(tempPath("games/trusted"));
}

void tst_SecureJsonRpcLocalServer::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

void tst_SecureJsonRpcLocalServer::admitsByFolderOrSignature_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("served");

    QTest::newRow("below a whitelisted folder") << "games/trusted/bin/peer" << QString() << true;
    QTest::newRow("signed by the publisher") << "signed/peer"
                                             << "publisher" << true;
    QTest::newRow("signed by somebody else") << "stranger/peer"
                                             << "stranger" << false;
    QTest::newRow("unsigned, elsewhere") << "elsewhere/peer" << QString() << false;
    QTest::newRow("folder name sharing the prefix") << "games/trusted-not/peer" << QString() << false;
    QTest::newRow("whitelisted folder's parent") << "games/peer" << QString() << false;
    QTest::newRow("through a link into the folder") << "link/bin/peer" << QString() << true;
}

void tst_SecureJsonRpcLocalServer::admitsByFolderOrSignature()
{
    QFETCH(QString, peer);
    QFETCH(QString, signer);
    QFETCH(bool, served);

    QVERIFY(placePeer(tempPath("games/trusted/bin/peer")));
    QFile::link(tempPath("games/trusted"), tempPath("link"));
    const QString program = tempPath(peer);
    if (!peer.startsWith("link/"))
        QVERIFY(placePeer(program));
    if (!signer.isEmpty())
        QVERIFY(m_signing.sign(program, signer));

    const PeerRun run = runPeer(program, m_server->fullServerName(), peerCall);
    if (served) {
        QCOMPARE(run.exitCode, 0);
        const QJsonObject reply = QJsonDocument::fromJson(run.output).object();
        // The connection carries the peer's process id, so services know who called.
        QCOMPARE(reply.value("result").toDouble(), double(run.processId));
    } else {
        // Refused: the connection is closed without a word.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.output.isEmpty());
    }
}

void tst_SecureJsonRpcLocalServer::refusesAnExecutableChangedAfterItStarted_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by another file") << true;
}

void tst_SecureJsonRpcLocalServer::refusesAnExecutableChangedAfterItStarted()
{
    QFETCH(bool, replaced);

    const QString program = tempPath("games/trusted/changing/peer");
    QVERIFY(placePeer(program));
    QProcess process;
    process.start(program, { m_server->fullServerName(), QString::fromUtf8(peerCall), "--wait" });
    QVERIFY(process.waitForStarted(10000));

    QVERIFY(QFile::remove(program));
    if (replaced)
        QVERIFY(placePeer(program));
    process.write("go\n");

    PeerRun run;
    QVERIFY(finish(process, run));
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.output.isEmpty());
}

void tst_SecureJsonRpcLocalServer::closesOnAGarbagePeerAndServesTheOthers()
{
    const QString program = tempPath("games/trusted/peer");
    QVERIFY(placePeer(program));

    QProcess garbage;
    garbage.start(program, { m_server->fullServerName(), "\x01\x02 not json at all", "--hold" });
    QVERIFY(garbage.waitForStarted(10000));
    QTRY_VERIFY(garbage.bytesAvailable() > 0 || garbage.state() == QProcess::NotRunning);

    // While the garbage peer still holds its (closing) connection, another peer is served.
    const PeerRun good = runPeer(program, m_server->fullServerName(), peerCall);
    QCOMPARE(good.exitCode, 0);

    garbage.write("done\n");
    PeerRun bad;
    QVERIFY(finish(garbage, bad));
    QCOMPARE(bad.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(bad.output).object().value("error").toObject().value("code").toInt(), -32700);

    const PeerRun malformed = runPeer(program, m_server->fullServerName(), R"({"jsonrpc":"2.0","id":3,"method":})");
    QCOMPARE(
        QJsonDocument::fromJson(malformed.output).object().value("error").toObject().value("code").toInt(), -32700);
}

void tst_SecureJsonRpcLocalServer::refusesAnotherUser()
{
    const QString program = tempPath("games/trusted/peer");
    QVERIFY(placePeer(program));
    const QString whyNot = UnprivilegedUser::whyCannotRun(program);
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));

    // A socket that other users can reach at all, so that the check, not the folder, decides.
    const QString shared = tempPath("shared");
    QDir().mkpath(shared);
    QFile::setPermissions(shared,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther
            | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup);
    m_server->close();
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    QVERIFY(m_server->listen(QDir(shared).filePath("world.sock")));

    const QStringList asAnotherUser = UnprivilegedUser::wrapper();

    const PeerRun refused = runPeer(program, m_server->fullServerName(), peerCall, asAnotherUser);
    QCOMPARE(refused.exitCode, 2);

    m_server->setAcceptOtherUsers(true);
    const PeerRun served = runPeer(program, m_server->fullServerName(), peerCall, asAnotherUser);
    QCOMPARE(served.exitCode, 0);
}

void tst_SecureJsonRpcLocalServer::ignoresAFolderThatDoesNotExist()
{
    // Left by an earlier run of this test.
    QDir(tempPath("not")).removeRecursively();
    const QStringList before = m_server->directoryWhitelist();
    m_server->addDirectoryToWhitelist(tempPath("not/there"));
    QCOMPARE(m_server->directoryWhitelist(), before);

    m_server->addDirectoryToWhitelist(tempPath("games/trusted"));
    QCOMPARE(m_server->directoryWhitelist().size(), before.size() + 1);

    QVERIFY(placePeer(tempPath("not/there/peer")));
    QCOMPARE(runPeer(tempPath("not/there/peer"), m_server->fullServerName(), peerCall).exitCode, 2);
}

void tst_SecureJsonRpcLocalServer::trustsAFolderUntilItsLastAdditionIsTakenBack()
{
    // Two games started from one folder each trust it; the first to end must not take the other's trust.
    const QString peer = tempPath("games/trusted/peer");
    QVERIFY(placePeer(peer));
    m_server->addDirectoryToWhitelist(tempPath("games/trusted"));
    m_server->removeDirectoryFromWhitelist(tempPath("games/trusted"));
    QCOMPARE(runPeer(peer, m_server->fullServerName(), peerCall).exitCode, 0);
    m_server->removeDirectoryFromWhitelist(tempPath("games/trusted"));
    QCOMPARE(runPeer(peer, m_server->fullServerName(), peerCall).exitCode, 2);
    // A folder that is gone is taken off the list by the path it was added with.
    m_server->addDirectoryToWhitelist(tempPath("games/trusted"));
    QVERIFY(QDir(tempPath("games/trusted")).removeRecursively());
    m_server->removeDirectoryFromWhitelist(tempPath("games/trusted"));
    QVERIFY(m_server->directoryWhitelist().isEmpty());
}

void tst_SecureJsonRpcLocalServer::checksTheImageThePeerRunsNotItsPath()
{
    // An unsigned program connects; by the time its signature is checked, a signed program and its signature
    // file lie at its path.
    const QString program = tempPath("swapped/peer");
    const QString signedProgram = tempPath("swapped/signed");
    QVERIFY(placePeer(program));
    QVERIFY(placePeer(signedProgram));
    {
        QFile differs(signedProgram);
        QVERIFY(differs.open(QIODevice::Append));
        differs.write("signed bytes");
    }
    QVERIFY(m_signing.signAsPublisher(signedProgram));
    QFile::remove(SignatureCheck::signatureFilePath(program));

    const auto swap = [program, signedProgram] {
        return std::rename(QFile::encodeName(SignatureCheck::signatureFilePath(signedProgram)).constData(),
                   QFile::encodeName(SignatureCheck::signatureFilePath(program)).constData())
            == 0
            && std::rename(QFile::encodeName(signedProgram).constData(), QFile::encodeName(program).constData()) == 0;
    };
    auto swapped = std::make_shared<bool>(false);
    m_server->setSignatureVerifier([swap, swapped](const PeerIdentity& peer, UserFileReader& image) {
        *swapped = swap();
        return SecureJsonRpcLocalServer::hasTrustedSignature(peer, image);
    });

    const PeerRun run = runPeer(program, m_server->fullServerName(), peerCall);
    QVERIFY(*swapped);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.output.isEmpty());

    // The program now at the path is the signed one, and is served.
    m_server->setSignatureVerifier(&SecureJsonRpcLocalServer::hasTrustedSignature);
    QCOMPARE(runPeer(program, m_server->fullServerName(), peerCall).exitCode, 0);
}

void tst_SecureJsonRpcLocalServer::servesAnotherStartOfItsOwnProgram()
{
    // This test program lies neither below a whitelisted folder nor beside a signature: the peer is served for
    // running the very program file the server runs.
    m_server->setSignatureVerifier(nullptr);
    QLocalSocket own;
    own.connectToServer(m_server->fullServerName());
    QVERIFY(own.waitForConnected(5000));
    own.write(peerCall);
    QTRY_VERIFY(own.bytesAvailable() > 0);
    QCOMPARE(QJsonDocument::fromJson(own.readAll()).object().value("result").toDouble(),
        double(QCoreApplication::applicationPid()));
}

void tst_SecureJsonRpcLocalServer::servesOthersWhileASignatureIsChecked_data()
{
    QTest::addColumn<bool>("peerLeaves");
    QTest::newRow("the peer waits for the verdict") << false;
    QTest::newRow("the peer leaves before it") << true;
}

void tst_SecureJsonRpcLocalServer::servesOthersWhileASignatureIsChecked()
{
    QFETCH(bool, peerLeaves);

    const LogCapture::Attachment log;

    // A check that takes as long as the test wants: it admits the peer once released.
    const auto entered = std::make_shared<QSemaphore>();
    const auto verdict = std::make_shared<QSemaphore>();
    m_server->setSignatureVerifier([entered, verdict](const PeerIdentity&, UserFileReader&) {
        entered->release();
        return verdict->tryAcquire(1, 30000);
    });
    QSignalSpy connected(m_server, &JsonRpcLocalServer::clientConnected);

    const QString checked = tempPath("elsewhere/checked");
    QVERIFY(placePeer(checked));
    QProcess waiting;
    waiting.start(checked,
        { m_server->fullServerName(), R"({"id":1,"jsonrpc":"2.0","method":"Test.remember","params":["checked"]})" });
    QVERIFY(waiting.waitForStarted(10000));
    QTRY_COMPARE(entered->available(), 1);

    // Meanwhile the server serves others, and not the peer whose check runs.
    const QString trusted = tempPath("games/trusted/peer");
    QVERIFY(placePeer(trusted));
    QCOMPARE(runPeer(trusted, m_server->fullServerName(), peerCall).exitCode, 0);
    QCOMPARE(connected.size(), 1);
    QVERIFY(m_service->notes.isEmpty());

    if (peerLeaves) {
        waiting.kill();
        QVERIFY(waiting.waitForFinished(10000));
    }
    verdict->release();
    if (peerLeaves) {
        QTRY_VERIFY(log.messages().filter("closed its JSON RPC connection before its signature").size() == 1);
        QCOMPARE(connected.size(), 1);
        QVERIFY(m_service->notes.isEmpty());
    } else {
        PeerRun run;
        QVERIFY(finish(waiting, run));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(m_service->notes, QStringList { "checked" });
    }
}

void tst_SecureJsonRpcLocalServer::refusesAPeerWhoseCheckTakesTooLong()
{
    const auto entered = std::make_shared<QSemaphore>();
    const auto verdict = std::make_shared<QSemaphore>();
    m_server->setSignatureVerifier([entered, verdict](const PeerIdentity&, UserFileReader&) {
        entered->release();
        return verdict->tryAcquire(1, 30000);
    });
    m_server->setSignatureCheckTimeout(300);
    const QString checked = tempPath("elsewhere/checked");
    QVERIFY(placePeer(checked));
    const QByteArray remember = R"({"id":1,"jsonrpc":"2.0","method":"Test.remember","params":["checked"]})";

    // The check does not end in time: the peer is closed without a word.
    QCOMPARE(runPeer(checked, m_server->fullServerName(), remember).exitCode, 2);
    QCOMPARE(entered->available(), 1);

    // The user's next peer is checked once the late check has really ended, and served.
    QProcess next;
    next.start(checked, { m_server->fullServerName(), QString::fromUtf8(remember) });
    QVERIFY(next.waitForStarted(10000));
    verdict->release();
    QTRY_COMPARE(entered->available(), 2);
    verdict->release();
    PeerRun run;
    QVERIFY(finish(next, run));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(m_service->notes, QStringList { "checked" });
}

QTEST_MAIN(tst_SecureJsonRpcLocalServer)
#include "tst_SecureJsonRpcLocalServer.moc"
