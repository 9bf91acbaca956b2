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
    for (int attempt = 0; attempt < 200; ++attempt) {
        QFile lastId(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!lastId.open(QIODevice::WriteOnly) || lastId.write(QByteArray::number(processId - 1)) <= 0)
            return nullptr;
        lastId.close();
        std::unique_ptr<QProcess> process = startIdle();
        if (process->processId() == processId && ProcessTable::startTime(processId) != otherStartTime)
            return process;
        end(*process);
    }
    return nullptr;
}

}
