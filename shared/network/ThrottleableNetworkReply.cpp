#include "shared/network/ThrottleableNetworkReply.h"

#include "shared/network/NetworkManager.h"

#include <algorithm>

namespace Shared {
namespace Network {

namespace {

constexpr int readIntervalMs = 1000;
// The read buffer of a reply without a limit. Qt's own default, no cap, lets a fast sender pile the whole body up
// in memory when the owner writes more slowly, and copying in that growing buffer costs more than the transfer
// itself; a quarter of a mebibyte keeps loopback transfers as fast as curl.
constexpr qint64 unlimitedReadBufferSize = 256 * 1024;

}

ThrottleableNetworkReply::ThrottleableNetworkReply(NetworkManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_timer.setInterval(readIntervalMs);
    // A coarse timer may fire 5 % early or late, which the rate would show.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ThrottleableNetworkReply::onTick);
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
    QNetworkReply* reply = m_manager->get(request);
    m_reply = reply;
    m_connections = {
        connect(reply, &QNetworkReply::finished, this, &ThrottleableNetworkReply::onReplyFinished),
        connect(reply, &QNetworkReply::errorOccurred, this, &ThrottleableNetworkReply::networkError),
        connect(reply, &QNetworkReply::metaDataChanged, this, &ThrottleableNetworkReply::metaDataChanged),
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
    applyMaximumSpeed();
}

void ThrottleableNetworkReply::stop()
{
    if (!m_reply)
        return;
    readAvailable();
    m_timer.stop();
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
        // Another share of a limit (transfers in flight come and go): the ticks go on as they were, each taking the
        // new share, so that frequent changes neither hold the reading back nor let a burst through.
        m_maximumSpeed = limit;
        m_reply->setReadBufferSize(limit);
        return;
    }
    if (m_reply) {
        readAvailable();
        m_timer.stop();
    }
    m_maximumSpeed = limit;
    if (m_reply)
        applyMaximumSpeed();
}

void ThrottleableNetworkReply::applyMaximumSpeed()
{
    m_reply->setReadBufferSize(m_maximumSpeed > 0 ? m_maximumSpeed : unlimitedReadBufferSize);
    if (m_maximumSpeed > 0) {
        disconnect(m_readyRead);
        m_readyRead = {};
        m_timer.start();
        return;
    }
    if (!m_readyRead)
        m_readyRead = connect(m_reply, &QIODevice::readyRead, this, &ThrottleableNetworkReply::readAvailable);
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

void ThrottleableNetworkReply::readAvailable()
{
    read(-1);
}

void ThrottleableNetworkReply::read(qint64 limit)
{
    if (!m_reply)
        return;
    const qint64 available = m_reply->bytesAvailable();
    if (available == 0)
        return;
    // A tick takes at most one second's worth, should the network layer ever buffer more than its cap.
    const QByteArray data = m_reply->read(limit > 0 ? std::min(available, limit) : available);
    if (!data.isEmpty())
        emit networkReplyUpdated(data);
}

void ThrottleableNetworkReply::onTick()
{
    read(m_maximumSpeed);
    if (m_finishPending && (!m_reply || m_reply->bytesAvailable() == 0))
        finish();
}

void ThrottleableNetworkReply::onReplyFinished()
{
    // The network layer's cap on the buffer is loose: when the reply ends it may hold more than one second's
    // worth. Under a limit that rest still goes out a second's worth per tick, so the limit holds to the end.
    if (m_maximumSpeed > 0 && m_timer.isActive() && m_reply->bytesAvailable() > 0) {
        m_finishPending = true;
        return;
    }
    readAvailable();
    finish();
}

void ThrottleableNetworkReply::finish()
{
    m_finishPending = false;
    m_timer.stop();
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
