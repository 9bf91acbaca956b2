// Process-tree tracking of the launcher service, measured against the real service program (run as root, in a
// temporary machine root of its own):
//   - the time from a process's end to the client's processChainTerminated signal, beside the time until the
//     kernel itself tells an observer of that process (a pidfd becoming readable), measured for the same ends;
//   - the service's CPU while idle, while it follows a tree of 50 processes, and while it does so and the
//     machine starts processes elsewhere (every start on the machine reaches the service);
//   - for comparison, the CPU of the /proc scan (the fallback without the kernel's events) in this process while
//     it follows the same 50 processes.
// Prints figures; exits 1 when it cannot measure (the service does not start or answer, a tree that does not
// come together, an end that is not seen in time).
//
//   bench_ProcessTracking [--ends 30] [--seconds 5]

#include "bench/common/BenchMachine.h"
#include "bench/common/BenchProgram.h"
#include "client/modules/ipc/clientService/ProcessNotificationService.h"
#include "service/localServiceServer/processService/ProcessInfoChain.h"
#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/ProcessEventSource.h"
#include "shared/platform/ProcessTable.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TreeProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 5000;
constexpr int treeTimeoutMs = 30000;
constexpr int trackedChildren = 50;
// Starts per second elsewhere on the machine during the busy window.
constexpr int elsewhereStartsPerSecond = 200;

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Percent of one core that the process used while the work ran for the seconds.
double cpuPercent(qint64 processId, int seconds, const std::function<void()>& meanwhile = {})
{
    const quint64 before = ProcessTable::entry(processId).cpuTime;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer work;
    if (meanwhile) {
        QObject::connect(&work, &QTimer::timeout, meanwhile);
        work.start(1000 / elsewhereStartsPerSecond);
    }
    QTest::qWait(seconds * 1000);
    work.stop();
    const quint64 used = ProcessTable::entry(processId).cpuTime - before;
    return 100.0 * double(used) / double(ProcessTable::ticksPerSecond()) / (double(elapsed.elapsed()) / 1000.0);
}

class Client
{
public:
    bool connect()
    {
        if (!m_client.connectToServer(LocalServerAddress::serviceServer(), connectTimeoutMs))
            return false;
        m_client.rpcSocket()->addService(&notifications);
        return true;
    }

    qint64 start(const QString& plan, const QString& folder)
    {
        const JsonRpcMessage reply = m_client.rpcSocket()->invokeRemoteMethodBlocking(
            QStringLiteral("ProcessService.startProcess"),
            QJsonArray {
                TreeProbe::programPath(), QJsonArray::fromStringList(TreeProbe::plan(plan)), folder, QJsonObject() });
        return reply.result().toVariant().toLongLong();
    }

    int chainSize(qint64 root)
    {
        return m_client.rpcSocket()
            ->invokeRemoteMethodBlocking(QStringLiteral("ProcessService.getCurrentProcessChain"), QJsonArray { root })
            .result()
            .toArray()
            .size();
    }

    ProcessNotificationService notifications;

private:
    JsonRpcLocalClient m_client;
};

}

int main(int argc, char** argv)
{
    BenchMachine machine;
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption endsOption(
        QStringLiteral("ends"), QStringLiteral("Process ends to time."), QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
        QStringLiteral("How long each CPU figure is measured."),
        QStringLiteral("n"),
        QStringLiteral("5"));
    BenchProgram::parse(
        parser, QStringLiteral("Process-tree tracking of the launcher service."), { endsOption, secondsOption });
    const int ends = BenchProgram::number(parser, endsOption, 5);
    const int seconds = BenchProgram::number(parser, secondsOption);
    // This program talks to the service, which serves signed programs only.
    if (!machine.startService({ QCoreApplication::applicationFilePath() }))
        return BenchProgram::cannotMeasure(QStringLiteral("the launcher service does not run"));
    const qint64 servicePid = TestServiceProgram::runningProcessId();
    TreeProbe::Holds holds(machine.root() + QStringLiteral("/tmp/holds"));
    Client client;
    if (!client.connect())
        return BenchProgram::cannotMeasure(QStringLiteral("could not connect to the service"));

    // Ends: release a held process and time both observers of its end.
    std::vector<double> signalled;
    std::vector<double> kernel;
    for (int round = 0; round < ends; ++round) {
        const QString hold = QStringLiteral("end%1").arg(round);
        holds.make(hold);
        const qint64 process = client.start(QStringLiteral("hold %1 exit 0").arg(hold), holds.folder());
        const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(process), 0));
        if (process <= 0 || pidfd < 0)
            return BenchProgram::cannotMeasure(QStringLiteral("the service did not start a process to follow"));
        QElapsedTimer clock;
        qint64 kernelAt = -1;
        qint64 signalAt = -1;
        // An event loop of its own that ends with the second notice: waiting in steps would blur the times.
        QEventLoop loop;
        const auto noted = [&] {
            if (kernelAt >= 0 && signalAt >= 0)
                loop.quit();
        };
        QSocketNotifier exited(pidfd, QSocketNotifier::Read);
        QObject::connect(&exited, &QSocketNotifier::activated, [&] {
            kernelAt = clock.nsecsElapsed();
            exited.setEnabled(false);
            noted();
        });
        const QMetaObject::Connection ended = QObject::connect(
            &client.notifications, &ProcessNotificationService::processChainTerminated, [&](qlonglong endedRoot, int) {
                if (endedRoot == process) {
                    signalAt = clock.nsecsElapsed();
                    noted();
                }
            });
        if (!QTest::qWaitFor(
                [&] {
                    clock.start();
                    return holds.tryRelease(hold);
                },
                treeTimeoutMs))
            return BenchProgram::cannotMeasure(QStringLiteral("a held process could not be released"));
        QTimer::singleShot(treeTimeoutMs, &loop, &QEventLoop::quit);
        if (kernelAt < 0 || signalAt < 0)
            loop.exec();
        QObject::disconnect(ended);
        ::close(pidfd);
        if (kernelAt < 0 || signalAt < 0)
            return BenchProgram::cannotMeasure(
                QStringLiteral("the end of a process was not seen within %1 s (%2)")
                    .arg(treeTimeoutMs / 1000)
                    .arg(signalAt < 0 ? QStringLiteral("by the client") : QStringLiteral("by the kernel")));
        kernel.push_back(double(kernelAt) / 1e6);
        signalled.push_back(double(signalAt) / 1e6);
    }
    const double signalMedian = percentile(signalled, 0.5);
    const double kernelMedian = percentile(kernel, 0.5);
    std::printf("end of a process -> client's processChainTerminated, over %zu ends:\n", signalled.size());
    std::printf("  service  p50 %7.2f ms   p90 %7.2f ms\n", signalMedian, percentile(signalled, 0.9));
    std::printf("  kernel   p50 %7.2f ms   p90 %7.2f ms   (a pidfd of the process becoming readable)\n",
        kernelMedian,
        percentile(kernel, 0.9));
    std::printf("  ratio    p50 %7.1f x\n", kernelMedian > 0 ? signalMedian / kernelMedian : 0.0);

    // CPU: idle, following 50 processes, and so while the machine starts processes elsewhere.
    const double idle = cpuPercent(servicePid, seconds);
    QStringList childHolds;
    for (int child = 0; child < trackedChildren; ++child)
        childHolds.append(QStringLiteral("child%1").arg(child));
    for (const QString& hold : childHolds)
        holds.make(hold);
    const qint64 tree = client.start(
        QStringLiteral("spawn %1 [ hold child%i exit 0 ] waitall exit 0").arg(trackedChildren), holds.folder());
    if (!QTest::qWaitFor([&] { return client.chainSize(tree) == trackedChildren + 1; }, treeTimeoutMs))
        return BenchProgram::cannotMeasure(
            QStringLiteral("the tree of %1 processes did not come together").arg(trackedChildren + 1));
    const double tracking = cpuPercent(servicePid, seconds);
    const auto startElsewhere = [] { QProcess::startDetached(QStringLiteral("/bin/true"), {}); };
    const double busy = cpuPercent(servicePid, seconds, startElsewhere);

    // The scan, in this process, following the same tree.
    double scan = 0;
    {
        ProcessEventSource events(ProcessEventSource::Mode::Scan);
        ZKService::ProcessInfoChain chain(&events);
        chain.setRootProcessId(ulong(tree));
        for (const qint64 child : ProcessTable::childProcessIds(tree))
            chain.addProcess(ulong(child), ulong(tree));
        chain.startTracking();
        scan = cpuPercent(ProcessEventSource::currentProcessId(), seconds);
    }
    std::printf("service CPU over %d s, in %% of one core (kernel events):\n", seconds);
    std::printf("  idle                                        %6.2f %%\n", idle);
    std::printf("  following %d processes                      %6.2f %%\n", trackedChildren + 1, tracking);
    std::printf("  following them, %d starts/s elsewhere      %6.2f %%\n", elsewhereStartsPerSecond, busy);
    std::printf("/proc scan every %d ms following them (this process) %6.2f %%\n",
        ProcessEventSource::defaultScanInterval,
        scan);

    for (const QString& hold : childHolds)
        holds.tryRelease(hold);
    return 0;
}
