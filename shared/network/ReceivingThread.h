#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <memory>

class QNetworkCookieJar;

// A thread of a network manager's own that receives the answers of its large plain HTTP downloads, so that the
// thread the manager lives on (the main thread, which also runs the client's modules) no longer handles each piece
// of every such answer as Qt's network thread hands it over: it hears of what arrived in batches, as often as it
// gets round to it, and the receiving goes on meanwhile. The requests go out through a plain manager that lives on
// that thread (at most as many connections to one host as the owner opens, the owner's transfer time-out unless the
// request sets one, the owner's cookie jar); only requests that need nothing else of the owner go this way (takes()).
// An owner that reads through ThrottleableNetworkReply takes what arrived as one array, without a copy.
//
// Work handed to the thread gets what it needs when it starts (the request) and hands back the answer through
// queued calls on the reply of the owner's thread (ReceivedReply), which reads it as the owner's own.
class ReceivingThread : public QThread
{
    Q_OBJECT
public:
    // The expected body (CurlHttpReply::expectedBytesAttribute) from which a request is received here: one past
    // CurlHttpReply::largestTakenBody, below which libcurl on the owner's thread costs that thread less.
    static constexpr qint64 smallestTakenBody = 256 * 1024 + 1;

    // Whether the request gets exactly the answer the manager's own stack would give when it is received here: a
    // plain HTTP GET of a large body with nothing of the manager's involved (no cache, no proxy, no cookies to send,
    // no redirection followed), as CurlHttpReply takes them.
    static bool takes(QNetworkAccessManager::Operation operation,
        const QNetworkRequest& request,
        const QNetworkAccessManager& manager);

    // For a reply that get() made: what its answer brought and was not read yet, at most limit bytes when that is
    // above 0, as one array that the receiving side made (in the usual case no copy is made on the way); false for
    // any other reply.
    static bool takeReceived(QNetworkReply* reply, qint64 limit, QByteArray* bytes);
    // Whether get() made the reply.
    static bool receives(const QNetworkReply* reply);

    explicit ReceivingThread(QObject* parent = nullptr);
    // Ends the thread: its manager goes, and with it whatever it still received. The owner deletes its replies
    // first (NetworkManager does).
    ~ReceivingThread() override;

    // Starts the thread and waits until its manager exists (at once: it only makes the manager).
    void begin();
    // A reply of the caller's thread for the request, received on this thread.
    QNetworkReply* get(const QNetworkRequest& request, const QNetworkAccessManager& owner);
    // Drops the connections kept open, before the next request goes out.
    void clearConnectionCache();

protected:
    void run() override;

private:
    QSemaphore m_ready;
    // Lives on this thread while it runs.
    QNetworkAccessManager* m_manager = nullptr;
};
