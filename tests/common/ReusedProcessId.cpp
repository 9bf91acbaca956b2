/*
 * Starts idle sleep processes, and gets one with a chosen id by setting the kernel's last-used id
 * and retrying. The QProcess form wraps its own start and end in callbacks for the general form,
 * which holds the loop.
 */
#include "tests/common/ReusedProcessId.h"

#include "shared/platform/ProcessTable.h"

#include <QFile>

namespace ReusedProcessId {

std::unique_ptr<QProcess> startIdle()
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("sleep"), { QStringLiteral("600") });
    if (!process->waitForStarted(30000))
        qFatal("cannot start sleep");
    return process;
}

void end(QProcess& process)
{
    process.kill();
    process.waitForFinished(30000);
}

std::unique_ptr<QProcess> startWithProcessId(qint64 processId, quint64 otherStartTime)
{
    std::unique_ptr<QProcess> process;
    const auto start = [&process] {
        process = startIdle();
        return qint64(process->processId());
    };
    const auto endIt = [&process](qint64) {
        end(*process);
        process.reset();
    };
    if (startWithProcessId(processId, otherStartTime, start, endIt) == 0)
        return nullptr;
    return process;
}

qint64 startWithProcessId(qint64 processId,
    quint64 otherStartTime,
    const std::function<qint64()>& start,
    const std::function<void(qint64)>& end)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QFile lastId(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        // The next process gets the id after the last one: for 4321 this writes 4320. Where the
        // file cannot be written, more attempts would not help.
        if (!lastId.open(QIODevice::WriteOnly) || lastId.write(QByteArray::number(processId - 1)) <= 0)
            return 0;
        // QFile buffers the write; closing hands it to the kernel before the process starts.
        lastId.close();
        const qint64 started = start();
        // The right id with the given start time could not be told from the earlier process, so
        // that one is ended too.
        if (started == processId && ProcessTable::startTime(processId) != otherStartTime)
            return started;
        if (started > 0)
            end(started);
    }
    return 0;
}

}
