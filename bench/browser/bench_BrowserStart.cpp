// The client's start to the first frame of its front end, measured against a bare QtWebEngine program in the same
// run: the time from starting the process until the page has drawn its first frame, and the memory of the program
// with all its engine processes at that point.
//
// The client runs as it does for a user (signed, without debug information, with the launcher service already
// running) with a UI package beside it, whose start page says on its console when it has drawn (two animation
// frames after its script ran); the client writes that into its log. The bare program loads the same page from
// disk. Both run on the offscreen platform with the engine drawing in software; as root the engine's sandbox is
// off for both. Starts of the two alternate so that a busy machine slows both alike. Prints figures; always
// exits 0.
//
//   bench_BrowserStart [rounds]

#include "bench/common/BenchMachine.h"
#include "bench/common/BenchProcess.h"
#include "shared/constants/Constants.h"
#include "tests/common/TestUiPackage.h"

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
#include <cstdlib>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 60000;
constexpr int pollMicroseconds = 2000;

const QByteArray indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zerkan Client</title><link rel="stylesheet" href="style.css"></head>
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
requestAnimationFrame(() => requestAnimationFrame(() => console.log('front end drawn')));
)";

struct Sample
{
    double milliseconds = -1;
    BenchProcess::TreeMemory memory;
};

// Starts the program and polls until drawn() says the page has drawn its first frame.
Sample measure(const QString& program,
    const QStringList& arguments,
    const QProcessEnvironment& environment,
    const std::function<bool(QProcess&)>& drawn)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Sample sample;
    while (clock.elapsed() < startTimeoutMs && process.state() != QProcess::NotRunning) {
        if (drawn(process)) {
            sample.milliseconds = double(clock.nsecsElapsed()) / 1e6;
            sample.memory = BenchProcess::treeMemory(process.processId());
            break;
        }
        QThread::usleep(pollMicroseconds);
    }
    process.kill();
    process.waitForFinished(10000);
    return sample;
}

// Tells whether a growing text file has gained the marker, reading only what was added since the last call.
class LogWatch
{
public:
    LogWatch(const QString& path, const QByteArray& marker)
        : m_path(path)
        , m_marker(marker)
    {
    }

    void reset()
    {
        QFile::remove(m_path);
        m_offset = 0;
        m_tail.clear();
    }

    bool seen()
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return false;
        const QByteArray added = file.readAll();
        m_offset += added.size();
        m_tail += added;
        if (m_tail.contains(m_marker))
            return true;
        m_tail = m_tail.right(m_marker.size());
        return false;
    }

private:
    QString m_path;
    QByteArray m_marker;
    qint64 m_offset = 0;
    QByteArray m_tail;
};

bool copyInto(const QString& source, const QString& folder)
{
    QDir().mkpath(folder);
    return QFile::copy(source, folder + QLatin1Char('/') + QFileInfo(source).fileName());
}

}

int main(int argc, char** argv)
{
    BenchMachine machine;
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;

    // The client with what ships beside it: the engine's helper, the translations and the UI package.
    const QString folder = machine.root() + QStringLiteral("/tmp/signed");
    const QString client = folder + QStringLiteral("/zkclient");
    const QString built = QStringLiteral(ZK_BENCH_BINARY_DIR "/bin");
    if (!copyInto(built + QStringLiteral("/zkclient"), folder)
        || !copyInto(built + QStringLiteral("/LumetWebHelper"), folder)) {
        std::printf("could not copy the client\n");
        return 0;
    }
    const QDir translations(built + QStringLiteral("/translations"));
    for (const QString& catalogue : translations.entryList({ QStringLiteral("*.qm") }, QDir::Files))
        copyInto(translations.filePath(catalogue), folder + QStringLiteral("/translations"));
    const QMap<QString, QByteArray> entries { { QStringLiteral("index.html"), indexPage },
        { QStringLiteral("style.css"), styleSheet },
        { QStringLiteral("app.js"), script } };
    QDir().mkpath(folder + QStringLiteral("/resources"));
    if (!TestUiPackage::write(folder + QStringLiteral("/resources/frontend.pak"), entries)) {
        std::printf("could not write the UI package\n");
        return 0;
    }
    // The same page on disk for the bare program.
    const QString pageFolder = machine.root() + QStringLiteral("/tmp/page");
    QDir().mkpath(pageFolder);
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        QFile file(pageFolder + QLatin1Char('/') + entry.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.value()) != entry.value().size()) {
            std::printf("could not write the page\n");
            return 0;
        }
    }
    if (!machine.startService({ client }, BenchMachine::Programs::AsShipped))
        return 0;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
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
    LogWatch log(dataFolder + QStringLiteral("/zkclient.log"), QByteArrayLiteral("front end drawn"));
    const auto clientDrawn = [&log](QProcess&) { return log.seen(); };
    const QString socket
        = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + Constants::clientJsonRpcServerNamePattern;
    const auto bareDrawn = [](QProcess& process) {
        process.waitForReadyRead(0);
        return process.canReadLine() && process.readLine().startsWith("drawn");
    };

    std::vector<double> clientTimes, bareTimes, clientResident, bareResident, clientProportional, bareProportional;
    int clientProcesses = 0, bareProcesses = 0;
    // The first round warms the caches (and the client's first start makes its folders, settings and web cache).
    for (int round = 0; round <= rounds; ++round) {
        log.reset();
        QFile::remove(socket);
        const Sample clientSample = measure(client, {}, environment, clientDrawn);
        const Sample bareSample = measure(
            QStringLiteral(ZK_BARE_BROWSER), { pageFolder + QStringLiteral("/index.html") }, environment, bareDrawn);
        if (clientSample.milliseconds < 0 || bareSample.milliseconds < 0) {
            std::printf("a start did not draw its page (client %.1f ms, bare %.1f ms)\n",
                clientSample.milliseconds,
                bareSample.milliseconds);
            return 0;
        }
        if (round == 0)
            continue;
        clientTimes.push_back(clientSample.milliseconds);
        bareTimes.push_back(bareSample.milliseconds);
        clientResident.push_back(clientSample.memory.residentMiB);
        bareResident.push_back(bareSample.memory.residentMiB);
        clientProportional.push_back(clientSample.memory.proportionalMiB);
        bareProportional.push_back(bareSample.memory.proportionalMiB);
        clientProcesses = clientSample.memory.processes;
        bareProcesses = bareSample.memory.processes;
    }

    using BenchProcess::median;
    const double clientTime = median(clientTimes), bareTime = median(bareTimes);
    std::printf("start to the first frame of the front end, median of %d starts each (launcher service already "
                "running):\n",
        rounds);
    std::printf("  client %8.1f ms   bare QtWebEngine program %8.1f ms   ratio %.2f (goal 1.20 or less)\n",
        clientTime,
        bareTime,
        clientTime / bareTime);
    std::printf("memory of the program and its engine processes at that point (%d and %d processes):\n",
        clientProcesses,
        bareProcesses);
    std::printf("  resident, summed:     client %8.1f MiB  bare %8.1f MiB  ratio %.2f\n",
        median(clientResident),
        median(bareResident),
        median(clientResident) / median(bareResident));
    std::printf("  proportional, summed: client %8.1f MiB  bare %8.1f MiB  ratio %.2f\n",
        median(clientProportional),
        median(bareProportional),
        median(clientProportional) / median(bareProportional));
    return 0;
}
