#pragma once

#include <QByteArray>
#include <QString>

// The process's handler of fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). When one arrives, it writes
// a dump file into a folder given beforehand and lets the signal end the process as it would have without the
// handler, so that the exit status still names the signal.
//
// A crashed process can rely on nothing that allocates or locks, so the handler uses only async-signal-safe
// calls on a stack of its own (the installing thread's alternate stack, which also serves a stack overflow) and
// writes what install() prepared. The dump is written under a temporary name and renamed to its own once
// complete: a dump file of that name is always whole. Its content is read back with CrashDump.
namespace CrashHandler {

// The suffix of a dump that is still being written (or whose writer died).
extern const char* const partialSuffix;

// Installs the handler, replacing an earlier installation. A crash then writes dumpName in the folder open as
// folderDescriptor, which must stay open while the handler is installed; fields are "key value" lines written
// at the top of the dump. False with the reason when the name or fields are unusable or the signals cannot be
// caught.
bool install(int folderDescriptor, const QByteArray& dumpName, const QByteArray& fields, QString* error);

// The signals take their default action again; no dump is written.
void uninstall();

}
