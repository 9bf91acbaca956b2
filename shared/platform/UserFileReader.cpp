#include "shared/platform/UserFileReader.h"

#include "shared/platform/SharedMemoryChild.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t stackSize = 64 * 1024;
// One chunk at a time goes from the child to this process.
constexpr size_t chunkSize = 1024 * 1024;
// How long a child that was told to stop (or killed) may take to be gone before this thread goes on without it.
constexpr int reapWaitMs = 1000;
// The child's progress: nothing yet, then the file looked at, then one more for each chunk it read.
constexpr quint32 inspected = 1;
// What this process asks for: the number of the chunk it wants next, or that the child stops.
constexpr quint32 stopDemand = 0xffffffffU;

void wake(std::atomic<quint32>* word)
{
    ::syscall(SYS_futex, reinterpret_cast<quint32*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}

// What the child and the thread that waits for it share: the child runs in this process's memory, takes its
// arguments here and leaves what it found here. It stays until the child is gone.
struct UserFileReader::Shared
{
    // The process that starts the child.
    pid_t parent = ::getpid();
    // The file, or the process's program link.
    QByteArray path;
    bool image = false;
    bool changeIdentity = false;
    uid_t userId = 0;
    gid_t groupId = 0;
    std::vector<gid_t> groups;
    std::unique_ptr<SharedMemoryChild::ForeignRights> rights;

    char linkText[PATH_MAX + 1] = {};
    long linkLength = -1;
    int openError = 0;
    struct stat status = {};
    bool intact = false;
    std::atomic<quint32> progress { 0 };
    std::atomic<quint32> demand { 0 };
    long chunkLength = 0;
    SharedMemoryChild::Mapping stack { stackSize };
    SharedMemoryChild::Mapping chunk { chunkSize };
};

namespace {

long openAndLook(UserFileReader::Shared* shared)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (shared->image ? 0 : O_NOFOLLOW);
    const long descriptor = ::syscall(SYS_openat, AT_FDCWD, shared->path.constData(), flags);
    if (descriptor < 0)
        return -1;
    if (::syscall(SYS_newfstatat, descriptor, "", &shared->status, AT_EMPTY_PATH) != 0) {
        ::syscall(SYS_close, descriptor);
        return -1;
    }
    // Reads wait for a lease the file's owner may hold on it no longer than for the file system itself.
    if (S_ISREG(shared->status.st_mode))
        ::syscall(SYS_fcntl, descriptor, F_SETFL, 0);
    if (shared->image) {
        shared->linkLength = ::syscall(SYS_readlink, shared->path.constData(), shared->linkText, PATH_MAX);
        // The link names the path the image had when it was started, with " (deleted)" appended once the file
        // is gone; a file that merely carries that suffix in its name stays intact.
        struct stat onDisk;
        shared->intact = shared->linkLength > 0
            && ::syscall(SYS_newfstatat, AT_FDCWD, shared->linkText, &onDisk, 0) == 0
            && onDisk.st_dev == shared->status.st_dev && onDisk.st_ino == shared->status.st_ino;
    }
    return descriptor;
}

// The child: it shares this process's memory, so it makes bare system calls only, and writes nothing but what it
// found. Its signals are blocked, so no call is interrupted (a kill ends it, unless the kernel keeps it waiting).
int readFile(void* argument)
{
    auto* shared = static_cast<UserFileReader::Shared*>(argument);
    SharedMemoryChild::shareNothing();
    const bool identity = !shared->changeIdentity
        || SharedMemoryChild::becomeUser(shared->userId, shared->groupId, shared->groups.data(), shared->groups.size());
    // It waits for what the thread that made it asks: it ends with that thread, or with this process when that is
    // killed, and never waits for a process that is gone. (Taking other ids forgets the setting: it comes after.)
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != shared->parent)
        return 0;
    const long descriptor = identity ? openAndLook(shared) : -1;
    if (descriptor < 0)
        shared->openError = errno ? errno : EIO;
    shared->progress.store(inspected);
    wake(&shared->progress);
    quint32 served = 0;
    while (descriptor >= 0) {
        const quint32 demand = shared->demand.load();
        if (demand == served) {
            ::syscall(SYS_futex, reinterpret_cast<quint32*>(&shared->demand), FUTEX_WAIT, served, nullptr, nullptr, 0);
            continue;
        }
        if (demand == stopDemand)
            break;
        const long got = S_ISREG(shared->status.st_mode)
            ? ::syscall(SYS_read, descriptor, shared->chunk.data(), shared->chunk.size())
            : -1;
        shared->chunkLength = got < 0 ? -1 : got;
        served = demand;
        shared->progress.store(inspected + demand);
        wake(&shared->progress);
    }
    // The close may wait for the file system for good: nothing is left to anybody by then.
    if (descriptor >= 0)
        ::syscall(SYS_close, descriptor);
    return 0;
}

}

UserFileReader::UserFileReader(qint64 processId, uid_t userId, int openTimeoutMs)
    : m_userId(userId)
{
    if (processId <= 0 || processId > INT_MAX) {
        m_error = ESRCH;
        return;
    }
    auto shared = std::make_shared<Shared>();
    shared->image = true;
    shared->path = "/proc/" + QByteArray::number(processId) + "/exe";
    start(std::move(shared), openTimeoutMs);
}

UserFileReader::UserFileReader(const QByteArray& path, const UserAccount& reader, int openTimeoutMs)
    : m_userId(reader.isValid() ? uid_t(reader.userId()) : ::geteuid())
{
    auto shared = std::make_shared<Shared>();
    shared->path = path;
    shared->changeIdentity = reader.isValid() && ::geteuid() == 0 && reader.userId() != 0;
    if (shared->changeIdentity) {
        shared->userId = uid_t(reader.userId());
        shared->groupId = gid_t(reader.groupId());
        for (const uint group : reader.groupIds())
            shared->groups.push_back(gid_t(group));
    }
    start(std::move(shared), openTimeoutMs);
}

void UserFileReader::start(std::shared_ptr<Shared> shared, int openTimeoutMs)
{
    // Each child stuck in the kernel keeps a task of this process's until the file system lets go.
    m_error = SharedMemoryChild::refusal(m_userId, SharedMemoryChild::Work::Read);
    if (m_error != 0)
        return;
    if (!shared->stack.isValid() || !shared->chunk.isValid()) {
        m_error = ENOMEM;
        return;
    }
    m_shared = std::move(shared);
    if (m_shared->changeIdentity)
        m_shared->rights = std::make_unique<SharedMemoryChild::ForeignRights>();

    // Every signal stays blocked on this thread while the child starts: none runs a handler in the child.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    SharedMemoryChild::bindSystemCalls();
    // Its end signals nothing: it is this object's alone to collect.
    const pid_t child = ::clone(readFile,
        m_shared->stack.data() + m_shared->stack.size(),
        CLONE_VM | CLONE_FILES | CLONE_PIDFD,
        m_shared.get(),
        &m_processDescriptor);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child <= 0) {
        m_processDescriptor = -1;
        m_error = cloneError;
        return;
    }
    if (!waitForProgress(inspected, QDeadlineTimer(openTimeoutMs))) {
        m_error = ETIMEDOUT;
        m_failed = true;
        return;
    }
    m_error = m_shared->openError;
    if (m_error != 0)
        return;
    m_status = m_shared->status;
    m_intact = m_shared->intact;
    if (m_shared->linkLength > 0)
        m_linkText = QByteArray(m_shared->linkText, int(m_shared->linkLength));
}

UserFileReader::~UserFileReader()
{
    if (m_processDescriptor < 0)
        return;
    // A child that did not answer in time waits in the kernel: only a kill may end it.
    if (m_failed)
        ::syscall(SYS_pidfd_send_signal, m_processDescriptor, SIGKILL, nullptr, 0);
    m_shared->demand.store(stopDemand);
    wake(&m_shared->demand);
    SharedMemoryChild::finish(m_processDescriptor,
        m_shared,
        SharedMemoryChild::Collection::ByCaller,
        m_userId,
        SharedMemoryChild::Work::Read,
        reapWaitMs);
}

bool UserFileReader::waitForProgress(quint32 value, const QDeadlineTimer& deadline)
{
    for (;;) {
        const quint32 now = m_shared->progress.load();
        if (now == value)
            return true;
        const qint64 remaining = deadline.remainingTimeNSecs();
        if (remaining == 0)
            return false;
        // The child wakes this thread when it moves on; one killed meanwhile never does, and the bound ends the wait.
        struct timespec wait = { 1, 0 };
        if (remaining > 0 && remaining < 1000000000)
            wait = { 0, long(remaining) };
        ::syscall(SYS_futex, reinterpret_cast<quint32*>(&m_shared->progress), FUTEX_WAIT, now, &wait, nullptr, 0);
    }
}

qint64 UserFileReader::read(char* data, qint64 size, const QDeadlineTimer& deadline)
{
    if (!isOpen() || m_failed)
        return -1;
    if (m_chunkOffset == m_chunkLength) {
        if (m_ended)
            return 0;
        ++m_chunks;
        m_shared->demand.store(m_chunks);
        wake(&m_shared->demand);
        if (!waitForProgress(inspected + m_chunks, deadline) || m_shared->chunkLength < 0) {
            m_failed = true;
            return -1;
        }
        m_chunkOffset = 0;
        m_chunkLength = m_shared->chunkLength;
        if (m_chunkLength == 0) {
            m_ended = true;
            return 0;
        }
    }
    const qint64 count = std::min(size, m_chunkLength - m_chunkOffset);
    std::memcpy(data, m_shared->chunk.data() + m_chunkOffset, size_t(count));
    m_chunkOffset += count;
    return count;
}
