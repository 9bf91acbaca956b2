#pragma once

#include <QString>

#include <thread>

#include <sys/types.h>

// A FUSE file system that never answers, mounted on a folder of the test's: whoever enters it or looks at what
// lies below it waits until the mount goes (a user's folder on a network or FUSE mount that hangs). Made with the
// kernel's interface alone, without libfuse: the test opens /dev/fuse, mounts it for the user, and reads nothing
// from it, not even the kernel's first request. Only root can mount it.
class SilentFuseMount
{
public:
    SilentFuseMount() = default;
    // Unmounts.
    ~SilentFuseMount();
    SilentFuseMount(const SilentFuseMount&) = delete;
    SilentFuseMount& operator=(const SilentFuseMount&) = delete;

    // What the file system does with the kernel's requests.
    enum class Answers {
        // Reads none of them: whoever waits for one can still be killed.
        None,
        // Answers the kernel's first one, and takes every later one without ever answering it (a daemon that hangs):
        // whoever waits for an answer stays in the kernel, also when killed, until the mount goes.
        FirstOnly,
    };

    // Mounts on the folder (made if need be) for the user and group, whose own processes alone may then enter it.
    // Empty when mounted, else why not (the kernel refused, no /dev/fuse): a test then skips.
    QString mount(const QString& folder, uid_t userId, gid_t groupId, Answers answers = Answers::None);
    // Takes the mount away at once, even while processes wait in it: they get an error. Also done on destruction.
    void unmount();

    QString folder() const { return m_folder; }

private:
    // Answers the first request and takes the others, until told to stop.
    void serve();

    QString m_folder;
    int m_device = -1;
    int m_stop[2] = { -1, -1 };
    std::thread m_server;
};
