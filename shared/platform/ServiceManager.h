#pragma once

#include <QString>
#include <QtGlobal>

// The machine's services: their installed records and the control of their processes, in place of the service
// control manager.
//
// - An installed service is a key below servicesRegistryPath in the registry store (the machine side, which
//   only root writes and everybody reads) with the values "ImagePath" (the program, in double quotes when its
//   path holds a blank), "DisplayName", "Start" (2 at boot, 3 on demand), "Type" (16: a program of its own),
//   "ErrorControl" (1) and "MutexName" (the machine-wide named mutex that the running service owns).
// - Where the machine runs systemd and the system root is "/", installing also writes the unit
//   "<name>.service" into /etc/systemd/system, and enables it for a service that starts at boot. systemd
//   starts the service again a few seconds after it failed, and keeps from it (and from what it starts) the
//   kernel's log, kernel modules, the clocks, the host name, realtime scheduling and personality changes.
//   ZK_SYSTEMD_UNIT_DIR in the environment names another folder for the unit: then the unit is only written
//   there and systemd is never told (tests, images built for another machine).
// - A service runs while a process owns its mutex; that process is the service's. Starting runs the program
//   as a daemon of its own (through systemd where its unit is in effect), and only a program that root alone
//   can change (RootOwnedPath; EPERM otherwise); stopping sends the service's process
//   SIGTERM. Until the started program reports that it serves, the service is start-pending; while a stopped
//   process still owns the mutex, stop-pending. Only root may install, remove, start or stop a service;
//   everybody may ask for its record and state.
//
// What a service program does for this: without arguments it detaches itself (detachAsDaemon) and tells its
// starter when it runs (reportStarted); with foregroundOption it stays where it was started (systemd's unit
// starts it so, as a service of type "notify", and reportStarted tells systemd); it owns its mutex while it
// runs, and ends on SIGTERM.
//
// A failing function returns false and leaves the reason in lastError() (0 after a success), as the service
// control manager leaves it in GetLastError(): the manager's numbers where callers act on them (Error), errno
// values for everything else: EACCES when the caller is not root, EINVAL for a name or program path that a
// record or unit cannot hold (a program path with a line break, "$", a quote or a backslash, whether a unit is
// written or not), EIO when the registry store or systemctl failed, and the errno of a failed file
// or process call.
namespace ServiceManager {

enum Error {
    NoError = 0,
    ServiceAlreadyRunning = 1056,
    ServiceDoesNotExist = 1060,
    ServiceNotActive = 1062,
    ServiceExists = 1073,
};

// The states as the service control manager numbers them.
enum State {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

enum StartType {
    AutomaticStart = 2,
    DemandStart = 3,
};

struct ServiceConfig
{
    // Letters, digits, "_", "-" and "."; it names the record's key and the unit.
    QString name;
    QString displayName;
    // The program as registered: its full path, in double quotes when it holds a blank.
    QString binaryPath;
    StartType startType = DemandStart;
    // A machine-wide named mutex (see SystemMutex).
    QString mutexName;
};

// The descriptor limits that a service's unit sets (soft and hard), and the most tasks (threads and processes) of the
// service's control group, which holds everything the service starts.
constexpr quint64 serviceDescriptorLimit = 8192;
constexpr quint64 serviceDescriptorHardLimit = 524288;
constexpr quint64 serviceTasksLimit = 16384;

// The key below which the records of the installed services lie, one sub-key per service.
extern const QString servicesRegistryPath;
// The option with which a service program runs in the foreground.
extern const QString foregroundOption;

int lastError();

// The program path of a registered binary path: without the double quotes around it.
QString programPath(const QString& binaryPath);

// The folder that receives the units of installed services; empty where none is written.
QString unitFolder();
// The unit file of the named service, whether it exists or not; empty where no unit is written.
QString unitFilePath(const QString& name);

// Records the service (and writes its unit). ServiceExists when a service of that name is installed.
bool install(const ServiceConfig& config);
// Lets only root change the service's record and unit, and everybody read them.
bool applyAccessRights(const QString& name);
// Deletes the record (and disables and deletes the unit). The running process is left alone.
bool remove(const QString& name);
// ServiceDoesNotExist when no such service is installed.
bool queryConfig(const QString& name, ServiceConfig* config);
bool queryState(const QString& name, State* state);
// The process id of the running service; 0 when it does not run (or is not installed).
qint64 processId(const QString& name);
// Starts the service's program and returns at once; the service is start-pending until the program reports
// that it serves. ServiceAlreadyRunning when it runs.
bool start(const QString& name);
// Tells the running service to stop (SIGTERM) and returns at once. ServiceNotActive when it does not run.
bool stop(const QString& name);

// For the service program. Continues this process as a daemon: in a session of its own, without a terminal,
// in the root folder, with umask 022 and the standard streams on /dev/null. Returns true in the daemon; the
// process that called it stays behind until the daemon calls reportStarted and then exits with 0 when the
// daemon runs, 1 otherwise (also when the daemon ends first), writing why not to its standard error. Call it
// before any thread exists. False (in the calling process) when it could not detach.
bool detachAsDaemon();
// Tells whoever started this service program whether it runs now, and when it does not, why not: the process that
// detachAsDaemon left behind, and systemd when it started the program. Only the first call counts.
void reportStarted(bool running, const QString& whyNot = QString());
// Tells systemd, when it started this program, that the service is stopping.
void reportStopping();

}
