#pragma once

#include <QString>

#include <memory>

#include <sys/types.h>

class QSocketNotifier;

// A FUSE file system that never answers, mounted on a folder of the test's: whoever enters it or looks at what
// lies below it waits until the mount goes (a user's folder on a network or FUSE mount that hangs). Made with the
// kernel's interface alone, without libfuse: the test opens /dev/fuse, mounts it for the user, and by default reads
// nothing from it, not even the kernel's first request. Only root can mount it.
class SilentFuseMount
{
public:
    enum class Silence {
        // Nothing is read: a process that waits on the mount can still be killed.
        Complete,
        // The kernel's first request is answered, and every later one is taken in (while this thread's event loop
        // runs) and never answered, as a FUSE program that hangs does: a process that waits on the mount stays in
        // the kernel, even after SIGKILL, until the mount goes.
        AfterItsStart,
    };

    SilentFuseMount();
    // Unmounts.
    ~SilentFuseMount();
    SilentFuseMount(const SilentFuseMount&) = delete;
    SilentFuseMount& operator=(const SilentFuseMount&) = delete;

    // Mounts on the folder (made if need be) for the user and group, whose own processes alone may then enter it.
    // Empty when mounted, else why not (the kernel refused, no /dev/fuse): a test then skips.
    QString mount(const QString& folder, uid_t userId, gid_t groupId, Silence silence = Silence::Complete);
    // Takes the mount away at once, even while processes wait in it: they get an error. Also done on destruction.
    void unmount();

    QString folder() const { return m_folder; }

private:
    // Answers the kernel's first request; empty when it did, else why not.
    QString answerStart();
    void takeRequests();

    QString m_folder;
    int m_device = -1;
    std::unique_ptr<QSocketNotifier> m_requests;
};
