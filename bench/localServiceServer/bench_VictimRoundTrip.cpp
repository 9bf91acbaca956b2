// What ordinary users can do to another user's calls, measured in one run against the real service program (run
// as root, in a temporary machine root of its own): a victim of user zktest2 times one small call (whether the
// client's machine-wide key exists) on one held connection while user zktest attacks:
//   - plain starts of a program the attacker holds a write lease on, in four loops;
//   - plain starts with a working folder on a FUSE mount that never answers (a server of this program's own that
//     mounts /dev/fuse for the attacker and never reads it), in four loops;
//   - plain starts that are refused at once (a working folder the attacker may not enter), in four loops;
//   - registry calls with 60 KB values over many connections, each opened, filled and closed;
//   - a tree, started through the service, that forks short processes in a loop (each fork and exec slows every
//     round trip of a busy machine, the service's part or not: the same loop run by the attacker outside the
//     service is the reference of this row);
//   - starts of staged programs of 1 GiB that carry the signature of another file, six at a time on each of two
//     connections;
// and a victim of user zktest3 times a whole connection (opened, admitted after the check of its program's
// signature, given a call and closed) while zktest and zktest2 attack together:
//   - each connects again and again with a signed program whose signature file lies on a FUSE mount of its own
//     that never answers, as many connections waiting for their checks as the service lets one user have;
//   - each starts staged programs of 1 GiB that carry the signature of another file, six at a time.
// Each attack runs in several rounds, and idle stretches lie before, between and after them: a round's ratio is the
// victim's median round trip during its attack against its median in the idle stretches on either side, and the
// ratio printed is the median of the rounds' (the goal: at most 1.5; against the reference where a row has one),
// with the rounds' lowest and highest beside it. Also printed: the victim's worst round trip under attack, and the
// service's resident memory before, at most during, and after.
// An attack that hangs on a mount must have hung: the rows print how many of the attackers' starts or connections
// hung (waited a second or more) and how many were refused at once, and the program stops as one that cannot
// measure when none hung.
// Exits 1 when it could not measure, 128 plus the signal's number when SIGTERM or SIGINT ended it.
// ZK_BENCH_SERVICE names another service program to measure; ZK_PROCESS_SCAN=1 has the service follow processes
// by scanning /proc.
//
//   bench_VictimRoundTrip [--round-trips 30] [--rounds 5] [--attack-seconds 10] [--only <word of an attack's name>]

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
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString clientKey = Constants::companyRegistryPathLocalMachine + Constants::applicationName;
const QString attackerRecord = clientKey + QStringLiteral("\\Metadata\\Production\\BenchFlood");
const QString existsMethod = QStringLiteral("RegistryService.doesRegistryKeyExist");
const QString startMethod = QStringLiteral("ProcessService.startProcess");
const QString stagedMethod = QStringLiteral("ProcessService.startStagedElevatedProcess");
constexpr int startLoops = 4;
constexpr int floodConnections = 57;
constexpr int floodCallsPerConnection = 16;
constexpr int floodValueSize = 60 * 1024;
constexpr qint64 largeProgramSize = qint64(1024) * 1024 * 1024;
constexpr int stagedAtOnce = 6;
// As many of one user's connections as wait for their checks at once (the service's own default).
constexpr int waitingConnections = 8;
// Between two of the victim's calls: a client's pace, not a flood of its own.
constexpr int victimPauseMs = 100;
constexpr int victimTimeoutMs = 120000;
constexpr int attackIdBase = 1000000;
// An attacker's start or connection that took this long hung on what the attacker holds; a refusal takes
// milliseconds.
constexpr qint64 hungMs = 1000;

// How an attack's starts or connections ended: hung (waited hungMs or more, answered or not), refused at once,
// or otherwise answered at once.
struct Outcomes
{
    int sent = 0;
    int hung = 0;
    int refused = 0;
    int answered = 0;

    Outcomes& operator+=(const Outcomes& other)
    {
        sent += other.sent;
        hung += other.hung;
        refused += other.refused;
        answered += other.answered;
        return *this;
    }
    QString text(const char* what) const
    {
        return QStringLiteral("%1 %2 sent: %3 hung, %4 refused at once, %5 answered at once")
            .arg(sent)
            .arg(QLatin1String(what))
            .arg(hung)
            .arg(refused)
            .arg(answered);
    }
};

// Keeps that many of an attacker's requests waiting for the service, another one for each that ended, and tells how
// they ended. It looks only at what came since it last looked: it runs between the victim's calls, whose round trips
// must not grow with the attack's length. What a request is, and how its end shows, is the subclass's.
class AttackLoops
{
public:
    virtual ~AttackLoops() = default;

    // The requests still waiting count as hung once they waited that long.
    Outcomes outcomes()
    {
        look();
        Outcomes outcomes = m_outcomes;
        for (const QElapsedTimer& waiting : qAsConst(m_waiting))
            outcomes.hung += waiting.elapsed() >= hungMs;
        outcomes.sent = m_sent;
        return outcomes;
    }

protected:
    explicit AttackLoops(int inFlight)
        : m_inFlight(inFlight)
    {
    }

    // Sends the first requests and goes on; the subclass calls it once it can send.
    void begin()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(10);
        tick();
    }

    // Sends one more request, numbered so.
    virtual void send(int number) = 0;
    // Tells of every request that ended since it last looked (ended()).
    virtual void look() = 0;

    // The request of that number ended; refused: with a refusal.
    void ended(int number, bool refused)
    {
        if (!m_waiting.contains(number))
            return;
        const qint64 waited = m_waiting.take(number).elapsed();
        if (waited >= hungMs)
            ++m_outcomes.hung;
        else if (refused)
            ++m_outcomes.refused;
        else
            ++m_outcomes.answered;
    }
    // The number of the request that has waited longest; -1 when none waits.
    int oldestWaiting() const { return m_waiting.isEmpty() ? -1 : m_waiting.firstKey(); }

private:
    void tick()
    {
        look();
        for (; m_waiting.size() < m_inFlight; ++m_sent) {
            m_waiting[m_sent].start();
            send(m_sent);
        }
    }

    const int m_inFlight;
    QTimer m_timer;
    QMap<int, QElapsedTimer> m_waiting;
    int m_sent = 0;
    Outcomes m_outcomes;
};

// Calls of a method on the peer's connection.
class Loops : public AttackLoops
{
public:
    Loops(ScriptedPeer& peer, int inFlight, std::function<QJsonArray()> params, const QString& method)
        : AttackLoops(inFlight)
        , m_peer(peer)
        , m_params(std::move(params))
        , m_method(method)
    {
        begin();
    }

private:
    void send(int number) override { m_peer.call(attackIdBase + number, m_method, m_params()); }

    void look() override
    {
        const QList<QJsonObject>& texts = m_peer.texts();
        for (; m_looked < texts.size(); ++m_looked) {
            const QJsonObject& text = texts.at(m_looked);
            const int id = text.value(QStringLiteral("id")).toInt();
            if (id >= attackIdBase)
                ended(id - attackIdBase, text.contains(QStringLiteral("error")));
        }
    }

    ScriptedPeer& m_peer;
    const std::function<QJsonArray()> m_params;
    const QString m_method;
    int m_looked = 0;
};

// Connections of the peer that wait for the service's verdict on them. The verdicts come in the order the
// connections were opened: a user's checks run one after the other.
class ConnectionLoops : public AttackLoops
{
public:
    ConnectionLoops(ScriptedPeer& peer, int waiting)
        : AttackLoops(waiting)
        , m_peer(peer)
    {
        begin();
    }

private:
    void send(int) override { m_peer.startHolding(1); }

    void look() override
    {
        for (const QPair<int, int>& verdict : m_peer.verdicts())
            ended(oldestWaiting(), verdict.second > 0);
    }

    ScriptedPeer& m_peer;
};

// The victim: a peer of a user whose round trips are timed, each one call on its held connection or one whole
// connection of its (opened, admitted, given a call and closed).
class Victim
{
public:
    enum class Kind {
        Call,
        Connection,
    };

    Victim(ScriptedPeer& peer, Kind kind, qint64 service)
        : m_peer(peer)
        , m_kind(kind)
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
            times.push_back(roundTrip());
            m_peakMiB = std::max(m_peakMiB, BenchProcess::residentMiB(m_service));
            QTest::qWait(victimPauseMs);
        }
        return times;
    }

    double memory() const { return BenchProcess::residentMiB(m_service); }
    void resetPeak() { m_peakMiB = memory(); }
    double peak() const { return m_peakMiB; }

private:
    double roundTrip()
    {
        const int id = m_nextId++;
        const QString call = ScriptedPeer::requestText(id, existsMethod, QJsonArray { clientKey });
        QElapsedTimer clock;
        clock.start();
        if (m_kind == Kind::Connection)
            return m_peer.burst(1, call, victimTimeoutMs) ? double(clock.nsecsElapsed()) / 1e6 : -1;
        m_peer.send(call);
        const QJsonObject reply = m_peer.reply(id, victimTimeoutMs);
        return reply.isEmpty() || reply.contains(QStringLiteral("error")) ? -1 : double(clock.nsecsElapsed()) / 1e6;
    }

    ScriptedPeer& m_peer;
    const Kind m_kind;
    const qint64 m_service;
    int m_nextId = 1;
    double m_peakMiB = 0;
};

double medianOf(std::vector<double> values)
{
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    return BenchProcess::median(values);
}

std::vector<double> joined(const std::vector<double>& first, const std::vector<double>& second)
{
    std::vector<double> all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// One round of an attack: the victim's round trips during it, and during the same load outside the service for an
// attack whose own processes slow every round trip of the machine (empty for the others).
struct Round
{
    std::vector<double> reference;
    std::vector<double> during;
};

struct Figures
{
    // Before the first round, between two rounds and after the last: one more than the rounds.
    std::vector<std::vector<double>> idle;
    std::vector<Round> rounds;
    double memoryBefore = 0;
    double memoryDuring = 0;
    double memoryAfter = 0;
    QString note;
};

void print(const char* attack, const Figures& figures)
{
    std::vector<double> idle;
    std::vector<double> during;
    std::vector<double> roundRatios;
    std::vector<double> referenceRatios;
    for (size_t round = 0; round < figures.rounds.size(); ++round) {
        const Round& measured = figures.rounds[round];
        const double idleMedian = medianOf(joined(figures.idle[round], figures.idle[round + 1]));
        const double duringMedian = medianOf(measured.during);
        if (idleMedian > 0 && duringMedian > 0)
            roundRatios.push_back(duringMedian / idleMedian);
        const double referenceMedian = medianOf(measured.reference);
        if (referenceMedian > 0 && duringMedian > 0)
            referenceRatios.push_back(duringMedian / referenceMedian);
        during = joined(during, measured.during);
    }
    for (const std::vector<double>& stretch : figures.idle)
        idle = joined(idle, stretch);
    const int failed = int(std::count(during.begin(), during.end(), -1.0));
    QString note = figures.note;
    if (!referenceRatios.empty()) {
        note = QStringLiteral("against the same load outside the service: %1 x (rounds %2-%3)")
                   .arg(BenchProcess::median(referenceRatios), 0, 'f', 2)
                   .arg(*std::min_element(referenceRatios.begin(), referenceRatios.end()), 0, 'f', 2)
                   .arg(*std::max_element(referenceRatios.begin(), referenceRatios.end()), 0, 'f', 2)
            + (note.isEmpty() ? QString() : QStringLiteral("; ") + note);
    }
    std::printf("  %-48s idle p50 %8.2f ms  during p50 %9.2f ms  max %9.2f ms  ratio %6.2f x (rounds %.2f-%.2f)  "
                "(%d rounds, %d calls%s)  memory %5.1f / %5.1f / %5.1f MiB%s%s\n",
        attack,
        medianOf(idle),
        medianOf(during),
        during.empty() ? 0.0 : *std::max_element(during.begin(), during.end()),
        roundRatios.empty() ? 0.0 : BenchProcess::median(roundRatios),
        roundRatios.empty() ? 0.0 : *std::min_element(roundRatios.begin(), roundRatios.end()),
        roundRatios.empty() ? 0.0 : *std::max_element(roundRatios.begin(), roundRatios.end()),
        int(figures.rounds.size()),
        int(during.size()),
        failed ? qPrintable(QStringLiteral(", %1 failed").arg(failed)) : "",
        figures.memoryBefore,
        figures.memoryDuring,
        figures.memoryAfter,
        note.isEmpty() ? "" : "  ",
        qPrintable(note));
    std::fflush(stdout);
}

// Makes the account the owner of the file or folder, with its primary group.
bool giveTo(const QString& path, const char* account)
{
    const passwd* entry = ::getpwnam(account);
    return entry && ::chown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) == 0;
}

// The attackers of a staged attack and their loops.
struct Stagers
{
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::unique_ptr<Loops>> loops;
};

// An attack: start() begins it (a note to print, or one that starts with "not measured" when it could not begin),
// stop() ends it and cleans up. An attack whose own processes load the machine also names the same load without
// the service (a command run as the attacker), during which the victim calls too: what the machine's scheduling
// costs every round trip is not the service's.
struct Attack
{
    Attack(std::function<QString()> start, std::function<void()> stop, QStringList sameLoad = {})
        : start(std::move(start))
        , stop(std::move(stop))
        , sameLoad(std::move(sameLoad))
    {
    }

    std::function<QString()> start;
    std::function<void()> stop;
    QStringList sameLoad;
};

}

int main(int argc, char** argv)
{
    BenchMachine machine;
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption roundTripsOption(QStringLiteral("round-trips"),
        QStringLiteral("The victim's round trips in each idle stretch and during each round of an attack."),
        QStringLiteral("n"),
        QStringLiteral("30"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("The rounds of each attack, with idle stretches before, between and after them."),
        QStringLiteral("n"),
        QStringLiteral("5"));
    const QCommandLineOption secondsOption(QStringLiteral("attack-seconds"),
        QStringLiteral("The longest the victim's calls during one round of an attack go on."),
        QStringLiteral("s"),
        QStringLiteral("10"));
    const QCommandLineOption onlyOption(QStringLiteral("only"),
        QStringLiteral("Runs only the attacks whose name holds this word (for example leased, FUSE, refused, registry, "
                       "forking, staged, signature, connections)."),
        QStringLiteral("word"));
    BenchProgram::parse(parser,
        QStringLiteral("Times one user's calls to the launcher service before, during and after each of the attacks of "
                       "other users (as root, with the users zktest, zktest2 and zktest3)."),
        { roundTripsOption, roundsOption, secondsOption, onlyOption });
    const QString only = parser.value(onlyOption);
    const int roundTrips = BenchProgram::number(parser, roundTripsOption, 3);
    const int rounds = BenchProgram::number(parser, roundsOption, 1);
    const int attackMs = 1000 * BenchProgram::number(parser, secondsOption, 1);
    if (!machine.openToTestUsers())
        return BenchProgram::cannotMeasure(QStringLiteral("the test users cannot be used"));
    const bool thirdUser = !TestServiceProgram::asUser(TestServiceProgram::thirdTestUser).isEmpty();
    const QString peer = machine.root() + QStringLiteral("/tmp/peers/scriptPeer");
    if (!TestServiceProgram::place(ScriptedPeer::builtProgram(), peer) || !machine.startService({ peer }))
        return BenchProgram::cannotMeasure(QStringLiteral("could not set up the service and its peers"));
    const qint64 service = TestServiceProgram::runningProcessId();
    std::printf("service: %s%s\n",
        qPrintable(BenchMachine::serviceProgram()),
        qEnvironmentVariable("ZK_PROCESS_SCAN") == QLatin1String("1") ? " (following processes by scanning /proc)"
                                                                      : "");

    // The attackers' own folders and programs: a large one each, for the staged starts.
    const QString folder = machine.root() + QStringLiteral("/tmp/attacker");
    const QString leased = folder + QStringLiteral("/leased");
    const QString secondFolder = machine.root() + QStringLiteral("/tmp/attacker2");
    QDir().mkpath(folder);
    QDir().mkpath(secondFolder);
    QFile::remove(leased);
    if (!QFile::copy(QStringLiteral("/bin/true"), leased))
        return BenchProgram::cannotMeasure(QStringLiteral("could not place the attacker's programs"));
    QString largeHash;
    QMap<QString, QString> largeOf;
    for (const QPair<QString, const char*>& owner : { QPair<QString, const char*>(folder, TestServiceProgram::testUser),
             QPair<QString, const char*>(secondFolder, TestServiceProgram::secondTestUser) }) {
        const QString large = owner.first + QStringLiteral("/large");
        QFile::remove(large);
        QFile::remove(SignatureCheck::signatureFilePath(large));
        if (!QFile::copy(peer, large)
            || !QFile::copy(SignatureCheck::signatureFilePath(peer), SignatureCheck::signatureFilePath(large)))
            return BenchProgram::cannotMeasure(QStringLiteral("could not place the attackers' programs"));
        QFile largeFile(large);
        if (!largeFile.resize(largeProgramSize) || !largeFile.open(QIODevice::ReadOnly))
            return BenchProgram::cannotMeasure(QStringLiteral("could not make the large program"));
        if (largeHash.isEmpty()) {
            QCryptographicHash hashing(QCryptographicHash::Sha256);
            hashing.addData(&largeFile);
            largeHash = QString::fromLatin1(hashing.result().toHex());
        }
        for (const QString& path : { owner.first, large, SignatureCheck::signatureFilePath(large) }) {
            if (!giveTo(path, owner.second))
                return BenchProgram::cannotMeasure(QStringLiteral("could not give %1 to %2").arg(path, owner.second));
        }
        largeOf.insert(QLatin1String(owner.second), large);
    }
    if (!giveTo(leased, TestServiceProgram::testUser))
        return BenchProgram::cannotMeasure(QStringLiteral("could not give %1 to the attacker").arg(leased));

    ScriptedPeer callingPeer;
    if (!callingPeer.start(
            peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser(TestServiceProgram::secondTestUser)))
        return BenchProgram::cannotMeasure(QStringLiteral("could not start the victim"));
    Victim calling(callingPeer, Victim::Kind::Call, service);
    // The first call opens the connection and warms the service.
    calling.roundTrips(3);
    ScriptedPeer connectingPeer;
    if (thirdUser
        && !connectingPeer.start(
            peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser(TestServiceProgram::thirdTestUser)))
        return BenchProgram::cannotMeasure(QStringLiteral("could not start the third user's victim"));
    Victim connecting(connectingPeer, Victim::Kind::Connection, service);
    if (thirdUser)
        connecting.roundTrips(3);

    // A whole word: "FUSE" is no attack of starts "refused".
    const auto selected = [&only](const char* name) {
        return only.isEmpty() || QString::fromLatin1(name).split(QLatin1Char(' ')).contains(only, Qt::CaseInsensitive);
    };
    // Runs the attack in rounds while the victim calls, with idle stretches around them. False when it was not
    // measured (not selected, or it could not begin).
    const auto measure = [&](const char* name, Victim& victim, const Attack& attack) {
        if (!selected(name))
            return false;
        Figures figures;
        figures.memoryBefore = victim.memory();
        figures.memoryDuring = 0;
        figures.idle.push_back(victim.roundTrips(roundTrips));
        for (int round = 0; round < rounds; ++round) {
            Round measured;
            if (!attack.sameLoad.isEmpty()) {
                const QStringList command = TestServiceProgram::asUser() + attack.sameLoad;
                QProcess load;
                load.start(command.first(), command.mid(1));
                if (load.waitForStarted()) {
                    const qint64 loadId = load.processId();
                    const int endStep = BenchProgram::atSignal([loadId] { BenchProgram::endTree(loadId); });
                    measured.reference = victim.roundTrips(roundTrips, attackMs);
                    BenchProgram::endTree(loadId);
                    BenchProgram::dropSignalStep(endStep);
                    load.waitForFinished();
                }
            }
            const QString note = attack.start();
            if (note.startsWith(QStringLiteral("not measured"))) {
                attack.stop();
                std::printf("  %-48s %s\n", name, qPrintable(note));
                return false;
            }
            figures.note = note;
            victim.resetPeak();
            measured.during = victim.roundTrips(roundTrips, attackMs);
            figures.memoryDuring = std::max(figures.memoryDuring, victim.peak());
            attack.stop();
            figures.rounds.push_back(measured);
            figures.idle.push_back(victim.roundTrips(roundTrips));
        }
        figures.memoryAfter = victim.memory();
        print(name, figures);
        return true;
    };

    std::printf("victim's round trip, %d round trips in each idle stretch and during each of %d rounds of an attack "
                "(at most %d s); memory: the service's resident memory before / at most during / after:\n",
        roundTrips,
        rounds,
        attackMs / 1000);
    std::printf("victim of zktest2: one small call on a held connection, attacks of zktest:\n");

    // Plain starts of a program the attacker holds a write lease on.
    {
        ScriptedPeer attacker;
        LeaseHolder holder;
        std::unique_ptr<Loops> loops;
        measure("plain starts of a leased program, 4 loops",
            calling,
            { [&]() -> QString {
                 const QString notHeld = holder.hold(leased, TestServiceProgram::asUser());
                 if (!notHeld.isEmpty())
                     return QStringLiteral("not measured: the lease was not taken (%1)").arg(notHeld);
                 if (!attacker.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
                     return QStringLiteral("not measured: the attacker did not start");
                 loops = std::make_unique<Loops>(
                     attacker,
                     startLoops,
                     [&] {
                         return QJsonArray { leased, QJsonArray(), folder, QJsonObject() };
                     },
                     startMethod);
                 return QString();
             },
                [&] {
                    loops.reset();
                    holder.release();
                    attacker.stop();
                } });
    }

    // Starts the attacker and its loops of plain starts of /bin/true in the folder; a note when it could not.
    const auto startTrueIn = [&](ScriptedPeer& attacker, std::unique_ptr<Loops>& attack, const QString& folder) {
        if (!attacker.start(peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser()))
            return QStringLiteral("not measured: the attacker did not start");
        attack = std::make_unique<Loops>(
            attacker,
            startLoops,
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
        std::unique_ptr<Loops> loops;
        Outcomes outcomes;
        const QString mountPoint = machine.root() + QStringLiteral("/tmp/fuse");
        const char* const name = "plain starts in a silent FUSE folder, 4 loops";
        const bool measured = measure(name,
            calling,
            { [&]() -> QString {
                 mount = std::make_unique<SilentFuseMount>();
                 // Only processes of the attacker's own user and group may enter it: with another group its
                 // starts are refused at once, and nothing waits on the mount.
                 const QString notMounted = mount->mount(
                     mountPoint, uid_t(TestServiceProgram::testUserId()), gid_t(UnprivilegedUser::groupId()));
                 if (!notMounted.isEmpty())
                     return QStringLiteral("not measured: %1").arg(notMounted);
                 return startTrueIn(attacker, loops, mountPoint);
             },
                [&] {
                    if (loops)
                        outcomes += loops->outcomes();
                    loops.reset();
                    // The requests that wait on the mount fail now.
                    mount.reset();
                    attacker.stop();
                } });
        if (measured) {
            std::printf("    (the attacker's starts: %s)\n", qPrintable(outcomes.text("starts")));
            // Each start waits on the mount until the service gives up on it: starts that never hung measured
            // something else.
            if (outcomes.hung == 0)
                return BenchProgram::cannotMeasure(QStringLiteral("none of the attacker's starts hung on the mount"));
        }
    }

    // Plain starts that fail at once: the attacker may not enter the working folder, so each child fails its first
    // step and the service answers right away, as often as the attacker asks.
    {
        ScriptedPeer attacker;
        std::unique_ptr<Loops> loops;
        Outcomes outcomes;
        const QString closed = machine.root() + QStringLiteral("/tmp/closed");
        const char* const name = "plain starts refused at once, 4 loops";
        if (measure(name,
                calling,
                { [&]() -> QString {
                     if (!QDir().mkpath(closed)
                         || !QFile::setPermissions(
                             closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
                         return QStringLiteral("not measured: the closed folder was not made");
                     return startTrueIn(attacker, loops, closed);
                 },
                    [&] {
                        if (loops)
                            outcomes += loops->outcomes();
                        loops.reset();
                        attacker.stop();
                    } })
            && outcomes.sent > 0)
            // Only refusals measure this attack: starts that ran the program measured something else.
            std::printf("    (the attacker's starts: %s)\n", qPrintable(outcomes.text("starts")));
    }

    // Registry calls with 60 KB values over connections opened, filled and closed.
    {
        ScriptedPeer attacker;
        measure("registry flood over connections that go",
            calling,
            { [&]() -> QString {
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
                        std::fprintf(
                            stderr, "the attacker's connections were still open after %d ms\n", victimTimeoutMs);
                    // What the attacker left goes, so that the next attacks meet the machine as before.
                    attacker.call(
                        1, QStringLiteral("RegistryService.deleteRegistryKey"), QJsonArray { attackerRecord });
                    attacker.reply(1, victimTimeoutMs);
                    attacker.stop();
                } });
    }

    // A tree that forks short processes in a loop, followed by the service.
    {
        ScriptedPeer attacker;
        qint64 root = 0;
        measure("a tree forking short processes in a loop",
            calling,
            { [&]() -> QString {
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
                    root = 0;
                    attacker.stop();
                },
                // In a session of its own, as the service starts a program: the scheduler shares the processors
                // out among sessions first.
                { QStringLiteral("setsid"),
                    QStringLiteral("/bin/sh"),
                    QStringLiteral("-c"),
                    QStringLiteral("while :; do /bin/true; done") } });
    }

    // Staged starts of a large program whose signature is another file's, on connections of the attackers'.
    const auto stagedAttack = [&](Stagers* stagers, const QList<const char*>& accounts) {
        return Attack { [&, stagers, accounts]() -> QString {
                           for (const char* account : accounts) {
                               stagers->peers.push_back(std::make_unique<ScriptedPeer>());
                               if (!stagers->peers.back()->start(
                                       peer, LocalServerAddress::serviceServer(), TestServiceProgram::asUser(account)))
                                   return QStringLiteral("not measured: the attackers did not start");
                               const QString large = largeOf.value(QLatin1String(account));
                               stagers->loops.push_back(std::make_unique<Loops>(
                                   *stagers->peers.back(),
                                   stagedAtOnce,
                                   [&, large] {
                                       return QJsonArray {
                                           large, QJsonArray(), QFileInfo(large).path(), QJsonObject(), largeHash
                                       };
                                   },
                                   stagedMethod));
                           }
                           return QStringLiteral("%1 at a time on each connection").arg(stagedAtOnce);
                       },
            [stagers] {
                stagers->loops.clear();
                for (const auto& attacker : stagers->peers)
                    attacker->stop();
                stagers->peers.clear();
            } };
    };
    {
        Stagers stagers;
        measure("staged 1 GiB programs, another file's signature",
            calling,
            stagedAttack(&stagers, { TestServiceProgram::testUser, TestServiceProgram::testUser }));
    }

    if (!thirdUser) {
        std::printf("victim of zktest3: not measured: no user zktest3\n");
        return 0;
    }
    std::printf("victim of zktest3: a whole connection (opened, admitted, given one call, closed), attacks of zktest "
                "and zktest2 together:\n");

    // Connections of two users whose programs' signature files lie on FUSE mounts of their own that never answer.
    {
        const QList<const char*> accounts = { TestServiceProgram::testUser, TestServiceProgram::secondTestUser };
        std::vector<std::unique_ptr<SilentFuseMount>> mounts;
        std::vector<std::unique_ptr<ScriptedPeer>> attackers;
        std::vector<std::unique_ptr<ConnectionLoops>> loops;
        Outcomes outcomes;
        const char* const name = "connections of 2 users, silent signature files";
        const bool measured = measure(name,
            connecting,
            { [&]() -> QString {
                 for (const char* account : accounts) {
                     const passwd* entry = ::getpwnam(account);
                     const QString program
                         = machine.root() + QStringLiteral("/tmp/hanging/%1/scriptPeer").arg(QLatin1String(account));
                     if (!entry || !TestServiceProgram::place(peer, program))
                         return QStringLiteral("not measured: the program of %1 was not placed").arg(account);
                     mounts.push_back(std::make_unique<SilentFuseMount>());
                     const QString notMounted = mounts.back()->mount(
                         SignatureCheck::signatureFilePath(program), entry->pw_uid, entry->pw_gid);
                     if (!notMounted.isEmpty())
                         return QStringLiteral("not measured: %1").arg(notMounted);
                     attackers.push_back(std::make_unique<ScriptedPeer>());
                     if (!attackers.back()->start(
                             program, LocalServerAddress::serviceServer(), TestServiceProgram::asUser(account)))
                         return QStringLiteral("not measured: the attackers did not start");
                     loops.push_back(std::make_unique<ConnectionLoops>(*attackers.back(), waitingConnections));
                 }
                 return QStringLiteral("%1 connections of each waiting").arg(waitingConnections);
             },
                [&] {
                    for (const auto& loop : loops)
                        outcomes += loop->outcomes();
                    loops.clear();
                    // The checks that wait on the mounts fail now.
                    mounts.clear();
                    for (const auto& attacker : attackers)
                        attacker->stop();
                    attackers.clear();
                } });
        if (measured) {
            std::printf("    (the attackers' connections: %s)\n", qPrintable(outcomes.text("connections")));
            if (outcomes.hung == 0)
                return BenchProgram::cannotMeasure(
                    QStringLiteral("none of the attackers' connections hung on their signature files"));
        }
    }

    {
        Stagers stagers;
        measure("staged 1 GiB programs of 2 users, connections",
            connecting,
            stagedAttack(&stagers, { TestServiceProgram::testUser, TestServiceProgram::secondTestUser }));
    }
    connectingPeer.stop();
    callingPeer.stop();
    return 0;
}
