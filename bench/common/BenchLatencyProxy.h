#pragma once

#include <QSemaphore>
#include <QThread>
#include <QUrl>

#include <atomic>

class QTcpServer;

// A loopback TCP proxy in front of an HTTP server that stands for a network farther away: each new connection
// reaches the server only after a delay, and each request on it (a header block that ends with an empty line)
// goes on only after the same delay from its arrival or from the end of the connection's delay, whichever is
// later, in order: a connection's first request costs two delays, as the connection's round trip and the
// request's do on a real network. Answers come back at once. The proxy runs on a
// thread of its own, so that it keeps serving while the benchmark waits for a program.
class BenchLatencyProxy : public QThread
{
    Q_OBJECT
public:
    BenchLatencyProxy(const QUrl& server, int delayMilliseconds);
    ~BenchLatencyProxy() override;

    // Listens; false when no port could be had.
    bool start();
    // The server's URL with the proxy's host and port.
    QUrl url(const QString& path) const;

protected:
    void run() override;

private:
    QUrl m_server;
    int m_delay;
    std::atomic<quint16> m_port { 0 };
    QSemaphore m_ready;
};
