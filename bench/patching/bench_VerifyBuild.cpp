// Verifying a game build: every file's size and SHA-1 checked by the create-file actions, all started at once
// (their checks share the global thread pool, one thread per core), beside `xargs -P<cores> sha1sum` over the same
// files in the same run. The reference gets the names in batches, so that every core has work. Each side checks
// once untimed (warm page cache), then the two take turns and the best of each side's timed rounds counts.
// Prints both times and throughputs and ours/reference in throughput: 1.00 or more means as fast as the
// reference. A goal missed is no failure; exits 1 when it cannot measure (files it cannot write, a file that
// does not verify, the reference failing).
//
//   bench_VerifyBuild [--files 2000] [--total-mib 2048] [--rounds 3]
//
// Quick run: bench_VerifyBuild --files 200 --total-mib 256 --rounds 1. The build goes into a folder under the
// temporary folder (TMPDIR), removed at the end.

#include "bench/common/BenchFiles.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRun.h"
#include "client/modules/patching/actions/CreateFileAction.h"
#include "shared/exceptions/Exception.h"
#include "shared/utils/HashGenerator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using Modules::Patching::CreateFileAction;

namespace {

BenchRun verifyHere(const QString& build, const QList<PatchEntry>& entries)
{
    BenchRun run;
    std::vector<std::unique_ptr<CreateFileAction>> actions;
    int ended = 0;
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (const PatchEntry& entry : entries) {
        auto action = std::make_unique<CreateFileAction>();
        action->setBaseDirectory(QDir(build));
        action->setPatchEntry(entry);
        QObject::connect(action.get(), &Action::completed, [&] { ++ended; });
        QObject::connect(action.get(), &Action::failed, [&] {
            ++ended;
            ++failed;
        });
        action->execute();
        actions.push_back(std::move(action));
    }
    while (ended < entries.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (failed > 0)
        run.error = QStringLiteral("%1 file(s) did not verify").arg(failed);
    return run;
}

BenchRun verifyWithTool(const QString& build, const QList<PatchEntry>& entries, int batch)
{
    QByteArray names;
    for (const PatchEntry& entry : entries)
        names += QFile::encodeName(entry.filename) + '\0';
    QByteArray output;
    BenchRun run = BenchRun::ofProgram(QStringLiteral("xargs"),
        { "-0", "-P", QString::number(QThread::idealThreadCount()), "-n", QString::number(batch), "sha1sum" },
        names,
        build,
        &output);
    if (run.error.isEmpty() && output.count('\n') != entries.size())
        run.error = QStringLiteral("xargs sha1sum did not check every file");
    return run;
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption filesOption(
        QStringLiteral("files"), QStringLiteral("Number of files in the build."), QStringLiteral("n"), "2000");
    const QCommandLineOption totalOption(
        QStringLiteral("total-mib"), QStringLiteral("Size of the whole build in MiB."), QStringLiteral("n"), "2048");
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("Timed rounds; the best counts."), QStringLiteral("n"), "3");
    BenchProgram::parse(parser,
        QStringLiteral("Verifying a build beside xargs -P sha1sum."),
        { filesOption, totalOption, roundsOption });
    const int fileCount = BenchProgram::number(parser, filesOption);
    const qint64 totalBytes = BenchProgram::number(parser, totalOption) * qint64(1024 * 1024);
    const int rounds = BenchProgram::number(parser, roundsOption);
    const qint64 fileSize = std::max(qint64(1), totalBytes / fileCount);
    const int cores = QThread::idealThreadCount();
    // Four batches per core, so that the reference's workers stay busy to the end.
    const int batch = std::max(1, fileCount / (cores * 4));

    QTemporaryDir folder;
    if (!folder.isValid())
        return BenchProgram::cannotMeasure(
            QStringLiteral("cannot create a temporary folder: %1").arg(folder.errorString()));
    BenchProgram::removeOnSignal(folder.path());
    std::printf("writing %d files of %lld bytes into %s\n", fileCount, fileSize, qPrintable(folder.path()));
    std::fflush(stdout);
    QList<PatchEntry> entries;
    for (int index = 0; index < fileCount; ++index) {
        PatchEntry entry;
        entry.filename = QStringLiteral("data/%1/file-%2.pak").arg(index % 20).arg(index, 4, 10, QLatin1Char('0'));
        entry.size = fileSize;
        entry.url = QUrl(QStringLiteral("never-fetched"));
        const QString path = folder.filePath(entry.filename);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!BenchFiles::writeRandomFile(path, fileSize))
            return BenchProgram::cannotMeasure(QStringLiteral("cannot write the files (disk full?)"));
        try {
            entry.sha1 = HashGenerator::getFileSha1(path);
        } catch (const Exception& error) {
            return BenchProgram::cannotMeasure(QStringLiteral("cannot read %1: %2").arg(path, error.message()));
        }
        entries << entry;
    }

    // One untimed round each, then the two sides take turns, so that a burst of load from elsewhere on the
    // machine weighs on both alike.
    verifyHere(folder.path(), entries);
    verifyWithTool(folder.path(), entries, batch);
    BenchRun ours;
    BenchRun tool;
    for (int round = 0; round < rounds; ++round) {
        ours.keepBest(verifyHere(folder.path(), entries));
        tool.keepBest(verifyWithTool(folder.path(), entries, batch));
    }
    if (!ours.error.isEmpty())
        return BenchProgram::cannotMeasure(QStringLiteral("create-file actions: %1").arg(ours.error));
    if (!tool.error.isEmpty())
        return BenchProgram::cannotMeasure(tool.error);
    const double mebibytes = double(fileCount * fileSize) / (1024.0 * 1024.0);
    std::printf("%d files, %.0f MiB, %d cores; best of %d timed round(s) after an untimed one\n",
        fileCount,
        mebibytes,
        cores,
        rounds);
    std::printf("%-34s %9s %10s\n", "", "seconds", "MiB/s");
    std::printf("%-34s %9.3f %10.0f\n", "create-file actions", ours.seconds, mebibytes / ours.seconds);
    const QString reference = QStringLiteral("xargs -P%1 -n%2 sha1sum").arg(cores).arg(batch);
    std::printf("%-34s %9.3f %10.0f\n", qPrintable(reference), tool.seconds, mebibytes / tool.seconds);
    std::printf("throughput ours/reference: %.2f (goal: at least 0.90)\n", tool.seconds / ours.seconds);
    return 0;
}
