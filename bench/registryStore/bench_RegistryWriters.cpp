// One user's machine-wide registry writes against another user's requests, measured against the real service
// program (run as root, in a temporary machine root of its own), with the peers running as the test users:
//   - the attacker (zktest) first fills its machine-wide record up to its limits (about 4 MB of values);
//   - the victim's (zktest2) round trip of one small request (whether the client's key exists) and of one small
//     machine-wide write of its own, on the idle service and while the attacker writes as fast as the service lets
//     it (as many calls waiting at once as a user may have, a new one for each answer);
//   - how many of the attacker's writes the service answered meanwhile.
// Prints the medians and the ratios attacked / idle (the goal: at most 1.5), the existence check also while the
// attacker spends the burst of changes a user may make at once. Always exits 0: it informs, it never
// judges. ZK_BENCH_SERVICE names another service program (e.g. an earlier build's) to measure with the same figures.
//
//   bench_RegistryWriters [round trips] [attacker writes]

#include "bench/common/BenchMachine.h"
#include "service/localServiceServer/registryService/RegistryService.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/TestServiceProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QString clientKey = Constants::companyRegistryPathLocalMachine + Constants::applicationName;
const QString attackerRecord = clientKey + QStringLiteral("\\Metadata\\Production\\BenchAttacker");
const QString victimRecord = clientKey + QStringLiteral("\\Metadata\\Production\\BenchVictim");
const QString writeMethod = QStringLiteral("RegistryService.writeRegistryKey");
const QString existsMethod = QStringLiteral("RegistryService.doesRegistryKeyExist");
// Values as large as a user may write, as many as fit the user's bytes.
constexpr int fillValueSize = ZKService::RegistryService::maxValueSize - 64;
constexpr int fillValues
    = int(ZKService::RegistryService::maxBytesPerUser / ZKService::RegistryService::maxValueSize) - 2;
constexpr int attackIdBase = 1000000;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The round trips of the calls, in ms, one after the other.
std::vector<double> roundTrips(
    ScriptedPeer& peer, int count, int* nextId, const QString& method, const QJsonArray& params)
{
    std::vector<double> times;
    for (int round = 0; round < count; ++round) {
        const int id = (*nextId)++;
        QElapsedTimer clock;
        clock.start();
        peer.call(id, method, params);
        const QJsonObject reply = peer.reply(id, 120000);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (reply.isEmpty() || reply.contains(QStringLiteral("error"))) {
            std::printf("  a call failed: %s\n", QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
            break;
        }
    }
    return times;
}

void print(const char* what, const std::vector<double>& idle, const std::vector<double>& attacked)
{
    const double idleMedian = median(idle);
    const double attackedMedian = median(attacked);
    std::printf("  %-34s idle p50 %9.2f ms   attacked p50 %9.2f ms   max %9.2f ms   ratio %6.2f x\n",
        what,
        idleMedian,
        attackedMedian,
        attacked.empty() ? 0.0 : *std::max_element(attacked.begin(), attacked.end()),
        idleMedian > 0 ? attackedMedian / idleMedian : 0.0);
}

}

int main(int argc, char** argv)
{
    BenchMachine machine;
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
    const int attackWrites = argc > 2 ? std::max(10, std::atoi(argv[2])) : 100000;
    // The peers run as the test users.
    if (!machine.openToTestUsers())
        return 1;
    const QString program = machine.root() + QStringLiteral("/tmp/peers/scriptPeer");
    if (!TestServiceProgram::place(ScriptedPeer::builtProgram(), program) || !machine.startService({ program })) {
        std::printf("could not set up the service and its peers\n");
        return 1;
    }
    std::printf("service: %s\n", qPrintable(BenchMachine::serviceProgram()));
    ScriptedPeer attacker;
    ScriptedPeer victim;
    if (!attacker.start(program, LocalServerAddress::serviceServer(), TestServiceProgram::asUser())
        || !victim.start(program,
            LocalServerAddress::serviceServer(),
            TestServiceProgram::asUser(TestServiceProgram::secondTestUser))) {
        std::printf("could not start the peers\n");
        return 1;
    }

    // The attacker's record, as full as the limits let it be.
    int attackerId = 1;
    QElapsedTimer clock;
    clock.start();
    const QString big(fillValueSize, QLatin1Char('x'));
    for (int value = 0; value < fillValues; ++value)
        roundTrips(
            attacker, 1, &attackerId, writeMethod, { attackerRecord + QStringLiteral("\\Fill%1").arg(value), big });
    std::printf("attacker filled its record: %d values of %d bytes in %.2f s\n",
        fillValues,
        fillValueSize,
        double(clock.elapsed()) / 1000.0);

    int victimId = 1;
    const QJsonArray exists { clientKey };
    const QJsonArray write { victimRecord + QStringLiteral("\\Setting"), QStringLiteral("value") };
    // The victim's record exists before, as a game's settings do once the game is installed.
    roundTrips(victim, 1, &victimId, writeMethod, write);
    const std::vector<double> idleExists = roundTrips(victim, rounds, &victimId, existsMethod, exists);
    // The victim's own writes stay within the changes a user may make at once.
    const int writeRounds = std::min(rounds, (ZKService::RegistryService::changeBurstPerUser - 2) / 2);
    const std::vector<double> idleWrite = roundTrips(victim, writeRounds, &victimId, writeMethod, write);

    // The attacker writes small values into its own full record as fast as the service lets it: as many calls
    // waiting for their answers as a user may have, another one for each answer.
    int sent = 0;
    int answered = 0;
    const auto sendAttack = [&] {
        const int inFlight = JsonRpcLocalServer::defaultMaximumRequestsInFlightPerUser;
        answered = 0;
        for (const QJsonObject& text : attacker.texts())
            answered += text.value(QStringLiteral("id")).toInt() >= attackIdBase;
        QString calls;
        for (; sent < answered + inFlight && sent < attackWrites; ++sent) {
            calls += QString::fromUtf8(QJsonDocument(
                QJsonObject { { "jsonrpc", "2.0" },
                    { "id", attackIdBase + sent },
                    { "method", writeMethod },
                    { "params", QJsonArray { attackerRecord + QStringLiteral("\\Counter"), QString::number(sent) } } })
                                           .toJson(QJsonDocument::Compact));
        }
        if (!calls.isEmpty())
            attacker.send(calls);
    };
    QTimer attack;
    QObject::connect(&attack, &QTimer::timeout, sendAttack);
    sendAttack();
    attack.start(1);
    clock.restart();
    // While the attacker spends its burst of changes, then at the rate it is held to.
    std::vector<double> burstExists;
    while (answered < ZKService::RegistryService::changeBurstPerUser && clock.elapsed() < 60000) {
        const std::vector<double> one = roundTrips(victim, 1, &victimId, existsMethod, exists);
        burstExists.insert(burstExists.end(), one.begin(), one.end());
    }
    const std::vector<double> attackedExists = roundTrips(victim, rounds, &victimId, existsMethod, exists);
    const std::vector<double> attackedWrite = roundTrips(victim, writeRounds, &victimId, writeMethod, write);
    const double window = double(clock.elapsed()) / 1000.0;
    attack.stop();
    sendAttack();

    std::printf("victim's round trips (%d, %d of its writes), beside an attacker that keeps its writes coming:\n",
        rounds,
        writeRounds);
    print("key exists, during its burst", idleExists, burstExists);
    print("whether the client's key exists", idleExists, attackedExists);
    print("a machine-wide write of its own", idleWrite, attackedWrite);
    std::printf(
        "  the attacker's writes answered meanwhile: %d in %.2f s (at most %d per second after a burst of %d)\n",
        answered,
        window,
        ZKService::RegistryService::changesPerSecondPerUser,
        ZKService::RegistryService::changeBurstPerUser);
    attacker.stop();
    victim.stop();
    return 0;
}
