// One user's machine-wide registry writes against another user's requests, measured against the real service
// program (run as root, in a temporary machine root of its own), with the peers running as the test users:
//   - the victim's (zktest2) round trip of one small request (whether the client's key exists) and of one small
//     machine-wide write of its own, in turns: once on the idle service, which holds nothing of the attacker's
//     (zktest), once after the attacker filled its machine-wide record up to its limits (about 4 MB of values)
//     while it writes as fast as the service lets it (as many calls waiting at once as a user may have, a new one
//     for each answer), and again, so that the load of the machine weighs on both sides alike; between the turns
//     the attacker's record is deleted, untimed;
//   - how many of the attacker's writes the service answered meanwhile.
// Prints the medians and the ratios attacked / idle (the goal: at most 1.5). Exits 1 when it could not measure,
// and 128 plus the signal's number when SIGTERM or SIGINT ended it (after ending what it started).
// ZK_BENCH_SERVICE names another service program (e.g. an earlier build's) to measure with the same figures.
//
//   bench_RegistryWriters [turns] [attacker writes]

#include "bench/common/BenchMachine.h"
#include "bench/common/BenchProgram.h"
#include "service/localServiceServer/registryService/RegistryService.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/TestServiceProgram.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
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
const QString deleteKeyMethod = QStringLiteral("RegistryService.deleteRegistryKey");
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

// The round trips of the calls, in ms, one after the other; those before the first that failed.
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
        const double milliseconds = double(clock.nsecsElapsed()) / 1e6;
        if (reply.isEmpty() || reply.contains(QStringLiteral("error"))) {
            std::printf("  a call failed: %s\n", QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
            break;
        }
        times.push_back(milliseconds);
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
    QCommandLineParser options;
    const QCommandLineOption turnsOption(
        QStringLiteral("turns"), QStringLiteral("Turns of each side."), QStringLiteral("n"), QStringLiteral("31"));
    const QCommandLineOption writesOption(QStringLiteral("writes"),
        QStringLiteral("The most writes the attacker sends."),
        QStringLiteral("n"),
        QStringLiteral("100000"));
    BenchProgram::parse(options,
        QStringLiteral("Times one user's registry requests through the launcher service, in turns on the idle "
                       "service and beside another user who writes as fast as the service lets it (as root, with "
                       "the users zktest and zktest2)."),
        { turnsOption, writesOption });
    const int rounds = BenchProgram::number(options, turnsOption, 3);
    const int attackWrites = BenchProgram::number(options, writesOption, 10);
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

    // The attacker's record, as full as the limits let it be; whether every write went through.
    int attackerId = 1;
    QElapsedTimer clock;
    double fillSeconds = 0;
    const QString big(fillValueSize, QLatin1Char('x'));
    const auto fillRecord = [&] {
        clock.restart();
        for (int value = 0; value < fillValues; ++value) {
            if (roundTrips(attacker,
                    1,
                    &attackerId,
                    writeMethod,
                    { attackerRecord + QStringLiteral("\\Fill%1").arg(value), big })
                    .empty())
                return false;
        }
        fillSeconds = std::max(fillSeconds, double(clock.elapsed()) / 1000.0);
        return true;
    };

    int victimId = 1;
    const QJsonArray exists { clientKey };
    const QJsonArray write { victimRecord + QStringLiteral("\\Setting"), QStringLiteral("value") };
    // The victim's record exists before, as a game's settings do once the game is installed.
    if (roundTrips(victim, 1, &victimId, writeMethod, write).size() != 1)
        return 1;

    // The attacker writes small values into its own full record as fast as the service lets it: as many calls
    // waiting for their answers as a user may have, another one for each answer.
    int sent = 0;
    int answered = 0;
    int refused = 0;
    const auto countAnswers = [&] {
        answered = 0;
        refused = 0;
        for (const QJsonObject& text : attacker.texts()) {
            const bool attack = text.value(QStringLiteral("id")).toInt() >= attackIdBase;
            answered += attack;
            refused += attack && text.contains(QStringLiteral("error"));
        }
    };
    const auto sendAttack = [&] {
        const int inFlight = JsonRpcLocalServer::defaultMaximumRequestsInFlightPerUser;
        countAnswers();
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

    // The two sides in turns: the victim's exists check and write on the idle service, then while the attacker
    // writes.
    std::vector<double> idleExists, idleWrite, attackedExists, attackedWrite;
    double attackSeconds = 0;
    bool measured = true;
    QElapsedTimer turns;
    turns.start();
    for (int turn = 0; turn < rounds && measured; ++turn) {
        // Idle: the attacker's calls all answered, and nothing of the attacker's left in the service.
        attack.stop();
        measured = QTest::qWaitFor(
            [&] {
                countAnswers();
                return answered == sent;
            },
            120000);
        if (turn > 0)
            measured
                = measured && roundTrips(attacker, 1, &attackerId, deleteKeyMethod, { attackerRecord }).size() == 1;
        const std::vector<double> existsIdle = roundTrips(victim, 1, &victimId, existsMethod, exists);
        const std::vector<double> writeIdle = roundTrips(victim, 1, &victimId, writeMethod, write);
        // Attacked: the attacker's record full, its writes coming, some of them answered already.
        measured = measured && fillRecord();
        countAnswers();
        const int answeredBefore = answered;
        sendAttack();
        attack.start(1);
        clock.restart();
        measured = measured && QTest::qWaitFor([&] { return answered > answeredBefore; }, 120000);
        const std::vector<double> existsAttacked = roundTrips(victim, 1, &victimId, existsMethod, exists);
        const std::vector<double> writeAttacked = roundTrips(victim, 1, &victimId, writeMethod, write);
        attackSeconds += double(clock.elapsed()) / 1000.0;
        measured = measured && existsIdle.size() == 1 && writeIdle.size() == 1 && existsAttacked.size() == 1
            && writeAttacked.size() == 1;
        if (!measured)
            break;
        idleExists.push_back(existsIdle.front());
        idleWrite.push_back(writeIdle.front());
        attackedExists.push_back(existsAttacked.front());
        attackedWrite.push_back(writeAttacked.front());
    }
    attack.stop();
    countAnswers();
    if (!measured) {
        std::printf("could not measure: a call failed or the attacker's calls were not answered\n");
        return 1;
    }

    std::printf(
        "victim's round trips in %d turns on each side, beside an attacker that keeps its writes coming:\n", rounds);
    std::printf(
        "  (before each attacked turn the attacker filled its record: %d values of %d bytes, in %.2f s at most; "
        "deleted before each idle one)\n",
        fillValues,
        fillValueSize,
        fillSeconds);
    print("whether the client's key exists", idleExists, attackedExists);
    print("a machine-wide write of its own", idleWrite, attackedWrite);
    std::printf(
        "  the attacker's writes answered: %d, %d of them refused, in %.2f s of turns (%.2f s of them attacked; "
        "at most %d per second after a burst of %d, fewer as publishing its keys takes time)\n",
        answered,
        refused,
        double(turns.elapsed()) / 1000.0,
        attackSeconds,
        ZKService::RegistryService::changesPerSecondPerUser,
        ZKService::RegistryService::changeBurstPerUser);
    attacker.stop();
    victim.stop();
    return 0;
}
