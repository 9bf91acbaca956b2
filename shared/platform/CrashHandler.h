#pragma once

#include <QByteArray>
#include <QString>

class QThread;

// The process's handler of fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). When one arrives, it writes
// a dump file into a folder given beforehand and lets the signal end the process as it would have without the
// handler, so that the exit status still names the signal.
//
// A crashed process can rely on nothing that allocates or locks, so the handler uses only async-signal-safe
// calls and writes what install() prepared. It runs on the crashing thread's alternate signal stack, which also
// serves a stack overflow: the installing thread gets one, and every thread the program starts must get its own
// when it starts (protectThread, protectCurrentThread). On a thread without one the handler runs on the thread's
// own stack, so every crash there is written except a stack overflow. The dump is written under a temporary name and
// renamed to its own once complete: a dump file of that name is always whole. Its content is read back with CrashDump.
namespace CrashHandler {

// The suffix of a dump that is still being written (or whose writer died).
extern const char* const partialSuffix;

// Installs the handler, replacing an earlier installation. A crash then writes dumpName in the folder open as
// folderDescriptor, which must stay open while the handler is installed; fields are "key value" lines written
// at the top of the dump. False with the reason when the name or fields are unusable or the signals cannot be
// caught.
bool install(int folderDescriptor, const QByteArray& dumpName, const QByteArray& fields, QString* error);

// Gives the calling thread an alternate signal stack of its own, once; it goes when the thread ends. Call it first
// thing in a thread the program starts without a QThread (a pool's task, a std::thread). False when the stack
// cannot be set.
bool protectCurrentThread();

// The thread gets its alternate signal stack as it starts, before its run() or any slot of it.
void protectThread(QThread* thread);

// The signals take their default action again; no dump is written.
void uninstall();

}
