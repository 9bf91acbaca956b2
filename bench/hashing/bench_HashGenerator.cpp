// File digests: HashGenerator beside the system's own tools (md5sum, sha1sum, sha224sum, sha256sum, sha384sum,
// sha512sum; `openssl dgst` for SHA3-256) on the same files in the same run. Two sets: one large file, and many
// small files that the tool gets in a single process with all their names. Each side hashes once untimed (warm
// page cache, program loaded), then the two take turns and the best of each side's timed rounds counts. Prints
// both times and ours/tool: below 1.00 HashGenerator is the faster. A ratio is no verdict; exits 1 when it cannot
// measure (files it cannot write, a digest that fails, a tool missing or failing, digests that differ).
//
//   bench_HashGenerator [--large-mib 1024] [--files 2000] [--file-kib 256] [--rounds 3] [--digests MD5,SHA-256]
//
// Quick run: bench_HashGenerator --large-mib 64 --files 100 --rounds 1. The files (1.5 GiB by default) go into
// a folder under the temporary folder (TMPDIR), removed at the end.

#include "bench/common/BenchFiles.h"
#include "bench/common/BenchProgram.h"
#include "shared/exceptions/Exception.h"
#include "shared/utils/HashGenerator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

struct Algorithm
{
    const char* name;
    QCryptographicHash::Algorithm algorithm;
    QString tool;
    QStringList toolArguments;
};

const QList<Algorithm> algorithms = {
    { "MD5", QCryptographicHash::Md5, QStringLiteral("md5sum"), {} },
    { "SHA-1", QCryptographicHash::Sha1, QStringLiteral("sha1sum"), {} },
    { "SHA-224", QCryptographicHash::Sha224, QStringLiteral("sha224sum"), {} },
    { "SHA-256", QCryptographicHash::Sha256, QStringLiteral("sha256sum"), {} },
    { "SHA-384", QCryptographicHash::Sha384, QStringLiteral("sha384sum"), {} },
    { "SHA-512", QCryptographicHash::Sha512, QStringLiteral("sha512sum"), {} },
    // -r: one "digest *name" line per file, as the coreutils tools print.
    { "SHA3-256", QCryptographicHash::Sha3_256, QStringLiteral("openssl"), { "dgst", "-sha3-256", "-r" } },
};

struct Run
{
    double seconds = std::numeric_limits<double>::infinity();
    QByteArrayList digests;
    QString error;
};

Run hashHere(const Algorithm& algorithm, const QStringList& files)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    try {
        for (const QString& file : files)
            run.digests.append(HashGenerator::getFileHash(file, algorithm.algorithm));
    } catch (const Exception& error) {
        run.error = error.toString(false);
        return run;
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

Run hashWithTool(const Algorithm& algorithm, const QStringList& files)
{
    Run run;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(algorithm.tool, algorithm.toolArguments + files);
    const bool finished = process.waitForFinished(-1);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail = QString::fromLocal8Bit(process.readAllStandardError().trimmed());
        run.error
            = QStringLiteral("%1 failed: %2").arg(algorithm.tool, detail.isEmpty() ? process.errorString() : detail);
        return run;
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            run.digests.append(line.split(' ').value(0));
    }
    return run;
}

void keepBest(Run& best, Run run)
{
    if (!best.error.isEmpty())
        return;
    if (!run.error.isEmpty() || run.seconds < best.seconds)
        best = std::move(run);
}

// Returns the reason when it could not measure.
QString compare(
    const QList<Algorithm>& chosen, const QString& title, const QStringList& files, qint64 totalBytes, int rounds)
{
    std::printf("\n%s\n", qPrintable(title));
    std::printf("%-9s %9s %10s   %-10s %9s %10s\n", "digest", "ours s", "ours MiB/s", "tool", "tool s", "ours/tool");
    const double mebibytes = double(totalBytes) / (1024.0 * 1024.0);
    for (const Algorithm& algorithm : chosen) {
        // One untimed round each, then the two sides take turns, so that a burst of load from elsewhere on the
        // machine weighs on both alike.
        hashHere(algorithm, files);
        hashWithTool(algorithm, files);
        Run ours;
        Run tool;
        for (int round = 0; round < rounds; ++round) {
            keepBest(ours, hashHere(algorithm, files));
            keepBest(tool, hashWithTool(algorithm, files));
        }
        if (!ours.error.isEmpty())
            return QStringLiteral("%1: %2").arg(QLatin1String(algorithm.name), ours.error);
        if (!tool.error.isEmpty())
            return tool.error;
        if (tool.digests != ours.digests)
            return QStringLiteral("%1: the digests differ from %2's")
                .arg(QLatin1String(algorithm.name), algorithm.tool);
        std::printf("%-9s %9.3f %10.0f   %-10s %9.3f %10.2f\n",
            algorithm.name,
            ours.seconds,
            mebibytes / ours.seconds,
            qPrintable(algorithm.tool),
            tool.seconds,
            ours.seconds / tool.seconds);
        std::fflush(stdout);
    }
    return QString();
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption largeOption(
        QStringLiteral("large-mib"), QStringLiteral("Size of the large file in MiB."), QStringLiteral("n"), "1024");
    const QCommandLineOption filesOption(
        QStringLiteral("files"), QStringLiteral("Number of small files."), QStringLiteral("n"), "2000");
    const QCommandLineOption fileSizeOption(
        QStringLiteral("file-kib"), QStringLiteral("Size of each small file in KiB."), QStringLiteral("n"), "256");
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("Timed rounds; the best counts."), QStringLiteral("n"), "3");
    const QCommandLineOption digestsOption(QStringLiteral("digests"),
        QStringLiteral("Only these digests, separated by commas (MD5,SHA-1,SHA-224,SHA-256,SHA-384,SHA-512,SHA3-256)."),
        QStringLiteral("names"));
    BenchProgram::parse(parser,
        QStringLiteral("HashGenerator beside md5sum, sha1sum, sha256sum and kin."),
        { largeOption, filesOption, fileSizeOption, roundsOption, digestsOption });
    const qint64 largeSize = BenchProgram::number(parser, largeOption) * qint64(1024 * 1024);
    const int fileCount = BenchProgram::number(parser, filesOption);
    const qint64 fileSize = BenchProgram::number(parser, fileSizeOption) * qint64(1024);
    const int rounds = BenchProgram::number(parser, roundsOption);
    QList<Algorithm> chosen;
    const QStringList names = parser.value(digestsOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const Algorithm& algorithm : algorithms) {
        if (names.isEmpty() || names.contains(QLatin1String(algorithm.name), Qt::CaseInsensitive))
            chosen.append(algorithm);
    }
    if (chosen.isEmpty()) {
        std::fprintf(stderr, "none of these digests is known: %s\n", qPrintable(parser.value(digestsOption)));
        return BenchProgram::usageCode;
    }
    for (const Algorithm& algorithm : qAsConst(chosen)) {
        if (QStandardPaths::findExecutable(algorithm.tool).isEmpty())
            return BenchProgram::cannotMeasure(
                QStringLiteral("%1, the reference, is not installed").arg(algorithm.tool));
    }

    QTemporaryDir folder;
    if (!folder.isValid())
        return BenchProgram::cannotMeasure(
            QStringLiteral("cannot create a temporary folder: %1").arg(folder.errorString()));
    BenchProgram::removeOnSignal(folder.path());
    const QString largeFile = folder.filePath(QStringLiteral("large.bin"));
    QStringList smallFiles;
    for (int index = 0; index < fileCount; ++index)
        smallFiles.append(folder.filePath(QStringLiteral("small-%1.bin").arg(index, 4, 10, QLatin1Char('0'))));
    std::printf("writing the files into %s\n", qPrintable(folder.path()));
    std::fflush(stdout);
    bool written = BenchFiles::writeRandomFile(largeFile, largeSize);
    for (const QString& file : smallFiles)
        written = written && BenchFiles::writeRandomFile(file, fileSize);
    if (!written)
        return BenchProgram::cannotMeasure(QStringLiteral("cannot write the files (disk full?)"));

    std::printf(
        "best of %d timed round(s) after an untimed one; ours/tool below 1.00: HashGenerator is faster\n", rounds);
    QString error = compare(
        chosen, QStringLiteral("one file of %1 MiB").arg(largeSize / (1024 * 1024)), { largeFile }, largeSize, rounds);
    if (error.isEmpty())
        error = compare(chosen,
            QStringLiteral("%1 files of %2 KiB, one tool process for all").arg(fileCount).arg(fileSize / 1024),
            smallFiles,
            fileSize * fileCount,
            rounds);
    return error.isEmpty() ? 0 : BenchProgram::cannotMeasure(error);
}
