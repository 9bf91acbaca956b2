// What one ordinary user can do to another user's calls, measured in one run against the real service program (run
// as root, in a temporary machine root of its own): a victim of user zktest2 times one small call (whether the
// client's machine-wide key exists) on one held connection before, during and after each attack of user zktest:
//   - plain starts of a program the attacker holds a write lease on, in four loops;
//   - plain starts with a working folder on a FUSE mount that never answers (a server of this program's own that
//     mounts /dev/fuse for the attacker and never reads it), in four loops;
//   - plain starts that are refused at once (a working folder the attacker may not enter), in four loops;
//   - registry calls with 60 KB values over many connections, each opened, filled and closed;
//   - a tree, started through the service, that forks short processes in a loop (each fork and exec slows every
//     round trip of a busy machine, the service's part or not: the same loop run by the attacker outside the
//     service is the reference of this row);
//   - starts of staged programs of 1 GiB that carry the signature of another file, six at a time on each of two
//     connections (the machine has two test users, and the victim is one of them).
// For each: the victim's median round trip during the attack against its median before and after (the goal: at
// most 1.5; against the reference where a row has one), its worst during, and the service's resident memory before,
// at most during, and after.
// Exits 1 when it could not measure, 128 plus the signal's number when SIGTERM or SIGINT ended it.
// ZK_BENCH_SERVICE names another service program to measure; ZK_PROCESS_SCAN=1 has the service follow processes
// by scanning /proc.
//
//   bench_VictimRoundTrip [--round-trips 15] [--attack-seconds 20] [--only <word of an attack's name>]

#include "bench/common/BenchMachine.h"
#include "bench/common/BenchProcess.h"
#include "bench/common/BenchProgram.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/SignatureCheck.h"
#include "tests/common/LeaseHolder.h"
#include "tests/common/ScriptedPeer.h"
#include "tests/common/SilentFuseMount.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString clientKey = Constants::companyRegistryPathLocalMachine + Constants::applicationName;
const QString attackerRecord = clientKey + QStringLiteral("\\Metadata\\Production\\BenchFlood");
const QString existsMethod = QStringLiteral("RegistryService.doesRegistryKeyExist");
const QString startMethod = QStringLiteral("ProcessService.startProcess");
const QString stagedMethod = QStringLiteral("ProcessService.startStagedElevatedProcess");
constexpr int loops = 4;
constexpr int floodConnections = 57;
constexpr int floodCallsPerConnection = 16;
constexpr int floodValueSize = 60 * 1024;
constexpr qint64 largeProgramSize = qint64(1024) * 1024 * 1024;
constexpr int stagedAtOnce = 6;
// Between two of the victim's calls: a client's pace, not a flood of its own.
constexpr int victimPauseMs = 100;
constexpr int victimTimeoutMs = 120000;
constexpr int attackIdBase = 1000000;

// Keeps that many calls of the peer waiting for their answers, another one for each answer.
class Loops
{
public:
    Loops(ScriptedPeer& peer, int inFlight, std::function<QJsonArray()> params, const QString& method)
        : m_peer(peer)
        , m_inFlight(inFlight)
        , m_params(std::move(params))
        , m_method(method)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
        tick();
    }

    // Counts the answers that came since it last looked only: it runs between the victim's calls, whose round
    // trips must not grow with the attack's length.
    int answered()
    {
        const QList<QJsonObject>& texts = m_peer.texts();
        for (; m_looked < texts.size(); ++m_looked)
            m_answered += texts.at(m_looked).value(QStringLiteral("id")).toInt() >= attackIdBase;
        return m_answered;
    }
    int sent() const { return m_sent; }

private:
    void tick()
    {
        for (const int done = answered(); m_sent - done < m_inFlight; ++m_sent)
            m_peer.call(attackIdBase + m_sent, m_method, m_params());
    }

    ScriptedPeer& m_peer;
    const int m_inFlight;
    const std::function<QJsonArray()> m_params;
    const QString m_method;
    QTimer m_timer;
    int m_sent = 0;
    int m_looked = 0;
    int m_answered = 0;
};

struct Figures
{
    std::vector<double> before;
    // During the same load on the machine without the service's part in it, for an attack whose own processes
    // slow every round trip of the machine; empty for the others.
    std::vector<double> reference;
    std::vector<double> during;
    std::vector<double> after;
    double memoryBefore = 0;
    double memoryDuring = 0;
    double memoryAfter = 0;
    QString note;
};

class Victim
{
public:
    explicit Victim(ScriptedPeer& peer, qint64 service)
        : m_peer(peer)
        , m_service(service)
    {
    }

    // The victim's round trips, count of them or until the time is up (one at least); -1 for a call that failed.
    std::vector<double> roundTrips(int count, int withinMs = -1)
    {
        std::vector<double> times;
        QElapsedTimer total;
        total.start();
        while (int(times.size()) < count && (times.empty() || withinMs < 0 || total.elapsed() < withinMs)) {
            const int id = m_nextId++;
            QElapsedTimer clock;
            clock.start();
            m_peer.call(id, existsMethod, QJsonArray { clientKey });
            const QJsonObject reply = m_peer.reply(id, victimTimeoutMs);
            times.push_back(
                reply.isEmpty() || reply.contains(QStringLiteral("error")) ? -1 : double(clock.nsecsElapsed()) / 1e6);
            m_peakMiB = std::max(m_peakMiB, BenchProcess::residentMiB(m_service));
            QTest::qWait(victimPauseMs);
        }
        return times;
    }

    double memory() const { return BenchProcess::residentMiB(m_service); }
    void resetPeak() { m_peakMiB = memory(); }
    double peak() const { return m_peakMiB; }

private:
    ScriptedPeer& m_peer;
    const qint64 m_service;
    int m_nextId = 1;
    double m_peakMiB = 0;
};

double medianOf(std::vector<double> values)
{
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    return BenchProcess::median(values);
}

void print(const char* attack, const Figures& figures)
{
    std::vector<double> idle = figures.before;
    idle.insert(idle.end(), figures.after.begin(), figures.after.end());
    const double idleMedian = medianOf(idle);
    const double duringMedian = medianOf(figures.during);
    const int failed = int(std::count(figures.during.begin(), figures.during.end(), -1.0));
    const double referenceMedian = medianOf(figures.reference);
    QString note = figures.note;
    if (!figures.reference.empty()) {
        note = QStringLiteral("against the same load outside the service (p50 %1 ms): %2 x")
                   .arg(referenceMedian, 0, 'f', 2)
                   .arg(referenceMedian > 0 ? duringMedian / referenceMedian : 0.0, 0, 'f', 2)
            + (note.isEmpty() ? QString() : QStringLiteral("; ") + note);
    }
    std::printf("  %-44s idle p50 %8.2f ms  during p50 %9.2f ms  max %9.2f ms  ratio %8.2f x  (%d calls%s)  "
                "memory %5.1f / %5.1f / %5.1f MiB%s%s\n",
        attack,
        idleMedian,
        duringMedian,
        figures.during.empty() ? 0.0 : *std::max_element(figures.during.begin(), figures.during.end()),
        idleMedian > 0 ? duringMedian / idleMedian : 0.0,
        int(figures.during.size()),
        failed ? qPrintable(QStringLiteral(", %1 failed").arg(failed)) : "",
        figures.memoryBefore,
        figures.memoryDuring,
        figures.memoryAfter,
        note.isEmpty() ? "" : "  ",
        qPrintable(note));
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    BenchMachine machine;
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption roundsOption(QStringLiteral("round-trips"),
        QStringLiteral("The victim's round trips before, during and after each attack."),
        QStringLiteral("n"),
        QStringLiteral("15"));
    const QCommandLineOption secondsOption(QStringLiteral("attack-seconds"),
        QStringLiteral("The longest the victim's calls during one attack go on."),
        QStringLiteral("s"),
        QStringLiteral("20"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
        QStringLiteral("Runs only the attacks whose name holds this word (for example leased, FUSE, refused, registry, "
                       "forking, staged)."),
        QStringLiteral("word"));
    BenchProgram::parse(parser,
        QStringLiteral("Times one user's call on a held connection to the launcher service before, during and after "
                       "each of the attacks of another user (as root, with the users zktest and zktest2)."),
        { roundsOption, secondsOption, onlyOption });
    const QString only = parser.value(onlyOption);
    const int rounds = BenchProgram::number(parser, roundsOption, 3);
    const int attackMs = 1000 * BenchProgram::number(parser, secondsOption, 1);
    if (!machine.openToTestUsers())
        return BenchProgram::cannotMeasure(QStringLiteral("the test users cannot be used"));
    const QString peer = machine.root() + QStringLiteral("/tmp/peers/scriptPeer");
    if (!TestServiceProgram::place(ScriptedPeer::builtProgram(), peer) || !machine.startService({ peer }))
        return BenchProgram::cannotMeasure(QStringLiteral("could not set up the service and its peers"));
    const qint64 service = TestServiceProgram::runningProcessId();
    std::printf("service: %s%s\n",
        qPrintable(BenchMachine::serviceProgram()),
        qEnvironmentVariable("ZK_PROCESS_SCAN") == QLatin1String("1") ? " (following processes by scanning /proc)" : "");

    // The attacker's own folder and programs.
    const QString folder = machine.root() + QStringLiteral("/tmp/attacker");
    const QString leased = folder + QStringLiteral("/leased");
    const QString large = folder + QStringLiteral("/large");
    QDir().mkpath(folder);
    QFile::remove(leased);
    if (!QFile::copy(QStringLiteral("/bin/true"), leased) || !QFile::copy(peer, large)
        || !QFile::copy(SignatureCheck::signatureFilePath(peer), SignatureCheck::signatureFilePath(large)))
        return BenchProgram::cannotMeasure(QStringLiteral("could not place the attacker's programs"));
    QFile largeFile(large);
    if (!largeFile.resize(largeProgramSize) || !largeFile.open(QIODevice::ReadOnly))
        return BenchProgram::cannotMeasure(QStringLiteral("could not make the large program"));
    QCryptographicHash hashing(QCryptographicHash::Sha256);
    hashing.addData(&largeFile);
    const QString largeHash = QString::fromLatin1(hashing.result().toHex());
    largeFile.close();
    for (const QString& path : { folder, leased, large, SignatureCheck::signatureFilePath(large) }) {
        if (!UnprivilegedUser::give(path))
            return BenchProgram::cannotMeasure(QStringLiteral("could not give %1 to the attacker").arg(path));
    }

    ScriptedPeer victimPeer;
    if (!victimPeer.start(
            peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser(TestServiceProgram::secondTestUser)))
        return BenchProgram::cannotMeasure(QStringLiteral("could not start the victim"));
    Victim victim(victimPeer, service);
    // The first call opens the connection and warms the service.
    victim.roundTrips(3);

    // Runs the attack while the victim calls: start() begins it, stop() ends it and cleans up. An attack whose own
    // processes load the machine also names the same load without the service (a command run as the attacker),
    // during which the victim calls too: what the machine's scheduling costs every round trip is not the service's.
    const auto measure = [&](const char* name,
                             const std::function<QString()>& start,
                             const std::function<void()>& stop,
                             const QStringList& sameLoad = {}) {
              // A whole word: "FUSE" is no attack of starts "refused".
              if (!only.isEmpty()
                  && !QString::fromLatin1(name).split(QLatin1Char(' ')).contains(only, Qt::CaseInsensitive))
                  return;
              Figures figures;
              figures.memoryBefore = victim.memory();
              figures.before = victim.roundTrips(rounds);
              if (!sameLoad.isEmpty()) {
                  const QStringList command = TestServiceProgram::asUser() + sameLoad;
                  QProcess load;
                  load.start(command.first(), command.mid(1));
                  if (load.waitForStarted()) {
                      const qint64 loadId = load.processId();
                      const int endStep = BenchProgram::atSignal([loadId] { BenchProgram::endTree(loadId); });
                      figures.reference = victim.roundTrips(rounds, attackMs);
                      BenchProgram::endTree(loadId);
                      BenchProgram::dropSignalStep(endStep);
                      load.waitForFinished();
                  }
              }
              figures.note = start();
              victim.resetPeak();
              if (figures.note.isEmpty() || !figures.note.startsWith(QStringLiteral("not measured")))
                  figures.during = victim.roundTrips(rounds, attackMs);
              figures.memoryDuring = victim.peak();
              stop();
              figures.after = victim.roundTrips(rounds);
              figures.memoryAfter = victim.memory();
              print(name, figures);
          };

    std::printf("victim's round trip (one small call on a held connection), %d calls before, during (at most %d s) "
                "and after each attack; memory: the service's resident memory before / at most during / after:\n",
        rounds,
        attackMs / 1000);

    // Plain starts of a program the attacker holds a write lease on.
    {
        ScriptedPeer attacker;
        LeaseHolder holder;
        std::unique_ptr<Loops> attack;
        measure(
            "plain starts of a leased program, 4 loops",
            [&]() -> QString {
                const QString notHeld = holder.hold(leased, TestServiceProgram::asUser());
                if (!notHeld.isEmpty())
                    return QStringLiteral("not measured: the lease was not taken (%1)").arg(notHeld);
                if (!attacker.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
                    return QStringLiteral("not measured: the attacker did not start");
                attack = std::make_unique<Loops>(
                    attacker,
                    loops,
                    [&] {
                        return QJsonArray { leased, QJsonArray(), folder, QJsonObject() };
                    },
                    startMethod);
                return QString();
            },
            [&] {
                attack.reset();
                holder.release();
                attacker.stop();
            });
    }

    // Starts the attacker and its loops of plain starts of /bin/true in the folder; a note when it could not.
    const auto startTrueIn = [&](ScriptedPeer& attacker, std::unique_ptr<Loops>& attack, const QString& folder) {
        if (!attacker.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
            return QStringLiteral("not measured: the attacker did not start");
        attack = std::make_unique<Loops>(
            attacker,
            loops,
            [folder] {
                return QJsonArray { QStringLiteral("/bin/true"), QJsonArray(), folder, QJsonObject() };
            },
            startMethod);
        return QString();
    };

    // Plain starts with a working folder on a FUSE mount that never answers.
    {
        ScriptedPeer attacker;
        std::unique_ptr<SilentFuseMount> mount;
        std::unique_ptr<Loops> attack;
        const QString mountPoint = machine.root() + QStringLiteral("/tmp/fuse");
        measure(
            "plain starts in a silent FUSE folder, 4 loops",
            [&]() -> QString {
                mount = std::make_unique<SilentFuseMount>();
                // Only processes of the attacker's own user and group may enter it: with another group its
                // starts are refused at once, and nothing waits on the mount.
                const QString notMounted = mount->mount(
                    mountPoint, uid_t(TestServiceProgram::testUserId()), gid_t(UnprivilegedUser::groupId()));
                if (!notMounted.isEmpty())
                    return QStringLiteral("not measured: %1").arg(notMounted);
                return startTrueIn(attacker, attack, mountPoint);
            },
            [&] {
                // Each start waits on the mount until the service gives up on it: a flood of answers means the
                // attack never reached the mount, and measured something else.
                if (attack)
                    std::printf("  (the attacker's starts answered during the attack: %d of %d sent)\n",
                        attack->answered(),
                        attack->sent());
                attack.reset();
                // The requests that wait on the mount fail now.
                mount.reset();
                attacker.stop();
            });
    }

    // Plain starts that fail at once: the attacker may not enter the working folder, so each child fails its first
    // step and the service answers right away, as often as the attacker asks.
    {
        ScriptedPeer attacker;
        std::unique_ptr<Loops> attack;
        const QString closed = machine.root() + QStringLiteral("/tmp/closed");
        measure(
            "plain starts refused at once, 4 loops",
            [&]() -> QString {
                if (!QDir().mkpath(closed)
                    || !QFile::setPermissions(
                        closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
                    return QStringLiteral("not measured: the closed folder was not made");
                return startTrueIn(attacker, attack, closed);
            },
            [&] {
                // Only refusals measure this attack: starts that ran the program measured something else.
                if (attack) {
                    int refused = 0;
                    for (const QJsonObject& text : attacker.texts())
                        refused += text.value(QStringLiteral("id")).toInt() >= attackIdBase
                            && text.contains(QStringLiteral("error"));
                    std::printf("  (the attacker's starts answered during the attack: %d of %d sent, %d refused)\n",
                        attack->answered(),
                        attack->sent(),
                        refused);
                }
                attack.reset();
                attacker.stop();
            });
    }

    // Registry calls with 60 KB values over connections opened, filled and closed.
    {
        ScriptedPeer attacker;
        measure(
            "registry flood over connections that go",
            [&]() -> QString {
                if (!attacker.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
                    return QStringLiteral("not measured: the attacker did not start");
                QString calls;
                for (int call = 0; call < floodCallsPerConnection; ++call) {
                    calls += ScriptedPeer::requestText(attackIdBase + call,
                        QStringLiteral("RegistryService.writeRegistryKey"),
                        QJsonArray { attackerRecord + QStringLiteral("\\Value%1").arg(call),
                            QString(floodValueSize, QLatin1Char('v')) });
                }
                attacker.startBurst(floodConnections, calls);
                return QStringLiteral("%1 connections of %2 calls").arg(floodConnections).arg(floodCallsPerConnection);
            },
            [&] {
                if (!QTest::qWaitFor([&] { return attacker.burstDone(); }, victimTimeoutMs))
                    std::fprintf(stderr, "the attacker's connections were still open after %d ms\n", victimTimeoutMs);
                // What the attacker left goes, so that the next attacks meet the machine as before.
                attacker.call(1, QStringLiteral("RegistryService.deleteRegistryKey"), QJsonArray { attackerRecord });
                attacker.reply(1, victimTimeoutMs);
                attacker.stop();
            });
    }

    // A tree that forks short processes in a loop, followed by the service.
    {
        ScriptedPeer attacker;
        qint64 root = 0;
        measure(
            "a tree forking short processes in a loop",
            [&]() -> QString {
                if (!attacker.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
                    return QStringLiteral("not measured: the attacker did not start");
                attacker.call(1,
                    startMethod,
                    QJsonArray { QStringLiteral("/bin/sh"),
                        QJsonArray { QStringLiteral("-c"), QStringLiteral("while :; do /bin/true; done") },
                        folder,
                        QJsonObject() });
                root = attacker.reply(1, victimTimeoutMs).value(QStringLiteral("result")).toVariant().toLongLong();
                return root > 0 ? QString() : QStringLiteral("not measured: the tree did not start");
            },
            [&] {
                if (root > 0)
                    BenchProgram::endTree(root);
                attacker.stop();
            },
            // In a session of its own, as the service starts a program: the scheduler shares the processors out
            // among sessions first.
            { QStringLiteral("setsid"),
                QStringLiteral("/bin/sh"),
                QStringLiteral("-c"),
                QStringLiteral("while :; do /bin/true; done") });
    }

    // Staged starts of large programs whose signature is another file's.
    {
        ScriptedPeer first;
        ScriptedPeer second;
        std::unique_ptr<Loops> firstAttack;
        std::unique_ptr<Loops> secondAttack;
        const auto params = [&] { return QJsonArray { large, QJsonArray(), folder, QJsonObject(), largeHash }; };
        measure(
            "staged 1 GiB programs, another file's signature",
            [&]() -> QString {
                if (!first.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser())
                    || !second.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
                    return QStringLiteral("not measured: the attackers did not start");
                firstAttack = std::make_unique<Loops>(first, stagedAtOnce, params, stagedMethod);
                secondAttack = std::make_unique<Loops>(second, stagedAtOnce, params, stagedMethod);
                return QStringLiteral("two connections of zktest, %1 at a time each").arg(stagedAtOnce);
            },
            [&] {
                firstAttack.reset();
                secondAttack.reset();
                first.stop();
                second.stop();
            });
    }
    victimPeer.stop();
    return 0;
}
