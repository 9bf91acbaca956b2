// A game's install and update as the patching workers do them, against the platform server on loopback and a
// build served by Debian's nginx, beside command-line programs doing the same work in the same run:
//
// - install on the loopback: the first download (DownloadManager, a few of the build's files in flight at once,
//   each checked by size and SHA-1 and synced into place on a pool of threads as it arrives, the folders synced
//   before the build is recorded) followed by the verification of the installed build (Verifier), against curl
//   fetching the same files with as many transfers at once as the client keeps in flight followed by sha1sum on
//   every core (goal: at most 1.5 times), and against the same with the safety the client keeps (goal: at most
//   1.2 times): each file synced as curl completes it, on as many threads of the benchmark as the client's pool
//   has, then the folders, then sha1sum. Also printed, for information: curl over one connection + sha1sum. The
//   install runs in a child process of the benchmark, so that its peak resident memory is the install's own
//   (goal: at most 96 MiB whatever the number of files), and so is its processor time (goal: at most 0.8 ms per
//   file); it is timed as the programs are, from the start of its process to the end of its work. The processor
//   time of the parallel references is printed too, the syncing one's with that of its syncs. Then a full
//   repair (Repairer) of the same build with every second file missing, against curl fetching the missing files
//   the same way + sha1sum of all on every core (goal: at most 1.5 times), and the verification (Verifier) of the
//   whole build against stat telling every file's size on every core (for information); both with the same
//   goals of memory and processor time.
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
// Each side runs once untimed, then the sides take turns round by round. Prints each side's times and, against
// each reference, ours/reference of each round as min / median / max; a goal is judged on the median. Exits 1
// when it cannot run what it measures (a program missing, a server that does not start, a run that fails), 2 for
// options it cannot use; a goal missed is no failure. Needs nginx, curl and xdelta3.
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
#include "bench/common/BenchProcess.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRounds.h"
#include "bench/common/BenchRun.h"
#include "client/modules/patching/actions/FileSystemPool.h"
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
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace Modules::Patching;

namespace {

// The reference fetches with as many transfers at once as the client keeps in flight, so that both sides pay
// the same for connections and waits.
constexpr int referenceTransfers = NetworkAction::defaultParallelTransfers;
constexpr int latencyMilliseconds = 20;
// The client's goals whatever the number of files: its peak memory, and its processor time for each file.
constexpr double peakMiBGoal = 96;
constexpr double processorMsPerFileGoal = 0.8;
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

// The verification of the build installed in the target, as it follows an install.
bool verify(WorkerFixture& fixture, const QString& target, int buildId = firstBuild)
{
    Game* game = fixture.game.get();
    game->setInstallationDirectory(QDir(target));
    fixture.recordInstalled(buildId, target);
    Verifier verifier;
    verifier.setGame(game);
    verifier.setTargetBuildId(buildId);
    return runToEnd(verifier, [&] { verifier.start(); });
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
    return verify(fixture, target, game->buildId());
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
    const bool verifying = work == QLatin1String("verify");
    const bool done = repairing ? repair(fixture, target)
        : verifying             ? verify(fixture, target)
        : installing            ? install(fixture, target, clock, &firstPart)
                                : update(fixture, target);
    const double seconds = clock.seconds();
    if (!installing || repairing || verifying)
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
    // The first download's part of the install, and the part before the work began.
    double downloadSeconds = 0;
    double startSeconds = 0;
    double peakMiB = 0;
    // The processor time of the client's main thread and of the whole client.
    double mainThreadSeconds = 0;
    double processSeconds = 0;
};

// The client's side of a comparison in rounds: the figures of each run besides its time.
class WorkerSide
{
public:
    // The side for BenchRounds::interleave, which runs it once untimed first.
    std::function<BenchRun()> side(std::function<WorkerRun()> work)
    {
        return [this, work] {
            m_runs.push_back(work());
            return m_runs.back().run;
        };
    }

    // The median of a figure over the timed runs that ran.
    double median(double WorkerRun::*figure) const
    {
        std::vector<double> values;
        for (size_t index = 1; index < m_runs.size(); ++index) {
            if (m_runs[index].run.error.isEmpty())
                values.push_back(m_runs[index].*figure);
        }
        return BenchProcess::median(values);
    }

    double peakMiB() const
    {
        double peak = 0;
        for (const WorkerRun& run : m_runs)
            peak = std::max(peak, run.peakMiB);
        return peak;
    }

private:
    std::vector<WorkerRun> m_runs;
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

// The build's files in an installation, every one for a verification, every second one (the others missing) for a
// repair. With the build's folder the paths are as served (the tools' side), without as installed (the client's
// side). Linked where the volume allows, as neither side writes into a file that is there (a copy syncs each
// file, which takes minutes for tens of thousands).
void placeFiles(
    const QString& served, const QList<BuildFile>& files, const QString& target, bool withBuild, int step = 2)
{
    QString folder;
    for (int index = 0; index < files.size(); index += step) {
        const QString name = withBuild ? files.at(index).path : files.at(index).path.section(QLatin1Char('/'), 1);
        const QString to = QDir(target).filePath(name);
        if (QFileInfo(to).absolutePath() != folder) {
            folder = QFileInfo(to).absolutePath();
            QDir().mkpath(folder);
        }
        const QString from = QDir(served).filePath(files.at(index).path);
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            QFile::copy(from, to);
    }
}

WorkerRun repairHere(const QString& root, const QString& data, const QList<BuildFile>& files, const QUrl& patches)
{
    const QString target = QDir(root).filePath(QStringLiteral("installed"));
    QDir(target).removeRecursively();
    placeFiles(QDir(root).filePath(QStringLiteral("served")), files, target, false);
    BenchFiles::settleDisk();
    WorkerRun run = runWorker(QStringLiteral("repair"), data, target, patches);
    QDir(target).removeRecursively();
    return run;
}

WorkerRun verifyHere(const QString& root, const QString& data, const QList<BuildFile>& files, const QUrl& patches)
{
    const QString target = QDir(root).filePath(QStringLiteral("installed"));
    QDir(target).removeRecursively();
    placeFiles(QDir(root).filePath(QStringLiteral("served")), files, target, false, 1);
    BenchFiles::settleDisk();
    WorkerRun run = runWorker(QStringLiteral("verify"), data, target, patches);
    QDir(target).removeRecursively();
    return run;
}

// What the verifier does with the tools: the size of every file of the build, on every core.
BenchRun verifyWithTools(const QString& root, const QList<BuildFile>& files, int cores)
{
    const QString target = QDir(root).filePath(QStringLiteral("fetched"));
    QDir(target).removeRecursively();
    placeFiles(QDir(root).filePath(QStringLiteral("served")), files, target, true, 1);
    BenchFiles::settleDisk();
    QByteArray names;
    for (const BuildFile& file : files)
        names += QFile::encodeName(file.path) + '\0';
    QByteArray output;
    const int batch = std::max(1, int(files.size()) / (cores * 4));
    BenchRun run = BenchRun::ofProgram(QStringLiteral("xargs"),
        { "-0", "-P", QString::number(cores), "-n", QString::number(batch), "stat", "--format=%s" },
        names,
        target,
        &output);
    if (run.error.isEmpty() && output.count('\n') != files.size())
        run.error = QStringLiteral("stat did not tell every file's size");
    QDir(target).removeRecursively();
    return run;
}

// The processor time the calling thread has used so far.
qint64 threadProcessorNanoseconds()
{
    struct timespec used = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000000000 + used.tv_nsec;
}

// Writes what the file or folder holds to the disk and waits for it, as the client's syncs do. Adds the processor
// time it took to spent, in nanoseconds, when given.
bool syncToDisk(const QString& path, std::atomic<qint64>* spent = nullptr)
{
    const qint64 start = threadProcessorNanoseconds();
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (spent)
        *spent += threadProcessorNanoseconds() - start;
    return synced;
}

// curl with the arguments, and each file it fetches synced on that many threads of this process as soon as curl
// has closed it, while it fetches the others: the client syncs each file on its file system pool as it arrives.
// curl names each file on its error channel once done with it; the files are the paths it may name. The processor
// time is curl's and the syncs' own.
BenchRun fetchSyncingEach(QStringList curlArguments, const QByteArray& config, const QStringList& files, int threads)
{
    const QSet<QString> expected(files.cbegin(), files.cend());
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    std::atomic<int> unsynced { 0 };
    std::atomic<qint64> syncing { 0 };
    int named = 0;
    QByteArray said;
    QProcess curl;
    curl.setReadChannel(QProcess::StandardError);
    curlArguments << "--write-out"
                  << "%{stderr}%{filename_effective}\n";
    BenchRun run;
    struct rusage before = {};
    ::getrusage(RUSAGE_CHILDREN, &before);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), curlArguments);
    curl.write(config);
    curl.closeWriteChannel();
    const auto takeNames = [&] {
        while (curl.canReadLine()) {
            const QByteArray line = curl.readLine();
            const QString path = QFile::decodeName(line.chopped(1));
            if (!expected.contains(path)) {
                said += line;
                continue;
            }
            ++named;
            pool.start([path, &unsynced, &syncing] {
                if (!syncToDisk(path, &syncing))
                    ++unsynced;
            });
        }
    };
    while (curl.waitForReadyRead(-1))
        takeNames();
    // Already finished, as it mostly is by now, it says false.
    curl.waitForFinished(-1);
    takeNames();
    said += curl.readAll();
    pool.waitForDone();
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    struct rusage after = {};
    ::getrusage(RUSAGE_CHILDREN, &after);
    run.processorSeconds = processorSecondsOf(after) - processorSecondsOf(before) + double(syncing.load()) / 1e9;
    if (curl.error() == QProcess::FailedToStart || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        run.error = QStringLiteral("curl failed: %1")
                        .arg(said.isEmpty() ? curl.errorString() : QString::fromLocal8Bit(said.trimmed()));
    else if (named != expected.size() || unsynced > 0)
        run.error = QStringLiteral("curl named %1 of %2 files, %3 could not be synced")
                        .arg(named)
                        .arg(expected.size())
                        .arg(unsynced.load());
    return run;
}

// The folders that got files and those above them up to the target, synced one after another as the client does
// before it records the build.
BenchRun syncFolders(const QString& target, const QList<BuildFile>& files)
{
    QSet<QString> folders;
    for (const BuildFile& file : files) {
        for (QString folder = QFileInfo(QDir(target).filePath(file.path)).absolutePath();
             folder.startsWith(target + QLatin1Char('/'));
             folder = QFileInfo(folder).absolutePath())
            folders.insert(folder);
    }
    folders.insert(target);
    BenchRun run;
    std::atomic<qint64> syncing { 0 };
    QElapsedTimer timer;
    timer.start();
    for (const QString& folder : qAsConst(folders)) {
        if (!syncToDisk(folder, &syncing))
            run.error = QStringLiteral("cannot sync %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.processorSeconds = double(syncing.load()) / 1e9;
    return run;
}

// Adds a later step's time to the run, or its failure.
void addStep(BenchRun& run, const BenchRun& step)
{
    run.seconds += step.seconds;
    run.processorSeconds += step.processorSeconds;
    if (run.error.isEmpty())
        run.error = step.error;
}

// curl fetching the files over that many connections, then sha1sum over them on that many cores. With sync
// threads, each file is synced on that many threads as curl completes it, and the folders after the download,
// before sha1sum checks them, the order in which the client does that work. Repairing, every second file is there
// already and curl fetches only the others.
BenchRun installWithTools(const QString& root,
    const QList<BuildFile>& files,
    const QUrl& patches,
    int connections,
    int hashers,
    int syncThreads,
    bool repairing = false)
{
    const QString target = QDir(root).filePath(QStringLiteral("fetched"));
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    if (repairing)
        placeFiles(QDir(root).filePath(QStringLiteral("served")), files, target, true);
    BenchFiles::settleDisk();
    QByteArray config;
    QByteArray names;
    QStringList fetched;
    for (int index = 0; index < files.size(); ++index) {
        const BuildFile& file = files.at(index);
        if (!repairing || index % 2 == 1) {
            fetched << QDir(target).filePath(file.path);
            config += "url = \"" + patches.resolved(QUrl(file.path)).toEncoded() + "\"\n";
            config += "output = \"" + QFile::encodeName(fetched.constLast()) + "\"\n";
        }
        names += QFile::encodeName(file.path) + '\0';
    }
    // Without --no-progress-meter, curl 7.88 shows its meter for parallel transfers even when silent.
    QStringList curlArguments { "--silent", "--show-error", "--no-progress-meter", "--fail", "--create-dirs" };
    if (connections > 1)
        curlArguments << "--parallel"
                      << "--parallel-max" << QString::number(connections);
    curlArguments << "--config"
                  << "-";
    BenchRun run = syncThreads > 0 ? fetchSyncingEach(curlArguments, config, fetched, syncThreads)
                                   : BenchRun::ofProgram(QStringLiteral("curl"), curlArguments, config);
    if (run.error.isEmpty() && syncThreads > 0)
        addStep(run, syncFolders(target, files));
    if (run.error.isEmpty()) {
        const int batch = std::max(1, int(files.size()) / (hashers * 4));
        QByteArray output;
        addStep(run,
            BenchRun::ofProgram(QStringLiteral("xargs"),
                { "-0",
                    "-P",
                    QString::number(hashers),
                    "-n",
                    QString::number(hashers > 1 ? batch : files.size()),
                    "sha1sum" },
                names,
                target,
                &output));
        if (run.error.isEmpty() && output.count('\n') != files.size())
            run.error = QStringLiteral("sha1sum did not check every file");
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

// A side's seconds over the rounds, or why it failed.
void printRow(const QString& label, const BenchRounds::Runs& runs)
{
    const QString failure = BenchRounds::failure(runs);
    if (failure.isEmpty())
        std::printf(
            "%-74s %s\n", qPrintable(label), qPrintable(BenchRounds::spreadOf(BenchRounds::seconds(runs)).toString(3)));
    else
        std::printf("%-74s %s\n", qPrintable(label), qPrintable(failure));
}

// ours/reference of each round, and what the median says of the goal (at most `most`; none when 0).
void printRatio(const char* what, const BenchRounds::Runs& ours, const BenchRounds::Runs& reference, double most)
{
    if (!BenchRounds::failure(ours).isEmpty() || !BenchRounds::failure(reference).isEmpty())
        return;
    const BenchRounds::Spread ratios = BenchRounds::spreadOf(BenchRounds::ratios(ours, reference));
    const QString goal = most > 0 ? QStringLiteral("goal: median at most %1, %2")
                                        .arg(most, 0, 'f', 2)
                                        .arg(ratios.median <= most ? "met" : "missed")
                                  : QStringLiteral("for information");
    std::printf("time ours/%s of each round: %s (%s)\n", what, qPrintable(ratios.toString()), qPrintable(goal));
}

// The client's processor time, in all and per file of the build, and its peak memory, against their goals.
void printClientFigures(const WorkerSide& side, const char* work, int fileCount)
{
    const double processor = side.median(&WorkerRun::processSeconds);
    const double perFile = processor * 1000.0 / std::max(1, fileCount);
    std::printf("median processor time of the %s client: %.3f s, of which its main thread %.3f s; %.3f ms per file "
                "(goal: at most %.1f, %s)\n",
        work,
        processor,
        side.median(&WorkerRun::mainThreadSeconds),
        perFile,
        processorMsPerFileGoal,
        perFile <= processorMsPerFileGoal ? "met" : "missed");
    std::printf("peak resident memory of the %s client process: %.1f MiB (goal: at most %.0f, %s)\n",
        work,
        side.peakMiB(),
        peakMiBGoal,
        side.peakMiB() <= peakMiBGoal ? "met" : "missed");
}

void printHeading()
{
    std::printf("%-74s %s\n", "", "seconds: min / median / max");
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
    // The reference that syncs does it on as many threads as the client's pool for such work.
    const int syncThreads = syncingPool()->maxThreadCount();
    WorkerSide ours;
    std::vector<std::function<BenchRun()>> sides {
        ours.side([&] { return installHere(root, data, patches); }),
        [&] { return installWithTools(root, files, patches, referenceTransfers, cores, 0); },
    };
    if (!latency) {
        sides.push_back([&] { return installWithTools(root, files, patches, 1, 1, 0); });
        sides.push_back([&] { return installWithTools(root, files, patches, referenceTransfers, cores, syncThreads); });
    }
    const std::vector<BenchRounds::Runs> runs = BenchRounds::interleave(rounds, sides);
    std::printf("%d files, %.0f MiB, served by nginx %s; %d timed round(s) after an untimed one, the sides taking "
                "turns\n",
        fileCount,
        double(fileCount * fileSize) / (1024.0 * 1024.0),
        qPrintable(network),
        rounds);
    printHeading();
    printRow(QStringLiteral("download manager + verifier"), runs[0]);
    const QString parallelLabel
        = QStringLiteral("curl (%1 transfers at once) + xargs -P%2 sha1sum").arg(referenceTransfers).arg(cores);
    printRow(parallelLabel, runs[1]);
    if (!latency) {
        printRow(QStringLiteral("curl (1 connection) + sha1sum"), runs[2]);
        printRow(QStringLiteral("curl (%1 transfers at once) + syncs + xargs -P%2 sha1sum")
                     .arg(referenceTransfers)
                     .arg(cores),
            runs[3]);
        std::printf("  (syncs: each file synced on %d threads of the benchmark, the size of the client's pool for that "
                    "work, as soon as curl has closed it while curl fetches the others; then the folders one after "
                    "another)\n",
            syncThreads);
    }
    if (BenchRounds::failure(runs[0]).isEmpty()) {
        std::printf("medians: the start of the process %.3f s, the download manager %.3f s, the verifier %.3f s\n",
            ours.median(&WorkerRun::startSeconds),
            ours.median(&WorkerRun::downloadSeconds) - ours.median(&WorkerRun::startSeconds),
            BenchRounds::spreadOf(BenchRounds::seconds(runs[0])).median - ours.median(&WorkerRun::downloadSeconds));
        printClientFigures(ours, "installing", fileCount);
        // What the references spend, the syncing one with its syncs' own time: the work the client owes beyond
        // the plain one's.
        const auto printProcessorTime = [&](const QString& label, const BenchRounds::Runs& references) {
            if (!BenchRounds::failure(references).isEmpty())
                return;
            std::vector<double> processor;
            for (const BenchRun& run : references)
                processor.push_back(run.processorSeconds);
            const double median = BenchProcess::median(processor);
            std::printf("median processor time of %s: %.3f s; %.3f ms per file\n",
                qPrintable(label),
                median,
                median * 1000.0 / std::max(1, fileCount));
        };
        printProcessorTime(parallelLabel, runs[1]);
        if (!latency)
            printProcessorTime(QStringLiteral("curl (%1 transfers at once) + syncs + xargs -P%2 sha1sum")
                                   .arg(referenceTransfers)
                                   .arg(cores),
                runs[3]);
    }
    printRatio("(parallel curl + parallel sha1sum)", runs[0], runs[1], latency ? 1.3 : 1.5);
    if (!latency) {
        printRatio("(parallel curl syncing each file in parallel + parallel sha1sum)", runs[0], runs[3], 1.2);
        printRatio("(curl + sha1sum)", runs[0], runs[2], 0);
    }
    bool ran = BenchRounds::failure(runs).isEmpty();
    // A full repair of the same build with every second file missing: each file there is hashed, the others
    // fetched.
    WorkerSide repairer;
    const std::vector<BenchRounds::Runs> repairs = BenchRounds::interleave(rounds,
        { repairer.side([&] { return repairHere(root, data, files, patches); }),
            [&] { return installWithTools(root, files, patches, referenceTransfers, cores, 0, true); } });
    std::printf("full repair, every second file missing:\n");
    printHeading();
    printRow(QStringLiteral("repairer"), repairs[0]);
    printRow(QStringLiteral("curl (%1 transfers at once) of the missing + xargs -P%2 sha1sum of all")
                 .arg(referenceTransfers)
                 .arg(cores),
        repairs[1]);
    if (BenchRounds::failure(repairs[0]).isEmpty())
        printClientFigures(repairer, "repairing", fileCount);
    printRatio("(parallel curl + parallel sha1sum), repair", repairs[0], repairs[1], latency ? 1.3 : 1.5);
    ran = ran && BenchRounds::failure(repairs).isEmpty();
    // The verification of a whole installation: the size of every file.
    if (!latency) {
        WorkerSide verifier;
        const std::vector<BenchRounds::Runs> verifications = BenchRounds::interleave(rounds,
            { verifier.side([&] { return verifyHere(root, data, files, patches); }),
                [&] { return verifyWithTools(root, files, cores); } });
        std::printf("verification of the whole build:\n");
        printHeading();
        printRow(QStringLiteral("verifier"), verifications[0]);
        printRow(QStringLiteral("xargs -P%1 stat").arg(cores), verifications[1]);
        if (BenchRounds::failure(verifications[0]).isEmpty())
            printClientFigures(verifier, "verifying", fileCount);
        printRatio("(parallel stat), verification, for information", verifications[0], verifications[1], 0);
        ran = ran && BenchRounds::failure(verifications).isEmpty();
    }
    QDir(served).removeRecursively();
    QDir(served).mkpath(QStringLiteral("."));
    return ran;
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

    WorkerSide updater;
    const std::vector<BenchRounds::Runs> runs = BenchRounds::interleave(rounds,
        { updater.side([&] { return updateHere(root, data, cases, patches); }),
            [&] { return updateWithTool(root, cases, false); },
            [&] { return updateWithTool(root, cases, true); } });
    std::printf("%d files of %lld KiB, deltas %.1f MiB in all, served by nginx; one after another; %d timed "
                "round(s) after an untimed one, the sides taking turns\n",
        count,
        fileSize / 1024,
        double(deltaBytes) / (1024.0 * 1024.0),
        rounds);
    printHeading();
    printRow(QStringLiteral("updater (fetch, apply, check, sync)"), runs[0]);
    printRow(QStringLiteral("xdelta3 -d"), runs[1]);
    printRow(QStringLiteral("xdelta3 -d + sha1sum + sync"), runs[2]);
    // The updater checks and syncs each file it makes, so the reference does too; the program alone is shown.
    printRatio("xdelta3 (it checks and syncs nothing)", runs[0], runs[1], 0);
    printRatio("(xdelta3 + sha1sum + sync)", runs[0], runs[2], 1.1);
    QDir(builds).removeRecursively();
    return BenchRounds::failure(runs).isEmpty();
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
        QStringLiteral("Timed rounds, the sides taking turns (ZK_BENCH_ROUNDS)."),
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
