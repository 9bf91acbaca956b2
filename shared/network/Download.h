#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

class NetworkHelper;
class NetworkManager;

namespace Shared {
namespace Network {
class ThrottleableNetworkReply;
}
}

// Fetches one URL into a device, its target, which the download owns. It resumes from whatever the target holds
// with a range request, follows redirections, repeats failed attempts (five against the network, then one that
// only the manager's cache may answer), can be paused, resumed and restarted, keeps to a maximum speed, and
// reports state, progress, size and failure through signals. When the cache has no copy either, the failure
// reported is that of the last attempt against the network.
//
// The target holds the file exactly once whatever the server does: a server that ignores the range restarts the
// target from its first byte, a range that does not start where the target ends is refused, and a target that
// already holds the whole file is complete when the server says the range lies past the end. Every write is
// checked, and the download never completes with bytes missing: a target that writes behind (a PendingFile) has
// written every byte, or failed the attempt as a write that fails at once does, before the download completes. A part
// is taken only as one range (never multipart/byteranges) whose first byte is where the target ends, whose last byte
// lies inside the file and whose length is the answer's length. A download whose expected size is set never lets the
// target grow past it, refuses an answer for a file of another size, and fails an attempt whose answer, told no
// length, ends before the file does; one without an expected size keeps to the maximum size its caller set. An
// answer in chunks that ends before the file does, for whatever reason, leaves none of its bytes in the target: a
// chunk size that lies has the network layer take framing for bytes of the file. An attempt whose server sends
// nothing for the manager's transfer time-out ("the server stopped sending"), or less than the low-speed limit over
// its period ("the server sent only ..."), fails as any other, and the next goes on from the bytes the target holds;
// only the time the download waits for bytes counts, never the time its own speed limit holds them back, so a
// download slowed down by its limit runs as long as the limit makes it. Redirections are followed by the download
// itself, one request at a time, each resolved against the URL that answered it: never to another scheme than http or
// https, never from https to http, and at most five in the download's life. Attempts are scheduled through the event
// loop, so repeated failures never nest. An attempt that could not reach the server (the connection refused, reset
// or dropped, the host not found) is followed by the next only after a pause that doubles each time
// (firstRetryPauseMs, then twice that, and so on), so that a server restarting for a few seconds costs a pause, not
// the download; the number of attempts stays the same.
class Download : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    enum State {
        IDLE = 0,
        RUNNING = 1,
        PAUSED = 2,
        COMPLETED = 3,
        FAILED = 4,
    };
    Q_ENUM(State)

    enum Error {
        NONE = 0,
        // The target cannot be opened or written.
        TARGET_ERROR = 1,
        // The answer was not what a download can use.
        HTTP_ERROR = 3,
        // An attempt failed and is being repeated.
        RETRYING = 4,
        NETWORK_ERROR = 5,
    };
    Q_ENUM(Error)

    static constexpr int maximumAttempts = 5;
    // The pause after the first attempt that could not reach the server; each further one doubles it, so that the
    // attempts against the network span at most 1 + 2 + 4 + 8 = 15 times this, besides the attempts themselves.
    static constexpr int firstRetryPauseMs = 1000;
    static constexpr int maximumRedirects = 5;
    // A server that sends fewer bytes a second than this over a period of this many milliseconds while the download
    // waits for them fails the attempt. Far below any rate at which a file arrives in a useful time, yet above what a
    // share of a slow line gives each of a run's transfers (a dozen of them together get under 2 KB/s).
    static constexpr qint64 defaultLowSpeedLimit = 128;
    static constexpr qint64 defaultLowSpeedPeriodMs = 60000;

    // Without a manager the download makes its own (and, without a helper, its own NetworkHelper for it). With
    // clearTarget the target is emptied first.
    // Whether an attempt that failed with the error could not reach the server at all (refused, reset or dropped
    // connection, unknown host, no network), as opposed to an answer that was wrong.
    static bool isUnreachable(QNetworkReply::NetworkError error);

    Download(const QUrl& url,
        QIODevice* target,
        NetworkManager* manager = nullptr,
        NetworkHelper* networkHelper = nullptr,
        bool clearTarget = false);
    // Closes the target and schedules it for deletion.
    ~Download() override;

    // Starts, resumes after a pause, retries after a failure; a completed download only signals completed again.
    void start();
    // Stops a running download; the target keeps what it holds.
    void pause();
    // Bytes per second, 0 for none; applies at once and to every later attempt.
    void setMaximumSpeed(qint64 bytesPerSecond);
    // The low-speed limit, from the next attempt on (defaultLowSpeedLimit and defaultLowSpeedPeriodMs unless set);
    // 0 in either for none.
    void setLowSpeedLimit(qint64 bytesPerSecond, qint64 periodMs);
    // The size of the whole file when the caller knows it, -1 (the default) when not: an answer for a file of
    // another size is refused, and the target never holds more.
    void setExpectedSize(qint64 bytes);
    // For a file whose size is not known beforehand: the most the target may hold, 0 (the default) for no
    // bound. An answer for a larger file, or one that runs past it, fails the attempt.
    void setMaximumSize(qint64 bytes);
    // Replaces the target (the old one is closed and scheduled for deletion).
    void setTarget(QIODevice* target);
    // Empties a file or buffer target.
    void closeTarget();
    // A header for every later request.
    void setRawHeader(const QByteArray& name, const QByteArray& value);
    // The response headers to keep; getResponseHeaders() has those the last response carried.
    void setResponseHeadersToRead(const QList<QByteArray>& names);
    QMap<QByteArray, QByteArray> getResponseHeaders() const;
    // The whole content of the target. Throws Exceptions::IO "Could not read from download target." when it
    // cannot be opened for reading.
    QByteArray data();

    State state() const { return m_state; }
    // The URL of the next request: after a redirection, where it led.
    QUrl url() const { return m_request.url(); }
    QIODevice* target() const { return m_target; }

signals:
    void stateChanged(Download::State state);
    void completed();
    void failed(Download::Error clientCode, QNetworkReply::NetworkError networkCode, QString message);
    void downloadProgress(qint64 downloadedBytes, qint64 totalBytes);
    // Every failed attempt: RETRYING while attempts are left, then the real kind.
    void errorSignal(Download::Error code, QString message);
    void sizeKnown(qint64 contentSize);
    void sizeUnknown();

private slots:
    void onFinished();
    void onDownloadProgress(qint64 downloaded, qint64 total);
    void metaDataChanged();
    void networkError(QNetworkReply::NetworkError errorType);
    void onServerTooSlow(qint64 bytes, qint64 waitedMs);

private:
    void setState(State state);
    // The next attempt, from the event loop after delayMs.
    void scheduleAttempt(int delayMs = 0);
    void startAttempt();
    void stopAttempt();
    void handleError(Error kind, const QString& message);
    // Final failure without further attempts.
    void fail(Error kind, const QString& message);
    void onData(const QByteArray& data);
    // The end of an attempt whose whole answer has arrived and is in the target.
    void finishAttempt();
    void followRedirection();
    // Handles a 416 answer; true when it found the target complete.
    bool completeFromUnsatisfiableRange();
    void restartTarget();
    // Cuts the target back to where the attempt began when its answer came in chunks.
    void dropAttemptBytes();
    // Cuts a file or buffer target to that size; false when it cannot be cut.
    bool shrinkTarget(qint64 size);
    // Checks the size and range that a 200 or 206 answer announces against the target and what the caller
    // expects; false (and the attempt handled as failed) when the answer is refused.
    bool acceptAnswer(int status);
    // The most bytes the target may hold now; -1 for no bound.
    qint64 sizeBound() const;
    void readResponseHeaders();
    // Makes the folder of a file target when it is missing; true when it made it.
    bool createTargetFolder();
    bool openTarget(QIODevice::OpenMode mode);
    void closeTargetDevice();
    bool isFileTarget() const;

    State m_state = IDLE;
    int m_attempt = 1;
    int m_redirectCount = 0;
    qint64 m_totalSize = -1;
    qint64 m_downloadedBytes = 0;
    qint64 m_resumeOffset = 0;
    qint64 m_replyTotal = 0;
    qint64 m_expectedSize = -1;
    qint64 m_maximumSize = 0;
    Error m_lastError = NONE;
    QNetworkReply::NetworkError m_lastNetworkError = QNetworkReply::NoError;
    QString m_lastErrorMessage;
    QIODevice* m_target;
    NetworkManager* m_manager;
    NetworkHelper* m_networkHelper;
    QNetworkRequest m_request;
    Shared::Network::ThrottleableNetworkReply* m_transfer;
    QList<QByteArray> m_responseHeaderNames;
    QMap<QByteArray, QByteArray> m_responseHeaders;
    bool m_isFile = false;
    // Counts the attempts scheduled and stopped, so that a stop cancels an attempt that is still queued.
    quint64 m_attemptTicket = 0;
    // Whether the current reply's body belongs in the target (its status and range have been checked).
    bool m_accepting = false;
    // Whether the body the target takes comes in chunks, whose framing a lying size can slip into it.
    bool m_chunkedAnswer = false;
    // Waits for a target writing behind to catch up at the end of an attempt.
    QMetaObject::Connection m_targetCatchingUp;
    // Whether the total size came from the server; without it the progress still fills the total in, with what
    // the target held at the start.
    bool m_sizeKnown = false;
    // How the last attempt against the network failed.
    struct Failure
    {
        Error kind = NONE;
        QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
        QString message;
    } m_networkFailure;
};
