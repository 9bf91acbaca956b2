#include "shared/platform/SharedMemoryChild.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include <linux/close_range.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SharedMemoryChild {

namespace {

// Standard input, output and error are the child's own business.
constexpr int firstSharedDescriptor = 3;
// The most descriptors a child looks through where the kernel cannot close a range.
constexpr std::uint64_t largestDescriptorSweep = 1 << 20;
// The child that finds out whether descriptors can be taken calls a few functions with small frames.
constexpr size_t probeStackSize = 64 * 1024;
// Longer than such a child takes to run and end on a loaded machine.
constexpr int probeWaitMs = 10000;

class ForeignRightsCount
{
public:
    void enter()
    {
        const QMutexLocker locker(&m_mutex);
        if (m_living++ == 0)
            m_dumpable = ::prctl(PR_GET_DUMPABLE);
    }
    void leave()
    {
        const QMutexLocker locker(&m_mutex);
        if (--m_living == 0 && m_dumpable == 1)
            ::prctl(PR_SET_DUMPABLE, 1);
    }

private:
    QMutex m_mutex;
    int m_living = 0;
    int m_dumpable = -1;
};

ForeignRightsCount& foreignRightsCount()
{
    // Children stuck in the kernel may outlive everything else of this process.
    static auto* count = new ForeignRightsCount;
    return *count;
}

// Collects the ended child.
void collect(int processDescriptor, int flags)
{
    siginfo_t info = {};
    while (::waitid(P_PIDFD, id_t(processDescriptor), &info, WEXITED | __WALL | flags) < 0 && errno == EINTR) { }
}

// Children that did not end within their bound: what they read and run on stays until they are gone. A thread of
// its own waits for their ends and lets go of each as soon as it is gone, so that none stays a zombie, or holds its
// descriptor and memory, until the next child happens to finish.
class LingeringChildren
{
public:
    void add(int processDescriptor, std::shared_ptr<void> kept, Collection collection, uid_t userId, Work work)
    {
        const QMutexLocker lock(&m_mutex);
        m_children.push_back({ processDescriptor, std::move(kept), collection, userId, work });
        if (!m_watching)
            m_watching = startWatching();
        wake();
    }

    int refusal(uid_t userId, Work work)
    {
        const QMutexLocker lock(&m_mutex);
        releaseGoneLocked();
        if (m_children.size() >= size_t(maximumStuck))
            return ENFILE;
        const auto users = std::count_if(m_children.cbegin(), m_children.cend(), [userId, work](const Child& child) {
            return child.userId == userId && child.work == work;
        });
        return users >= maximumStuckPerUser ? EAGAIN : 0;
    }

    void releaseGone()
    {
        const QMutexLocker lock(&m_mutex);
        releaseGoneLocked();
    }

private:
    struct Child
    {
        int processDescriptor;
        std::shared_ptr<void> kept;
        Collection collection;
        uid_t userId;
        Work work;
    };

    // True when the watching thread runs (without one, the children are let go of as each later one finishes).
    bool startWatching()
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return false;
        // The thread takes no signal: they are for this process's other threads, and none interrupts its wait.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread;
        const bool started = ::pthread_create(&thread, nullptr, &LingeringChildren::watch, this) == 0;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!started) {
            ::close(m_wake);
            m_wake = -1;
            return false;
        }
        ::pthread_detach(thread);
        return true;
    }

    void wake()
    {
        if (m_wake >= 0) {
            const uint64_t one = 1;
            (void)::write(m_wake, &one, sizeof one);
        }
    }

    static void* watch(void* argument)
    {
        auto* self = static_cast<LingeringChildren*>(argument);
        std::vector<pollfd> watched;
        for (;;) {
            {
                const QMutexLocker lock(&self->m_mutex);
                self->releaseGoneLocked();
                watched.assign(1, pollfd { self->m_wake, POLLIN, 0 });
                for (const Child& child : self->m_children)
                    watched.push_back({ child.processDescriptor, POLLIN, 0 });
            }
            // A descriptor let go of meanwhile by another thread wakes this one (releaseGoneLocked), so that it
            // never waits on a number that names something else by then.
            if (::poll(watched.data(), nfds_t(watched.size()), -1) > 0 && (watched.front().revents & POLLIN)) {
                uint64_t count;
                (void)::read(self->m_wake, &count, sizeof count);
            }
        }
        return nullptr;
    }

    void releaseGoneLocked()
    {
        bool released = false;
        for (auto it = m_children.begin(); it != m_children.end();) {
            pollfd gone { it->processDescriptor, POLLIN, 0 };
            if (::poll(&gone, 1, 0) > 0) {
                if (it->collection == Collection::ByCaller)
                    collect(it->processDescriptor, WNOHANG);
                ::close(it->processDescriptor);
                it = m_children.erase(it);
                released = true;
            } else {
                ++it;
            }
        }
        if (released)
            wake();
    }

    QMutex m_mutex;
    std::vector<Child> m_children;
    bool m_watching = false;
    int m_wake = -1;
};

LingeringChildren& lingeringChildren()
{
    // They may outlive everything else of this process.
    static auto* children = new LingeringChildren;
    return *children;
}

}

void releaseGone()
{
    lingeringChildren().releaseGone();
}

int refusal(uid_t userId, Work work)
{
    return lingeringChildren().refusal(userId, work);
}

bool finish(
    int processDescriptor, std::shared_ptr<void> kept, Collection collection, uid_t userId, Work work, int boundMs)
{
    releaseGone();
    QDeadlineTimer deadline(boundMs);
    pollfd gone { processDescriptor, POLLIN, 0 };
    int polled;
    do {
        polled = ::poll(&gone, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) {
        lingeringChildren().add(processDescriptor, std::move(kept), collection, userId, work);
        return false;
    }
    // A child that signals its end is collected here too once it is gone: it failed before its program ran, and
    // nobody else has a use for its end.
    collect(processDescriptor, 0);
    ::close(processDescriptor);
    return true;
}

Mapping::Mapping(size_t size)
    : m_size(size)
    , m_address(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0))
{
}

Mapping::~Mapping()
{
    if (isValid())
        ::munmap(m_address, m_size);
}

bool Mapping::isValid() const
{
    return m_address != MAP_FAILED;
}

ForeignRights::ForeignRights()
{
    foreignRightsCount().enter();
}

ForeignRights::~ForeignRights()
{
    foreignRightsCount().leave();
}

void bindSystemCalls()
{
    static const long bound = ::syscall(SYS_getpid);
    (void)bound;
}

void keepOnly(const int* needed, size_t count)
{
    // The needed descriptors in order, sorted here without allocating; the gaps between them are closed.
    int sorted[mostNeededDescriptors];
    size_t kept = 0;
    for (size_t index = 0; index < count && kept < mostNeededDescriptors; ++index) {
        if (needed[index] < firstSharedDescriptor)
            continue;
        size_t at = kept++;
        for (; at > 0 && sorted[at - 1] > needed[index]; --at)
            sorted[at] = sorted[at - 1];
        sorted[at] = needed[index];
    }
    unsigned int from = firstSharedDescriptor;
    for (size_t index = 0; index <= kept; ++index) {
        const unsigned int to = index < kept ? unsigned(sorted[index]) - 1 : ~0U;
        if (from <= to && ::syscall(SYS_close_range, from, to, 0U) != 0) {
            // A kernel without close_range: one by one, as far as this process may have opened any.
            std::uint64_t limit[2] = { largestDescriptorSweep, largestDescriptorSweep };
            ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, limit);
            const std::uint64_t end
                = std::min<std::uint64_t>({ std::uint64_t(to) + 1, limit[0], largestDescriptorSweep });
            for (std::uint64_t descriptor = from; descriptor < end; ++descriptor)
                ::syscall(SYS_close, descriptor);
        }
        if (index < kept)
            from = unsigned(sorted[index]) + 1;
    }
}

void shareNothing()
{
    // Asked to close every descriptor, the kernel copies none of them into the new table: only those below the
    // first one closed, and there are none.
    if (::syscall(SYS_close_range, 0U, ~0U, CLOSE_RANGE_UNSHARE) == 0)
        return;
    ::syscall(SYS_unshare, CLONE_FILES);
    keepOnly(nullptr, 0);
    for (int descriptor = 0; descriptor < firstSharedDescriptor; ++descriptor)
        ::syscall(SYS_close, descriptor);
}

int takeFromParent(pid_t parent, const Handover* wanted, size_t count)
{
    if (count > mostNeededDescriptors)
        return EINVAL;
    // Each is taken to a number past every target, so that putting one in place overwrites nothing still needed.
    int past = firstSharedDescriptor;
    for (size_t index = 0; index < count; ++index)
        past = std::max(past, wanted[index].target + 1);
    const long process = ::syscall(SYS_pidfd_open, parent, 0U);
    if (process < 0)
        return errno;
    int taken[mostNeededDescriptors];
    for (size_t index = 0; index < count; ++index) {
        // Taken, a descriptor closes on exec.
        const long descriptor = ::syscall(SYS_pidfd_getfd, process, wanted[index].source, 0U);
        if (descriptor < 0)
            return errno;
        const long moved = ::syscall(SYS_fcntl, descriptor, F_DUPFD_CLOEXEC, past);
        if (moved < 0)
            return errno;
        ::syscall(SYS_close, descriptor);
        taken[index] = int(moved);
    }
    ::syscall(SYS_close, process);
    for (size_t index = 0; index < count; ++index) {
        if (::syscall(SYS_dup3, taken[index], wanted[index].target, wanted[index].closeOnExec ? O_CLOEXEC : 0) < 0)
            return errno;
        ::syscall(SYS_close, taken[index]);
    }
    return 0;
}

namespace {

// What the child that finds out whether descriptors can be taken shares with the thread that made it.
struct TakingProbe
{
    pid_t parent = ::getpid();
    // A descriptor of this process's made for it to take.
    int source = -1;
    bool undumpable = false;
    std::unique_ptr<ForeignRights> rights;
    int error = -1;
    Mapping stack { probeStackSize };
};

int probeTaking(void* argument)
{
    auto* probe = static_cast<TakingProbe*>(argument);
    shareNothing();
    if (probe->undumpable)
        ::syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0);
    const Handover one { probe->source, firstSharedDescriptor, true };
    probe->error = takeFromParent(probe->parent, &one, 1);
    return 0;
}

bool findWhetherDescriptorsCanBeTaken()
{
    auto probe = std::make_shared<TakingProbe>();
    if (!probe->stack.isValid())
        return false;
    probe->source = ::eventfd(0, EFD_CLOEXEC);
    if (probe->source < 0)
        return false;
    // Only a process that can give other rights makes itself undumpable for its children, which then need the
    // right to reach into it all the same.
    probe->undumpable = ::geteuid() == 0;
    if (probe->undumpable)
        probe->rights = std::make_unique<ForeignRights>();
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    bindSystemCalls();
    int processDescriptor = -1;
    const pid_t child = ::clone(probeTaking,
        probe->stack.data() + probe->stack.size(),
        CLONE_VM | CLONE_FILES | CLONE_PIDFD,
        probe.get(),
        &processDescriptor);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    bool taken = false;
    if (child > 0) {
        // It touches nothing that could keep it: it ends as soon as the machine lets it run.
        taken = finish(processDescriptor, probe, Collection::ByCaller, ::geteuid(), Work::Start, probeWaitMs)
            && probe->error == 0;
    }
    ::close(probe->source);
    return taken;
}

}

bool canTakeDescriptors()
{
    static const bool can = findWhetherDescriptorsCanBeTaken();
    return can;
}

bool becomeUser(uid_t userId, gid_t groupId, const gid_t* groups, size_t groupCount)
{
    // Groups first: only root may change them, and the user id gives that up. The saved user id stays root's
    // until this process is undumpable: the kernel makes it as dumpable as the machine says for processes that
    // changed their ids, which may be dumpable, and a process whose ids are all the user's would then be the user's
    // to trace. Giving up the saved id afterwards leaves it undumpable.
    return ::syscall(SYS_setgroups, groupCount, groups) == 0 && ::syscall(SYS_setresgid, groupId, groupId, groupId) == 0
        && ::syscall(SYS_setresuid, userId, userId, uid_t(-1)) == 0
        && ::syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0) == 0
        && ::syscall(SYS_setresuid, uid_t(-1), uid_t(-1), userId) == 0;
}

}
