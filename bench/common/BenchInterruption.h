#pragma once

// SIGTERM and SIGINT for a benchmark that started something (a service, processes, temporary folders): the
// signal only marks the benchmark interrupted; it checks interrupted() between its rounds, ends what it started
// as it does at its end, and exits with exitCode().
namespace BenchInterruption {

void install();
bool interrupted();
// 128 plus the number of the signal, as a shell reports a program ended by it.
int exitCode();

}
