/*
 * Accepts connections on one thread and serves each on another, adding an entry to a shared
 * timeline after each successful write. listen() comes before url(), which needs the port it
 * obtains; the static functions then judge a copy of the timeline. One mutex guards the bodies,
 * the timeline, the running total and the list of sockets, since the test and the connection
 * threads use them at once.
 */
#include "tests/common/SendTimelineServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// Small enough that a write waits for the peer to take what went before it; the system doubles it.
constexpr int sendBufferSize = 4096;
constexpr qint64 pieceSize = 2048;
constexpr int headLimit = 64 * 1024;

bool sendAll(int socket, const char* data, qint64 size, const std::function<void(qint64)>& onSent)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a signal that would end
        // the test program.
        const ssize_t written = ::send(socket, data, size_t(std::min(size, pieceSize)), MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        onSent(written);
        data += written;
        size -= written;
    }
    return true;
}

}

SendTimelineServer::SendTimelineServer() = default;

SendTimelineServer::~SendTimelineServer()
{
    // The byte wakes the acceptor from its poll; once it is joined, nothing is added to the lists
    // of sockets and threads any more.
    if (m_wake[1] >= 0) {
        const char stop = 0;
        (void)::write(m_wake[1], &stop, 1);
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connection blocked in a read or a write ends with its socket's shutdown.
        for (const int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    // Joined without the lock, because a connection thread may still need it to record a write.
    // The sockets are closed only afterwards, so that no thread uses a descriptor number that has
    // been given away.
    for (std::thread& thread : m_threads)
        thread.join();
    for (const int socket : m_sockets)
        ::close(socket);
    for (const int descriptor : { m_listener, m_wake[0], m_wake[1] }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool SendTimelineServer::listen()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname() then
    // reads back.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    // Set before the acceptor starts, since the connection threads read it without the lock.
    m_start = std::chrono::steady_clock::now();
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

QUrl SendTimelineServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void SendTimelineServer::setBody(const QByteArray& path, const QByteArray& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodies.insert(path, body);
}

QList<SendTimelineServer::Sample> SendTimelineServer::timeline() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeline;
}

std::chrono::nanoseconds SendTimelineServer::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start);
}

int SendTimelineServer::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sockets stay in the list until destruction, so connections that have ended still count.
    return int(m_sockets.size());
}

qint64 SendTimelineServer::largestExcess(const QList<Sample>& timeline, qint64 bytesPerSecond)
{
    // A stretch from write i to write j holds the bytes of writes i..j and lasts from the end of write i to the end
    // of write j: the excess is C(j) - C(i-1) - rate * (t(j) - t(i)), the largest of which one pass finds.
    const double rate = double(bytesPerSecond) / 1e9;
    double smallestStart = std::numeric_limits<double>::max();
    double largest = 0;
    qint64 before = 0;
    for (const Sample& sample : timeline) {
        const double at = double(sample.at.count());
        // Uses the total before this write, so a stretch can be a single write. At 1000 bytes a
        // second, writes of 500 at 0 s, 1000 at 1 s and 1000 at 1.5 s raise the largest excess to
        // 500, 1000 and then 1500: the last two carry 2000 bytes in half a second, which allows
        // 500.
        smallestStart = std::min(smallestStart, double(before) - rate * at);
        largest = std::max(largest, double(sample.bytes) - rate * at - smallestStart);
        before = sample.bytes;
    }
    return qint64(largest);
}

double SendTimelineServer::averageRate(const QList<Sample>& timeline)
{
    if (timeline.size() < 2)
        return 0;
    const double seconds = double((timeline.constLast().at - timeline.constFirst().at).count()) / 1e9;
    return seconds > 0 ? double(timeline.constLast().bytes) / seconds : 0;
}

void SendTimelineServer::acceptLoop()
{
    for (;;) {
        pollfd watched[2] = { { m_listener, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0)
            continue;
        if (watched[1].revents != 0)
            return;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        const int size = sendBufferSize;
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        // Each small write leaves at once instead of waiting for the peer's acknowledgement of the one before.
        const int noDelay = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.push_back(socket);
        m_threads.emplace_back([this, socket] { serve(socket); });
    }
}

void SendTimelineServer::serve(int socket)
{
    const auto onSent = [this](qint64 bytes) { sent(bytes); };
    QByteArray received;
    for (;;) {
        // Bytes beyond one request's head stay in received, so a next request that came along with
        // it is found here without another read.
        int headEnd = received.indexOf("\r\n\r\n");
        while (headEnd < 0) {
            char buffer[4096];
            const ssize_t read = ::recv(socket, buffer, sizeof(buffer), 0);
            if (read <= 0 || received.size() > headLimit)
                return;
            received.append(buffer, int(read));
            headEnd = received.indexOf("\r\n\r\n");
        }
        // "GET /file HTTP/1.1" gives the method at 0 and the path at 1; value() gives an empty
        // array for a missing part instead of failing.
        const QList<QByteArray> requestLine = received.left(received.indexOf("\r\n")).split(' ');
        received.remove(0, headEnd + 4);
        QByteArray body;
        bool found = false;
        {
            // The body is taken out under the lock but sent without it, because sent() locks the
            // same mutex, which one thread must not lock twice.
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto entry = m_bodies.constFind(requestLine.value(1));
            found = requestLine.value(0) == "GET" && entry != m_bodies.constEnd();
            if (found)
                body = entry.value();
        }
        // The length tells the client where the answer ends while the connection stays open; a 404
        // has 0 bytes and keeps it open too.
        const QByteArray head = (found ? QByteArray("HTTP/1.1 200 OK\r\n") : QByteArray("HTTP/1.1 404 Not Found\r\n"))
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        if (!sendAll(socket, head.constData(), head.size(), onSent)
            || !sendAll(socket, body.constData(), body.size(), onSent))
            return;
    }
}

void SendTimelineServer::sent(qint64 bytes)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries hold running totals: writes of 100 and then 50 bytes give 100 and 150, whichever
    // connections made them.
    m_sent += bytes;
    m_timeline.append({ std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start), m_sent });
}
