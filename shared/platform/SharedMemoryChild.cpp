#include "shared/platform/SharedMemoryChild.h"

#include <QMutex>
#include <QMutexLocker>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace SharedMemoryChild {

namespace {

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
