#include "service/localServiceServer/registryService/RegistryService.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/MachineRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

namespace {

using ZKService::RegistryService;

const QString clientKey = Constants::companyRegistryPathLocalMachine + Constants::applicationName;
const QString attackerRecord = clientKey + QStringLiteral("\\Metadata\\FloodTest\\Attacker");
const QString victimRecord = clientKey + QStringLiteral("\\Metadata\\FloodTest\\Victim");
const QString writeMethod = QStringLiteral("RegistryService.writeRegistryKey");
const QString existsMethod = QStringLiteral("RegistryService.doesRegistryKeyExist");
const QString boundReason = QStringLiteral("waits already");
// A value near the largest a user may write.
constexpr int bigValueSize = 60 * 1024;
// The flood: connections opened, filled with as many calls as a user may have in flight and closed, one after
// the other. Kept by the service, their calls would take about 180 KiB each.
constexpr int floodConnections = 40;
constexpr int callsPerConnection = 16;
// What the service's memory may grow by while it takes the flood: a few connections' messages being read.
constexpr double memoryGrowthMiB = 32;
// The victim's median round trip while the flood comes, against its median before and after: far from what a service
// that reads a connection's whole batch at once, or copies itself for every connection it checks, lets through (three
// to eight times here), generous for a busy machine.
constexpr double victimRatioBound = 2.5;
// A quarter of a millisecond more for a thread woken late on a loaded machine, which a round trip of a millisecond or
// two feels at once.
constexpr double victimSlackMs = 0.25;
// Calls of the victim before the flood and after it, for its median.
constexpr int idleCalls = 30;
// Generous bounds for the answers that wait for no user's work.
constexpr int promptAnswerMs = 10000;
constexpr int floodTimeoutMs = 300000;

QString writes(int firstId, int count, const QString& record, const QString& prefix, int size)
{
    QString calls;
    for (int index = 0; index < count; ++index) {
        calls += ScriptedPeer::requestText(firstId + index,
            writeMethod,
            QJsonArray { record + QLatin1Char('\\') + prefix + QString::number(firstId + index),
                QString(size, QLatin1Char('v')) });
    }
    return calls;
}

bool isBoundRefusal(const QJsonObject& answer)
{
    return answer.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("reason"))
        .toString()
        .contains(boundReason);
}

// The peak resident memory of the process so far, in MiB.
double peakMiB(qint64 processId)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The connections the process holds open.
int socketCount(qint64 processId)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(processId));
    int count = 0;
    for (const QFileInfo& descriptor : descriptors.entryInfoList(QDir::Files | QDir::System))
        count += descriptor.symLinkTarget().contains(QStringLiteral("socket:"));
    return count;
}

}

// The real service, while an ordinary user floods its registry service with calls over connections that come
// and go, beside another user who keeps calling on one held connection.
class tst_RegistryServiceFlood : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusesWorkBeyondTheUsersBytes();
    void aConnectionThatGoesTakesItsCallsWithIt();
    void servesOthersWhileConnectionsComeFilledAndGo();

private:
    // Starts a peer of the account.
    bool startPeer(ScriptedPeer& peer, const char* account);
    // Has the attacker's call id + 1 (a change of the machine's keys) wait while the machine's working database is
    // locked, so that what the attacker calls after it waits behind it (for as long as SQLite waits for a lock).
    // The lock holds until the holder's input ends; false when it could not be taken.
    bool holdTheAttackersCalls(ScriptedPeer& attacker, int id, QProcess& holder);
    void releaseHold(QProcess& holder);

    LauncherServiceFixture m_service;
    QString m_peer;
};

void tst_RegistryServiceFlood::initTestCase()
{
    if (TestServiceProgram::asUser().isEmpty() || TestServiceProgram::asSecondUser().isEmpty())
        QSKIP("Needs root, setpriv and the users zktest and zktest2");
    if (!m_service.startOrSkip())
        return;
    m_peer = UnprivilegedUser::placeForOthers(
        ScriptedPeer::builtProgram(), QDir::temp().filePath(QStringLiteral("programs")));
    QVERIFY(!m_peer.isEmpty());
    QVERIFY(m_service.signing().signAsPublisher(m_peer));
}

void tst_RegistryServiceFlood::cleanupTestCase()
{
    m_service.stop();
}

bool tst_RegistryServiceFlood::startPeer(ScriptedPeer& peer, const char* account)
{
    return peer.start(m_peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser(account));
}

bool tst_RegistryServiceFlood::holdTheAttackersCalls(ScriptedPeer& attacker, int id, QProcess& holder)
{
    // The attacker's connection is there before anything waits on it.
    attacker.call(id, existsMethod, QJsonArray { clientKey });
    if (attacker.reply(id).isEmpty())
        return false;
    holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lockholder"),
        { QFileInfo(MachineRegistry::workingFileName()).absolutePath() });
    if (!holder.waitForStarted() || !QTest::qWaitFor([&] { return holder.canReadLine(); }, promptAnswerMs))
        return false;
    const QByteArray locked = holder.readLine().trimmed();
    if (!locked.startsWith("locked ") || locked.mid(7).toInt() <= 0)
        return false;
    attacker.call(id + 1, writeMethod, QJsonArray { attackerRecord + QStringLiteral("\\Held"), "held" });
    return true;
}

void tst_RegistryServiceFlood::releaseHold(QProcess& holder)
{
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished());
}

void tst_RegistryServiceFlood::refusesWorkBeyondTheUsersBytes()
{
    // The held call is small; four values of 60 KiB fill the bytes, the other four are refused.
    constexpr int calls = 8;
    constexpr int admitted = int(RegistryService::maxQueuedBytesPerUser / (bigValueSize + 200));
    static_assert(admitted < calls, "the calls go beyond the bound");
    ScriptedPeer attacker;
    QVERIFY(startPeer(attacker, TestServiceProgram::testUser));
    QProcess holder;
    QVERIFY(holdTheAttackersCalls(attacker, 1, holder));

    constexpr int firstId = 10;
    attacker.send(writes(firstId, calls, attackerRecord, QStringLiteral("Bound"), bigValueSize));
    // Those beyond the bound are answered at once, with the reason.
    for (int id = firstId + admitted; id < firstId + calls; ++id) {
        const QJsonObject answer = attacker.reply(id, promptAnswerMs);
        QVERIFY2(isBoundRefusal(answer),
            qPrintable(QStringLiteral("call %1: %2").arg(id).arg(QString::fromUtf8(QJsonDocument(answer).toJson()))));
    }
    releaseHold(holder);
    // The admitted ones are done in their turn.
    for (int id = firstId; id < firstId + admitted; ++id) {
        const QJsonObject answer = attacker.reply(id);
        QVERIFY2(!answer.isEmpty() && !answer.contains(QStringLiteral("error")),
            qPrintable(QStringLiteral("call %1: %2").arg(id).arg(QString::fromUtf8(QJsonDocument(answer).toJson()))));
    }
}

void tst_RegistryServiceFlood::aConnectionThatGoesTakesItsCallsWithIt()
{
    ScriptedPeer attacker;
    QVERIFY(startPeer(attacker, TestServiceProgram::testUser));
    QProcess holder;
    QVERIFY(holdTheAttackersCalls(attacker, 1, holder));

    // Another connection of the user's fills what the user may have waiting, and goes.
    const qint64 service = TestServiceProgram::runningProcessId();
    const int sockets = socketCount(service);
    constexpr int goneId = 100;
    const int gone = RegistryService::maxQueuedCallsPerUser - 1;
    attacker.startBurst(1, writes(goneId, gone, attackerRecord, QStringLiteral("Gone"), 10));
    QVERIFY(QTest::qWaitFor([&] { return attacker.burstDone(); }, promptAnswerMs));
    // The service has seen it go.
    QTRY_VERIFY_WITH_TIMEOUT(socketCount(service) <= sockets, promptAnswerMs);
    // Their places are free again: the held connection's calls are all taken, while the held call still waits.
    constexpr int keptId = 200;
    attacker.send(writes(keptId, gone, attackerRecord, QStringLiteral("Kept"), 10));
    releaseHold(holder);
    for (int id = keptId; id < keptId + gone; ++id) {
        const QJsonObject answer = attacker.reply(id);
        QVERIFY2(!answer.isEmpty() && !answer.contains(QStringLiteral("error")),
            qPrintable(QStringLiteral("call %1: %2").arg(id).arg(QString::fromUtf8(QJsonDocument(answer).toJson()))));
    }
    const RegistryStore store;
    QCOMPARE(
        store.value(attackerRecord, QStringLiteral("Kept%1").arg(keptId)).toString(), QString(10, QLatin1Char('v')));
}

void tst_RegistryServiceFlood::servesOthersWhileConnectionsComeFilledAndGo()
{
    const qint64 service = TestServiceProgram::runningProcessId();
    QVERIFY(service > 0);
    ScriptedPeer victim;
    ScriptedPeer attacker;
    QVERIFY(startPeer(victim, TestServiceProgram::secondTestUser));
    QVERIFY(startPeer(attacker, TestServiceProgram::testUser));
    int victimId = 1;
    const auto victimCall = [&](const QString& method, const QJsonArray& params) {
        const int id = victimId++;
        QElapsedTimer clock;
        clock.start();
        victim.call(id, method, params);
        const QJsonObject answer = victim.reply(id, promptAnswerMs);
        return answer.isEmpty() || answer.contains(QStringLiteral("error")) ? -1.0 : double(clock.nsecsElapsed()) / 1e6;
    };
    QVERIFY(victimCall(writeMethod, { victimRecord + QStringLiteral("\\Setting"), "before" }) >= 0);
    const double peakBefore = peakMiB(service);
    QVERIFY(peakBefore > 0);
    std::vector<double> idle;
    const auto idleRoundTrips = [&] {
        for (int call = 0; call < idleCalls; ++call) {
            idle.push_back(victimCall(existsMethod, { clientKey }));
            QVERIFY2(idle.back() >= 0, "the victim's call was not answered in time");
        }
    };
    idleRoundTrips();

    attacker.startBurst(
        floodConnections, writes(1, callsPerConnection, attackerRecord, QStringLiteral("Flood"), bigValueSize));
    std::vector<double> during;
    while (!attacker.burstDone()) {
        during.push_back(victimCall(existsMethod, { clientKey }));
        QVERIFY2(during.back() >= 0, "the victim's call was not answered in time");
        QVERIFY(int(during.size()) < floodTimeoutMs / 10);
    }
    const double growth = peakMiB(service) - peakBefore;
    QVERIFY2(growth < memoryGrowthMiB,
        qPrintable(QStringLiteral("the service grew by %1 MiB while it took the flood").arg(growth)));
    QVERIFY(victimCall(writeMethod, { victimRecord + QStringLiteral("\\Setting"), "after" }) >= 0);
    QVERIFY(!during.empty());
    idleRoundTrips();
    if (QTest::currentTestFailed())
        return;
    const double idleMedian = median(idle);
    const double duringMedian = median(during);
    qInfo("The victim's median round trip: %.2f ms before and after the flood, %.2f ms during it (%d calls)",
        idleMedian,
        duringMedian,
        int(during.size()));
    QVERIFY2(duringMedian <= victimRatioBound * idleMedian + victimSlackMs,
        qPrintable(QStringLiteral("the victim's median round trip was %1 ms during the flood (%2 calls), %3 ms apart")
                       .arg(duringMedian)
                       .arg(during.size())
                       .arg(idleMedian)));
}

QTEST_GUILESS_MAIN(tst_RegistryServiceFlood)
#include "tst_RegistryServiceFlood.moc"
