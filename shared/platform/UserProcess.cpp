#include "shared/platform/UserProcess.h"

#include "shared/platform/ProcessTable.h"
#include "shared/platform/SharedMemoryChild.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UserProcess {

namespace {

const QString loaderVariablePrefix = QStringLiteral("LD_");
// The variables besides LD_* that the C library removes from the environment of programs that gain rights,
// because they make it load code or read files of the caller's choosing.
const QStringList loaderVariables = { QStringLiteral("GCONV_PATH"),
    QStringLiteral("GETCONF_DIR"),
    QStringLiteral("GLIBC_TUNABLES"),
    QStringLiteral("HOSTALIASES"),
    QStringLiteral("LOCALDOMAIN"),
    QStringLiteral("LOCPATH"),
    QStringLiteral("MALLOC_TRACE"),
    QStringLiteral("NIS_PATH"),
    QStringLiteral("NLSPATH"),
    QStringLiteral("RESOLV_HOST_CONF"),
    QStringLiteral("RES_OPTIONS"),
    QStringLiteral("TZDIR") };

const char nullDevice[] = "/dev/null";
// What a login gives a session; the service's own mask is its private business.
constexpr mode_t sessionUmask = 022;
constexpr int failedChildExitCode = 127;
// A child reports within milliseconds that its program runs or which step failed; this is long past that.
constexpr int reportTimeout = 5000;
constexpr int reapWait = 1000;
// The first descriptor past standard input, output and error.
constexpr int firstFreeDescriptor = 3;
// Where a child that takes its descriptors from this process puts the report pipe and the program.
constexpr int takenReportDescriptor = firstFreeDescriptor;
constexpr int takenProgramDescriptor = firstFreeDescriptor + 1;
// The child between its start and its program calls a few functions with small frames.
constexpr size_t childStackSize = 64 * 1024;
// The kernel's own signal set and the signals it knows.
constexpr size_t kernelSignalSetSize = 8;
constexpr int lastSignal = 64;
constexpr int exchangeChunkSize = 64 * 1024;
// How often a run looks whether its program, done with its output, has ended.
constexpr int endPollMs = 2;

// What the child writes to the report pipe when a step fails. Nothing arrives when the program was executed:
// the pipe closes with the exec. A child that takes its descriptors from this process first reports that it has
// them, as a step None.
struct Report
{
    int step;
    int error;
};

// Everything the child needs, made before it starts: it runs in this process's memory until its program does, so
// nothing there allocates or reads a database.
struct Plan
{
    QByteArray program;
    int programDescriptor = -1;
    std::vector<QByteArray> argumentBytes;
    std::vector<char*> argv;
    std::vector<QByteArray> environmentBytes;
    std::vector<char*> envp;
    QByteArray workingDirectory;
    bool changeIdentity = false;
    // Held by the kernel right after the program was executed, until the image check let it go.
    bool held = false;
    uid_t userId = 0;
    gid_t groupId = 0;
    std::vector<gid_t> groups;
    // This process's descriptors that become standard input, output and error; all of them above 2, so that a child
    // with a copy of this process's table overwrites none of them putting another in place.
    int standardDescriptors[3] = { -1, -1, -1 };
    rlim_t memoryLimit = RLIM_INFINITY;
    // The descriptor limit the program starts with, when this process's own is above what programs expect.
    bool lowerDescriptorLimit = false;
    std::uint64_t descriptorLimit[2] = { 0, 0 };
};

bool isValidEntryName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QChar(0));
}

Plan makePlan(const UserAccount& account, const StartInfo& info)
{
    Plan plan;
    plan.program = QFile::encodeName(QFileInfo(info.program).absoluteFilePath());
    plan.programDescriptor = info.programDescriptor;
    plan.argumentBytes.push_back(plan.program);
    for (const QString& argument : info.arguments)
        plan.argumentBytes.push_back(argument.toLocal8Bit());
    for (QByteArray& bytes : plan.argumentBytes)
        plan.argv.push_back(bytes.data());
    plan.argv.push_back(nullptr);

    for (const QString& entry : info.environment) {
        const int separator = entry.indexOf(QLatin1Char('='));
        const QString name = separator < 0 ? entry : entry.left(separator);
        if (separator < 0 || !isValidEntryName(name) || isLoaderVariable(name))
            continue;
        plan.environmentBytes.push_back(entry.toLocal8Bit());
    }
    for (QByteArray& bytes : plan.environmentBytes)
        plan.envp.push_back(bytes.data());
    plan.envp.push_back(nullptr);

    if (!info.workingDirectory.isEmpty())
        plan.workingDirectory = QFile::encodeName(info.workingDirectory);

    plan.changeIdentity = ::geteuid() == 0;
    plan.userId = uid_t(account.userId());
    plan.groupId = gid_t(account.groupId());
    if (plan.changeIdentity) {
        for (const uint group : account.groupIds())
            plan.groups.push_back(gid_t(group));
    }

    // A service raises its own soft limit for the children that may linger in it; a program gets the soft limit
    // that programs are given (select() handles no descriptor past it), and may raise it up to the same hard limit.
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > rlim_t(FD_SETSIZE)) {
        plan.lowerDescriptorLimit = true;
        plan.descriptorLimit[0] = FD_SETSIZE;
        plan.descriptorLimit[1] = limit.rlim_max;
    }
    return plan;
}

// What the child reads, the stack it runs on and why it could not take its descriptors: they stay until it has
// executed its program or is gone.
struct ChildStart
{
    Plan plan;
    // This process, and its end of the report pipe for the child.
    pid_t parent = ::getpid();
    int reportDescriptor = -1;
    // Whether the child shares this process's descriptor table when it is made, gives itself one that holds nothing,
    // and takes from this process just what it needs; else it gets a copy of the whole table and closes the rest.
    bool takesDescriptors = false;
    // Why it could not take them, left by a child that ends without a report pipe to say it.
    int handoverError = 0;
    SharedMemoryChild::Mapping stack { childStackSize };
};

int fail(int reportDescriptor, Step step)
{
    const Report report { int(step), errno };
    // A short or failed write leaves the parent with a closed pipe and a dead child; it reports that as a
    // failure too.
    ::syscall(SYS_write, reportDescriptor, &report, sizeof report);
    return failedChildExitCode;
}

// Takes standard input, output and error, the report pipe and the program from this process, into a table that
// held nothing of this process's before, and reports that it has them; 0 when it did, else the error, which it
// leaves in its start.
int takeDescriptors(ChildStart& start)
{
    const Plan& plan = start.plan;
    SharedMemoryChild::Handover wanted[5];
    size_t count = 0;
    for (int target = 0; target <= 2; ++target)
        wanted[count++] = { plan.standardDescriptors[target], target, false };
    wanted[count++] = { start.reportDescriptor, takenReportDescriptor, true };
    if (plan.programDescriptor >= 0)
        wanted[count++] = { plan.programDescriptor, takenProgramDescriptor, true };
    const int error = SharedMemoryChild::takeFromParent(start.parent, wanted, count);
    if (error != 0) {
        start.handoverError = error;
        return error;
    }
    const Report taken { int(Step::None), 0 };
    ::syscall(SYS_write, takenReportDescriptor, &taken, sizeof taken);
    return 0;
}

// The child until its program runs: it shares this process's memory, so it makes bare system calls only and
// writes nothing but its reports (or why it could not take its descriptors).
int runChild(void* argument)
{
    auto& start = *static_cast<ChildStart*>(argument);
    const Plan& plan = start.plan;
    int report = start.reportDescriptor;
    int program = plan.programDescriptor;
    // Nothing the service holds (its socket, its lock files, its clients' connections) stays with the child before
    // it enters the user's folder or opens the user's program: stuck there in the kernel, it would keep them open
    // after the service is gone. The report pipe and the program stay open until the exec closes them.
    if (start.takesDescriptors) {
        // First of all, a table of its own that holds nothing of this process's; then just what it needs.
        SharedMemoryChild::shareNothing();
        if (takeDescriptors(start) != 0)
            return failedChildExitCode;
        report = takenReportDescriptor;
        if (program >= 0)
            program = takenProgramDescriptor;
    }
    // Every signal was blocked when it started, so none of this process's handlers can run here; put every
    // disposition back to the default before unblocking, since ignored signals would stay ignored across exec.
    // The kernel's action with the default handler, no flags and an empty mask is all zeros, whatever its layout.
    const unsigned long defaultAction[4] = {};
    for (int signalNumber = 1; signalNumber <= lastSignal; ++signalNumber)
        ::syscall(SYS_rt_sigaction, signalNumber, defaultAction, nullptr, kernelSignalSetSize);
    const std::uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kernelSignalSetSize);

    // Its own session: no controlling terminal of the service's, and a process group of its own, so that a
    // signal to the service's group never reaches the user's program.
    if (::syscall(SYS_setsid) < 0)
        return fail(report, Step::Prepare);

    if (!start.takesDescriptors) {
        // A copy of this process's whole table: the copies it needs go in place, the others are closed.
        for (int target = 0; target <= 2; ++target) {
            if (::syscall(SYS_dup3, plan.standardDescriptors[target], target, 0) < 0)
                return fail(report, Step::Prepare);
        }
        const int needed[] = { report, program };
        SharedMemoryChild::keepOnly(needed, std::size(needed));
        if (program >= 0)
            ::syscall(SYS_fcntl, program, F_SETFD, FD_CLOEXEC);
    }

    if (plan.changeIdentity
        && !SharedMemoryChild::becomeUser(plan.userId, plan.groupId, plan.groups.data(), plan.groups.size()))
        return fail(report, Step::Identity);
    ::syscall(SYS_umask, sessionUmask);

    if (plan.memoryLimit != RLIM_INFINITY) {
        // Soft and hard limit alike: the program may lower them, never raise them.
        const std::uint64_t memory[2] = { plan.memoryLimit, plan.memoryLimit };
        if (::syscall(SYS_prlimit64, 0, RLIMIT_AS, memory, nullptr) != 0
            || ::syscall(SYS_prlimit64, 0, RLIMIT_DATA, memory, nullptr) != 0)
            return fail(report, Step::Prepare);
    }
    if (plan.lowerDescriptorLimit && ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, plan.descriptorLimit, nullptr) != 0)
        return fail(report, Step::Prepare);

    if (!plan.workingDirectory.isEmpty() && ::syscall(SYS_chdir, plan.workingDirectory.constData()) != 0)
        return fail(report, Step::WorkingDirectory);

    // Traced by its parent, the process stops right after a successful exec, before the program runs.
    if (plan.held && ::syscall(SYS_ptrace, PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        return fail(report, Step::Prepare);

    if (program >= 0)
        ::syscall(SYS_execveat, program, "", plan.argv.data(), plan.envp.data(), AT_EMPTY_PATH);
    else
        ::syscall(SYS_execve, plan.program.constData(), plan.argv.data(), plan.envp.data());
    return fail(report, Step::Execute);
}

Result failure(Step step, int error)
{
    Result result;
    result.failedStep = step;
    result.error = error;
    return result;
}

void waitForFailedChild(pid_t child)
{
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
}

// Waits for a child that takes its descriptors to report that it has them, or to be gone, within reportTimeout: it
// touches nothing of the user's before. 0 when it has them; else why not: what it left (ECHILD when nothing), EIO for
// a report that is not that one, ETIMEDOUT when nothing happened in time. This thread's errno is the child's too:
// only calls that cannot fail here, while the child goes on.
int waitForHandover(int reportDescriptor, int processDescriptor, const ChildStart& start)
{
    const QDeadlineTimer deadline(reportTimeout);
    for (;;) {
        pollfd watched[2] = { { reportDescriptor, POLLIN, 0 }, { processDescriptor, POLLIN, 0 } };
        const int polled = ::poll(watched, 2, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (polled == 0)
            return ETIMEDOUT;
        if (polled < 0)
            continue;
        if (watched[0].revents & POLLIN) {
            Report report {};
            const ssize_t received = ::read(reportDescriptor, &report, sizeof report);
            return received == sizeof report && report.step == int(Step::None) ? 0 : EIO;
        }
        if (watched[1].revents != 0)
            return start.handoverError != 0 ? start.handoverError : ECHILD;
    }
}

// Reads the child's report into received: what its failed step wrote, or nothing (0) when the pipe closed
// because the program was executed. False when neither happened within reportTimeout: whoever starts programs
// for others must not wait on one of them for ever.
bool readReport(int descriptor, Report& report, ssize_t& received)
{
    QDeadlineTimer deadline(reportTimeout);
    for (;;) {
        pollfd ready { descriptor, POLLIN, 0 };
        const int polled = ::poll(&ready, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0)
            return false;
        received = ::read(descriptor, &report, sizeof report);
        if (received < 0 && errno == EINTR)
            continue;
        return true;
    }
}

// Waits a moment at most for a child that failed a step or was killed before its program ran to be gone, and
// collects it. One stuck in the kernel (on a file system that does not answer) keeps what it reads and runs on, and
// its hold on this process's dumpable state, until it is gone; whoever collects this process's ended children
// collects it. Meanwhile it counts against the requester's bound on starts that hang so.
void finishChild(int processDescriptor,
    std::unique_ptr<ChildStart> start,
    std::unique_ptr<SharedMemoryChild::ForeignRights> rights,
    uint requesterId)
{
    struct Kept
    {
        std::unique_ptr<ChildStart> start;
        std::unique_ptr<SharedMemoryChild::ForeignRights> rights;
    };
    (void)SharedMemoryChild::finish(processDescriptor,
        std::make_shared<Kept>(Kept { std::move(start), std::move(rights) }),
        SharedMemoryChild::Collection::ByAnyCollector,
        uid_t(requesterId),
        SharedMemoryChild::Work::Start,
        reapWait);
}

// The child has executed its program and is held before running it: the check decides whether it runs on, or
// is ended unseen.
Result releaseIfImagePasses(pid_t child, const ImageCheck& check)
{
    int status = 0;
    pid_t stopped;
    do {
        stopped = ::waitpid(child, &status, __WALL);
    } while (stopped < 0 && errno == EINTR);
    if (stopped != child || !WIFSTOPPED(status)) {
        if (stopped != child)
            waitForFailedChild(child);
        return failure(Step::ImageCheck, ECHILD);
    }

    int error = EPERM;
    bool passed = false;
    QByteArray path;
    int openError = 0;
    const int descriptor = ProcessTable::openExecutable(child, &path, &openError);
    if (descriptor >= 0) {
        passed = !path.isEmpty() && check(descriptor, QFile::decodeName(path));
        ::close(descriptor);
    } else {
        error = openError;
    }
    if (passed && ::ptrace(PTRACE_DETACH, child, nullptr, nullptr) == 0) {
        Result result;
        result.processId = child;
        return result;
    }
    ::kill(child, SIGKILL);
    waitForFailedChild(child);
    return failure(Step::ImageCheck, error);
}

}

Result start(const UserAccount& account, uint requesterId, const StartInfo& info)
{
    if (!account.isValid())
        return failure(Step::Identity, account.lookupError() ? account.lookupError() : ENOENT);
    // Rights only ever go down: root's programs are for root's requests alone, unless the program passes its
    // check, and a service that is not root can only start programs as itself.
    if (account.userId() == 0 && requesterId != 0 && !info.imageCheck)
        return failure(Step::Identity, EPERM);
    if (::geteuid() != 0 && account.userId() != ::geteuid())
        return failure(Step::Identity, EPERM);

    // Each start of the requester's that hangs in the kernel keeps a descriptor and a task of this process's until
    // whatever it waits for lets go.
    if (const int refused = SharedMemoryChild::refusal(uid_t(requesterId), SharedMemoryChild::Work::Start))
        return failure(Step::Stuck, refused);
    auto start = std::make_unique<ChildStart>();
    start->takesDescriptors = SharedMemoryChild::canTakeDescriptors();
    Plan& plan = start->plan;
    plan = makePlan(account, info);
    plan.held = bool(info.imageCheck);
    const bool held = plan.held;

    if (info.memoryLimit > 0)
        plan.memoryLimit = rlim_t(info.memoryLimit);
    if (!start->stack.isValid())
        return failure(Step::Prepare, ENOMEM);
    const int given[3] = { info.standardInput, info.standardOutput, -1 };
    const auto closeStandardDescriptors = [&plan] {
        for (const int descriptor : plan.standardDescriptors) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    };
    for (int target = 0; target <= 2; ++target) {
        const int source = given[target] >= 0 ? given[target] : ::open(nullDevice, O_RDWR | O_CLOEXEC);
        plan.standardDescriptors[target] = source < 0 ? -1 : ::fcntl(source, F_DUPFD_CLOEXEC, firstFreeDescriptor);
        const int error = errno;
        if (given[target] < 0 && source >= 0)
            ::close(source);
        if (plan.standardDescriptors[target] < 0) {
            closeStandardDescriptors();
            return failure(Step::Prepare, error);
        }
    }
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        closeStandardDescriptors();
        return failure(Step::Prepare, error);
    }
    start->reportDescriptor = reportPipe[1];

    // Every signal stays blocked on this thread until the child has left this process's memory: none runs a handler
    // in the child, and no wait here is interrupted (the child's failed calls set this thread's errno).
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    auto restoreSignals = qScopeGuard([&previous] { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); });
    SharedMemoryChild::bindSystemCalls();
    auto rights = std::make_unique<SharedMemoryChild::ForeignRights>();
    // Its end signals this process as a forked child's does: it is the user's program once it runs, and whoever
    // collects this process's children collects it. One that takes its descriptors shares this process's table until
    // its first call.
    int processDescriptor = -1;
    const pid_t child = ::clone(runChild,
        start->stack.data() + start->stack.size(),
        CLONE_VM | CLONE_PIDFD | SIGCHLD | (start->takesDescriptors ? CLONE_FILES : 0),
        start.get(),
        &processDescriptor);
    const int cloneError = errno;
    // The descriptors it takes stay open until it has them.
    const int handoverError
        = child >= 0 && start->takesDescriptors ? waitForHandover(reportPipe[0], processDescriptor, *start) : 0;
    // Without what it needs (or stopped, it did not report in time) it never runs the program.
    if (handoverError != 0)
        ::syscall(SYS_pidfd_send_signal, processDescriptor, SIGKILL, nullptr, 0);
    ::close(reportPipe[1]);
    closeStandardDescriptors();
    if (child < 0) {
        ::close(reportPipe[0]);
        return failure(Step::Prepare, cloneError);
    }
    if (handoverError != 0) {
        ::close(reportPipe[0]);
        finishChild(processDescriptor, std::move(start), std::move(rights), requesterId);
        return failure(Step::Prepare, handoverError);
    }

    Report report {};
    ssize_t received = -1;
    const bool reported = readReport(reportPipe[0], report, received);
    ::close(reportPipe[0]);
    if (!reported) {
        // The child hangs before its program runs (a working folder or a program on a file system that does not
        // answer): it never will.
        ::syscall(SYS_pidfd_send_signal, processDescriptor, SIGKILL, nullptr, 0);
        finishChild(processDescriptor, std::move(start), std::move(rights), requesterId);
        return failure(Step::Prepare, ETIMEDOUT);
    }
    if (received != 0) {
        // A report that could not be read leaves the child's state unknown: it must not run on unseen.
        if (received < 0)
            ::syscall(SYS_pidfd_send_signal, processDescriptor, SIGKILL, nullptr, 0);
        finishChild(processDescriptor, std::move(start), std::move(rights), requesterId);
        if (received != sizeof report)
            return failure(Step::Prepare, EIO);
        return failure(Step(report.step), report.error);
    }

    // The exec closed the pipe: the program runs in memory of its own (or the child ended, which its collection
    // tells).
    ::close(processDescriptor);
    start.reset();
    rights.reset();
    restoreSignals.dismiss();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (held)
        return releaseIfImagePasses(child, info.imageCheck);
    Result result;
    result.processId = child;
    return result;
}

namespace {

// The children that run() waits for itself.
class AwaitedChildren
{
public:
    void add(qint64 processId)
    {
        const QMutexLocker lock(&m_mutex);
        m_children.insert(processId);
    }
    void remove(qint64 processId)
    {
        const QMutexLocker lock(&m_mutex);
        m_children.remove(processId);
    }
    bool contains(qint64 processId)
    {
        const QMutexLocker lock(&m_mutex);
        return m_children.contains(processId);
    }

private:
    QMutex m_mutex;
    QSet<qint64> m_children;
};

AwaitedChildren& awaitedChildren()
{
    static AwaitedChildren children;
    return children;
}

// Feeds the input and reads the output until the program closed its output, wrote too much or ran out of time.
// True when it closed its output in time.
bool exchange(
    int connection, const QByteArray& input, qint64 maxOutput, const QDeadlineTimer& deadline, QByteArray* output)
{
    qint64 sent = 0;
    bool sending = true;
    const auto stopSending = [&] {
        sending = false;
        ::shutdown(connection, SHUT_WR);
    };
    if (input.isEmpty())
        stopSending();
    char chunk[exchangeChunkSize];
    for (;;) {
        pollfd watched { connection, short(POLLIN | (sending ? POLLOUT : 0)), 0 };
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return false;
        const int ready = ::poll(&watched, 1, int(remaining));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (sending && (watched.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t written
                = ::send(connection, input.constData() + sent, size_t(input.size() - sent), MSG_NOSIGNAL);
            if (written > 0)
                sent += written;
            // A program that stops reading before the end gets no more, and answers what it answers.
            if (sent == input.size() || (written < 0 && errno != EAGAIN && errno != EINTR))
                stopSending();
        }
        if (watched.revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, MSG_DONTWAIT);
            // A program that closes its end with input unread resets the connection; what it wrote before came
            // first.
            if (got == 0 || (got < 0 && errno == ECONNRESET))
                return true;
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (got > 0) {
                if (output->size() + got > maxOutput)
                    return false;
                output->append(chunk, int(got));
            }
        }
    }
}

}

Exchange run(const UserAccount& account,
    uint requesterId,
    StartInfo info,
    const QByteArray& input,
    qint64 maxOutput,
    int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    Exchange result;
    int connection[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, connection) != 0) {
        result.start = failure(Step::Prepare, errno);
        return result;
    }
    // The program's end blocks as a standard input and output do.
    const int programEnd = connection[1];
    const int flags = ::fcntl(programEnd, F_GETFL);
    ::fcntl(programEnd, F_SETFL, flags & ~O_NONBLOCK);
    info.standardInput = programEnd;
    info.standardOutput = programEnd;
    result.start = start(account, requesterId, info);
    ::close(programEnd);
    if (!result.start.started()) {
        ::close(connection[0]);
        return result;
    }
    const pid_t child = pid_t(result.start.processId);
    // It has not run far yet: nothing has collected it.
    awaitedChildren().add(child);
    const auto release = qScopeGuard([child] { awaitedChildren().remove(child); });
    const bool closedOutput = exchange(connection[0], input, maxOutput, deadline, &result.output);
    ::close(connection[0]);
    while (closedOutput && !deadline.hasExpired()) {
        if (reap(child, &result.exitCode)) {
            result.ended = true;
            return result;
        }
        ::poll(nullptr, 0, endPollMs);
    }
    ::kill(child, SIGKILL);
    waitForFailedChild(child);
    return result;
}

Conversation::~Conversation()
{
    end();
}

Result Conversation::start(const UserAccount& account, uint requesterId, StartInfo info)
{
    end();
    int connection[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, connection) != 0)
        return failure(Step::Prepare, errno);
    // The program's end blocks as a standard input and output do.
    const int programEnd = connection[1];
    ::fcntl(programEnd, F_SETFL, ::fcntl(programEnd, F_GETFL) & ~O_NONBLOCK);
    info.standardInput = programEnd;
    info.standardOutput = programEnd;
    const Result result = UserProcess::start(account, requesterId, info);
    ::close(programEnd);
    if (!result.started()) {
        ::close(connection[0]);
        return result;
    }
    // It has not run far yet: nothing has collected it.
    awaitedChildren().add(result.processId);
    m_processId = result.processId;
    m_connection = connection[0];
    return result;
}

std::optional<QByteArray> Conversation::ask(const QByteArray& question, qint64 maxAnswer, int timeoutMs)
{
    if (m_connection < 0)
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    const QByteArray line = question + '\n';
    qint64 sent = 0;
    QByteArray answer;
    char chunk[exchangeChunkSize];
    for (;;) {
        const bool sending = sent < line.size();
        pollfd watched { m_connection, short(POLLIN | (sending ? POLLOUT : 0)), 0 };
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            break;
        const int ready = ::poll(&watched, 1, int(remaining));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (sending && (watched.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t written
                = ::send(m_connection, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                break;
            sent += std::max<ssize_t>(written, 0);
        }
        if (!(watched.revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        const ssize_t got = ::recv(m_connection, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (got < 0)
            continue;
        answer.append(chunk, int(got));
        const int end = answer.indexOf('\n');
        // One answer to one whole question, nothing before or beyond it.
        if (end >= 0 && (end + 1 != answer.size() || sent < line.size()))
            break;
        if (end >= 0) {
            answer.chop(1);
            return answer;
        }
        if (answer.size() > maxAnswer)
            break;
    }
    end();
    return std::nullopt;
}

void Conversation::end()
{
    if (m_connection < 0)
        return;
    ::close(m_connection);
    m_connection = -1;
    const pid_t child = pid_t(m_processId);
    // Its input has ended: a program that does not end on that is killed.
    const QDeadlineTimer deadline(reapWait);
    bool ended = false;
    while (!ended && !deadline.hasExpired()) {
        ended = reap(child);
        if (!ended)
            ::poll(nullptr, 0, endPollMs);
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        waitForFailedChild(child);
    }
    awaitedChildren().remove(child);
}

bool isAwaitedByItsStarter(qint64 processId)
{
    return awaitedChildren().contains(processId);
}

bool isLoaderVariable(const QString& name)
{
    return name.startsWith(loaderVariablePrefix) || loaderVariables.contains(name);
}

QMap<QString, QString> environmentOf(qint64 processId, uint ownerId)
{
    QMap<QString, QString> environment;
    if (processId <= 0)
        return environment;
    const QByteArray path = "/proc/" + QByteArray::number(processId) + "/environ";
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return environment;
    // The open file stays bound to that process even when its id is reused meanwhile, and belongs to the
    // process's user (to root when the process made itself undumpable).
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || status.st_uid != uid_t(ownerId)) {
        ::close(descriptor);
        return environment;
    }
    QByteArray content;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(chunk, int(got));
    }
    ::close(descriptor);

    for (const QByteArray& entry : content.split('\0')) {
        const int separator = entry.indexOf('=');
        if (separator <= 0)
            continue;
        environment.insert(
            QString::fromLocal8Bit(entry.left(separator)), QString::fromLocal8Bit(entry.mid(separator + 1)));
    }
    return environment;
}

bool reap(qint64 processId, int* exitCode)
{
    if (processId <= 0)
        return false;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_t(processId), &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != pid_t(processId))
        return false;
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

}
