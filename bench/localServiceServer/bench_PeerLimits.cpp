// What one user can do to the launcher service's answers to another, measured against the real service program
// (run as root, in a temporary machine root of its own), with the peers running as the test users:
//   - a victim's round trip (a fresh connection of a signed client of user zktest2: its admission, one request,
//     its answer), while an attacker of user zktest holds all the connections it may and keeps flooding the
//     signature checks with a padded program that carries the publisher's signature of another file, beside the
//     same round trip without the attack;
//   - the service's CPU and wall time for following one tree of many processes (their starts, then their ends).
// Prints figures; exits 1 when it cannot measure (the service or its peers cannot be set up, a tree that does not
// start). ZK_BENCH_SERVICE names another service program to measure (e.g. an earlier build's) with the same
// figures.
//
//   bench_PeerLimits [--round-trips 15] [--tracked 500]

#include "bench/common/BenchMachine.h"
#include "bench/common/BenchProgram.h"
#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/SignatureCheck.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TreeProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

constexpr int treeTimeoutMs = 600000;
constexpr qint64 paddedSize = qint64(512) * 1024 * 1024;
// How many connections the flooding program opens, and how often.
constexpr int floodBurst = 50;
constexpr int floodIntervalMs = 500;
constexpr int floodDrainMs = 5000;
// Processes started elsewhere in bursts, faster than the service reads of them.
constexpr int stormRounds = 3;
constexpr int stormProcesses = 5000;
const QString call = QStringLiteral(R"({"jsonrpc":"2.0","id":7,"method":"RegistryService.noSuchMethod","params":[]})");

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The victim's round trips in ms; a round trip that got no answer within half a minute counts as that.
std::vector<double> victimRoundTrips(const QString& peer, int count)
{
    std::vector<double> times;
    for (int round = 0; round < count; ++round) {
        ScriptedPeer victim;
        if (!victim.start(peer,
                LocalServerAddress::serviceServer(),
                TestServiceProgram::asUser(TestServiceProgram::secondTestUser)))
            break;
        QElapsedTimer clock;
        clock.start();
        victim.send(call);
        victim.reply(7);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return times;
}

double cpuSeconds(qint64 processId)
{
    return double(ProcessTable::entry(processId).cpuTime) / double(ProcessTable::ticksPerSecond());
}

int sessionSize(qint64 session)
{
    int count = 0;
    for (const qint64 process : ProcessTable::processIds())
        count += ProcessTable::entry(process).sessionId == session;
    return count;
}

}

int main(int argc, char** argv)
{
    BenchMachine machine;
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption roundsOption(QStringLiteral("round-trips"),
        QStringLiteral("The victim's round trips in each setting."),
        QStringLiteral("n"),
        QStringLiteral("15"));
    const QCommandLineOption trackedOption(QStringLiteral("tracked"),
        QStringLiteral("Processes of the tree the service follows, and trees of one process."),
        QStringLiteral("n"),
        QStringLiteral("500"));
    BenchProgram::parse(parser,
        QStringLiteral("What one user can do to the launcher service's answers to another."),
        { roundsOption, trackedOption });
    const int rounds = BenchProgram::number(parser, roundsOption, 3);
    const int tracked = BenchProgram::number(parser, trackedOption, 10);
    // The peers run as the test users.
    if (!machine.openToTestUsers())
        return BenchProgram::cannotMeasure(QStringLiteral("the test users cannot be used"));
    const QString peer = machine.root() + QStringLiteral("/tmp/peers/scriptPeer");
    const QString padded = machine.root() + QStringLiteral("/tmp/padded/scriptPeer");
    if (!TestServiceProgram::place(ScriptedPeer::builtProgram(), peer)
        || !TestServiceProgram::place(ScriptedPeer::builtProgram(), padded)
        || !machine.startService({ peer, QCoreApplication::applicationFilePath() }))
        return BenchProgram::cannotMeasure(QStringLiteral("could not set up the service and its peers"));
    QFile program(padded);
    if (!program.resize(paddedSize)
        || !QFile::copy(SignatureCheck::signatureFilePath(peer), SignatureCheck::signatureFilePath(padded)))
        return BenchProgram::cannotMeasure(QStringLiteral("could not make the padded program"));
    const qint64 servicePid = TestServiceProgram::runningProcessId();
    std::printf("service: %s\n", qPrintable(BenchMachine::serviceProgram()));

    // The victim alone.
    const std::vector<double> quiet = victimRoundTrips(peer, rounds);

    // The attacker floods the signature checks.
    const auto startFlood = [&padded](ScriptedPeer& flooder, QTimer& flood) {
        if (!flooder.start(padded, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
            return;
        QObject::connect(&flood, &QTimer::timeout, [&flooder] { flooder.startHolding(floodBurst); });
        flooder.startHolding(floodBurst);
        flood.start(floodIntervalMs);
    };
    std::vector<double> flooded;
    {
        ScriptedPeer flooder;
        QTimer flood;
        startFlood(flooder, flood);
        flooded = victimRoundTrips(peer, rounds);
    }
    // The checks of the flood that are left end or are dropped before the attacker's own connections come.
    QTest::qWait(floodDrainMs);

    // The attacker holds what it may (a few connections at a time, as many as wait for checks at once), and
    // floods the checks again.
    ScriptedPeer holder;
    int held = 0;
    if (holder.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser())) {
        for (int round = 0; round < 64; ++round) {
            const QPair<int, int> verdicts = holder.hold(SecureJsonRpcLocalServer::defaultMaximumPendingChecksPerUser);
            held += std::max(verdicts.first, 0);
            if (verdicts.second != 0)
                break;
        }
    }
    ScriptedPeer flooder;
    QTimer flood;
    startFlood(flooder, flood);
    const std::vector<double> attacked = victimRoundTrips(peer, rounds);
    flood.stop();
    flooder.stop();
    holder.stop();

    const double quietMedian = median(quiet);
    const auto print = [quietMedian](const char* what, const std::vector<double>& times) {
        const double middle = median(times);
        std::printf("  %-44s p50 %9.2f ms   max %9.2f ms   ratio p50 %8.1f x\n",
            what,
            middle,
            times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()),
            quietMedian > 0 ? middle / quietMedian : 0.0);
    };
    std::printf("victim's round trip (connect, admission, one request), %d rounds each:\n", rounds);
    print("alone", quiet);
    print("attacker floods the checks", flooded);
    const QByteArray holding = QStringLiteral("attacker floods and holds %1 connections").arg(held).toUtf8();
    print(holding.constData(), attacked);

    // One tree of many processes: the service's CPU and wall time to follow their starts, then their ends.
    TreeProbe::Holds holds(machine.root() + QStringLiteral("/tmp/holds"));
    holds.make(QStringLiteral("tree"));
    JsonRpcLocalClient client;
    if (!client.connectToServer(LocalServerAddress::serviceServer(), 5000))
        return BenchProgram::cannotMeasure(QStringLiteral("could not connect to the service"));
    const auto chainSize = [&client](qint64 root) {
        return client.rpcSocket()
            ->invokeRemoteMethodBlocking(QStringLiteral("ProcessService.getCurrentProcessChain"), QJsonArray { root })
            .result()
            .toArray()
            .size();
    };
    QTest::qWait(2000);
    const double cpuBefore = cpuSeconds(servicePid);
    QElapsedTimer clock;
    clock.start();
    const qint64 root = client.rpcSocket()
                            ->invokeRemoteMethodBlocking(QStringLiteral("ProcessService.startProcess"),
                                QJsonArray { TreeProbe::programPath(),
                                    QJsonArray::fromStringList(TreeProbe::plan(
                                        QStringLiteral("spawn %1 [ hold tree ] hold tree").arg(tracked - 1))),
                                    holds.folder(),
                                    QJsonObject() })
                            .result()
                            .toVariant()
                            .toLongLong();
    if (root <= 0)
        return BenchProgram::cannotMeasure(QStringLiteral("the tree did not start"));
    const bool allFollowed = QTest::qWaitFor([&] { return chainSize(root) >= tracked; }, treeTimeoutMs);
    const double startWall = double(clock.elapsed()) / 1000.0;
    const double startCpu = cpuSeconds(servicePid) - cpuBefore;
    const int followed = chainSize(root);
    const int running = sessionSize(root);

    clock.restart();
    const double cpuAtEnds = cpuSeconds(servicePid);
    ::kill(pid_t(-root), SIGKILL);
    const bool allEnded = QTest::qWaitFor([&] { return chainSize(root) == 0; }, treeTimeoutMs);
    const double endWall = double(clock.elapsed()) / 1000.0;
    const double endCpu = cpuSeconds(servicePid) - cpuAtEnds;
    std::printf("one tree of %d processes (%d ran, the service followed %d%s):\n",
        tracked,
        running,
        followed,
        allFollowed ? "" : ", not all in time");
    std::printf("  starts   wall %7.2f s   service CPU %7.2f s   %7.2f ms CPU per process\n",
        startWall,
        startCpu,
        followed > 0 ? 1000.0 * startCpu / followed : 0.0);
    std::printf("  ends     wall %7.2f s   service CPU %7.2f s   %7.2f ms CPU per process%s\n",
        endWall,
        endCpu,
        followed > 0 ? 1000.0 * endCpu / followed : 0.0,
        allEnded ? "" : " (not all in time)");

    // As many trees of one process each, started one after the other: the cost of following many trees.
    holds.make(QStringLiteral("trees"));
    QTest::qWait(2000);
    const double cpuBeforeTrees = cpuSeconds(servicePid);
    clock.restart();
    QList<qint64> roots;
    for (int tree = 0; tree < tracked; ++tree) {
        const qint64 started = client.rpcSocket()
                                   ->invokeRemoteMethodBlocking(QStringLiteral("ProcessService.startProcess"),
                                       QJsonArray { TreeProbe::programPath(),
                                           QJsonArray::fromStringList(TreeProbe::plan(QStringLiteral("hold trees"))),
                                           holds.folder(),
                                           QJsonObject() })
                                   .result()
                                   .toVariant()
                                   .toLongLong();
        if (started <= 0)
            break;
        roots.append(started);
    }
    const double treesWall = double(clock.elapsed()) / 1000.0;
    const double treesCpu = cpuSeconds(servicePid) - cpuBeforeTrees;
    // Elsewhere on the machine, processes start faster than the service reads of them: it loses events and looks
    // at its trees again.
    QTest::qWait(1000);
    const double cpuBeforeStorm = cpuSeconds(servicePid);
    clock.restart();
    for (int storm = 0; storm < stormRounds; ++storm) {
        QProcess::execute(TreeProbe::programPath(),
            TreeProbe::plan(QStringLiteral("spawn %1 [ exit 0 ] waitall").arg(stormProcesses)));
    }
    const bool settled = QTest::qWaitFor(
        [&] {
            const double before = cpuSeconds(servicePid);
            QTest::qWait(1000);
            return cpuSeconds(servicePid) - before < 0.05;
        },
        treeTimeoutMs);
    const double stormWall = double(clock.elapsed()) / 1000.0;
    const double stormCpu = cpuSeconds(servicePid) - cpuBeforeStorm;
    clock.restart();
    clock.restart();
    const double cpuAtTreeEnds = cpuSeconds(servicePid);
    for (const qint64 started : qAsConst(roots))
        ::kill(pid_t(started), SIGKILL);
    const bool treesEnded
        = QTest::qWaitFor([&] { return roots.isEmpty() || chainSize(roots.last()) == 0; }, treeTimeoutMs);
    const double treeEndsWall = double(clock.elapsed()) / 1000.0;
    const double treeEndsCpu = cpuSeconds(servicePid) - cpuAtTreeEnds;
    std::printf(
        "%d trees of one process each, started one after the other (%d started):\n", tracked, int(roots.size()));
    std::printf("  starts   wall %7.2f s   service CPU %7.2f s   %7.2f ms CPU per tree\n",
        treesWall,
        treesCpu,
        roots.isEmpty() ? 0.0 : 1000.0 * treesCpu / roots.size());
    std::printf("  %d x %d processes started elsewhere meanwhile: until the service is idle again wall %7.2f s"
                "   service CPU %7.2f s%s\n",
        stormRounds,
        stormProcesses,
        stormWall,
        stormCpu,
        settled ? "" : " (not idle in time)");
    std::printf("  ends     wall %7.2f s   service CPU %7.2f s   %7.2f ms CPU per tree%s\n",
        treeEndsWall,
        treeEndsCpu,
        roots.isEmpty() ? 0.0 : 1000.0 * treeEndsCpu / roots.size(),
        treesEnded ? "" : " (not all in time)");
    return 0;
}
