#pragma once

#include <QtGlobal>

#include <vector>

// Figures of processes that benchmarks compare.
namespace BenchProcess {

double median(std::vector<double> values);

// Resident memory of the process alone, in MiB; -1 when it is gone.
double residentMiB(qint64 processId);

// Memory of the process and every process below it, in MiB: resident sizes added up (pages that several of them
// share count once for each), the peak resident sizes each process reached so far added up, and proportional
// sizes added up (shared pages divided among their sharers).
struct TreeMemory
{
    double residentMiB = 0;
    double peakResidentMiB = 0;
    double proportionalMiB = 0;
    int processes = 0;
};
TreeMemory treeMemory(qint64 processId);

}
