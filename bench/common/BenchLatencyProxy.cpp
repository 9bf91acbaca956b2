#include "bench/common/BenchLatencyProxy.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

const QByteArray headerEnd = QByteArrayLiteral("\r\n\r\n");

// One client's connection and its way on to the server.
class Link : public QObject
{
public:
    Link(QTcpSocket* client, const QUrl& server, int delay)
        : m_client(client)
        , m_upstream(new QTcpSocket(this))
        , m_delay(delay)
    {
        m_client->setParent(this);
        m_clock.start();
        m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_client, &QTcpSocket::readyRead, this, &Link::takeRequests);
        connect(m_client, &QTcpSocket::disconnected, this, &Link::close);
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_client->write(m_upstream->readAll()); });
        connect(m_upstream, &QTcpSocket::disconnected, this, &Link::close);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            m_upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_connected = true;
            flush();
        });
        // A new connection costs its delay before the server sees it.
        QTimer::singleShot(m_delay, this, [this, server] {
            m_upstream->connectToHost(QHostAddress(server.host()), quint16(server.port(80)));
        });
    }

private:
    struct Pending
    {
        qint64 due = 0;
        QByteArray bytes;
    };

    void takeRequests()
    {
        m_buffer += m_client->readAll();
        for (int end = m_buffer.indexOf(headerEnd); end >= 0; end = m_buffer.indexOf(headerEnd)) {
            // Each request waits its delay from its arrival, behind those before it. On a real network the
            // connection's own round trip comes before the first request can even be sent: a request waits its
            // delay from the moment the connection is open at the earliest, never alongside the connection's.
            const qint64 sent = std::max(m_clock.elapsed(), qint64(m_delay));
            const qint64 due = std::max(sent + m_delay, m_lastDue);
            m_lastDue = due;
            m_pending.append({ due, m_buffer.left(end + headerEnd.size()) });
            m_buffer.remove(0, end + headerEnd.size());
            QTimer::singleShot(int(due - m_clock.elapsed()), this, &Link::flush);
        }
    }

    void flush()
    {
        while (m_connected && !m_pending.isEmpty() && m_pending.first().due <= m_clock.elapsed())
            m_upstream->write(m_pending.takeFirst().bytes);
        if (m_connected && !m_pending.isEmpty())
            QTimer::singleShot(int(m_pending.first().due - m_clock.elapsed()), this, &Link::flush);
    }

    void close()
    {
        if (m_closing)
            return;
        m_closing = true;
        m_client->disconnectFromHost();
        m_upstream->disconnectFromHost();
        deleteLater();
    }

    QTcpSocket* m_client;
    QTcpSocket* m_upstream;
    int m_delay;
    QElapsedTimer m_clock;
    QByteArray m_buffer;
    QList<Pending> m_pending;
    qint64 m_lastDue = 0;
    bool m_connected = false;
    bool m_closing = false;
};

}

BenchLatencyProxy::BenchLatencyProxy(const QUrl& server, int delayMilliseconds)
    : m_server(server)
    , m_delay(delayMilliseconds)
{
}

BenchLatencyProxy::~BenchLatencyProxy()
{
    quit();
    wait();
}

bool BenchLatencyProxy::start()
{
    QThread::start();
    // run() tells whether it listens before it serves.
    m_ready.acquire();
    return m_port != 0;
}

QUrl BenchLatencyProxy::url(const QString& path) const
{
    QUrl url = m_server.resolved(QUrl(path));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

void BenchLatencyProxy::run()
{
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost)) {
        m_ready.release();
        return;
    }
    connect(&listener, &QTcpServer::newConnection, &listener, [this, &listener] {
        while (QTcpSocket* client = listener.nextPendingConnection())
            (new Link(client, m_server, m_delay))->setParent(&listener);
    });
    m_port = listener.serverPort();
    m_ready.release();
    exec();
}

#include "moc_BenchLatencyProxy.cpp"
