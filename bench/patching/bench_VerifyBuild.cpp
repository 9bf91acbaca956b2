// Verifying a game build: every file's size and SHA-1 checked by the create-file actions, all started at once
// (their checks share the global thread pool, one thread per core), beside two references over the same files in
// the same run: `xargs -P<cores> sha1sum` (coreutils) and `xargs -P<cores> openssl dgst -sha1`. The references get
// the names in batches, so that every core has work. Each side checks once untimed (warm page cache), then the
// sides take turns round by round. Prints each side's median time and throughput and, against each reference,
// ours/reference in throughput of each round as min / median / max: 1.00 or more means as fast as the reference.
// The goal is judged on the median against sha1sum. A goal missed is no failure; exits 1 when it cannot measure
// (files it cannot write, a file that does not verify, a reference failing).
//
//   bench_VerifyBuild [--files 2000] [--total-mib 2048] [--rounds 3]
//
// Quick run: bench_VerifyBuild --files 200 --total-mib 256 --rounds 1. The build goes into a folder under the
// temporary folder (TMPDIR), removed at the end.

#include "bench/common/BenchFiles.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRounds.h"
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
#include <functional>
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
        run.error = QStringLiteral("create-file actions: %1 file(s) did not verify").arg(failed);
    return run;
}

// A reference: the program, given the names in batches on every core, prints a line for each file it checked.
BenchRun verifyWithTool(const QString& build, const QList<PatchEntry>& entries, int batch, const QStringList& program)
{
    QByteArray names;
    for (const PatchEntry& entry : entries)
        names += QFile::encodeName(entry.filename) + '\0';
    QByteArray output;
    BenchRun run = BenchRun::ofProgram(QStringLiteral("xargs"),
        QStringList { "-0", "-P", QString::number(QThread::idealThreadCount()), "-n", QString::number(batch) }
            + program,
        names,
        build,
        &output);
    if (run.error.isEmpty() && output.count('\n') != entries.size())
        run.error = QStringLiteral("xargs %1 did not check every file").arg(program.join(QLatin1Char(' ')));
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
        QStringLiteral("rounds"), QStringLiteral("Timed rounds, the sides taking turns."), QStringLiteral("n"), "3");
    BenchProgram::parse(parser,
        QStringLiteral("Verifying a build beside xargs -P sha1sum and xargs -P openssl dgst."),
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

    // Each prints a line per file: "digest  name" (sha1sum), "digest *name" (openssl dgst -r).
    const QList<QStringList> references { { "sha1sum" }, { "openssl", "dgst", "-sha1", "-r" } };
    std::vector<std::function<BenchRun()>> sides { [&] { return verifyHere(folder.path(), entries); } };
    for (const QStringList& reference : references)
        sides.push_back([&] { return verifyWithTool(folder.path(), entries, batch, reference); });
    const std::vector<BenchRounds::Runs> runs = BenchRounds::interleave(rounds, sides);
    const QString failed = BenchRounds::failure(runs);
    if (!failed.isEmpty())
        return BenchProgram::cannotMeasure(failed);
    const double mebibytes = double(fileCount * fileSize) / (1024.0 * 1024.0);
    std::printf("%d files, %.0f MiB, %d cores; %d timed round(s) after an untimed one, the sides taking turns; "
                "times are medians\n",
        fileCount,
        mebibytes,
        cores,
        rounds);
    std::printf(
        "%-42s %9s %10s   %s\n", "", "seconds", "MiB/s", "throughput ours/reference of each round: min / median / max");
    const auto printSide = [&](const QString& label, const BenchRounds::Runs& side, const QString& ratios) {
        const double seconds = BenchRounds::spreadOf(BenchRounds::seconds(side)).median;
        std::printf("%-42s %9.3f %10.0f   %s\n", qPrintable(label), seconds, mebibytes / seconds, qPrintable(ratios));
    };
    printSide(QStringLiteral("create-file actions"), runs[0], QString());
    for (int index = 0; index < references.size(); ++index) {
        const BenchRounds::Spread throughput
            = BenchRounds::spreadOf(BenchRounds::ratios(runs[size_t(index) + 1], runs[0]));
        // The goal was set against coreutils; openssl's own SHA-1 is shown beside it.
        const QString verdict = index == 0
            ? QStringLiteral("(goal: median at least 0.90, %1)").arg(throughput.median >= 0.9 ? "met" : "missed")
            : QStringLiteral("(for information)");
        printSide(QStringLiteral("xargs -P%1 -n%2 %3").arg(cores).arg(batch).arg(references.at(index).join(' ')),
            runs[size_t(index) + 1],
            throughput.toString() + QLatin1Char(' ') + verdict);
    }
    return 0;
}
