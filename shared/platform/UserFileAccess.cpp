#include "shared/platform/UserFileAccess.h"

#include "shared/platform/CrashHandler.h"

#include <QVector>

#include <exception>
#include <thread>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace UserFileAccess {

namespace {

// The C library's setgroups changes every thread of the process; the system call changes the calling thread
// alone, and the kernel checks a thread's file accesses against the thread's own groups.
bool setThreadGroups(const QVector<uint>& groups)
{
    static_assert(sizeof(gid_t) == sizeof(uint), "group ids are passed as the kernel's gid_t");
    return ::syscall(SYS_setgroups, size_t(groups.size()), reinterpret_cast<const gid_t*>(groups.constData())) == 0;
}

// setfsuid and setfsgid report the previous id, never failure; an invalid id leaves the id as it is and
// reports it, which tells whether the change took.
bool setThreadFileIds(uint userId, uint groupId)
{
    ::setfsgid(groupId);
    if (uint(::setfsgid(gid_t(-1))) != groupId)
        return false;
    ::setfsuid(userId);
    return uint(::setfsuid(uid_t(-1))) == userId;
}

}

bool run(const UserAccount& account, const std::function<void()>& work)
{
    if (!account.isValid())
        return false;
    if (account.userId() == ::geteuid()) {
        work();
        return true;
    }
    if (::geteuid() != 0)
        return false;

    bool ran = false;
    std::exception_ptr error;
    // The thread ends with the work, so its ids never serve anything else.
    std::thread worker([&account, &work, &ran, &error] {
        CrashHandler::protectCurrentThread();
        if (!setThreadGroups(account.groupIds()) || !setThreadFileIds(account.userId(), account.groupId()))
            return;
        ran = true;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return ran;
}

}
