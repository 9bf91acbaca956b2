// The client's start to the first frame of its front end, measured against a bare QtWebEngine program in the same
// run: the time from starting the process until the page has drawn its first frame, and the peak resident memory
// of the program with all its engine processes at that point.
//
// The client runs as it does for a user (signed, without debug information, with the helpers it ships beside it
// and the launcher service already running) with a UI package beside it. Its start page does what a real one
// does: it builds its content, tells the client through the page's bridge that it is ready and asks to be shown,
// and once the client has shown the window it says on its console when it has drawn (two animation frames
// later); the client writes that into its log. The client's window stays hidden until the page asks, so a page
// that never asked would only be drawn by the client's fall-back after ten seconds; the marker comes after the
// answer to the page's request only. The bare program loads the same page from disk into a window it shows at
// once (without the bridge, the page just draws). Both run on the display xvfb-run gives; as root the engine's
// sandbox is off for both. Starts of the two alternate so that a busy machine slows both alike. Prints the
// ratios; exits non-zero when it cannot run what it measures.
//
//   xvfb-run -a bench_BrowserStart [--rounds 9]

#include "bench/common/BenchMachine.h"
#include "bench/common/BenchProcess.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRounds.h"
#include "shared/constants/Constants.h"
#include "tests/common/TestUiPackage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QWebChannel>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 60000;
constexpr int pollMicroseconds = 2000;

const QByteArray indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zerkan Client</title><link rel="stylesheet" href="style.css">
<script src="qwebchannel.js"></script></head>
<body><header><h1>Zerkan Client</h1></header><main id="games"></main><script src="app.js"></script></body></html>
)";
const QByteArray styleSheet = "body { margin: 0; background: #1d2938; color: #eee; font-family: sans-serif; }"
                              " .game { display: inline-block; width: 180px; height: 240px; margin: 8px;"
                              " background: linear-gradient(#345, #123); border-radius: 6px; }";
const QByteArray script = R"(
const games = document.getElementById('games');
for (let i = 0; i < 24; ++i) {
  const game = document.createElement('div');
  game.className = 'game';
  game.textContent = 'Game ' + (i + 1);
  games.appendChild(game);
}
const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => console.log('front end drawn')));
if (window.qt && window.qt.webChannelTransport) {
  new QWebChannel(window.qt.webChannelTransport, channel => {
    const app = channel.objects.__app;
    app.uiReady();
    // The answer comes once the client has shown the window.
    app.Show(drawn);
  });
} else {
  drawn();
}
)";

struct Sample
{
    double milliseconds = -1;
    BenchProcess::TreeMemory memory;
};

// Starts the program and polls until drawn() says the page has drawn its first frame; drawn() is given the time
// since the start.
Sample measure(const QString& program,
    const QStringList& arguments,
    const QProcessEnvironment& environment,
    const std::function<bool(QProcess&, double)>& drawn)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Sample sample;
    while (clock.elapsed() < startTimeoutMs && process.state() != QProcess::NotRunning) {
        const double milliseconds = double(clock.nsecsElapsed()) / 1e6;
        if (drawn(process, milliseconds)) {
            sample.milliseconds = milliseconds;
            sample.memory = BenchProcess::treeMemory(process.processId());
            break;
        }
        QThread::usleep(pollMicroseconds);
    }
    // The engine's processes go with the program.
    BenchProgram::endTree(process.processId());
    process.waitForFinished(10000);
    return sample;
}

// Watches a growing text file for markers, reading only what was added since the last look, and keeps when each
// marker first appeared; the last marker ends the watch.
class LogWatch
{
public:
    LogWatch(const QString& path, const QList<QByteArray>& markers)
        : m_path(path)
        , m_markers(markers)
    {
        for (const QByteArray& marker : markers)
            m_longest = std::max(m_longest, int(marker.size()));
    }

    void reset()
    {
        QFile::remove(m_path);
        m_offset = 0;
        m_tail.clear();
        m_seenAt = std::vector<double>(m_markers.size(), -1);
    }

    bool seen(double milliseconds)
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return false;
        const QByteArray added = file.readAll();
        m_offset += added.size();
        m_tail += added;
        for (int marker = 0; marker < m_markers.size(); ++marker) {
            if (m_seenAt[marker] < 0 && m_tail.contains(m_markers.at(marker)))
                m_seenAt[marker] = milliseconds;
        }
        m_tail = m_tail.right(m_longest);
        return m_seenAt.back() >= 0;
    }

    // When the marker first appeared, in milliseconds since the start; -1 when it has not.
    double seenAt(int marker) const { return m_seenAt.at(marker); }

private:
    QString m_path;
    QList<QByteArray> m_markers;
    int m_longest = 0;
    qint64 m_offset = 0;
    QByteArray m_tail;
    std::vector<double> m_seenAt;
};

bool copyInto(const QString& source, const QString& folder)
{
    QDir().mkpath(folder);
    return QFile::copy(source, folder + QLatin1Char('/') + QFileInfo(source).fileName());
}

QByteArray fileTail(const QString& path, int bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().right(bytes) : QByteArray("(no log)");
}

// A session bus of the benchmark's own for everything it starts, ended with it (the QProcess ends it when it goes,
// a signal with every other child): without one, the first program on each display would start a bus through
// dbus-launch, which outlives the benchmark. Its address is in this process's environment once it is up; false
// when it did not come up in time.
bool startSessionBus(QProcess& bus)
{
    bus.start(QStringLiteral("dbus-daemon"), { "--session", "--nofork", "--print-address=1" });
    QElapsedTimer waited;
    waited.start();
    while (!bus.canReadLine() && bus.state() != QProcess::NotRunning && !waited.hasExpired(startTimeoutMs))
        bus.waitForReadyRead(1000);
    const QByteArray address = bus.readLine().trimmed();
    if (address.isEmpty())
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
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
        "9");
    BenchProgram::parse(parser,
        QStringLiteral("The client's start to its first frame beside a bare QtWebEngine program's."),
        { roundsOption });
    const int rounds = BenchProgram::number(parser, roundsOption, 3);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run this under xvfb-run\n");
        return 1;
    }
    QProcess sessionBus;
    if (!startSessionBus(sessionBus)) {
        std::printf("no session bus: dbus-daemon does not start (%s)\n", qPrintable(sessionBus.errorString()));
        return 1;
    }

    // The client with what ships beside it: the engine's helper, the elevation helper (without which the client
    // refuses to start), the translations and the UI package.
    const QString folder = machine.root() + QStringLiteral("/tmp/signed");
    const QString client = folder + QStringLiteral("/zkclient");
    const QString built = QStringLiteral(ZK_BENCH_BINARY_DIR "/bin");
    for (const char* program : { "zkclient", "LumetWebHelper", "zkHelper" }) {
        if (!copyInto(built + QLatin1Char('/') + QLatin1String(program), folder)) {
            std::printf("could not copy %s from %s\n", program, qPrintable(built));
            return 1;
        }
    }
    const QDir translations(built + QStringLiteral("/translations"));
    const QStringList catalogues = translations.entryList({ QStringLiteral("*.qm") }, QDir::Files);
    for (const QString& catalogue : catalogues) {
        if (!copyInto(translations.filePath(catalogue), folder + QStringLiteral("/translations"))) {
            std::printf("could not copy the translations\n");
            return 1;
        }
    }
    // The bridge's script ships in Qt's web-channel library, which is loaded only when the program uses it.
    const QWebChannel channelLibrary;
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (catalogues.isEmpty() || !channelScript.open(QIODevice::ReadOnly)) {
        std::printf("the build has no translations, or Qt's web-channel library no qwebchannel.js\n");
        return 1;
    }
    const QMap<QString, QByteArray> entries { { QStringLiteral("index.html"), indexPage },
        { QStringLiteral("style.css"), styleSheet },
        { QStringLiteral("app.js"), script },
        { QStringLiteral("qwebchannel.js"), channelScript.readAll() } };
    QDir().mkpath(folder + QStringLiteral("/resources"));
    if (!TestUiPackage::write(folder + QStringLiteral("/resources/frontend.pak"), entries)) {
        std::printf("could not write the UI package\n");
        return 1;
    }
    // The same page on disk for the bare program.
    const QString pageFolder = machine.root() + QStringLiteral("/tmp/page");
    QDir().mkpath(pageFolder);
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        QFile file(pageFolder + QLatin1Char('/') + entry.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.value()) != entry.value().size()) {
            std::printf("could not write the page\n");
            return 1;
        }
    }
    if (!machine.startService({ client }, BenchMachine::Programs::AsShipped))
        return 1;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (::geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    // The page's console reaches the log as a debug line.
    const QString dataFolder
        = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Zerkanhq/") + Constants::applicationName;
    {
        QSettings settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Zerkanhq/")
                + Constants::applicationName + QStringLiteral(".ini"),
            QSettings::IniFormat);
        settings.setValue(QStringLiteral("MainApp/LogThreshold"), QStringLiteral("DEBUG"));
    }
    const QString logPath = dataFolder + QStringLiteral("/zkclient.log");
    // Where the client's time goes: its first log line (its libraries are loaded and main() runs), its start work
    // done (the command line is handled, the engine is loading the page), the page loaded, the page drawn.
    const QStringList stages { QStringLiteral("first log line"),
        QStringLiteral("start work done"),
        QStringLiteral("page loaded"),
        QStringLiteral("first frame") };
    LogWatch log(logPath,
        { QByteArrayLiteral("\n"),
            QByteArrayLiteral("Client shown "),
            QByteArrayLiteral("Front end loaded with status"),
            QByteArrayLiteral("front end drawn") });
    std::vector<std::vector<double>> stageTimes(stages.size());
    const auto clientDrawn = [&log](QProcess&, double milliseconds) { return log.seen(milliseconds); };
    const QString socket
        = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + Constants::clientJsonRpcServerNamePattern;
    const auto bareDrawn = [](QProcess& process, double) {
        process.waitForReadyRead(0);
        return process.canReadLine() && process.readLine().startsWith("drawn");
    };

    std::vector<double> clientTimes, bareTimes, timeRatios, clientPeaks, barePeaks, peakRatios;
    int clientProcesses = 0, bareProcesses = 0;
    // The first round warms the caches (and the client's first start makes its folders, settings and web cache).
    for (int round = 0; round <= rounds; ++round) {
        log.reset();
        QFile::remove(socket);
        const Sample clientSample = measure(client, {}, environment, clientDrawn);
        const Sample bareSample = measure(
            QStringLiteral(ZK_BARE_BROWSER), { pageFolder + QStringLiteral("/index.html") }, environment, bareDrawn);
        if (clientSample.milliseconds < 0 || bareSample.milliseconds < 0) {
            std::printf("a start did not draw its page (client %.1f ms, bare %.1f ms); the client's log ends:\n%s\n",
                clientSample.milliseconds,
                bareSample.milliseconds,
                fileTail(logPath, 3000).constData());
            return 1;
        }
        if (round == 0)
            continue;
        clientTimes.push_back(clientSample.milliseconds);
        for (int stage = 0; stage < stages.size(); ++stage)
            stageTimes[stage].push_back(log.seenAt(stage));
        bareTimes.push_back(bareSample.milliseconds);
        timeRatios.push_back(clientSample.milliseconds / bareSample.milliseconds);
        clientPeaks.push_back(clientSample.memory.peakResidentMiB);
        barePeaks.push_back(bareSample.memory.peakResidentMiB);
        peakRatios.push_back(clientSample.memory.peakResidentMiB / bareSample.memory.peakResidentMiB);
        clientProcesses = clientSample.memory.processes;
        bareProcesses = bareSample.memory.processes;
    }

    const double medianRatio = BenchProcess::median(timeRatios);
    std::printf("start to the first frame of a page that asks to be shown, %d starts each, min / median / max "
                "(launcher service already running):\n",
        rounds);
    std::printf("  client                    %s ms\n", qPrintable(BenchRounds::spreadOf(clientTimes).toString(1)));
    std::printf("  bare QtWebEngine program  %s ms\n", qPrintable(BenchRounds::spreadOf(bareTimes).toString(1)));
    std::printf("  ratio                     %s  (goal 1.20 or less: %s)\n",
        qPrintable(BenchRounds::spreadOf(timeRatios).toString(2)),
        medianRatio <= 1.2 ? "met" : "not met");
    std::printf("  the client's stages, ms since its start:\n");
    for (int stage = 0; stage < stages.size(); ++stage)
        std::printf("    %-22s  %s\n",
            qPrintable(stages.at(stage)),
            qPrintable(BenchRounds::spreadOf(stageTimes[stage]).toString(1)));
    std::printf("peak resident memory of the program and its engine processes, summed (%d and %d processes):\n",
        clientProcesses,
        bareProcesses);
    std::printf("  client                    %s MiB\n", qPrintable(BenchRounds::spreadOf(clientPeaks).toString(1)));
    std::printf("  bare QtWebEngine program  %s MiB\n", qPrintable(BenchRounds::spreadOf(barePeaks).toString(1)));
    std::printf("  ratio                     %s\n", qPrintable(BenchRounds::spreadOf(peakRatios).toString(2)));
    return 0;
}
