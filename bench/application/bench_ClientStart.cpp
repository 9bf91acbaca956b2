// The client's start, measured against a bare Qt application in the same run: the time from starting the
// process until it runs its event loop, and its resident memory at that point.
//
// The client runs as it does for a user (signed, without debug information, with the launcher service already
// running; no browser, offscreen platform); it has reached its event loop when its log says it was shown, which it
// writes as the last step of its start. The bare application (bareApplication.cpp) opens a local server and says
// "ready" from its event loop. Starts of the two alternate so that a busy machine slows both alike. Prints figures;
// exits 1 when it cannot measure (the service does not start, a start that never reaches its event loop).
//
//   bench_ClientStart [--rounds 15]

#include "bench/common/BenchMachine.h"
#include "bench/common/BenchProcess.h"
#include "bench/common/BenchProgram.h"
#include "shared/constants/Constants.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int startTimeoutMs = 60000;

struct Sample
{
    double milliseconds = -1;
    double residentMiB = -1;
};

// Starts the program and polls (every 0.2 ms) until ready() says it runs its event loop.
Sample measure(const QString& program, const QStringList& arguments, const std::function<bool(QProcess&)>& ready)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Sample sample;
    while (clock.elapsed() < startTimeoutMs && process.state() != QProcess::NotRunning) {
        if (ready(process)) {
            sample.milliseconds = double(clock.nsecsElapsed()) / 1e6;
            sample.residentMiB = BenchProcess::residentMiB(process.processId());
            break;
        }
        QThread::usleep(200);
    }
    // The client's helpers go with it.
    BenchProgram::endTree(process.processId());
    process.waitForFinished(10000);
    return sample;
}

}

int main(int argc, char** argv)
{
    BenchMachine machine;
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("Timed starts of each program; the median counts."),
        QStringLiteral("n"),
        "15");
    BenchProgram::parse(parser, QStringLiteral("The client's start beside a bare Qt application's."), { roundsOption });
    const int rounds = BenchProgram::number(parser, roundsOption, 3);

    const QString client = machine.root() + QStringLiteral("/tmp/signed/zkclient");
    QDir().mkpath(QFileInfo(client).absolutePath());
    if (!QFile::copy(QStringLiteral(ZK_BENCH_BINARY_DIR "/bin/zkclient"), client))
        return BenchProgram::cannotMeasure(QStringLiteral("could not copy the client"));
    // The client refuses to start without its translations beside it.
    const QDir translations(QStringLiteral(ZK_BENCH_BINARY_DIR "/bin/translations"));
    const QString copiedTranslations = QFileInfo(client).absolutePath() + QStringLiteral("/translations");
    QDir().mkpath(copiedTranslations);
    for (const QString& catalogue : translations.entryList({ QStringLiteral("*.qm") }, QDir::Files))
        QFile::copy(translations.filePath(catalogue), copiedTranslations + QLatin1Char('/') + catalogue);
    for (const QString& helper : { QStringLiteral("LumetWebHelper"), QStringLiteral("zkHelper") })
        QFile::copy(
            QStringLiteral(ZK_BENCH_BINARY_DIR "/bin/") + helper, QFileInfo(client).absolutePath() + '/' + helper);
    if (!machine.startService({ client }, BenchMachine::Programs::AsShipped))
        return BenchProgram::cannotMeasure(QStringLiteral("the launcher service does not run"));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The line that tells that the client was shown is a debug line.
    const QString dataFolder
        = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Zerkanhq/") + Constants::applicationName;
    const QString log = dataFolder + QStringLiteral("/zkclient.log");
    {
        QSettings settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Zerkanhq/")
                + Constants::applicationName + QStringLiteral(".ini"),
            QSettings::IniFormat);
        settings.setValue(QStringLiteral("MainApp/LogThreshold"), QStringLiteral("DEBUG"));
    }
    const auto clientShown = [&log](QProcess&) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("Client shown");
    };
    const QString socket
        = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + Constants::clientJsonRpcServerNamePattern;

    const QString bareSocket = machine.root() + QStringLiteral("/runtime/bare");
    const auto bareReady = [](QProcess& process) {
        process.waitForReadyRead(0);
        return process.canReadLine() && process.readLine().startsWith("ready");
    };

    std::vector<double> clientTimes, bareTimes, clientMemory, bareMemory;
    // The first round warms the caches (and the client's first start makes its folders and settings).
    for (int round = 0; round <= rounds; ++round) {
        QFile::remove(log);
        QFile::remove(socket);
        const Sample clientSample = measure(client, {}, clientShown);
        const Sample bareSample = measure(QStringLiteral(ZK_BARE_APPLICATION), { bareSocket }, bareReady);
        if (clientSample.milliseconds < 0 || bareSample.milliseconds < 0)
            return BenchProgram::cannotMeasure(
                QStringLiteral("a start did not reach its event loop within %1 s (client %2, bare application %3)")
                    .arg(startTimeoutMs / 1000)
                    .arg(clientSample.milliseconds < 0 ? QStringLiteral("did not") : QStringLiteral("did"))
                    .arg(bareSample.milliseconds < 0 ? QStringLiteral("did not") : QStringLiteral("did")));
        if (round == 0)
            continue;
        clientTimes.push_back(clientSample.milliseconds);
        bareTimes.push_back(bareSample.milliseconds);
        clientMemory.push_back(clientSample.residentMiB);
        bareMemory.push_back(bareSample.residentMiB);
    }

    const double clientTime = BenchProcess::median(clientTimes), bareTime = BenchProcess::median(bareTimes);
    const double clientResident = BenchProcess::median(clientMemory), bareResident = BenchProcess::median(bareMemory);
    std::printf("start to event loop, median of %d starts each (launcher service already running):\n", rounds);
    std::printf(
        "  client %8.1f ms   bare Qt application %8.1f ms   ratio %.2f\n", clientTime, bareTime, clientTime / bareTime);
    std::printf("resident memory at that point:\n");
    std::printf("  client %8.1f MiB  bare Qt application %8.1f MiB  ratio %.2f\n",
        clientResident,
        bareResident,
        clientResident / bareResident);
    return 0;
}
