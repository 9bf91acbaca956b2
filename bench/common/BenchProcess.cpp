/*
 * Reads memory figures from /proc and sums them over a process tree. Processes may end while they
 * are being read, so a missing figure comes back as -1 and treeMemory sorts it out before adding.
 */
#include "bench/common/BenchProcess.h"

#include "shared/platform/ProcessTable.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

namespace BenchProcess {

namespace {

// The value of a "Name:   1234 kB" line of a /proc file, in MiB; -1 when the file or the line is missing.
double kibibyteField(qint64 processId, const char* file, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(processId).arg(QString::fromLatin1(file)));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:   2048 kB" is cut to "2048 kB", then to 2048, and gives 2 MiB.
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

double residentMiB(qint64 processId)
{
    return kibibyteField(processId, "status", "VmRSS:");
}

TreeMemory treeMemory(qint64 processId)
{
    TreeMemory memory;
    QList<qint64> pending { processId };
    while (!pending.isEmpty()) {
        const qint64 process = pending.takeFirst();
        pending << ProcessTable::childProcessIds(process);
        const double resident = residentMiB(process);
        const double peak = kibibyteField(process, "status", "VmHWM:");
        const double proportional = kibibyteField(process, "smaps_rollup", "Pss:");
        // A process without a resident size is left out of sums and count, but its children are
        // already queued.
        if (resident < 0)
            continue;
        memory.residentMiB += resident;
        memory.peakResidentMiB += std::max(peak, resident);
        // An unreadable proportional size adds 0 instead of taking 1 MiB off the sum.
        memory.proportionalMiB += std::max(proportional, 0.0);
        ++memory.processes;
    }
    return memory;
}

}
