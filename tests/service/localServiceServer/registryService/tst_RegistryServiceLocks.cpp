#include "shared/constants/Constants.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace {

const QString clientKey = Constants::companyRegistryPathLocalMachine + Constants::applicationName;
// A record of the second test user's, as a game's settings are.
const QString victimRecord = clientKey + QStringLiteral("\\Metadata\\LockTest\\Victim");
const QString settingName = QStringLiteral("Setting");
const QString writeMethod = QStringLiteral("RegistryService.writeRegistryKey");
// The service's writers wait up to 30 s for a lock of SQLite's: an answer within half of that waited for none of
// the user's.
constexpr int withoutWaitingForALockMs = 15000;

}

// The real service, while an ordinary user locks every file of the machine's registry that the user can open.
class tst_RegistryServiceLocks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void servesWhileAUserLocksWhatTheUserCanOpen();

private:
    LauncherServiceFixture m_service;
    QString m_peer;
    QString m_lockHolder;
};

void tst_RegistryServiceLocks::initTestCase()
{
    if (TestServiceProgram::asUser().isEmpty() || TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs root, setpriv and the users zktest and zktest2");
    if (!m_service.startOrSkip())
        return;
    const QString folder = QDir::temp().filePath(QStringLiteral("programs"));
    m_peer = UnprivilegedUser::placeForOthers(ScriptedPeer::builtProgram(), folder);
    QVERIFY(!m_peer.isEmpty());
    QVERIFY(m_service.signing().signAsPublisher(m_peer));
    m_lockHolder = UnprivilegedUser::placeForOthers(
        QCoreApplication::applicationDirPath() + QStringLiteral("/lockholder"), folder);
    QVERIFY(!m_lockHolder.isEmpty());
}

void tst_RegistryServiceLocks::cleanupTestCase()
{
    m_service.stop();
}

void tst_RegistryServiceLocks::servesWhileAUserLocksWhatTheUserCanOpen()
{
    const QString server = LocalServerAddress::serviceServer();
    ScriptedPeer victim;
    QVERIFY(victim.start(m_peer, server, TestServiceProgram::asUser(TestServiceProgram::secondTestUser)));
    // The victim's record is there, and with it the machine's files, before the other user locks what it can.
    victim.call(1, writeMethod, QJsonArray { victimRecord + QLatin1Char('\\') + settingName, "before" });
    const QJsonObject first = victim.reply(1);
    QVERIFY2(!first.isEmpty() && !first.contains("error"), QJsonDocument(first).toJson().constData());

    const QStringList asUser = TestServiceProgram::asUser();
    QProcess holder;
    holder.start(asUser.first(), asUser.mid(1) << m_lockHolder << StatePaths::systemConfigDir());
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 60000);
    const QByteArray locked = holder.readLine().trimmed();
    // What the users' clients read is there to lock.
    QVERIFY2(locked.startsWith("locked ") && locked.mid(7).toInt() > 0, locked.constData());

    ScriptedPeer bystander;
    QVERIFY(bystander.start(m_peer, server));
    victim.call(2, writeMethod, QJsonArray { victimRecord + QLatin1Char('\\') + settingName, "after" });
    // One call that may come before the write, one that comes after it.
    const QString unrelatedMethod = QStringLiteral("ProcessService.notifyClientAboutProcessChainTermination");
    bystander.call(1, unrelatedMethod, QJsonArray());
    QJsonObject unrelated = bystander.reply(1, withoutWaitingForALockMs);
    if (!unrelated.isEmpty()) {
        bystander.call(2, unrelatedMethod, QJsonArray());
        unrelated = bystander.reply(2, withoutWaitingForALockMs);
    }
    const QJsonObject written = victim.reply(2, withoutWaitingForALockMs);
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished());
    QVERIFY2(!unrelated.isEmpty(), "an unrelated call waited for the user's lock");
    QVERIFY2(!unrelated.contains("error"), QJsonDocument(unrelated).toJson().constData());
    QVERIFY2(!written.isEmpty(), "the write waited for the user's lock");
    QVERIFY2(!written.contains("error"), QJsonDocument(written).toJson().constData());
    QCOMPARE(RegistryStore().value(victimRecord, settingName), QVariant(QStringLiteral("after")));
}

QTEST_GUILESS_MAIN(tst_RegistryServiceLocks)
#include "tst_RegistryServiceLocks.moc"
