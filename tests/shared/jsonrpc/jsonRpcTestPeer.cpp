// A peer of the local JSON-RPC servers for the tests, written like the games' client library: plain POSIX
// sockets, no Qt. It connects to a socket path, writes one text, reads one reply and prints it.
//
//   jsonRpcTestPeer <socket path> <text to send> [--wait] [--hold] [--flood <bytes>]
//
// --wait: read a line from standard input before connecting (the test changes things in between).
// --hold: after the reply, read a line from standard input before exiting (keeps the process alive).
// --flood: send the text over and over until that many bytes are sent, never read a byte, then wait for the
//          server to hang up.
// Exit codes: 0 a reply was read, 2 the server closed the connection without a reply, 1 no connection;
// with --flood 3 the server hung up, 4 it kept the connection for ten seconds after the flood.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void waitForLine()
{
    char line[64];
    if (!std::fgets(line, sizeof(line), stdin))
        return;
}

bool writeAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::send(fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += size_t(count);
    }
    return true;
}

// Reads until one whole JSON object has arrived, the peer closes, or ten seconds pass without a byte.
std::string readReply(int fd)
{
    std::string reply;
    int depth = 0;
    bool inString = false;
    bool escape = false;
    bool started = false;
    char buffer[4096];
    while (true) {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, 10000) <= 0)
            return reply;
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return reply;
        for (ssize_t i = 0; i < count; ++i) {
            const char c = buffer[i];
            reply.push_back(c);
            if (inString) {
                if (escape)
                    escape = false;
                else if (c == '\\')
                    escape = true;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
                started = true;
            } else if (c == '}' || c == ']') {
                if (--depth == 0 && started)
                    return reply;
            }
        }
    }
}

// Writes the text until the byte count is reached or the server closes; then waits for the hang-up.
int flood(int fd, const std::string& text, long long bytes)
{
    for (long long sent = 0; sent < bytes; sent += static_cast<long long>(text.size())) {
        if (!writeAll(fd, text))
            return 3;
    }
    pollfd hangUp { fd, 0, 0 };
    if (::poll(&hangUp, 1, 10000) > 0 && (hangUp.revents & (POLLHUP | POLLERR)))
        return 3;
    return 4;
}

}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <socket path> <text> [--wait] [--hold]\n", argv[0]);
        return 64;
    }
    bool wait = false;
    bool hold = false;
    long long floodBytes = 0;
    for (int i = 3; i < argc; ++i) {
        wait = wait || std::strcmp(argv[i], "--wait") == 0;
        hold = hold || std::strcmp(argv[i], "--hold") == 0;
        if (std::strcmp(argv[i], "--flood") == 0 && i + 1 < argc)
            floodBytes = std::atoll(argv[++i]);
    }
    if (wait)
        waitForLine();

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        return 1;
    }
    if (floodBytes > 0)
        return flood(fd, argv[2], floodBytes);
    const bool sent = writeAll(fd, argv[2]);
    const std::string reply = sent ? readReply(fd) : std::string();
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
    if (hold)
        waitForLine();
    ::close(fd);
    return reply.empty() ? 2 : 0;
}
