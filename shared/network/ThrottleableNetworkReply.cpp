#include "shared/network/ThrottleableNetworkReply.h"

#include "shared/network/NetworkManager.h"

#include <algorithm>
#include <limits>

namespace Shared {
namespace Network {

namespace {

// Under a limit the reply's buffer holds one tick's worth; a shorter tick means less held, a longer one fewer calls.
constexpr int tickMs = 100;
constexpr qint64 tickNs = qint64(tickMs) * 1000 * 1000;
constexpr double nsPerSecond = 1e9;
// The read buffer of a reply without a limit. Qt's own default, no cap, lets a fast sender pile the whole body up
// in memory when the owner writes more slowly, and copying in that growing buffer costs more than the transfer
// itself; a quarter of a mebibyte keeps loopback transfers as fast as curl.
constexpr qint64 unlimitedReadBufferSize = 256 * 1024;
// The least a reply under a limit buffers, however low the limit: below it the system's receive window, kept to the
// same, is too small for the sender to fill it in time, and the transfer stalls far below its share.
constexpr qint64 smallestBoundedBuffer = 8192;

}

ThrottleableNetworkReply::ThrottleableNetworkReply(NetworkManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_timer.setInterval(tickMs);
    // A coarse timer may fire 5 % early or late, which the pieces would show.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ThrottleableNetworkReply::readPaced);
    m_finishTimer.setSingleShot(true);
    m_finishTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_finishTimer, &QTimer::timeout, this, &ThrottleableNetworkReply::finish);
    connect(&m_watchdog, &TransferWatchdog::tooSlow, this, &ThrottleableNetworkReply::onTooSlow);
    m_clock.start();
}

ThrottleableNetworkReply::~ThrottleableNetworkReply()
{
    if (m_reply) {
        disconnectReply();
        dispose(m_reply);
    }
}

void ThrottleableNetworkReply::start(const QNetworkRequest& request)
{
    m_finishPending = false;
    m_finishTimer.stop();
    m_watchdog.stop();
    // The reply's own clock runs while its buffer is full too, when it is this object that holds the bytes back: the
    // watchdog keeps the time-out instead.
    m_watchdog.setStallTimeout(
        request.transferTimeout() > 0 ? request.transferTimeout() : m_manager->transferTimeout());
    QNetworkRequest untimed(request);
    untimed.setTransferTimeout(std::numeric_limits<int>::max());
    QNetworkReply* reply = m_manager->get(untimed);
    m_reply = reply;
    m_held = 0;
    m_connections = {
        connect(reply, &QNetworkReply::finished, this, &ThrottleableNetworkReply::onReplyFinished),
        connect(reply, &QNetworkReply::errorOccurred, this, &ThrottleableNetworkReply::networkError),
        connect(reply,
            &QNetworkReply::metaDataChanged,
            this,
            [this] {
                m_watchdog.arrived(0);
                emit metaDataChanged();
            }),
        connect(reply, &QNetworkReply::downloadProgress, this, &ThrottleableNetworkReply::progressChanged),
    };
    if (reply->isFinished()) {
        emit metaDataChanged();
        if (reply->error() != QNetworkReply::NoError) {
            emit networkError(reply->error());
            return;
        }
        readAvailable();
        emit finished();
        return;
    }
    // The first tick's worth may go at once: a transfer starts without waiting for a tick.
    m_paidUntilNs = m_clock.nsecsElapsed();
    m_watchdog.start();
    applyMaximumSpeed();
}

void ThrottleableNetworkReply::stop()
{
    if (!m_reply)
        return;
    m_watchdog.stop();
    readAvailable();
    m_timer.stop();
    m_finishTimer.stop();
    m_finishPending = false;
    disconnectReply();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    dispose(reply);
}

void ThrottleableNetworkReply::dispose(QNetworkReply* reply)
{
    // Deleting a reply ends its transfer. abort() would too, but it also sets an error of its own, and Qt
    // complains when the error that the network layer has already sent on its way arrives after it.
    reply->deleteLater();
}

void ThrottleableNetworkReply::setMaximumSpeed(qint64 bytesPerSecond)
{
    const qint64 limit = std::max<qint64>(0, bytesPerSecond);
    if (limit == m_maximumSpeed)
        return;
    if (m_reply && limit > 0 && m_maximumSpeed > 0) {
        // Another share of a limit (transfers in flight come and go): what was handed over stays paid at the old
        // share and the rest follows at the new one, so that frequent changes neither hold the reading back nor
        // let a burst through.
        m_maximumSpeed = limit;
        m_reply->setReadBufferSize(boundedBuffer());
        return;
    }
    if (m_reply)
        readAvailable();
    m_maximumSpeed = limit;
    // A reply whose end was already reported is left alone.
    if (!m_reply || (m_reply->isFinished() && !m_finishPending))
        return;
    m_paidUntilNs = m_clock.nsecsElapsed();
    applyMaximumSpeed();
}

qint64 ThrottleableNetworkReply::boundedBuffer() const
{
    return std::max(smallestBoundedBuffer, m_maximumSpeed * tickMs / 1000);
}

void ThrottleableNetworkReply::applyMaximumSpeed()
{
    m_reply->setReadBufferSize(m_maximumSpeed > 0 ? boundedBuffer() : unlimitedReadBufferSize);
    if (!m_readyRead)
        m_readyRead = connect(m_reply, &QIODevice::readyRead, this, &ThrottleableNetworkReply::onReadyRead);
    if (m_maximumSpeed > 0) {
        m_timer.start();
        readPaced();
        return;
    }
    m_timer.stop();
    m_finishTimer.stop();
    // What piled up while the limit held must not wait for the next arrival.
    readAvailable();
    if (m_finishPending)
        finish();
}

void ThrottleableNetworkReply::disconnectReply()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_connections))
        disconnect(connection);
    m_connections.clear();
    disconnect(m_readyRead);
    m_readyRead = {};
}

void ThrottleableNetworkReply::setLowSpeedLimit(qint64 bytesPerSecond, qint64 periodMs)
{
    m_watchdog.setLowSpeedLimit(bytesPerSecond, periodMs);
}

void ThrottleableNetworkReply::onReadyRead()
{
    noteArrivals();
    if (m_maximumSpeed > 0)
        readPaced();
    else
        readAvailable();
    // Under a limit the bytes that came may stay where they are for now.
    noteWaiting();
}

void ThrottleableNetworkReply::noteArrivals()
{
    if (!m_reply)
        return;
    const qint64 held = m_reply->bytesAvailable();
    if (held > m_held)
        m_watchdog.arrived(held - m_held);
    m_held = held;
}

void ThrottleableNetworkReply::noteWaiting()
{
    // The reply reads more from the connection only while its buffer has room; an empty one leaves the server
    // nothing that would hold it back.
    m_watchdog.setWaiting(m_reply && !m_reply->isFinished() && m_reply->bytesAvailable() == 0);
}

void ThrottleableNetworkReply::readAvailable()
{
    read(-1);
}

qint64 ThrottleableNetworkReply::read(qint64 limit)
{
    if (!m_reply)
        return 0;
    noteArrivals();
    const qint64 available = m_reply->bytesAvailable();
    if (available == 0)
        return 0;
    const QByteArray data = m_reply->read(limit > 0 ? std::min(available, limit) : available);
    m_held = m_reply->bytesAvailable();
    if (!data.isEmpty())
        emit networkReplyUpdated(data);
    noteWaiting();
    return data.size();
}

void ThrottleableNetworkReply::readPaced()
{
    if (!m_reply || m_maximumSpeed <= 0 || m_finishTimer.isActive())
        return;
    const qint64 now = m_clock.nsecsElapsed();
    // A late tick loses nothing, but a stretch without data buys no burst: at most a tick of credit is kept.
    m_paidUntilNs = std::max(m_paidUntilNs, now - tickNs);
    const qint64 allowance = qint64(double(now + tickNs - m_paidUntilNs) * double(m_maximumSpeed) / nsPerSecond);
    if (allowance > 0) {
        const qint64 handedOver = read(allowance);
        m_paidUntilNs += qint64(double(handedOver) * nsPerSecond / double(m_maximumSpeed));
    }
    // The owner may have stopped the reply while taking the data.
    if (!m_reply || !m_finishPending || m_reply->bytesAvailable() > 0)
        return;
    // The reply's end waits until its bytes are due, so that the next transfer does not start a tick early.
    const qint64 waitNs = m_paidUntilNs - m_clock.nsecsElapsed();
    if (waitNs <= 0) {
        finish();
        return;
    }
    m_timer.stop();
    m_finishTimer.start(int((waitNs + 999999) / 1000000));
}

void ThrottleableNetworkReply::onReplyFinished()
{
    m_watchdog.stop();
    // Under a limit what the reply still holds goes out at the limit, and the end follows when it is due.
    if (m_maximumSpeed > 0 && m_timer.isActive()) {
        m_finishPending = true;
        readPaced();
        return;
    }
    readAvailable();
    finish();
}

void ThrottleableNetworkReply::onTooSlow(qint64 bytes, qint64 waitedMs)
{
    if (!m_reply)
        return;
    // The client was waiting, so the reply holds nothing that would be lost.
    m_timer.stop();
    m_finishTimer.stop();
    m_finishPending = false;
    disconnectReply();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    dispose(reply);
    emit serverTooSlow(bytes, waitedMs);
}

void ThrottleableNetworkReply::finish()
{
    m_finishPending = false;
    m_timer.stop();
    m_finishTimer.stop();
    emit finished();
}

QVariant ThrottleableNetworkReply::attribute(QNetworkRequest::Attribute code) const
{
    return m_reply ? m_reply->attribute(code) : QVariant();
}

QVariant ThrottleableNetworkReply::header(QNetworkRequest::KnownHeaders header) const
{
    return m_reply ? m_reply->header(header) : QVariant();
}

bool ThrottleableNetworkReply::hasRawHeader(const QByteArray& name) const
{
    return m_reply && m_reply->hasRawHeader(name);
}

QByteArray ThrottleableNetworkReply::rawHeader(const QByteArray& name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

}
}

#include "moc_ThrottleableNetworkReply.cpp"
