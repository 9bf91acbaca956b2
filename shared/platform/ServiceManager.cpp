#include "shared/platform/ServiceManager.h"

#include "shared/constants/Constants.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/RootOwnedPath.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/SystemMutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace ServiceManager {

const QString servicesRegistryPath = Constants::companyRegistryPathLocalMachine + QStringLiteral("Services");
const QString foregroundOption = QStringLiteral("--foreground");

namespace {

thread_local int currentError = NoError;

const QString imagePathValue = QStringLiteral("ImagePath");
const QString displayNameValue = QStringLiteral("DisplayName");
const QString startValue = QStringLiteral("Start");
const QString typeValue = QStringLiteral("Type");
const QString errorControlValue = QStringLiteral("ErrorControl");
const QString mutexNameValue = QStringLiteral("MutexName");
// A program that runs as a service of its own, and a failure to start that is only reported: the values the
// service control manager records for such a service.
constexpr int ownProcessType = 16;
constexpr int normalErrorControl = 1;

const QString unitFolderVariable = QStringLiteral("ZK_SYSTEMD_UNIT_DIR");
const QString systemUnitFolder = QStringLiteral("/etc/systemd/system");
const QString systemdRunningMarker = QStringLiteral("/run/systemd/system");
const QString systemctlProgram = QStringLiteral("systemctl");
// systemctl waits for a "notify" service until it reports; its own time-out ends that wait well before this.
constexpr int systemctlTimeoutMs = 120000;
// The most of a daemon's reason not to run that its launcher passes on.
constexpr size_t daemonReasonSize = 1024;

const QString startingSuffix = QStringLiteral(".starting");
const QString stoppingSuffix = QStringLiteral(".stopping");

bool fail(int error)
{
    currentError = error;
    return false;
}

bool succeed()
{
    currentError = NoError;
    return true;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

bool isValidName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return pattern.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

QString keyPath(const QString& name)
{
    return servicesRegistryPath + QLatin1Char('\\') + name;
}

bool isInstalled(const RegistryStore& store, const QString& name)
{
    // The program path is written last: a record that lacks it was never completed and counts as absent.
    return store.contains(keyPath(name), imagePathValue);
}

int errorFromStatus(RegistryStore::Status status)
{
    return status == RegistryStore::AccessDenied ? EACCES : EIO;
}

// Whether systemd itself is told about units: only for the machine's real unit folder.
bool usesSystemd()
{
    return qEnvironmentVariableIsEmpty(qPrintable(unitFolderVariable)) && StatePaths::systemRoot() == QLatin1String("/")
        && QFileInfo(systemdRunningMarker).isDir();
}

bool runSystemctl(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(systemctlProgram);
    if (program.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(systemctlTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString unitName(const QString& name)
{
    return name + QStringLiteral(".service");
}

// A text as one word of a unit's command line: in double quotes, with "%" doubled so that systemd does not read
// a specifier. Empty for a text that no unit line can carry as it stands: systemd reads "$" as a variable even
// where it names the program, and quotes and backslashes as its own escapes, so a program path with any of them
// would name another file (or make the unit invalid); a line break would end the line.
QString unitWord(const QString& text)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\n\\r\\x{0}$\"'\\\\]"));
    if (text.contains(unsafe))
        return QString();
    QString word = text;
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

QByteArray unitContent(const ServiceConfig& config, const QString& program)
{
    QString description = config.displayName;
    description.replace(QLatin1Char('%'), QStringLiteral("%%"));
    const QString lines[] = {
        QStringLiteral("[Unit]"),
        QStringLiteral("Description=") + description,
        QString(),
        QStringLiteral("[Service]"),
        // The program reports when it serves (reportStarted), so that a start through systemctl returns only
        // then.
        QStringLiteral("Type=notify"),
        QStringLiteral("ExecStart=") + unitWord(program) + QLatin1Char(' ') + foregroundOption,
        // The processes the service starts for users (their games) outlive a stop of the service.
        QStringLiteral("KillMode=process"),
        // Without the service no ordinary user can start the client: a crash must not leave it down until an
        // administrator acts. The pause keeps a service that fails at once from spinning.
        QStringLiteral("Restart=on-failure"),
        QStringLiteral("RestartSec=5"),
        // A user's start or signature read that hangs in the kernel (a folder of the user's that never answers)
        // leaves a process behind that costs the service a descriptor and a task until the user's file system
        // lets go; the service bounds them for each user and for all (SharedMemoryChild). The soft descriptor limit
        // leaves room for all of them beside the service's own connections, files and threads, and does not depend
        // on the machine's default; the hard limit is systemd's own default, which the programs the service starts
        // keep (they start with the soft limit that programs expect). The tasks of the group are the service's
        // threads, those processes and the users' games with all their threads.
        QStringLiteral("LimitNOFILE=%1:%2").arg(serviceDescriptorLimit).arg(serviceDescriptorHardLimit),
        QStringLiteral("TasksMax=%1").arg(serviceTasksLimit),
        // Everything set below binds the processes the service starts as well (games as their users, installers
        // as root, and what those run: setuid helpers such as pkexec, fusermount or a browser engine's sandbox
        // helper): they share its namespaces, its system call filter, its capability bounding set and its
        // control group. So only what none of them needs is taken:
        // - kernel modules (loading them, and the module files), realtime scheduling of the process's own
        //   (games get theirs through rtkit, which calls from outside), another execution domain;
        // - writes to the control group file system: games live in the service's group, which is root's;
        // - packet sockets: raw frames are no game's business;
        // - the capabilities and system calls to set the clocks, the host name, the kernel log, accounting,
        //   reboots and swap, immutable files, device nodes, file leases, BPF programs, raw port access, the
        //   audit rules and log, wake locks and wake alarms, and the system calls that are obsolete.
        // Kept, because a game or its installer needs it: mounting and namespaces of every kind (sandboxes such
        // as bubblewrap, a browser engine's or FUSE), with /proc free of cover mounts, without which a sandbox
        // in a user namespace may not mount its own /proc (ProtectKernelLogs= covers /proc/kmsg,
        // ProtectKernelTunables= /proc/sys, ProtectProc= and ProcSubset= give /proc another face, and games read
        // /proc/cpuinfo); new privileges (setuid helpers); writable and executable memory (JIT compilers, Wine);
        // every system call architecture (32-bit games); ptrace (crash reporters, and the service's own check of
        // a program's image); the devices and the clock devices (graphics, sound, input: ProtectClock= closes
        // the group's device list); the host name as it changes (ProtectHostname= freezes it, X11 cookies name
        // it); /tmp shared with the desktop (the X11 sockets); the home folders (saves); the whole file system
        // writable for root (installers lay down files in /usr, /opt and /etc, also setuid ones) and the
        // default file mode mask (installed files must be readable by their users); the network; the
        // capabilities setuid helpers and installers use.
        QStringLiteral("ProtectKernelModules=yes"),
        QStringLiteral("ProtectControlGroups=yes"),
        QStringLiteral("LockPersonality=yes"),
        QStringLiteral("RestrictRealtime=yes"),
        QStringLiteral("RestrictAddressFamilies=~AF_PACKET"),
        QStringLiteral("CapabilityBoundingSet=~CAP_SYS_TIME CAP_WAKE_ALARM CAP_SYSLOG CAP_SYS_BOOT CAP_SYS_PACCT "
                       "CAP_LINUX_IMMUTABLE CAP_SYS_TTY_CONFIG CAP_MKNOD CAP_LEASE CAP_BPF CAP_SYS_RAWIO "
                       "CAP_AUDIT_CONTROL CAP_AUDIT_READ CAP_BLOCK_SUSPEND"),
        QStringLiteral(
            "SystemCallFilter=~@clock @module @obsolete @raw-io @reboot @swap syslog sethostname setdomainname"),
        QString(),
        QStringLiteral("[Install]"),
        QStringLiteral("WantedBy=multi-user.target"),
    };
    QByteArray content;
    for (const QString& line : lines)
        content += line.toUtf8() + '\n';
    return content;
}

// Writes the file whole or not at all, readable by everybody.
bool writeFileAtomically(const QString& path, const QByteArray& content)
{
    if (!AtomicFile::replace(path, content, 0644, AtomicFile::LinkAtName::Replace))
        return fail(errno == EACCES || errno == EPERM ? EACCES : EIO);
    return succeed();
}

bool writeUnit(const ServiceConfig& config)
{
    // Refused also where no unit is written now: the same record must serve the machine once it runs systemd.
    const QString program = programPath(config.binaryPath);
    if (unitWord(program).isEmpty() || config.displayName.contains(QLatin1Char('\n'))
        || config.displayName.contains(QLatin1Char('\r')))
        return fail(EINVAL);
    const QString folder = unitFolder();
    if (folder.isEmpty())
        return succeed();
    if (!QDir().mkpath(folder))
        return fail(EACCES);
    if (!writeFileAtomically(unitFilePath(config.name), unitContent(config, program)))
        return false;
    if (!usesSystemd())
        return succeed();
    if (!runSystemctl({ QStringLiteral("daemon-reload") }))
        return fail(EIO);
    if (config.startType == AutomaticStart && !runSystemctl({ QStringLiteral("enable"), unitName(config.name) }))
        return fail(EIO);
    return succeed();
}

bool removeUnit(const QString& name)
{
    const QString path = unitFilePath(name);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return succeed();
    if (usesSystemd())
        runSystemctl({ QStringLiteral("disable"), unitName(name) });
    if (!QFile::remove(path))
        return fail(EACCES);
    if (usesSystemd())
        runSystemctl({ QStringLiteral("daemon-reload") });
    return succeed();
}

QString markPath(const QString& name, const QString& suffix)
{
    return StatePaths::systemRuntimeDir() + QLatin1Char('/') + name + suffix;
}

// The machine-wide runtime folder, made when missing; false when it is no real folder that only root changes,
// so that no other user could have put a record there.
bool prepareRuntimeFolder()
{
    const QString folder = StatePaths::systemRuntimeDir();
    const QByteArray encoded = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(encoded.constData(), 0755);
    struct stat info = {};
    return ::lstat(encoded.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool writeMark(const QString& path, qint64 pid)
{
    // A process as the records of starts and stops name it: the pid alone could by then belong to another
    // process, the pid with the process's start time cannot.
    const ProcessTable::Entry process = ProcessTable::entry(pid);
    if (!process.isValid() || process.hasEnded())
        return fail(ESRCH);
    if (!prepareRuntimeFolder())
        return fail(EACCES);
    return writeFileAtomically(path, QByteArray::number(pid) + ' ' + QByteArray::number(process.startTime) + '\n');
}

// The live process that the record names; 0 when there is none.
qint64 markedProcess(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.read(64).simplified().split(' ');
    if (fields.size() != 2)
        return 0;
    const qint64 pid = fields.at(0).toLongLong();
    return ProcessTable::isRunning(pid, fields.at(1).toULongLong()) ? pid : 0;
}

// The write end of the pipe on which the launching process waits for the daemon's report; -1 when none waits.
int readinessDescriptor = -1;
bool startReported = false;

void notifySystemd(const QByteArray& state)
{
    const QByteArray address = qgetenv("NOTIFY_SOCKET");
    if (address.isEmpty() || size_t(address.size()) >= sizeof(sockaddr_un::sun_path))
        return;
    sockaddr_un target = {};
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path, address.constData(), size_t(address.size()));
    // An address beginning with "@" lies in the abstract namespace.
    if (target.sun_path[0] == '@')
        target.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()));
    (void)!::sendto(
        fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target), length);
    ::close(fd);
}

}

int lastError()
{
    return currentError;
}

QString programPath(const QString& binaryPath)
{
    if (binaryPath.size() >= 2 && binaryPath.startsWith(QLatin1Char('"')) && binaryPath.endsWith(QLatin1Char('"')))
        return binaryPath.mid(1, binaryPath.size() - 2);
    return binaryPath;
}

QString unitFolder()
{
    const QString configured = qEnvironmentVariable(qPrintable(unitFolderVariable));
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    return usesSystemd() ? systemUnitFolder : QString();
}

QString unitFilePath(const QString& name)
{
    const QString folder = unitFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + unitName(name);
}

bool install(const ServiceConfig& config)
{
    if (!isRoot())
        return fail(EACCES);
    if (!isValidName(config.name) || config.binaryPath.isEmpty() || config.mutexName.isEmpty())
        return fail(EINVAL);
    const RegistryStore store;
    if (isInstalled(store, config.name))
        return fail(ServiceExists);

    const QString key = keyPath(config.name);
    const std::pair<QString, QVariant> values[] = {
        { displayNameValue, config.displayName },
        { startValue, int(config.startType) },
        { typeValue, ownProcessType },
        { errorControlValue, normalErrorControl },
        { mutexNameValue, config.mutexName },
        { imagePathValue, config.binaryPath },
    };
    for (const auto& value : values) {
        const RegistryStore::Status status = store.setValue(key, value.first, value.second);
        if (status != RegistryStore::Success) {
            store.deleteKey(key);
            return fail(errorFromStatus(status));
        }
    }
    if (!writeUnit(config)) {
        const int error = currentError;
        removeUnit(config.name);
        store.deleteKey(key);
        return fail(error);
    }
    return succeed();
}

bool applyAccessRights(const QString& name)
{
    if (!isRoot())
        return fail(EACCES);
    const RegistryStore store;
    if (!isValidName(name) || !isInstalled(store, name))
        return fail(ServiceDoesNotExist);
    QStringList files = { store.locate(keyPath(name)).fileName };
    const QString unit = unitFilePath(name);
    if (!unit.isEmpty() && QFileInfo::exists(unit))
        files.append(unit);
    for (const QString& file : qAsConst(files)) {
        const QByteArray encoded = QFile::encodeName(file);
        if (::chown(encoded.constData(), 0, 0) != 0 || ::chmod(encoded.constData(), 0644) != 0)
            return fail(errno);
    }
    return succeed();
}

bool remove(const QString& name)
{
    if (!isRoot())
        return fail(EACCES);
    const RegistryStore store;
    if (!isValidName(name) || !isInstalled(store, name))
        return fail(ServiceDoesNotExist);
    if (!removeUnit(name))
        return false;
    const RegistryStore::Status status = store.deleteKey(keyPath(name));
    if (status != RegistryStore::Success && status != RegistryStore::NotFound)
        return fail(errorFromStatus(status));
    return succeed();
}

bool queryConfig(const QString& name, ServiceConfig* config)
{
    const RegistryStore store;
    if (!isValidName(name) || !isInstalled(store, name))
        return fail(ServiceDoesNotExist);
    const QString key = keyPath(name);
    config->name = name;
    config->displayName = store.value(key, displayNameValue).toString();
    config->binaryPath = store.value(key, imagePathValue).toString();
    config->startType = store.value(key, startValue).toInt() == AutomaticStart ? AutomaticStart : DemandStart;
    config->mutexName = store.value(key, mutexNameValue).toString();
    return succeed();
}

qint64 processId(const QString& name)
{
    ServiceConfig config;
    if (!queryConfig(name, &config) || config.mutexName.isEmpty())
        return 0;
    return SystemMutex::ownerProcessId(config.mutexName);
}

bool queryState(const QString& name, State* state)
{
    ServiceConfig config;
    if (!queryConfig(name, &config))
        return false;
    // The program that a start ran waits until the service serves: until then the start is pending, even when
    // the service owns its mutex already.
    const qint64 owner = config.mutexName.isEmpty() ? 0 : SystemMutex::ownerProcessId(config.mutexName);
    if (markedProcess(markPath(name, startingSuffix)) > 0)
        *state = StartPending;
    else if (owner > 0)
        *state = markedProcess(markPath(name, stoppingSuffix)) == owner ? StopPending : Running;
    else
        *state = Stopped;
    return succeed();
}

bool start(const QString& name)
{
    if (!isRoot())
        return fail(EACCES);
    ServiceConfig config;
    if (!queryConfig(name, &config))
        return false;
    if (processId(name) > 0)
        return fail(ServiceAlreadyRunning);
    const QFileInfo program(programPath(config.binaryPath));
    if (!program.isFile())
        return fail(ENOENT);
    if (!program.isExecutable())
        return fail(EACCES);
    // A service runs as root: never a program that somebody else may have replaced since it was recorded.
    if (!RootOwnedPath::whyNot(program.filePath()).isEmpty())
        return fail(EPERM);
    const QString unit = unitFilePath(name);
    if (usesSystemd() && QFileInfo::exists(unit))
        return runSystemctl({ QStringLiteral("start"), unitName(name) }) ? succeed() : fail(EIO);

    QProcess process;
    process.setProgram(program.filePath());
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return fail(ECHILD);
    // The program detaches itself and leaves its first process waiting until it runs: while that one lives,
    // the start is pending. A program that has already ended is simply not running.
    writeMark(markPath(name, startingSuffix), pid);
    return succeed();
}

bool stop(const QString& name)
{
    if (!isRoot())
        return fail(EACCES);
    ServiceConfig config;
    if (!queryConfig(name, &config))
        return false;
    const qint64 pid = processId(name);
    if (pid <= 0)
        return fail(ServiceNotActive);
    writeMark(markPath(name, stoppingSuffix), pid);
    if (::kill(pid_t(pid), SIGTERM) != 0)
        return fail(errno);
    return succeed();
}

bool detachAsDaemon()
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t first = ::fork();
    if (first < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (first > 0) {
        // The launching process: it waits for one byte, 0 for running, else followed by why not; the pipe closes
        // without one when the daemon ends first. Whoever launched it hears why it does not run.
        ::close(report[1]);
        char status = 1;
        ssize_t count = 0;
        do
            count = ::read(report[0], &status, 1);
        while (count < 0 && errno == EINTR);
        if (count == 1 && status == 0)
            ::_exit(0);
        char why[daemonReasonSize];
        ssize_t length = 0;
        while (count == 1 && length < ssize_t(sizeof why)) {
            const ssize_t got = ::read(report[0], why + length, sizeof why - size_t(length));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            length += got;
        }
        if (length == 0) {
            const char* const unsaid = count == 1 ? "The service could not start." : "The service ended before it ran.";
            length = ssize_t(std::strlen(unsaid));
            std::memcpy(why, unsaid, size_t(length));
        }
        why[std::min<ssize_t>(length, ssize_t(sizeof why) - 1)] = '\n';
        (void)!::write(STDERR_FILENO, why, size_t(std::min<ssize_t>(length + 1, ssize_t(sizeof why))));
        ::_exit(1);
    }
    ::close(report[0]);
    ::setsid();
    // A second fork leaves the session without its leader, so that the daemon can never get a terminal again.
    const pid_t second = ::fork();
    if (second < 0)
        ::_exit(1);
    if (second > 0)
        ::_exit(0);
    if (::chdir("/") != 0)
        ::_exit(1);
    ::umask(022);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        ::_exit(1);
    for (int stream = 0; stream <= 2; ++stream)
        ::dup2(null, stream);
    if (null > 2)
        ::close(null);
    readinessDescriptor = report[1];
    return true;
}

void reportStarted(bool running, const QString& whyNot)
{
    if (startReported)
        return;
    startReported = true;
    if (readinessDescriptor >= 0) {
        const char status = running ? 0 : 1;
        (void)!::write(readinessDescriptor, &status, 1);
        const QByteArray why = running ? QByteArray() : whyNot.toLocal8Bit().left(daemonReasonSize - 1);
        if (!why.isEmpty())
            (void)!::write(readinessDescriptor, why.constData(), size_t(why.size()));
        ::close(readinessDescriptor);
        readinessDescriptor = -1;
    }
    if (running)
        notifySystemd("READY=1");
}

void reportStopping()
{
    notifySystemd("STOPPING=1");
}

}
