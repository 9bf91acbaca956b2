#pragma once

#include "shared/network/TransferWatchdog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

class NetworkManager;

namespace Shared {
namespace Network {

// Sends GET requests through a NetworkManager, one at a time, and hands each reply's body to its owner in
// pieces. Without a maximum speed the data is handed over as it arrives, and the reply buffers no more than a
// small, fixed amount, so that a slow owner holds the sender back instead of filling memory. With a maximum of N bytes
// per second what is taken off the network keeps to N too, not only what is handed over: the reply's read buffer
// holds a tick's worth (a tenth of a second of N) and flow control holds the rest back at the sender; only what Qt's
// stack and the system take in at a connection's start (about 180 KB, which no public interface of Qt bounds) goes
// ahead of the limit. Data is handed over as it arrives while the pieces so far are
// paid for at N, at most a tick ahead, and on the ticks otherwise: a transfer begins at once, and one that ends
// reports its end only once its bytes were due at N, so that transfers one after another keep to N between them
// and get all of it. Nothing sleeps. The reply's metadata, progress, errors and end are relayed as this object's
// signals.
//
// A server that keeps the transfer waiting too long ends it (serverTooSlow): no byte for the manager's transfer
// time-out, or fewer bytes than the low-speed limit over its period. Only the time the client waits for bytes it would
// take counts, never the time this object holds them back under a limit, so the reply's own transfer time-out, which
// cannot tell the two apart, is set beyond any transfer.
class ThrottleableNetworkReply : public QObject
{
    Q_OBJECT
public:
    ThrottleableNetworkReply(NetworkManager* manager, QObject* parent);
    // Aborts a reply that is still active, so that it does not go on unread.
    ~ThrottleableNetworkReply() override;

    // Sends the request; the owner stops a previous reply first. A reply that has already ended when the manager
    // returns it is reported before this returns.
    void start(const QNetworkRequest& request);
    // Hands over what the reply has buffered, then aborts and drops it: nothing more arrives from it, not even
    // finished.
    void stop();
    // 0 (or less): no limit. Applies at once, to the running reply too.
    void setMaximumSpeed(qint64 bytesPerSecond);
    qint64 maximumSpeed() const { return m_maximumSpeed; }
    // Fewer than bytesPerSecond over a period of periodMs of waiting ends a transfer; 0 in either for no such bound.
    // Applies from the next start().
    void setLowSpeedLimit(qint64 bytesPerSecond, qint64 periodMs);

    // The current reply's answers; without a reply a null QVariant, false and an empty array.
    QVariant attribute(QNetworkRequest::Attribute code) const;
    QVariant header(QNetworkRequest::KnownHeaders header) const;
    bool hasRawHeader(const QByteArray& name) const;
    QByteArray rawHeader(const QByteArray& name) const;

signals:
    void networkReplyUpdated(QByteArray data);
    void metaDataChanged();
    void networkError(QNetworkReply::NetworkError error);
    void progressChanged(qint64 downloaded, qint64 total);
    // After the reply's last data was handed over, with or without an error; under a limit, once that data was due
    // at the limit too.
    void finished();
    // The server kept the client waiting too long: bytes came in waitedMs of waiting (none: it stopped sending). The
    // reply has been dropped as by stop(), and nothing more comes of it.
    void serverTooSlow(qint64 bytes, qint64 waitedMs);

private slots:
    void readAvailable();

private:
    // Hands over what the reply has buffered, at most limit bytes when that is above 0; the bytes handed over.
    qint64 read(qint64 limit);
    // Under a limit: hands over what the pieces paid so far leave room for, and ends a reply that has ended once
    // its bytes are due.
    void readPaced();
    void onReadyRead();
    void onReplyFinished();
    void onTooSlow(qint64 bytes, qint64 waitedMs);
    // Tells the watchdog what reached the reply's buffer since it was last looked at.
    void noteArrivals();
    // Tells the watchdog whether the client now waits for the server.
    void noteWaiting();
    void finish();
    // What the reply and the system below it may hold under the current limit.
    qint64 boundedBuffer() const;
    // Reading on arrival without a limit; with one, on arrival and on the ticks as the pace allows.
    void applyMaximumSpeed();
    void disconnectReply();
    static void dispose(QNetworkReply* reply);

    NetworkManager* m_manager;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    // Ends a reply under a limit when its last bytes are due.
    QTimer m_finishTimer;
    QElapsedTimer m_clock;
    // On m_clock: the moment until which the pieces handed over are paid for at the limit.
    qint64 m_paidUntilNs = 0;
    qint64 m_maximumSpeed = 0;
    // The reply has ended, but what it holds still goes out at the limit.
    bool m_finishPending = false;
    QList<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_readyRead;
    TransferWatchdog m_watchdog;
    // What the reply's buffer held after the last read: more there now arrived since.
    qint64 m_held = 0;
};

}
}
