#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// A plain HTTP/1.1 server on a free loopback port that serves fixed bodies on kept-alive connections and records
// when its bytes left it. Each connection writes through a small send buffer in small pieces, so a write returns
// only once the peer's system has taken nearly all that went before: the timeline tells what the client took off
// the network and when, whatever the client then did with it. Every connection runs on a thread of its own; the
// server's clock starts when it listens.
class SendTimelineServer
{
public:
    struct Sample
    {
        // Since the server began to listen.
        std::chrono::nanoseconds at;
        // Everything sent on every connection up to then, heads included.
        qint64 bytes;
    };

    SendTimelineServer();
    ~SendTimelineServer();
    SendTimelineServer(const SendTimelineServer&) = delete;
    SendTimelineServer& operator=(const SendTimelineServer&) = delete;

    bool listen();
    QUrl url(const QString& path) const;
    // Answers GET of that path with 200 and the body; other paths get 404.
    void setBody(const QByteArray& path, const QByteArray& body);

    QList<Sample> timeline() const;
    // On the timeline's clock: the time since the server began to listen.
    std::chrono::nanoseconds elapsed() const;
    int connections() const;

    // The most bytes that went out in any stretch of the timeline beyond what the rate allows for its length.
    static qint64 largestExcess(const QList<Sample>& timeline, qint64 bytesPerSecond);
    // The bytes sent divided by the time from the first write to the last.
    static double averageRate(const QList<Sample>& timeline);

private:
    void acceptLoop();
    void serve(int socket);
    void sent(qint64 bytes);

    int m_listener = -1;
    // Written to end the accepting loop.
    int m_wake[2] = { -1, -1 };
    quint16 m_port = 0;
    std::chrono::steady_clock::time_point m_start;
    mutable std::mutex m_mutex;
    QMap<QByteArray, QByteArray> m_bodies;
    QList<Sample> m_timeline;
    qint64 m_sent = 0;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};
