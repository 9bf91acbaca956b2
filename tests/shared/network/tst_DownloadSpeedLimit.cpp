#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"

#include "tests/common/RequestPaths.h"
#include "tests/common/SendTimelineServer.h"

#include <QBuffer>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        data[index] = char((index * 7 + index / 251 + seed * 13) & 0xff);
    return data;
}

// Downloads files one after another, each at the share of the limit it was given, as the install engine's
// transfers in flight share the user's limit.
class Lane : public QObject
{
public:
    Lane(NetworkManager* manager, QList<QUrl> urls, qint64 fileSize, qint64 share)
        : m_manager(manager)
        , m_urls(std::move(urls))
        , m_fileSize(fileSize)
        , m_share(share)
    {
    }

    void next()
    {
        if (m_urls.isEmpty()) {
            finished = true;
            return;
        }
        m_download = std::make_unique<Download>(m_urls.takeFirst(), new QBuffer, m_manager);
        m_download->setMaximumSpeed(m_share);
        // As the engine knows it: a large file is not left to Qt's stack for its size alone.
        m_download->setExpectedSize(m_fileSize);
        connect(m_download.get(), &Download::completed, this, [this] {
            auto* buffer = qobject_cast<QBuffer*>(m_download->target());
            received.append(buffer->data());
            // The next file starts from the event loop, as the engine's next action does.
            QMetaObject::invokeMethod(
                this, [this] { next(); }, Qt::QueuedConnection);
        });
        connect(m_download.get(), &Download::failed, this, [this] { failed = true; });
        m_download->start();
    }

    qint64 onDisk() const
    {
        qint64 bytes = 0;
        for (const QByteArray& file : received)
            bytes += file.size();
        if (m_download && m_download->state() == Download::RUNNING)
            bytes += m_download->target()->size();
        return bytes;
    }

    void stop() { m_download.reset(); }

    QList<QByteArray> received;
    bool finished = false;
    bool failed = false;

private:
    NetworkManager* m_manager;
    QList<QUrl> m_urls;
    qint64 m_fileSize;
    qint64 m_share;
    std::unique_ptr<Download> m_download;
};

}

class tst_DownloadSpeedLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void limitHoldsOnTheWire_data();
    void limitHoldsOnTheWire();
};

void tst_DownloadSpeedLimit::initTestCase_data()
{
    RequestPaths::addRows();
}

void tst_DownloadSpeedLimit::limitHoldsOnTheWire_data()
{
    QTest::addColumn<int>("lanes");
    QTest::addColumn<int>("filesPerLane");
    QTest::addColumn<int>("fileSize");
    // A file far larger than the run takes: the download is stopped once enough went to disk.
    QTest::newRow("one large file") << 1 << 1 << 16 * 1024 * 1024;
    // Each one and a half times its transfer's share of the limit.
    QTest::newRow("small files") << 4 << 4 << 24 * 1024;
    // As many at once as the install engine runs.
    QTest::newRow("small files, twelve at once") << 12 << 3 << 8 * 1024;
}

void tst_DownloadSpeedLimit::limitHoldsOnTheWire()
{
    QFETCH(int, lanes);
    QFETCH(int, filesPerLane);
    QFETCH(int, fileSize);
    const qint64 limit = 64 * 1024;
    // About six seconds of the limit.
    const qint64 runBytes = limit * 6;

    SendTimelineServer server;
    QVERIFY(server.listen());
    // Qt opens at most six connections to a host per manager: twelve transfers need two.
    NetworkManager managers[2];
    for (NetworkManager& manager : managers)
        manager.setLightPathEnabled(RequestPaths::light());
    QList<QByteArray> bodies;
    std::vector<std::unique_ptr<Lane>> running;
    for (int lane = 0; lane < lanes; ++lane) {
        QList<QUrl> urls;
        for (int file = 0; file < filesPerLane; ++file) {
            const QByteArray path = QByteArray("/file-") + QByteArray::number(lane) + '-' + QByteArray::number(file);
            bodies.append(pattern(fileSize, lane * filesPerLane + file));
            server.setBody(path, bodies.last());
            urls.append(server.url(QString::fromLatin1(path)));
        }
        running.push_back(std::make_unique<Lane>(&managers[lane % 2], urls, fileSize, limit / lanes));
    }
    const std::chrono::nanoseconds started = server.elapsed();
    for (const auto& lane : running)
        lane->next();
    const auto onDisk = [&running] {
        qint64 bytes = 0;
        for (const auto& lane : running)
            bytes += lane->onDisk();
        return bytes;
    };
    const auto allFinished = [&running] {
        return std::all_of(running.begin(), running.end(), [](const auto& lane) { return lane->finished; });
    };
    // The large file is stopped once enough went to disk; the small ones all go.
    QTRY_VERIFY_WITH_TIMEOUT(allFinished() || (filesPerLane == 1 && onDisk() >= runBytes), 120000);
    const std::chrono::nanoseconds ended = server.elapsed();
    const qint64 taken = onDisk();
    for (const auto& lane : running) {
        QVERIFY(!lane->failed);
        lane->stop();
    }
    const QList<SendTimelineServer::Sample> timeline = server.timeline();
    QVERIFY(!timeline.isEmpty());
    const qint64 excess = SendTimelineServer::largestExcess(timeline, limit);
    const double rate = double(taken) / (double((ended - started).count()) / 1e9);
    const QByteArray measured = QStringLiteral("%1 bytes sent on %2 connections, %3 bytes on disk at %4 bytes/s; at "
                                               "most %5 bytes beyond the limit at any time")
                                    .arg(timeline.constLast().bytes)
                                    .arg(server.connections())
                                    .arg(taken)
                                    .arg(qint64(rate))
                                    .arg(excess)
                                    .toLatin1();
    qInfo("%s", measured.constData());

    // Beyond the limit only what a transfer reads ahead (less than a second of its share) and, per connection, what
    // Qt's stack and the system take in at its start: a fixed amount, which nothing above Qt's stack can shrink.
    const qint64 allowance = limit / 2 + lanes * 256 * 1024;
    QVERIFY2(excess <= allowance, measured.constData());
    // Transfers start at once, and one follows another without a gap in the limit.
    QVERIFY2(rate >= 0.95 * double(limit), measured.constData());

    if (allFinished()) {
        QList<QByteArray> received;
        for (const auto& lane : running)
            received += lane->received;
        QCOMPARE(received, bodies);
    }
}

QTEST_GUILESS_MAIN(tst_DownloadSpeedLimit)
#include "tst_DownloadSpeedLimit.moc"
