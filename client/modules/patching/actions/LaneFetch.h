#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class PendingFile;

namespace Modules::Patching {

class FetchLane;

// One download of a new file run on a lane (FetchLane), handled from the thread that started it. The very same
// Download fetches there as on the main thread, so retries, redirections, ranges, size checks, time-outs, errors
// and messages are the same; the file is written as the bytes arrive and checked by the caller's rule, both on the
// lane. Then ONE result comes back: the file ready (checked; the caller syncs it), the file to check (the rule did
// not find it whole), paused, or failed.
//
// The file goes to the lane with the fetch and comes back with the result; meanwhile the starting thread never
// touches it, and reads what it holds from bytesOnDisk(). Destroying the fetch only posts its cancellation: the
// download stops and goes on the lane with its file (a resumable one keeps its bytes), and a result already on its
// way is dropped with its file in the same way.
class LaneFetch : public QObject
{
    Q_OBJECT
public:
    struct Order
    {
        QUrl url;
        // The file's size; the answer must have it.
        qint64 size = -1;
        // On the lane, once the download has completed: whether the file holds what the caller wants, as written.
        std::function<bool(const PendingFile& file)> isWhole;
        QList<QPair<QByteArray, QByteArray>> rawHeaders;
        QList<QByteArray> responseHeadersToRead;
        // Bytes per second, 0 for none.
        qint64 maximumSpeed = 0;
    };
    enum class Outcome {
        Running,
        // Checked by the order's rule.
        Ready,
        // Completed, but the rule did not find the whole file: its content is to be checked.
        Completed,
        Paused,
        Failed,
    };

    // Takes the file, which must live on the calling thread and be closed.
    LaneFetch(FetchLane* lane, const Order& order, PendingFile* file, QObject* parent = nullptr);
    ~LaneFetch() override;

    // Pauses the download on the lane; the result Paused follows, unless another was on its way.
    void pause();
    void setMaximumSpeed(qint64 bytesPerSecond);
    // About what the file holds now: what the download's progress last told (it tells a few times a second, and
    // counts bytes as they arrive rather than as they are written).
    qint64 bytesOnDisk() const;

    // Once ended():
    Outcome outcome() const;
    // The file, back on the calling thread; the caller owns it from then on.
    PendingFile* takeFile();
    // Failed: as the download's failed() gives them.
    int clientCode() const;
    QNetworkReply::NetworkError networkCode() const;
    QString message() const;
    // The headers the order asked for, as the last response carried them.
    QMap<QByteArray, QByteArray> responseHeaders() const;

signals:
    // As the download's downloadProgress(), each arriving on the calling thread; a few in a row may arrive as one.
    void progress(qlonglong received, qlonglong total);
    void ended();

private:
    class Transfer;
    struct Link;
    struct Result;

    // Runs the work on the lane unless the transfer has ended; under the link's mutex.
    void toTransfer(const std::function<void(Transfer&)>& work);
    void onProgress();
    void onEnded(Result& result);

    QPointer<FetchLane> m_lane;
    std::shared_ptr<Link> m_link;
    qint64 m_maximumSpeed = 0;
    Outcome m_outcome = Outcome::Running;
    PendingFile* m_file = nullptr;
    int m_clientCode = 0;
    QNetworkReply::NetworkError m_networkCode = QNetworkReply::NoError;
    QString m_message;
    QMap<QByteArray, QByteArray> m_responseHeaders;
};

}
