// File digests: HashGenerator beside two references on the same files in the same run: the system's own tools
// (coreutils' md5sum, sha1sum, sha224sum, sha256sum, sha384sum, sha512sum; none for SHA3-256) and `openssl dgst`.
// Two sets: one large file, and many small files that a reference gets in a single process with all their names.
// Each side hashes once untimed (warm page cache, program loaded), then the sides take turns round by round.
// Prints each side's median time and, against each reference, ours/reference of each round as min / median / max:
// below 1.00 HashGenerator is the faster. A ratio is no verdict; exits 1 when it cannot measure (files it cannot
// write, a digest that fails, a reference missing or failing, digests that differ).
//
//   bench_HashGenerator [--large-mib 1024] [--files 2000] [--file-kib 256] [--rounds 3] [--digests MD5,SHA-256]
//
// Quick run: bench_HashGenerator --large-mib 64 --files 100 --rounds 1. The files (1.5 GiB by default) go into
// a folder under the temporary folder (TMPDIR), removed at the end.

#include "bench/common/BenchFiles.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRounds.h"
#include "bench/common/BenchRun.h"
#include "shared/exceptions/Exception.h"
#include "shared/utils/HashGenerator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Algorithm
{
    const char* name;
    QCryptographicHash::Algorithm algorithm;
    // Empty where coreutils has no tool for the digest.
    QString coreutilsTool;
    QString opensslDigest;
};

const QList<Algorithm> algorithms = {
    { "MD5", QCryptographicHash::Md5, QStringLiteral("md5sum"), QStringLiteral("-md5") },
    { "SHA-1", QCryptographicHash::Sha1, QStringLiteral("sha1sum"), QStringLiteral("-sha1") },
    { "SHA-224", QCryptographicHash::Sha224, QStringLiteral("sha224sum"), QStringLiteral("-sha224") },
    { "SHA-256", QCryptographicHash::Sha256, QStringLiteral("sha256sum"), QStringLiteral("-sha256") },
    { "SHA-384", QCryptographicHash::Sha384, QStringLiteral("sha384sum"), QStringLiteral("-sha384") },
    { "SHA-512", QCryptographicHash::Sha512, QStringLiteral("sha512sum"), QStringLiteral("-sha512") },
    { "SHA3-256", QCryptographicHash::Sha3_256, QString(), QStringLiteral("-sha3-256") },
};

const QString openssl = QStringLiteral("openssl");

// A program that prints one "digest name" line per file given.
struct Reference
{
    QString label;
    QString program;
    QStringList arguments;
};

QList<Reference> referencesOf(const Algorithm& algorithm)
{
    QList<Reference> references;
    if (!algorithm.coreutilsTool.isEmpty())
        references.append({ algorithm.coreutilsTool, algorithm.coreutilsTool, {} });
    // -r: "digest *name", as the coreutils tools print.
    references.append({ QStringLiteral("openssl dgst"), openssl, { "dgst", algorithm.opensslDigest, "-r" } });
    return references;
}

BenchRun hashHere(const Algorithm& algorithm, const QStringList& files, QByteArrayList* digests)
{
    BenchRun run;
    digests->clear();
    QElapsedTimer timer;
    timer.start();
    try {
        for (const QString& file : files)
            digests->append(HashGenerator::getFileHash(file, algorithm.algorithm));
    } catch (const Exception& error) {
        run.error = error.toString(false);
        return run;
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

BenchRun hashWithReference(const Reference& reference, const QStringList& files, QByteArrayList* digests)
{
    QByteArray output;
    BenchRun run
        = BenchRun::ofProgram(reference.program, reference.arguments + files, QByteArray(), QString(), &output);
    digests->clear();
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty())
            digests->append(line.split(' ').value(0));
    }
    return run;
}

// Returns the reason when it could not measure.
QString compare(
    const QList<Algorithm>& chosen, const QString& title, const QStringList& files, qint64 totalBytes, int rounds)
{
    std::printf("\n%s\n", qPrintable(title));
    std::printf("%-9s %9s %10s   %-13s %9s   %s\n",
        "digest",
        "ours s",
        "ours MiB/s",
        "reference",
        "ref. s",
        "ours/reference of each round: min / median / max");
    const double mebibytes = double(totalBytes) / (1024.0 * 1024.0);
    for (const Algorithm& algorithm : chosen) {
        const QList<Reference> references = referencesOf(algorithm);
        // Ours hashes first in the untimed round: every later run of any side must give its digests.
        QByteArrayList expected;
        std::vector<std::function<BenchRun()>> sides { [&] {
            QByteArrayList digests;
            BenchRun run = hashHere(algorithm, files, &digests);
            if (expected.isEmpty())
                expected = digests;
            return run;
        } };
        for (const Reference& reference : references) {
            sides.push_back([&] {
                QByteArrayList digests;
                BenchRun run = hashWithReference(reference, files, &digests);
                if (run.error.isEmpty() && digests != expected)
                    run.error = QStringLiteral("the digests differ from %1's").arg(reference.label);
                return run;
            });
        }
        const std::vector<BenchRounds::Runs> runs = BenchRounds::interleave(rounds, sides);
        const QString error = BenchRounds::failure(runs);
        if (!error.isEmpty())
            return QStringLiteral("%1: %2").arg(QLatin1String(algorithm.name), error);
        const double ours = BenchRounds::spreadOf(BenchRounds::seconds(runs[0])).median;
        for (int index = 0; index < references.size(); ++index) {
            const BenchRounds::Runs& reference = runs[size_t(index) + 1];
            const QString first = index == 0
                ? QString::asprintf("%-9s %9.3f %10.0f", algorithm.name, ours, mebibytes / ours)
                : QString(9 + 1 + 9 + 1 + 10, QLatin1Char(' '));
            std::printf("%s   %-13s %9.3f   %s\n",
                qPrintable(first),
                qPrintable(references.at(index).label),
                BenchRounds::spreadOf(BenchRounds::seconds(reference)).median,
                qPrintable(BenchRounds::spreadOf(BenchRounds::ratios(runs[0], reference)).toString()));
        }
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
        QStringLiteral("rounds"), QStringLiteral("Timed rounds, the sides taking turns."), QStringLiteral("n"), "3");
    const QCommandLineOption digestsOption(QStringLiteral("digests"),
        QStringLiteral("Only these digests, separated by commas (MD5,SHA-1,SHA-224,SHA-256,SHA-384,SHA-512,SHA3-256)."),
        QStringLiteral("names"));
    BenchProgram::parse(parser,
        QStringLiteral("HashGenerator beside md5sum, sha1sum, sha256sum and kin, and openssl dgst."),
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
        for (const Reference& reference : referencesOf(algorithm)) {
            if (QStandardPaths::findExecutable(reference.program).isEmpty())
                return BenchProgram::cannotMeasure(
                    QStringLiteral("%1, a reference, is not installed").arg(reference.program));
        }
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

    std::printf("%d timed round(s) after an untimed one, the sides taking turns; times are medians; ours/reference "
                "below 1.00: HashGenerator is faster\n",
        rounds);
    QString error = compare(
        chosen, QStringLiteral("one file of %1 MiB").arg(largeSize / (1024 * 1024)), { largeFile }, largeSize, rounds);
    if (error.isEmpty())
        error = compare(chosen,
            QStringLiteral("%1 files of %2 KiB, one reference process for all").arg(fileCount).arg(fileSize / 1024),
            smallFiles,
            fileSize * fileCount,
            rounds);
    return error.isEmpty() ? 0 : BenchProgram::cannotMeasure(error);
}
