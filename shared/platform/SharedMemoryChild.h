#pragma once

#include <cstddef>
#include <memory>

#include <sys/types.h>

// Children that run in this process's memory, as a vfork'ed child does, until they execute a program or end, while
// the thread that made them goes on. A forked copy would make every page of this process copy-on-write, and every
// thread of the service, whoever it serves, would then pay a fault for each page it writes next.
//
// Such a child writes nothing that this process's threads use and makes bare system calls only: anything that
// allocates or locks would meet this process's other threads, and the C library's setuid and its kin would act for
// every thread of this process. It runs on a stack of its own with every signal blocked until it has put their
// dispositions back, and its stack and whatever it reads stay until it has executed its program or is gone.
namespace SharedMemoryChild {

// Memory of its own, apart from the heap that this process's threads share: a child's stack, or what it leaves.
class Mapping
{
public:
    explicit Mapping(size_t size);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool isValid() const;
    char* data() const { return static_cast<char*>(m_address); }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    void* m_address;
};

// Held from before a child that takes another user's rights starts until it has executed its program or is gone:
// such a child makes this process undumpable, and the last of them to let go gives this process back the state it
// had before the first.
class ForeignRights
{
public:
    ForeignRights();
    ~ForeignRights();
    ForeignRights(const ForeignRights&) = delete;
    ForeignRights& operator=(const ForeignRights&) = delete;
};

// Binds, in this process's own thread, the C library's entry for the bare system calls that such children make: the
// loader binds a function at its first call, and writes then to memory that this process's threads use. Called
// before each such child starts; only the first call does anything.
void bindSystemCalls();

// Who collects a child's end: this process's own collectors of ended children (it signals its end), or the caller
// alone (it signals nothing).
enum class Collection { ByAnyCollector, ByCaller };

// What a child does for a user: start a program, or read a file with the user's rights. Each has its own bound on
// the children stuck in the kernel, so that a user whose starts hang in a folder that never answers can still have
// the signature of its client read, and the other way round.
enum class Work { Start, Read };

// A child stuck in the kernel (on a file system of the user's that does not answer) lingers, also when it was
// killed, until the file system lets go: each holds a descriptor of this process and a task of the machine. At most
// this many linger for one user's work of one kind; the user's next child for that work is refused until one of them
// is gone.
constexpr int maximumStuckPerUser = 4;
// At most this many linger for all users together. A service's limits on descriptors and tasks must leave room for
// them beyond its own needs.
constexpr int maximumStuck = 256;

// Why the user's next child for that work may not start now: 0 when it may; EAGAIN when the user's own children for
// it that linger reach maximumStuckPerUser; ENFILE when all users' reach maximumStuck.
int refusal(uid_t userId, Work work);

// Ends with a child that failed or was killed before its program ran, given its process descriptor (which this
// takes): waits at most boundMs for it to be gone and collects it; true when it did. A child stuck in the kernel
// past that keeps `kept` (what it reads and runs on) until it is gone, and is let go of as soon as it is (a thread
// of this process waits for that), collected as `collection` says; meanwhile it counts against the user's bound for
// that work.
bool finish(
    int processDescriptor, std::shared_ptr<void> kept, Collection collection, uid_t userId, Work work, int boundMs);

// Lets go of the children left by finish that are gone by now (each call to finish and refusal does so too).
void releaseGone();

// The most descriptors keepOnly keeps, and takeFromParent takes.
constexpr size_t mostNeededDescriptors = 8;

// In such a child made without CLONE_FILES (it got a copy of this process's whole descriptor table), first of all:
// closes every copy from 3 on but the ones it needs (`needed`, at most mostNeededDescriptors), with bare system calls.
// Whatever the child meets afterwards (a folder of the user's that never answers), it then holds nothing of this
// process's: not its listening socket, its lock files or its clients' connections, which a process stuck in the
// kernel would keep open after this one is gone. The copies were made, though, and closing a copy of a file that a
// file system of a user's serves waits for that file system: children that can do without copies take what they need
// instead (shareNothing, then takeFromParent).
void keepOnly(const int* needed, size_t count);

// In such a child made with CLONE_FILES, first of all: gives it a descriptor table of its own that holds nothing at
// all (close_range's CLOSE_RANGE_UNSHARE over every descriptor). From kernel 6.11 on, the kernel copies not a single
// descriptor of this process's into it; an older one copies the first 64 and closes those copies at once. A kernel
// without CLOSE_RANGE_UNSHARE copies the whole table, and the child closes every copy as keepOnly does.
void shareNothing();

// A descriptor of this process's that such a child takes, and the number it gives it.
struct Handover
{
    int source;
    int target;
    bool closeOnExec;
};

// In such a child, after shareNothing: takes the descriptors `wanted` (at most mostNeededDescriptors) from this
// process, whose id is `parent`, with pidfd_getfd, and puts each at its target, where nothing else of the child's
// stays. The child then holds this process's open files that it was handed, and no other. 0 when all were taken, else
// the error of the step that failed (the child holds some of them then, and should end). This process must keep its
// own descriptors open until the child has taken them, and the thread that made the child, whose errno the child
// shares, makes only calls that cannot fail meanwhile.
int takeFromParent(pid_t parent, const Handover* wanted, size_t count);

// Whether such children can take descriptors from this process (takeFromParent): the kernel may lack pidfd_getfd
// (before 5.6), or its rules on reaching into another process may refuse it (a machine that forbids tracing, a
// service without CAP_SYS_PTRACE while it is undumpable). Found out once, by such a child, in the state the children
// that take another user's rights leave this process in (undumpable) when this process can give other rights.
bool canTakeDescriptors();

// In such a child: takes the user's groups and ids with bare system calls, and leaves this process undumpable
// (while the child shares it), so that the user can neither trace the child nor reach into its memory, which is this
// process's. False with errno set when a step is refused.
bool becomeUser(uid_t userId, gid_t groupId, const gid_t* groups, size_t groupCount);

}
