/*
 * Works out where the client's Unix socket lies and carries one request and one reply over it.
 * transact connects, checks which user serves the socket before a byte of the request leaves, then
 * writes and reads under one shared deadline. The socket is non-blocking, so the helpers try the
 * operation first and wait only when the kernel says it can't proceed. Those waits go through
 * waitFor or pause, which also poll the cancel descriptor. No state is kept between calls.
 */
#include "clientapi/LocalTransport.h"

#include "clientapi/ReplyFramer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace LocalTransport {

namespace {

using Clock = std::chrono::steady_clock;

const char* const socketName = "ZerkanClientJSONRPC";

// An unset variable and an empty one look the same to the callers, which then take their next
// choice.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The client's own test of its fallback runtime folder: a real folder of this user that nobody else may enter.
bool isPrivateFolder(const std::string& folder)
{
    // lstat does not follow a symbolic link, so a link fails the folder test even when it points
    // to a private folder. The mask covers the bits of group and others: 0700 passes, 0750 leaves
    // 0050 and fails.
    struct stat info = {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 0077) == 0;
}

// Closes the descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    // A copy would close the same descriptor number twice, the second time perhaps one that has
    // since been given to something else.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// The callers go on only with Ready and treat the other three alike, as failure.
enum class Wait {
    Ready,
    TimedOut,
    Cancelled,
    Failed,
};

// Waits until the socket is ready for events or the deadline passes, whichever comes first; a readable cancel
// descriptor ends the wait at once.
Wait waitFor(int socket, short events, int cancelDescriptor, Clock::time_point deadline)
{
    for (;;) {
        // Worked out anew each round, so signals can't stretch the wait. The cast drops fractions:
        // with less than a millisecond left the wait counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Wait::TimedOut;
        pollfd descriptors[2] = { { socket, events, 0 }, { cancelDescriptor, POLLIN, 0 } };
        const nfds_t count = cancelDescriptor >= 0 ? 2 : 1;
        const int ready = ::poll(descriptors, count, int(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        // Looked at before the socket, so a shutdown wins when both are ready. Any event counts, a
        // closed write end of the pipe included.
        if (count == 2 && descriptors[1].revents != 0)
            return Wait::Cancelled;
        // An error or hang-up on the socket counts as ready too; the caller's next operation on it
        // brings out the failure.
        if (ready > 0)
            return Wait::Ready;
    }
}

// A pause that the cancel descriptor cuts short; false when it did.
bool pause(int cancelDescriptor, std::chrono::milliseconds duration)
{
    pollfd descriptor { cancelDescriptor, POLLIN, 0 };
    for (;;) {
        const int ready = ::poll(&descriptor, cancelDescriptor >= 0 ? 1 : 0, int(duration.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means the whole pause went by. A readable cancel descriptor and a failed poll both
        // give false, and connectTo gives up.
        return ready == 0;
    }
}

bool connectTo(int socket, const sockaddr_un& address, int cancelDescriptor)
{
    const Clock::time_point deadline = Clock::now() + connectTimeout;
    for (;;) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        if (errno == EINTR || errno == EINPROGRESS) {
            // The connection completes on its own; its outcome is the socket's pending error.
            if (waitFor(socket, POLLOUT, cancelDescriptor, deadline) != Wait::Ready)
                return false;
            // A socket also turns writable when its connection fails, so only this pending error
            // tells success from failure.
            int error = 0;
            socklen_t length = sizeof(error);
            return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        // A full backlog: the client is busy accepting others. Anything else (no socket, nobody listening) will
        // not change by waiting.
        if (errno != EAGAIN)
            return false;
        // No pause is begun that would end at or past the deadline: at 1960 ms, 1960 + 50 exceeds
        // 2000 and the attempt ends.
        if (Clock::now() + connectRetryPause >= deadline || !pause(cancelDescriptor, connectRetryPause))
            return false;
    }
}

// Only a server of our own user may read the request: it carries the session id.
bool isServedByThisUser(int socket)
{
    ucred credentials = {};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof(credentials)
        && credentials.uid == ::geteuid();
}

bool writeAll(int socket, const std::string& request, int cancelDescriptor, Clock::time_point deadline)
{
    std::size_t written = 0;
    while (written < request.size()) {
        // MSG_NOSIGNAL: a client that has gone must fail the call, not end the game with SIGPIPE.
        const ssize_t sent = ::send(socket, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (sent > 0) {
            // send may take only part of the request: if 200 of 300 bytes go out, the next round
            // starts at byte 200.
            written += std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(socket, POLLOUT, cancelDescriptor, deadline) != Wait::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool readReply(int socket, int cancelDescriptor, Clock::time_point deadline, std::string& reply)
{
    ReplyFramer framer;
    char chunk[readChunkSize];
    for (;;) {
        const ssize_t received = ::recv(socket, chunk, sizeof(chunk), 0);
        if (received > 0) {
            const ReplyFramer::State state = framer.feed(chunk, std::size_t(received));
            if (state == ReplyFramer::State::Complete) {
                // Set only for a complete reply; on every failure the caller's text stays as
                // transact cleared it.
                reply = framer.text();
                return true;
            }
            if (state == ReplyFramer::State::Invalid)
                return false;
            continue;
        }
        if (received == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (waitFor(socket, POLLIN, cancelDescriptor, deadline) != Wait::Ready)
            return false;
    }
}

}

std::string clientSocketPath()
{
    std::string folder = environment("XDG_RUNTIME_DIR");
    if (folder.empty()) {
        std::string temporary = environment("TMPDIR");
        if (temporary.empty())
            temporary = "/tmp";
        // For user 1000 with no variable but HOME set this gives /tmp/zerkan-runtime-1000. Others
        // may create names in a shared temporary folder, so it is used only if private; otherwise,
        // or when it is missing, the cache folder is taken.
        folder = temporary + "/zerkan-runtime-" + std::to_string(::geteuid());
        if (!isPrivateFolder(folder)) {
            std::string cache = environment("XDG_CACHE_HOME");
            if (cache.empty())
                cache = environment("HOME") + "/.cache";
            folder = cache + "/zerkan-runtime";
        }
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/" + socketName;
}

bool transact(const std::string& socketPath, const std::string& request, int cancelDescriptor, std::string& reply)
{
    reply.clear();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path and its NUL must fit sun_path. A longer one is refused, since a shortened path
    // would name another socket.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    // SOCK_CLOEXEC keeps the socket out of programs the game starts; without SOCK_NONBLOCK the
    // calls could block past their deadlines.
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return false;
    if (!connectTo(socket.get(), address, cancelDescriptor) || !isServedByThisUser(socket.get()))
        return false;
    // Starts after the connection stands, so connecting takes nothing from the reply's time: 2
    // seconds at most for the one, 10 for the other.
    const Clock::time_point deadline = Clock::now() + replyTimeout;
    return writeAll(socket.get(), request, cancelDescriptor, deadline)
        && readReply(socket.get(), cancelDescriptor, deadline, reply);
}

}
