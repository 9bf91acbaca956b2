/*
 * Times a child program by wall clock and processor time, and keeps the better of two runs. A
 * failed run still carries its times, so error must be checked before they are used.
 */
#include "bench/common/BenchRun.h"

#include <QElapsedTimer>
#include <QProcess>

#include <sys/resource.h>

double processorSecondsOf(const struct rusage& usage)
{
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BenchRun::keepBest(const BenchRun& run)
{
    if (!error.isEmpty())
        return;
    // Seconds start at infinity, so the first good run replaces a default one; after 2.0 and 1.5
    // the 1.5 run stays whole, with its own processor time.
    if (!run.error.isEmpty() || run.seconds < seconds)
        *this = run;
}

BenchRun BenchRun::ofProgram(const QString& program,
    const QStringList& arguments,
    const QByteArray& input,
    const QString& workingDirectory,
    QByteArray* output)
{
    BenchRun run;
    // What the process's finished children used before and after this one is reaped: the difference is its own.
    struct rusage before = {};
    ::getrusage(RUSAGE_CHILDREN, &before);
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.write(input);
    // A program that reads its input to the end would otherwise never finish.
    process.closeWriteChannel();
    // No time limit; this also reaps the child, which the second getrusage needs.
    const bool finished = process.waitForFinished(-1);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    struct rusage after = {};
    ::getrusage(RUSAGE_CHILDREN, &after);
    run.processorSeconds = processorSecondsOf(after) - processorSecondsOf(before);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail = QString::fromLocal8Bit(process.readAllStandardError().trimmed());
        // A program that could not start wrote nothing, so Qt's own message stands in.
        run.error = QStringLiteral("%1 failed: %2").arg(program, detail.isEmpty() ? process.errorString() : detail);
    }
    if (output)
        *output = process.readAllStandardOutput();
    return run;
}
