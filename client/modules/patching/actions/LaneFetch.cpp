#include "client/modules/patching/actions/LaneFetch.h"

#include "client/modules/patching/actions/FetchLane.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/platform/PendingFile.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <mutex>

namespace Modules::Patching {

// What the fetch and its transfer on the lane share. Either side may go while the other posts to it: each posts
// only under the mutex, and only while the other is there.
struct LaneFetch::Link
{
    std::mutex mutex;
    // The fetch, until it goes.
    LaneFetch* fetch = nullptr;
    // Whether the transfer may still be told something: from the start until it has ended.
    bool onLane = true;
    // The lane's manager, to post to while onLane.
    QObject* lane = nullptr;
    // On the lane only.
    Transfer* transfer = nullptr;
    std::atomic<qint64> received { 0 };
    std::atomic<qint64> total { -1 };
    std::atomic_bool progressPosted { false };
};

struct LaneFetch::Result
{
    Outcome outcome = Outcome::Running;
    // Lets go of the file like the download would, when the fetch has gone before the result arrived.
    std::unique_ptr<PendingFile> file;
    int clientCode = 0;
    QNetworkReply::NetworkError networkCode = QNetworkReply::NoError;
    QString message;
    QMap<QByteArray, QByteArray> responseHeaders;
};

// The lane's side of a fetch: the download, and the file while it is written.
class LaneFetch::Transfer : public QObject
{
public:
    Transfer(const std::shared_ptr<Link>& link, const std::shared_ptr<FetchLane::Shared>& lane, QThread* home)
        : m_link(link)
        , m_lane(lane)
        , m_home(home)
    {
        m_link->transfer = this;
    }

    void start(const Order& order, PendingFile* file, NetworkManager* manager)
    {
        m_order = order;
        // The bytes are written as they arrive: there is no other thread here to spare the wait for the disk.
        file->setWriteBehind(false);
        m_download = new Download(order.url, file, manager, nullptr, true);
        m_download->setParent(this);
        m_download->setExpectedSize(order.size);
        for (const auto& header : order.rawHeaders)
            m_download->setRawHeader(header.first, header.second);
        m_download->setResponseHeadersToRead(order.responseHeadersToRead);
        m_download->setMaximumSpeed(order.maximumSpeed);
        connect(m_download, &Download::completed, this, [this] { onCompleted(); });
        connect(m_download,
            &Download::failed,
            this,
            [this](Download::Error clientCode, QNetworkReply::NetworkError networkCode, const QString& message) {
                auto result = std::make_shared<Result>();
                result->outcome = Outcome::Failed;
                result->clientCode = int(clientCode);
                result->networkCode = networkCode;
                result->message = message;
                end(result);
            });
        connect(m_download, &Download::downloadProgress, this, [this](qint64 received, qint64 total) {
            m_link->received = received;
            m_link->total = total;
            if (!m_link->progressPosted.exchange(true))
                toFetch([](LaneFetch& fetch) { fetch.onProgress(); });
        });
        m_download->start();
    }

    void pause()
    {
        m_download->pause();
        auto result = std::make_shared<Result>();
        result->outcome = Outcome::Paused;
        end(result);
    }

    void cancel()
    {
        disconnect(m_download, nullptr, this, nullptr);
        m_download->pause();
        // Not through the download's own clean-up, which would leave the file to an event loop that may be about
        // to end.
        delete takeFile();
        end({});
    }

    void setMaximumSpeed(qint64 bytesPerSecond) { m_download->setMaximumSpeed(bytesPerSecond); }

private:
    void onCompleted()
    {
        auto result = std::make_shared<Result>();
        PendingFile& file = *qobject_cast<PendingFile*>(m_download->target());
        // The sync stays with the caller, on the file system's pool where many syncs share the waiting: here one
        // would hold up every transfer of the lane until the disk has answered.
        result->outcome = m_order.isWhole && m_order.isWhole(file) ? Outcome::Ready : Outcome::Completed;
        end(result);
    }

    // Takes the file from the download, which would otherwise delete it with itself.
    PendingFile* takeFile()
    {
        auto* file = qobject_cast<PendingFile*>(m_download->target());
        m_download->setTarget(nullptr);
        QCoreApplication::removePostedEvents(file, QEvent::DeferredDelete);
        return file;
    }

    // Hands the result back (none when cancelled) and goes; the download may be inside one of its signals.
    void end(const std::shared_ptr<Result>& result)
    {
        disconnect(m_download, nullptr, this, nullptr);
        if (result) {
            result->responseHeaders = m_download->getResponseHeaders();
            result->file.reset(takeFile());
            result->file->moveToThread(m_home);
        }
        m_link->transfer = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_link->mutex);
            m_link->onLane = false;
            if (result && m_link->fetch) {
                LaneFetch* fetch = m_link->fetch;
                QMetaObject::invokeMethod(
                    fetch, [fetch, result] { fetch->onEnded(*result); }, Qt::QueuedConnection);
            }
        }
        deleteLater();
        m_lane->fetchEnded();
    }

    // Runs the work on the fetch's thread, unless the fetch has gone.
    void toFetch(const std::function<void(LaneFetch&)>& work)
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        if (LaneFetch* fetch = m_link->fetch)
            QMetaObject::invokeMethod(
                fetch, [fetch, work] { work(*fetch); }, Qt::QueuedConnection);
    }

    std::shared_ptr<Link> m_link;
    std::shared_ptr<FetchLane::Shared> m_lane;
    QThread* m_home = nullptr;
    Order m_order;
    Download* m_download = nullptr;
};

LaneFetch::LaneFetch(FetchLane* lane, const Order& order, PendingFile* file, QObject* parent)
    : QObject(parent)
    , m_lane(lane)
    , m_link(std::make_shared<Link>())
{
    NetworkManager* manager = lane->manager();
    m_link->fetch = this;
    m_link->lane = manager;
    m_maximumSpeed = order.maximumSpeed;
    lane->fetchBegan();
    file->moveToThread(manager->thread());
    const std::shared_ptr<Link> link = m_link;
    const std::shared_ptr<FetchLane::Shared> shared = lane->shared();
    QThread* home = thread();
    lane->post([link, shared, home, order, file, manager] {
        auto* transfer = new Transfer(link, shared, home);
        transfer->start(order, file, manager);
    });
}

LaneFetch::~LaneFetch()
{
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->fetch = nullptr;
        // Never waits: the transfer cleans up after itself on the lane.
        toTransfer([](Transfer& transfer) { transfer.cancel(); });
    }
    if (m_outcome == Outcome::Running && m_lane)
        m_lane->fetchEnded();
    delete m_file;
}

void LaneFetch::pause()
{
    std::lock_guard<std::mutex> lock(m_link->mutex);
    toTransfer([](Transfer& transfer) { transfer.pause(); });
}

void LaneFetch::setMaximumSpeed(qint64 bytesPerSecond)
{
    // Every transfer's share is set again whenever one starts or stops: only a change goes to the lane.
    if (bytesPerSecond == m_maximumSpeed)
        return;
    m_maximumSpeed = bytesPerSecond;
    std::lock_guard<std::mutex> lock(m_link->mutex);
    toTransfer([bytesPerSecond](Transfer& transfer) { transfer.setMaximumSpeed(bytesPerSecond); });
}

void LaneFetch::toTransfer(const std::function<void(Transfer&)>& work)
{
    if (!m_link->onLane)
        return;
    const std::shared_ptr<Link> link = m_link;
    QMetaObject::invokeMethod(
        m_link->lane,
        [link, work] {
            if (link->transfer)
                work(*link->transfer);
        },
        Qt::QueuedConnection);
}

qint64 LaneFetch::bytesOnDisk() const
{
    return m_link->received;
}

LaneFetch::Outcome LaneFetch::outcome() const
{
    return m_outcome;
}

PendingFile* LaneFetch::takeFile()
{
    return std::exchange(m_file, nullptr);
}

int LaneFetch::clientCode() const
{
    return m_clientCode;
}

QNetworkReply::NetworkError LaneFetch::networkCode() const
{
    return m_networkCode;
}

QString LaneFetch::message() const
{
    return m_message;
}

QMap<QByteArray, QByteArray> LaneFetch::responseHeaders() const
{
    return m_responseHeaders;
}

void LaneFetch::onProgress()
{
    m_link->progressPosted = false;
    emit progress(m_link->received, m_link->total);
}

void LaneFetch::onEnded(Result& result)
{
    m_outcome = result.outcome;
    m_file = result.file.release();
    m_clientCode = result.clientCode;
    m_networkCode = result.networkCode;
    m_message = result.message;
    m_responseHeaders = result.responseHeaders;
    if (m_lane)
        m_lane->fetchEnded();
    emit ended();
}

}

#include "moc_LaneFetch.cpp"
