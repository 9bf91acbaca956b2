#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

#include <sys/types.h>

// A FUSE file system that never answers, mounted on a folder of the test's: whoever enters it or looks at what
// lies below it waits until the mount goes (a user's folder on a network or FUSE mount that hangs). Made with the
// kernel's interface alone, without libfuse: the test opens /dev/fuse, mounts it for the user, and reads nothing
// from it, not even the kernel's first request. Only root can mount it.
//
// It can also serve files (a user's FUSE daemon that answers) and leave the requests of chosen kinds unanswered, as
// a daemon that answers everything but the flush of a close does: whoever closes a file there waits in the kernel,
// also when killed, until the mount goes.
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
    // A file in the file system's only folder.
    struct File
    {
        QString name;
        QByteArray content;
        // Its permission bits.
        uint32_t mode = 0755;
    };
    // Mounts on the folder (made if need be) for the user and group a file system whose only folder holds the
    // files, which every process of the machine may reach (allow_other), and serves them: every request is
    // answered, but those whose operation codes (FUSE_FLUSH, FUSE_OPEN, ...) leaveUnanswered names, which are
    // taken and never answered. Names and attributes are never cached: every use asks again. Empty when mounted,
    // else why not.
    QString serve(const QString& folder, uid_t userId, gid_t groupId, const QList<File>& files,
        const QList<uint32_t>& leaveUnanswered);
    // From now on leaves the requests of these kinds unanswered (in place of those named before).
    void leaveUnanswered(const QList<uint32_t>& opcodes);

    // Takes the mount away at once, even while processes wait in it: they get an error. Also done on destruction.
    void unmount();

    QString folder() const { return m_folder; }

    // Whether the task (a process, or a thread of one as "<process>/task/<thread>") waits for a FUSE daemon's answer.
    static bool waitsForAnAnswer(const QString& task);

private:
    QString mountFor(const QString& folder, uid_t userId, gid_t groupId, bool allowOther);
    // Answers the first request and takes the others, until told to stop.
    void serveFirstOnly();
    // Serves the files, until told to stop.
    void serveFiles();
    void answer(uint64_t unique, int error, const void* data = nullptr, size_t size = 0);
    // Reads the next request into the buffer; its length, 0 when told to stop or the mount is gone.
    size_t nextRequest(char* buffer, size_t size);

    QString m_folder;
    int m_device = -1;
    int m_stop[2] = { -1, -1 };
    std::thread m_server;
    QList<File> m_files;
    uid_t m_userId = 0;
    gid_t m_groupId = 0;
    // One bit per operation code below 64 whose requests stay unanswered.
    std::atomic<uint64_t> m_unanswered { 0 };
};
