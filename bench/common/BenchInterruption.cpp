/*
 * Keeps the number of the latest signal in one atomic, which the handler writes and the benchmark
 * polls.
 */
#include "bench/common/BenchInterruption.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace BenchInterruption {

namespace {

std::atomic<int> g_signal { 0 };
constexpr int signalExitBase = 128;

void record(int signal)
{
    g_signal.store(signal);
}

}

void install()
{
    struct sigaction action
    {
    };
    action.sa_handler = record;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGTERM, SIGINT })
        ::sigaction(signal, &action, nullptr);
}

bool interrupted()
{
    return g_signal.load() != 0;
}

int exitCode()
{
    // SIGINT (2) gives 130, SIGTERM (15) gives 143.
    return signalExitBase + g_signal.load();
}

}
