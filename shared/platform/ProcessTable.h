#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the kernel tells about the processes of this machine, in place of process snapshots and image-name
// queries. A process id alone names no process for long: once a process has ended and been collected, the kernel
// may hand its id to the next one. A process is therefore named by its id together with its start time, which
// no two processes of one id ever share.
namespace ProcessTable {

// One process as the kernel describes it at the moment it is read.
struct Entry
{
    qint64 processId = 0;
    qint64 parentProcessId = 0;
    qint64 processGroupId = 0;
    qint64 sessionId = 0;
    // Clock ticks since the machine started; together with the id it names the process.
    quint64 startTime = 0;
    // CPU time the process used so far, user and system, in clock ticks.
    quint64 cpuTime = 0;
    // Its threads; an ended thread-group leader counts until the last of its threads has ended.
    int threadCount = 0;
    // The kernel's one-letter state; 'Z' for a process that has ended and waits to be collected.
    char state = 0;
    // For an ended process: its status as waitpid reports it; 0 otherwise.
    int waitStatus = 0;

    bool isValid() const { return processId > 0; }
    // Whether the process as a whole has ended: a first thread that ended while other threads run leaves a
    // process that still runs.
    bool hasEnded() const { return (state == 'Z' || state == 'X') && threadCount <= 1; }
};

// The process with that id; invalid when there is none.
Entry entry(qint64 processId);

// The start time of the process with that id; 0 when there is none.
quint64 startTime(qint64 processId);

// Whether the process that started at that time still has that id and has not ended. A start time of 0 names no
// process.
bool isRunning(qint64 processId, quint64 startTime);

// The real user id of the process with that id (the user it acts for, also while it runs a set-user-id
// program); -1 when there is none.
qint64 userId(qint64 processId);

// The ids of every process there is now, in ascending order.
QList<qint64> processIds();

// The ids of the processes whose parent is that process, in ascending order.
QList<qint64> childProcessIds(qint64 processId);

// The path of the program the process runs, as the kernel names it (links resolved), cleaned. A null text when
// the process is gone or runs no program (error 0), or when its program cannot be read (error: the errno value).
QString executablePath(qint64 processId, int* error = nullptr);

// A file as its file system names it: the device that holds it and its inode. Every path that leads to the file,
// through symbolic links or not, names the same one.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    bool isValid() const { return inode != 0; }
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The program file the process runs, whatever path it was started by; it stays the process's file even once its
// path leads to another (an update that replaced it) or to none. Invalid when the process is gone, runs no program
// or its file cannot be reached. Only what the kernel holds of the file is read, never asked of its file system:
// a file system that no longer answers (a user's own) keeps nobody waiting.
FileIdentity executableFile(qint64 processId);

// The program file the process runs, opened for reading (closed on exec; the caller closes it): the very file
// the kernel maps for the process, even when no path leads to it any more, so what is read from it is what runs
// whatever happens at its path. -1 when the process is gone or its program cannot be opened (error: the errno
// value). linkText, when given, receives the text of the process's program link read right after the opening,
// unresolved and uncleaned: the path the program had when it was started, with " (deleted)" appended once that
// file is gone; empty when it cannot be read. Had the process started another program in between, it names that
// one, and a comparison of the file at that path with the opened one tells.
int openExecutable(qint64 processId, QByteArray* linkText = nullptr, int* error = nullptr);

// The process's arguments as it shows them now (its cmdline), the program first; empty when the process is gone or
// has none (a kernel thread).
QStringList arguments(qint64 processId);

// A path that names one of this process's open descriptors, for interfaces that take a path only.
QByteArray descriptorPath(int descriptor);

// Clock ticks per second, the unit of start and CPU times.
qint64 ticksPerSecond();

// The exit code a process reports for a status as waitpid gives it: the code it passed to exit, or the negated
// number of the signal that ended it.
int exitCodeOf(int waitStatus);

}
