// A game's install and update as the patching workers do them, against the platform server on loopback and a
// build served by Debian's nginx, beside command-line programs doing the same work in the same run:
//
// - install on the loopback: the first download (DownloadManager, a few of the build's files in flight at once,
//   each checked by size and SHA-1 and synced into place, the folders synced before the build is recorded)
//   followed by the verification of the installed build (Verifier), against curl fetching the same files with as
//   many transfers at once as the client keeps in flight followed by sha1sum on every core (goal: at most 1.5
//   times), and against the same followed by a sync of every file, the safety the client keeps (goal: never
//   more). Also printed, for information: curl over one connection + sha1sum. The install runs in a child process
//   of the benchmark, so that its peak resident memory is the install's own (goal: under 64 MiB); it is timed as
//   the programs are, from the start of its process to the end of its work.
// - install over a network farther away: the same through a proxy of the benchmark's own that delays each new
//   connection and each request by 20 ms (a request on a new connection waits for both, as the connection's own
//   round trip comes first on a real network), for 500 files of 16 KiB and 200 of 256 KiB, against curl with the
//   client's transfers at once through the same proxy + sha1sum on every core (goal: at most 1.3 times); and a
//   full repair (Repairer) of the same build with every second file missing, against curl fetching the missing
//   files the same way + sha1sum of all on every core (goal: at most 1.3 times).
// - update: the Updater bringing a build to the next one by xdelta3 deltas (fetched from nginx, applied,
//   checked and synced one after another), against the xdelta3 program alone applying the same deltas one after
//   another. Also printed, for information: the program followed by sha1sum and sync of each output.
//
// Each side runs once untimed, then the sides take turns and the best of each side's timed rounds counts. Prints
// the times and ours/reference with each goal, met or not. Exits 1 when it cannot run what it measures (a program
// missing, a server that does not start, a run that fails), 2 for options it cannot use; a goal missed is no
// failure. Needs nginx, curl and xdelta3.
//
//   bench_InstallAndUpdate [--files 2000] [--total-mib 1024] [--deltas 200] [--delta-file-kib 2048] [--rounds 3]
//
// Each option's default comes from the environment when set there: ZK_BENCH_FILES, ZK_BENCH_TOTAL_MIB,
// ZK_BENCH_DELTAS, ZK_BENCH_DELTA_FILE_KIB, ZK_BENCH_ROUNDS. Quick run: ZK_BENCH_FILES=200 ZK_BENCH_TOTAL_MIB=64
// ZK_BENCH_DELTAS=20 ZK_BENCH_ROUNDS=1. ZK_BENCH_CASES takes a comma-separated choice of "latency", "loopback"
// and "update" (all by default). The files go into a folder under the temporary folder (TMPDIR), removed
// at the end; the install needs about three times the build's size on disk while it runs.

#include "bench/common/BenchDeltas.h"
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchLatencyProxy.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRun.h"
#include "client/modules/patching/actions/NetworkAction.h"
#include "client/modules/patching/actions/UpdateAction.h"
#include "client/modules/patching/workers/DownloadManager.h"
#include "client/modules/patching/workers/Repairer.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/Verifier.h"
#include "shared/logging/Logging.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/client/modules/patching/workers/WorkerFixture.h"
#include "tests/common/NginxServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <time.h>

using namespace Modules::Patching;

namespace {

// The reference fetches with as many transfers at once as the client keeps in flight, so that both sides pay
// the same for connections and waits.
constexpr int referenceTransfers = NetworkAction::defaultParallelTransfers;
constexpr int latencyMilliseconds = 20;
constexpr int firstBuild = 1;
constexpr int nextBuildId = 2;

const QString childOption = QStringLiteral("--child");
const QString installManifestName = QStringLiteral("install.json");
const QString updateManifestName = QStringLiteral("update.json");

QString optionDefault(const char* variable, const char* fallback)
{
    return qEnvironmentVariable(variable, QString::fromLatin1(fallback));
}

// The cases to run: all, unless ZK_BENCH_CASES names some ("latency", "loopback", "update").
bool selected(const QString& benchCase)
{
    const QString cases = qEnvironmentVariable("ZK_BENCH_CASES");
    return cases.isEmpty() || cases.split(QLatin1Char(',')).contains(benchCase);
}

// The system's monotonic clock, the same in every process: the child's time counts from the moment the
// benchmark started its process, as a program's does.
qint64 monotonicNanoseconds()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct ProcessClock
{
    qint64 startedAt = 0;
    double seconds() const { return double(monotonicNanoseconds() - startedAt) / 1e9; }
};

// ---- The child process: one run of a worker, its time and peak memory written to the standard output.

// Runs the executor to its end; whether it completed.
bool runToEnd(PatchEntryExecutor& worker, const std::function<void()>& start)
{
    bool ended = false;
    bool completed = false;
    QObject::connect(&worker, &ActionExecutor::completed, [&] { ended = completed = true; });
    QObject::connect(&worker, &ActionExecutor::failed, [&] { ended = true; });
    start();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return completed;
}

// Also tells how long the first download took, manifest included.
bool install(WorkerFixture& fixture, const QString& target, const ProcessClock& clock, double* downloadSeconds)
{
    Game* game = fixture.game.get();
    game->setInstallationDirectory(QDir(target));
    DownloadManager downloads;
    bool ended = false;
    bool completed = false;
    QObject::connect(&downloads, &DownloadManager::downloadCompleted, [&] { ended = completed = true; });
    QObject::connect(&downloads,
        &DownloadManager::downloadFailed,
        [&](const IGame*, FailureReason::Reason reason, const QVariantMap& values) {
            // Said with the failure, so that a run that fails tells why.
            std::fprintf(stderr,
                "the download failed: %d %s\n",
                int(reason),
                QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Compact).constData());
            ended = true;
        });
    downloads.startDownload(game);
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    *downloadSeconds = clock.seconds();
    if (!completed)
        return false;
    fixture.recordInstalled(game->buildId(), target);
    Verifier verifier;
    verifier.setGame(game);
    verifier.setTargetBuildId(game->buildId());
    return runToEnd(verifier, [&] { verifier.start(); });
}

bool repair(WorkerFixture& fixture, const QString& target)
{
    Game* game = fixture.game.get();
    game->setInstallationDirectory(QDir(target));
    fixture.recordInstalled(firstBuild, target);
    Repairer repairer;
    repairer.setGame(game);
    repairer.setFullRepair();
    return runToEnd(repairer, [&] { repairer.start(); });
}

bool update(WorkerFixture& fixture, const QString& target)
{
    Game* game = fixture.game.get();
    game->setInstallationDirectory(QDir(target));
    fixture.recordInstalled(firstBuild, target);
    Updater updater;
    updater.setGame(game);
    return runToEnd(updater, [&] { updater.start(); }) && updater.targetBuildId() == nextBuildId;
}

int runChild(
    const ProcessClock& clock, const QString& work, const QString& data, const QString& target, const QUrl& patches)
{
    Logging::ensureInitialized();
    qRegisterMetaType<const IGame*>("const IGame*");
    qRegisterMetaType<FailureReason::Reason>();
    WorkerFixture fixture;
    if (!fixture.ok) {
        std::printf("the platform server does not start\n");
        return 1;
    }
    fixture.setPatchBaseUrl(patches);
    const bool installing = work != QLatin1String("update");
    const QJsonObject manifest = QJsonDocument::fromJson(
        FileUtils::readFileContent(QDir(data).filePath(installing ? installManifestName : updateManifestName)))
                                     .object();
    if (installing) {
        fixture.serveLatest(manifest);
        fixture.serveInstallation(firstBuild, manifest);
    } else {
        fixture.serveUpdate(firstBuild, manifest);
    }
    // How long the process took to come up and make the stand-in platform server, for information.
    const double startSeconds = clock.seconds();
    double firstPart = 0;
    const bool repairing = work == QLatin1String("repair");
    const bool done = repairing ? repair(fixture, target)
        : installing            ? install(fixture, target, clock, &firstPart)
                                : update(fixture, target);
    const double seconds = clock.seconds();
    if (!installing || repairing)
        firstPart = seconds;
    if (!done) {
        std::printf("the %s failed\n", qPrintable(work));
        return 1;
    }
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    // The main thread's share of the processor time tells how much of the work waits on that one thread.
    struct rusage mainThread = {};
    ::getrusage(RUSAGE_THREAD, &mainThread);
    std::printf("%.6f %.6f %ld %.6f %.6f %.6f\n",
        seconds,
        firstPart,
        usage.ru_maxrss,
        processorSecondsOf(mainThread),
        processorSecondsOf(usage),
        startSeconds);
    return 0;
}

// ---- The benchmark's own process.

struct WorkerRun
{
    BenchRun run;
    // Of the best run: the first download's part of the install, and the part before the work began.
    double downloadSeconds = 0;
    double startSeconds = 0;
    double peakMiB = 0;
    // Of the best run: the processor time of the client's main thread and of the whole client.
    double mainThreadSeconds = 0;
    double processSeconds = 0;

    void keepBest(const WorkerRun& other)
    {
        const bool better = run.error.isEmpty() && (!other.run.error.isEmpty() || other.run.seconds < run.seconds);
        peakMiB = std::max(peakMiB, other.peakMiB);
        if (better) {
            run = other.run;
            downloadSeconds = other.downloadSeconds;
            startSeconds = other.startSeconds;
            mainThreadSeconds = other.mainThreadSeconds;
            processSeconds = other.processSeconds;
        }
    }
};

WorkerRun runWorker(const QString& work, const QString& data, const QString& target, const QUrl& patches)
{
    WorkerRun result;
    QByteArray output;
    const BenchRun child = BenchRun::ofProgram(QCoreApplication::applicationFilePath(),
        { childOption, QString::number(monotonicNanoseconds()), work, data, target, patches.toString() },
        QByteArray(),
        QString(),
        &output);
    const QList<QByteArray> figures = output.trimmed().split(' ');
    if (!child.error.isEmpty() || figures.size() != 6) {
        result.run.error = QStringLiteral("%1 (%2)").arg(child.error, QString::fromLocal8Bit(output.trimmed()));
        return result;
    }
    result.run.seconds = figures.at(0).toDouble();
    result.downloadSeconds = figures.at(1).toDouble();
    result.peakMiB = figures.at(2).toDouble() / 1024.0;
    result.mainThreadSeconds = figures.at(3).toDouble();
    result.processSeconds = figures.at(4).toDouble();
    result.startSeconds = figures.at(5).toDouble();
    return result;
}

struct BuildFile
{
    QString path;
    qint64 size = 0;
};

WorkerRun installHere(const QString& root, const QString& data, const QUrl& patches)
{
    const QString target = QDir(root).filePath(QStringLiteral("installed"));
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    BenchFiles::settleDisk();
    WorkerRun run = runWorker(QStringLiteral("install"), data, target, patches);
    QDir(target).removeRecursively();
    return run;
}

// A damaged installation for a repair: every second file of the build is there, the others are missing. With
// the build's folder the paths are as served (the tools' side), without as installed (the client's side).
void placeEverySecondFile(const QString& served, const QList<BuildFile>& files, const QString& target, bool withBuild)
{
    for (int index = 0; index < files.size(); index += 2) {
        const QString name = withBuild ? files.at(index).path : files.at(index).path.section(QLatin1Char('/'), 1);
        const QString to = QDir(target).filePath(name);
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::copy(QDir(served).filePath(files.at(index).path), to);
    }
}

WorkerRun repairHere(const QString& root, const QString& data, const QList<BuildFile>& files, const QUrl& patches)
{
    const QString target = QDir(root).filePath(QStringLiteral("installed"));
    QDir(target).removeRecursively();
    placeEverySecondFile(QDir(root).filePath(QStringLiteral("served")), files, target, false);
    BenchFiles::settleDisk();
    WorkerRun run = runWorker(QStringLiteral("repair"), data, target, patches);
    QDir(target).removeRecursively();
    return run;
}

// curl fetching the files over that many connections, then sha1sum over them on that many cores, then (with
// syncing) a sync of each. Repairing, every second file is there already and curl fetches only the others.
BenchRun installWithTools(const QString& root,
    const QList<BuildFile>& files,
    const QUrl& patches,
    int connections,
    int hashers,
    bool syncing,
    bool repairing = false)
{
    const QString target = QDir(root).filePath(QStringLiteral("fetched"));
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    if (repairing)
        placeEverySecondFile(QDir(root).filePath(QStringLiteral("served")), files, target, true);
    BenchFiles::settleDisk();
    QByteArray config;
    QByteArray names;
    for (int index = 0; index < files.size(); ++index) {
        const BuildFile& file = files.at(index);
        if (!repairing || index % 2 == 1) {
            config += "url = \"" + patches.resolved(QUrl(file.path)).toEncoded() + "\"\n";
            config += "output = \"" + QFile::encodeName(QDir(target).filePath(file.path)) + "\"\n";
        }
        names += QFile::encodeName(file.path) + '\0';
    }
    QStringList curlArguments { "--silent", "--show-error", "--fail", "--create-dirs" };
    if (connections > 1)
        curlArguments << "--parallel"
                      << "--parallel-max" << QString::number(connections);
    curlArguments << "--config"
                  << "-";
    BenchRun run = BenchRun::ofProgram(QStringLiteral("curl"), curlArguments, config);
    if (run.error.isEmpty()) {
        const int batch = std::max(1, int(files.size()) / (hashers * 4));
        QByteArray output;
        const BenchRun hashing = BenchRun::ofProgram(QStringLiteral("xargs"),
            { "-0",
                "-P",
                QString::number(hashers),
                "-n",
                QString::number(hashers > 1 ? batch : files.size()),
                "sha1sum" },
            names,
            target,
            &output);
        run.seconds += hashing.seconds;
        run.processorSeconds += hashing.processorSeconds;
        run.error = hashing.error;
        if (run.error.isEmpty() && output.count('\n') != files.size())
            run.error = QStringLiteral("sha1sum did not check every file");
    }
    if (run.error.isEmpty() && syncing) {
        const BenchRun synced = BenchRun::ofProgram(QStringLiteral("xargs"), { "-0", "sync" }, names, target);
        run.seconds += synced.seconds;
        run.processorSeconds += synced.processorSeconds;
        run.error = synced.error;
    }
    QDir(target).removeRecursively();
    return run;
}

WorkerRun updateHere(
    const QString& root, const QString& data, const QList<BenchDeltas::Delta>& cases, const QUrl& patches)
{
    const QString game = QDir(root).filePath(QStringLiteral("game"));
    WorkerRun run;
    if (!BenchDeltas::prepareGame(game, cases)) {
        run.run.error = QStringLiteral("cannot prepare the game folder");
        return run;
    }
    BenchFiles::settleDisk();
    run = runWorker(QStringLiteral("update"), data, game, patches);
    QDir(game).removeRecursively();
    return run;
}

// The program applying the deltas one after another, as the Updater does; with checked, each output is then
// hashed and synced as the Updater does it.
BenchRun updateWithTool(const QString& root, const QList<BenchDeltas::Delta>& cases, bool checked)
{
    const QString outputs = QDir(root).filePath(QStringLiteral("outputs"));
    const BenchRun run = BenchDeltas::applyWithProgram(UpdateAction::defaultDeltaProgram, outputs, cases, 1, checked);
    QDir(outputs).removeRecursively();
    return run;
}

void printRow(const QString& label, const BenchRun& run)
{
    if (run.error.isEmpty())
        std::printf("%-58s %9.3f\n", qPrintable(label), run.seconds);
    else
        std::printf("%-58s %s\n", qPrintable(label), qPrintable(run.error));
}

void printRatio(const char* what, const BenchRun& ours, const BenchRun& reference, const char* goal)
{
    if (!ours.error.isEmpty() || !reference.error.isEmpty())
        return;
    const double ratio = ours.seconds / reference.seconds;
    std::printf("time ours/%s: %.2f (%s)\n", what, ratio, goal);
}

struct Goal
{
    const char* what;
    double most;
};

// Prints ours/reference and whether the goal is met.
void printGoal(const char* what, const BenchRun& ours, const BenchRun& reference, double most)
{
    if (!ours.error.isEmpty() || !reference.error.isEmpty())
        return;
    const double ratio = ours.seconds / reference.seconds;
    std::printf("time ours/%s: %.2f (goal: at most %.2f, %s)\n", what, ratio, most, ratio <= most ? "met" : "missed");
}

// Whether every run of the case ran.
bool benchInstall(const QString& root,
    const QUrl& patches,
    const QString& network,
    int fileCount,
    qint64 totalBytes,
    int rounds,
    bool latency)
{
    const qint64 fileSize = std::max(qint64(1), totalBytes / fileCount);
    const QString served = QDir(root).filePath(QStringLiteral("served"));
    const QString data = QDir(root).filePath(QStringLiteral("data"));
    std::printf("\ninstall %s: writing %d files of %lld bytes\n", qPrintable(network), fileCount, fileSize);
    std::fflush(stdout);
    QList<BuildFile> files;
    QJsonArray entries;
    for (int index = 0; index < fileCount; ++index) {
        BuildFile file;
        file.path = QStringLiteral("%1/data/%2/file-%3.pak")
                        .arg(firstBuild)
                        .arg(index % 20)
                        .arg(index, 4, 10, QLatin1Char('0'));
        file.size = fileSize;
        const QString path = QDir(served).filePath(file.path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QString sha1;
        try {
            if (BenchFiles::writeRandomFile(path, fileSize))
                sha1 = HashGenerator::getFileSha1(path);
        } catch (const Exception&) {
        }
        if (sha1.isEmpty()) {
            std::printf("cannot write the files (disk full?)\n");
            return false;
        }
        entries.append(QJsonObject { { QStringLiteral("file"), file.path.section(QLatin1Char('/'), 1) },
            { QStringLiteral("size"), fileSize },
            { QStringLiteral("sha1"), sha1 },
            { QStringLiteral("path"), file.path } });
        files << file;
    }
    FileUtils::writeContentToFile(
        QJsonDocument(WorkerFixture::manifest(firstBuild, entries)).toJson(QJsonDocument::Compact),
        QDir(data).filePath(installManifestName));

    const int cores = QThread::idealThreadCount();
    installHere(root, data, patches);
    installWithTools(root, files, patches, referenceTransfers, cores, false);
    WorkerRun ours;
    BenchRun tools;
    BenchRun syncedTools;
    BenchRun parallelTools;
    for (int round = 0; round < rounds; ++round) {
        ours.keepBest(installHere(root, data, patches));
        parallelTools.keepBest(installWithTools(root, files, patches, referenceTransfers, cores, false));
        if (!latency) {
            tools.keepBest(installWithTools(root, files, patches, 1, 1, false));
            syncedTools.keepBest(installWithTools(root, files, patches, referenceTransfers, cores, true));
        }
    }
    std::printf("%d files, %.0f MiB, served by nginx %s; best of %d timed round(s) after an untimed one\n",
        fileCount,
        double(fileCount * fileSize) / (1024.0 * 1024.0),
        qPrintable(network),
        rounds);
    std::printf("%-58s %9s\n", "", "seconds");
    printRow(QStringLiteral("download manager + verifier"), ours.run);
    const QString parallelLabel
        = QStringLiteral("curl (%1 transfers at once) + xargs -P%2 sha1sum").arg(referenceTransfers).arg(cores);
    printRow(parallelLabel, parallelTools);
    if (!latency) {
        printRow(QStringLiteral("curl (1 connection) + sha1sum"), tools);
        printRow(QStringLiteral("the same + sync of each file"), syncedTools);
    }
    if (ours.run.error.isEmpty()) {
        std::printf("of which the start of the process %.3f s, the download manager %.3f s, the verifier %.3f s\n",
            ours.startSeconds,
            ours.downloadSeconds - ours.startSeconds,
            ours.run.seconds - ours.downloadSeconds);
        std::printf("processor time of the installing client: %.3f s, of which its main thread %.3f s\n",
            ours.processSeconds,
            ours.mainThreadSeconds);
        if (parallelTools.error.isEmpty())
            std::printf("processor time of %s: %.3f s\n", qPrintable(parallelLabel), parallelTools.processorSeconds);
        std::printf("peak resident memory of the installing client process: %.1f MiB (goal: under 64, %s)\n",
            ours.peakMiB,
            ours.peakMiB < 64 ? "met" : "missed");
    }
    printGoal("(parallel curl + parallel sha1sum)", ours.run, parallelTools, latency ? 1.3 : 1.5);
    if (!latency) {
        printGoal("(parallel curl + parallel sha1sum + sync of each file)", ours.run, syncedTools, 1.0);
        printRatio("(curl + sha1sum)", ours.run, tools, "informative");
    }
    // A full repair of the same build with every second file missing: each file there is hashed, the others
    // fetched.
    WorkerRun repaired;
    BenchRun repairTools;
    if (latency) {
        for (int round = 0; round < rounds; ++round) {
            repaired.keepBest(repairHere(root, data, files, patches));
            repairTools.keepBest(installWithTools(root, files, patches, referenceTransfers, cores, false, true));
        }
        std::printf("full repair, every second file missing:\n");
        printRow(QStringLiteral("repairer"), repaired.run);
        printRow(QStringLiteral("curl (%1 transfers at once) of the missing + xargs -P%2 sha1sum of all")
                     .arg(referenceTransfers)
                     .arg(cores),
            repairTools);
        printGoal("(parallel curl + parallel sha1sum), repair", repaired.run, repairTools, 1.3);
    }
    QDir(served).removeRecursively();
    QDir(served).mkpath(QStringLiteral("."));
    return ours.run.error.isEmpty() && parallelTools.error.isEmpty() && tools.error.isEmpty()
        && syncedTools.error.isEmpty() && repaired.run.error.isEmpty() && repairTools.error.isEmpty();
}

bool benchUpdate(const QString& root, const QUrl& patches, int count, qint64 fileSize, int rounds)
{
    const QString served = QDir(root).filePath(QStringLiteral("served"));
    const QString builds = QDir(root).filePath(QStringLiteral("builds"));
    const QString data = QDir(root).filePath(QStringLiteral("data"));
    QDir().mkpath(builds);
    std::printf("\nupdate: making %d deltas of files of %lld KiB\n", count, fileSize / 1024);
    std::fflush(stdout);
    QList<BenchDeltas::Delta> cases;
    QStringList newFiles;
    QByteArray encoderInput;
    QJsonArray entries;
    for (int index = 0; index < count; ++index) {
        BenchDeltas::Delta one;
        one.oldFile = builds + QStringLiteral("/%1.old").arg(index);
        one.path = QStringLiteral("data/%1/file-%2.pak").arg(index % 10).arg(index);
        const QString deltaPath = QStringLiteral("%1/%2.delta").arg(nextBuildId).arg(index);
        one.deltaFile = QDir(served).filePath(deltaPath);
        const QString newFile = builds + QStringLiteral("/%1.new").arg(index);
        if (!BenchFiles::writeRandomFile(one.oldFile, fileSize)) {
            std::printf("cannot write the files (disk full?)\n");
            return false;
        }
        const QByteArray next = BenchDeltas::nextBuild(FileUtils::readFileContent(one.oldFile), quint32(index));
        FileUtils::writeContentToFile(next, newFile);
        QDir().mkpath(QFileInfo(one.deltaFile).absolutePath());
        for (const QString& argument : { one.oldFile, newFile, one.deltaFile })
            encoderInput += QFile::encodeName(argument) + '\0';
        newFiles << newFile;
        entries.append(QJsonObject { { QStringLiteral("file"), one.path },
            { QStringLiteral("status"), QStringLiteral("U") },
            { QStringLiteral("path"), deltaPath },
            { QStringLiteral("resultSize"), next.size() },
            { QStringLiteral("resultSha1"), QString::fromLatin1(HashGenerator::getSha1(next)) },
            { QStringLiteral("resultPath"), QStringLiteral("%1/%2.new").arg(nextBuildId).arg(index) } });
        cases << one;
    }
    const BenchRun encoded = BenchRun::ofProgram(QStringLiteral("xargs"),
        { "-0",
            "-P",
            QString::number(QThread::idealThreadCount()),
            "-n",
            "3",
            UpdateAction::defaultDeltaProgram,
            "-e",
            "-f",
            "-s" },
        encoderInput);
    if (!encoded.error.isEmpty()) {
        std::printf("cannot make the deltas: %s\n", qPrintable(encoded.error));
        return false;
    }
    qint64 deltaBytes = 0;
    for (int index = 0; index < count; ++index) {
        QJsonObject entry = entries.at(index).toObject();
        const qint64 size = QFileInfo(cases.at(index).deltaFile).size();
        entry.insert(QStringLiteral("size"), size);
        entries.replace(index, entry);
        deltaBytes += size;
        QFile::remove(newFiles.at(index));
    }
    FileUtils::writeContentToFile(
        QJsonDocument(WorkerFixture::manifest(nextBuildId, entries, QStringLiteral("newBuild")))
            .toJson(QJsonDocument::Compact),
        QDir(data).filePath(updateManifestName));

    updateHere(root, data, cases, patches);
    updateWithTool(root, cases, false);
    WorkerRun ours;
    BenchRun tool;
    BenchRun checkedTool;
    for (int round = 0; round < rounds; ++round) {
        ours.keepBest(updateHere(root, data, cases, patches));
        tool.keepBest(updateWithTool(root, cases, false));
        checkedTool.keepBest(updateWithTool(root, cases, true));
    }
    std::printf("%d files of %lld KiB, deltas %.1f MiB in all, served by nginx; one after another; best of %d "
                "timed round(s) after an untimed one\n",
        count,
        fileSize / 1024,
        double(deltaBytes) / (1024.0 * 1024.0),
        rounds);
    std::printf("%-58s %9s\n", "", "seconds");
    printRow(QStringLiteral("updater (fetch, apply, check, sync)"), ours.run);
    printRow(QStringLiteral("xdelta3 -d"), tool);
    printRow(QStringLiteral("xdelta3 -d + sha1sum + sync"), checkedTool);
    // The updater checks and syncs each file it makes, so the reference does too; the program alone is shown.
    printRatio("xdelta3", ours.run, tool, "informative: it checks and syncs nothing");
    printGoal("(xdelta3 + sha1sum + sync)", ours.run, checkedTool, 1.1);
    QDir(builds).removeRecursively();
    return ours.run.error.isEmpty() && tool.error.isEmpty() && checkedTool.error.isEmpty();
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The benchmark runs itself as the installing client.
    if (arguments.size() == 7 && arguments.at(1) == childOption) {
        return runChild(ProcessClock { arguments.at(2).toLongLong() },
            arguments.at(3),
            arguments.at(4),
            arguments.at(5),
            QUrl(arguments.at(6)));
    }

    QCommandLineParser parser;
    const QCommandLineOption filesOption(QStringLiteral("files"),
        QStringLiteral("Number of files in the installed build (ZK_BENCH_FILES)."),
        QStringLiteral("n"),
        optionDefault("ZK_BENCH_FILES", "2000"));
    const QCommandLineOption totalOption(QStringLiteral("total-mib"),
        QStringLiteral("Size of the installed build in MiB (ZK_BENCH_TOTAL_MIB)."),
        QStringLiteral("n"),
        optionDefault("ZK_BENCH_TOTAL_MIB", "1024"));
    const QCommandLineOption deltasOption(QStringLiteral("deltas"),
        QStringLiteral("Number of files the update changes by delta (ZK_BENCH_DELTAS)."),
        QStringLiteral("n"),
        optionDefault("ZK_BENCH_DELTAS", "200"));
    const QCommandLineOption deltaSizeOption(QStringLiteral("delta-file-kib"),
        QStringLiteral("Size of each file the update changes, in KiB (ZK_BENCH_DELTA_FILE_KIB)."),
        QStringLiteral("n"),
        optionDefault("ZK_BENCH_DELTA_FILE_KIB", "2048"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("Timed rounds; the best counts (ZK_BENCH_ROUNDS)."),
        QStringLiteral("n"),
        optionDefault("ZK_BENCH_ROUNDS", "3"));
    BenchProgram::parse(parser,
        QStringLiteral("A game's install and update beside curl, sha1sum and xdelta3."),
        { filesOption, totalOption, deltasOption, deltaSizeOption, roundsOption });
    const int fileCount = BenchProgram::number(parser, filesOption);
    const qint64 totalBytes = BenchProgram::number(parser, totalOption) * qint64(1024 * 1024);
    const int deltaCount = BenchProgram::number(parser, deltasOption);
    const qint64 deltaFileSize = BenchProgram::number(parser, deltaSizeOption) * qint64(1024);
    const int rounds = BenchProgram::number(parser, roundsOption);

    for (const QString& program : { QStringLiteral("curl"), QStringLiteral("sha1sum") }) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            std::printf("%s is not installed\n", qPrintable(program));
            return 1;
        }
    }
    if (NginxServer::program().isEmpty() || !QFile::exists(UpdateAction::defaultDeltaProgram)) {
        std::printf("nginx or %s is not installed\n", qPrintable(UpdateAction::defaultDeltaProgram));
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::printf("cannot create a temporary folder: %s\n", qPrintable(folder.errorString()));
        return 1;
    }
    BenchProgram::removeOnSignal(folder.path());
    // Everything else that makes a temporary folder from now on (nginx, the installing client's stand-in server)
    // makes it in this one, which goes when a signal ends the benchmark too.
    const QString temporary = folder.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temporary);
    qputenv("TMPDIR", QFile::encodeName(temporary));
    const QString served = folder.filePath(QStringLiteral("served"));
    QDir().mkpath(served);
    QDir().mkpath(folder.filePath(QStringLiteral("data")));
    NginxServer nginx(served);
    BenchProgram::removeOnSignal(nginx.folder());
    if (!nginx.start()) {
        std::printf("nginx does not start: %s\n", qPrintable(nginx.error()));
        return 1;
    }
    std::printf("files in %s\n", qPrintable(folder.path()));
    const QUrl patches = nginx.url(QStringLiteral("/"));
    BenchLatencyProxy proxy(patches, latencyMilliseconds);
    if (!proxy.start()) {
        std::printf("the delaying proxy does not start\n");
        return 1;
    }
    const QString farther = QStringLiteral("through %1 ms per connection and request").arg(latencyMilliseconds);
    const QString loopback = QStringLiteral("on the loopback");
    bool ran = true;
    if (selected(QStringLiteral("latency"))) {
        ran = benchInstall(folder.path(), proxy.url(QStringLiteral("/")), farther, 500, 500 * 16 * 1024, rounds, true)
            && ran;
        ran = benchInstall(folder.path(), proxy.url(QStringLiteral("/")), farther, 200, 200 * 256 * 1024, rounds, true)
            && ran;
    }
    if (selected(QStringLiteral("loopback")))
        ran = benchInstall(folder.path(), patches, loopback, fileCount, totalBytes, rounds, false) && ran;
    if (selected(QStringLiteral("update")))
        ran = benchUpdate(folder.path(), patches, deltaCount, deltaFileSize, rounds) && ran;
    return ran ? 0 : 1;
}
