// Applying deltas: update actions bringing files to their next build, their deltas served by Debian's nginx on
// loopback (the tests' own server when nginx is missing), twice as many at once as there are cores, beside the
// xdelta3 program alone on the same files and deltas, also one per core (`xargs -P<cores> xdelta3 -d`). The
// actions do more than the program: they fetch each delta, check the result's size and SHA-1, sync it and put it
// in place of the old file. Each side runs once untimed, then the two take turns and the best of each side's timed
// rounds counts. A second reference adds to the program what the actions add for safety (sha1sum and sync of
// each output). Prints the times and ours/reference: 1.10 or less is the goal. A goal missed is no failure; exits
// 1 when it cannot measure (xdelta3 missing, no server, an update or the reference failing).
//
//   bench_ApplyDeltas [--deltas 200] [--file-kib 4096] [--rounds 3] [--in-flight <2 x cores>]
//
// Quick run: bench_ApplyDeltas --deltas 40 --file-kib 1024 --rounds 1. The files go into a folder under the
// temporary folder (TMPDIR), removed at the end.

#include "bench/common/BenchDeltas.h"
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRun.h"
#include "client/modules/patching/actions/UpdateAction.h"
#include "shared/exceptions/Exception.h"
#include "shared/network/NetworkManager.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestHttpServer.h"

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

using Modules::Patching::UpdateAction;

namespace {

struct Case
{
    QString oldFile;
    QString deltaFile;
    PatchEntry entry;
};

QList<BenchDeltas::Delta> deltasOf(const QList<Case>& cases)
{
    QList<BenchDeltas::Delta> deltas;
    for (const Case& one : cases)
        deltas.append({ one.oldFile, one.deltaFile, one.entry.filename });
    return deltas;
}

// Copies the old files into a fresh game folder.
bool prepareGame(const QString& game, const QList<Case>& cases)
{
    return BenchDeltas::prepareGame(game, deltasOf(cases))
        && QDir().mkpath(game + QLatin1Char('/') + UpdateAction::workFolderName);
}

BenchRun applyHere(
    const QString& game, const QUrl& base, NetworkManager* manager, const QList<Case>& cases, int parallel)
{
    BenchRun run;
    if (!prepareGame(game, cases)) {
        run.error = QStringLiteral("cannot prepare the game folder");
        return run;
    }
    BenchFiles::settleDisk();
    std::vector<std::unique_ptr<UpdateAction>> actions;
    int next = 0;
    int running = 0;
    int failed = 0;
    int deltaFailures = 0;
    QElapsedTimer timer;
    timer.start();
    std::function<void()> startNext = [&] {
        while (running < parallel && next < cases.size()) {
            auto action = std::make_unique<UpdateAction>();
            action->setBaseDirectory(QDir(game));
            action->setPatchEntry(cases.at(next++).entry);
            action->setContext({ manager, base, nullptr });
            QObject::connect(action.get(), &Action::xdeltaFailed, [&] { ++deltaFailures; });
            QObject::connect(action.get(), &Action::completed, [&] {
                --running;
                startNext();
            });
            QObject::connect(action.get(), &Action::failed, [&] {
                --running;
                ++failed;
                startNext();
            });
            ++running;
            action->execute();
            actions.push_back(std::move(action));
        }
    };
    startNext();
    while (running > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (failed + deltaFailures > 0)
        run.error = QStringLiteral("%1 failed, %2 delta(s) not applied").arg(failed).arg(deltaFailures);
    return run;
}

BenchRun applyWithTool(const QString& outputs, const QList<Case>& cases, int parallel, bool checked)
{
    return BenchDeltas::applyWithProgram(
        UpdateAction::defaultDeltaProgram, outputs, deltasOf(cases), parallel, checked);
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption deltasOption(
        QStringLiteral("deltas"), QStringLiteral("Number of files to update."), QStringLiteral("n"), "200");
    const QCommandLineOption sizeOption(
        QStringLiteral("file-kib"), QStringLiteral("Size of each old file in KiB."), QStringLiteral("n"), "4096");
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("Timed rounds; the best counts."), QStringLiteral("n"), "3");
    const QCommandLineOption inFlightOption(QStringLiteral("in-flight"),
        QStringLiteral("Update actions under way at once (default: twice the cores, so that fetching and syncing "
                       "overlap with the program's work)."),
        QStringLiteral("n"));
    BenchProgram::parse(parser,
        QStringLiteral("Update actions beside xdelta3 alone."),
        { deltasOption, sizeOption, roundsOption, inFlightOption });
    const int count = BenchProgram::number(parser, deltasOption);
    const qint64 fileSize = BenchProgram::number(parser, sizeOption) * qint64(1024);
    const int rounds = BenchProgram::number(parser, roundsOption);
    const int parallel = QThread::idealThreadCount();
    const int inFlight = parser.isSet(inFlightOption) ? BenchProgram::number(parser, inFlightOption) : 2 * parallel;

    if (!QFile::exists(UpdateAction::defaultDeltaProgram))
        return BenchProgram::cannotMeasure(
            QStringLiteral("%1 is not installed").arg(UpdateAction::defaultDeltaProgram));
    QTemporaryDir folder;
    if (!folder.isValid())
        return BenchProgram::cannotMeasure(
            QStringLiteral("cannot create a temporary folder: %1").arg(folder.errorString()));
    BenchProgram::removeOnSignal(folder.path());
    const QString served = folder.filePath(QStringLiteral("served"));
    const QString builds = folder.filePath(QStringLiteral("builds"));
    QDir().mkpath(served);
    QDir().mkpath(builds);
    std::printf("making %d deltas of files of %lld KiB in %s\n", count, fileSize / 1024, qPrintable(folder.path()));
    std::fflush(stdout);
    QList<Case> cases;
    QStringList encoderArguments;
    for (int index = 0; index < count; ++index) {
        Case one;
        one.oldFile = builds + QStringLiteral("/%1.old").arg(index);
        const QString newFile = builds + QStringLiteral("/%1.new").arg(index);
        one.deltaFile = served + QStringLiteral("/%1.delta").arg(index);
        if (!BenchFiles::writeRandomFile(one.oldFile, fileSize))
            return BenchProgram::cannotMeasure(QStringLiteral("cannot write the files (disk full?)"));
        const QByteArray next = BenchDeltas::nextBuild(FileUtils::readFileContent(one.oldFile), quint32(index));
        FileUtils::writeContentToFile(next, newFile);
        encoderArguments << one.oldFile << newFile << one.deltaFile;
        one.entry.operation = PatchEntry::Update;
        one.entry.filename = QStringLiteral("data/%1/file-%2.pak").arg(index % 10).arg(index);
        one.entry.url = QUrl(QStringLiteral("%1.delta").arg(index));
        one.entry.resultSize = next.size();
        one.entry.resultSha1 = QString::fromLatin1(HashGenerator::getSha1(next));
        cases << one;
    }
    // The deltas, made in parallel too.
    QByteArray encoderInput;
    for (const QString& argument : encoderArguments)
        encoderInput += QFile::encodeName(argument) + '\0';
    const BenchRun encoded = BenchRun::ofProgram(QStringLiteral("xargs"),
        { "-0", "-P", QString::number(parallel), "-n", "3", UpdateAction::defaultDeltaProgram, "-e", "-f", "-s" },
        encoderInput);
    if (!encoded.error.isEmpty())
        return BenchProgram::cannotMeasure(QStringLiteral("cannot make the deltas: %1").arg(encoded.error));
    qint64 deltaBytes = 0;
    for (Case& one : cases) {
        one.entry.size = QFileInfo(one.deltaFile).size();
        deltaBytes += one.entry.size;
    }

    std::unique_ptr<NginxServer> nginx;
    TestHttpServer fallbackServer;
    QUrl base;
    QString serverName = QStringLiteral("nginx");
    if (!NginxServer::program().isEmpty()) {
        nginx = std::make_unique<NginxServer>(served);
        BenchProgram::removeOnSignal(nginx->folder());
        if (nginx->start())
            base = nginx->url(QStringLiteral("/"));
    }
    if (base.isEmpty()) {
        serverName = QStringLiteral("the tests' server");
        if (!fallbackServer.listen())
            return BenchProgram::cannotMeasure(QStringLiteral("cannot listen on loopback"));
        for (int index = 0; index < count; ++index) {
            TestHttpServer::Response response;
            response.bodyFile = cases.at(index).deltaFile;
            response.servesRanges = true;
            fallbackServer.setResponse(QStringLiteral("/%1.delta").arg(index).toUtf8(), response);
        }
        base = fallbackServer.url(QStringLiteral("/"));
    }

    // One manager for all, as the client has.
    NetworkManager manager;
    const QString game = folder.filePath(QStringLiteral("game"));
    const QString outputs = folder.filePath(QStringLiteral("outputs"));
    // One untimed round each, then the two sides take turns.
    applyHere(game, base, &manager, cases, inFlight);
    applyWithTool(outputs, cases, parallel, false);
    applyWithTool(outputs, cases, parallel, true);
    BenchRun ours;
    BenchRun tool;
    BenchRun checkedTool;
    for (int round = 0; round < rounds; ++round) {
        ours.keepBest(applyHere(game, base, &manager, cases, inFlight));
        tool.keepBest(applyWithTool(outputs, cases, parallel, false));
        checkedTool.keepBest(applyWithTool(outputs, cases, parallel, true));
    }
    if (!ours.error.isEmpty())
        return BenchProgram::cannotMeasure(QStringLiteral("update actions: %1").arg(ours.error));
    for (const BenchRun& run : { tool, checkedTool }) {
        if (!run.error.isEmpty())
            return BenchProgram::cannotMeasure(run.error);
    }
    std::printf("%d files of %lld KiB, deltas %.1f MiB in all, served by %s; %d actions or %d programs at once; "
                "best of %d timed round(s) after an untimed one\n",
        count,
        fileSize / 1024,
        double(deltaBytes) / (1024.0 * 1024.0),
        qPrintable(serverName),
        inFlight,
        parallel,
        rounds);
    std::printf("%-40s %9s\n", "", "seconds");
    std::printf("%-40s %9.3f\n", "update actions (fetch, apply, check, sync)", ours.seconds);
    const QString reference = QStringLiteral("xargs -P%1 xdelta3 -d").arg(parallel);
    std::printf("%-40s %9.3f\n", qPrintable(reference), tool.seconds);
    const QString checkedReference = reference + QStringLiteral(" + sha1sum + sync");
    std::printf("%-40s %9.3f\n", qPrintable(checkedReference), checkedTool.seconds);
    std::printf("time ours/reference: %.2f (goal: at most 1.10)\n", ours.seconds / tool.seconds);
    std::printf("time ours/(reference + sha1sum + sync): %.2f (informative)\n", ours.seconds / checkedTool.seconds);
    return 0;
}
