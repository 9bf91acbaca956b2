#include "bench/common/BenchRun.h"

#include <QElapsedTimer>
#include <QProcess>

void BenchRun::keepBest(const BenchRun& run)
{
    if (!error.isEmpty())
        return;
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
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(-1);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail = QString::fromLocal8Bit(process.readAllStandardError().trimmed());
        run.error = QStringLiteral("%1 failed: %2").arg(program, detail.isEmpty() ? process.errorString() : detail);
    }
    if (output)
        *output = process.readAllStandardOutput();
    return run;
}
