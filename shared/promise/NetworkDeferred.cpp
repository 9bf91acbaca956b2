/*
 * Adapts the signals of a QNetworkReply to a deferred. create connects finished, destroyed and the
 * two progress signals, and whichever of finished and destroyed arrives first decides the outcome.
 * Results, errors and progress travel as custom types wrapped in a QVariant. The deferred is the
 * context of the connections, so they end with it.
 */
#include "shared/promise/NetworkDeferred.h"

namespace QtPromise {

namespace {

const int replyDataType = qRegisterMetaType<NetworkDeferred::ReplyData>("QtPromise::NetworkDeferred::ReplyData");
const int errorType = qRegisterMetaType<NetworkDeferred::Error>("QtPromise::NetworkDeferred::Error");
const int progressType = qRegisterMetaType<NetworkDeferred::Progress>("QtPromise::NetworkDeferred::Progress");

}

NetworkDeferred::NetworkDeferred(QNetworkReply* reply)
    : m_reply(reply)
{
}

NetworkDeferred::Ptr NetworkDeferred::create(QNetworkReply* reply)
{
    Ptr deferred(new NetworkDeferred(reply));
    if (!reply) {
        deferred->reject(QVariant::fromValue(Error {
            QNetworkReply::OperationCanceledError, QStringLiteral("There is no network reply."), ReplyData() }));
        return deferred;
    }
    // The lambdas capture a raw pointer, since a captured shared pointer would make the
    // connections keep the deferred alive for as long as the reply exists.
    NetworkDeferred* self = deferred.data();
    connect(reply, &QNetworkReply::finished, self, [self] { self->onFinished(); });
    connect(reply, &QObject::destroyed, self, [self] { self->onDestroyed(); });
    connect(reply, &QNetworkReply::downloadProgress, self, [self](qint64 current, qint64 total) {
        self->notify(QVariant::fromValue(Progress { Progress::Download, current, total }));
    });
    connect(reply, &QNetworkReply::uploadProgress, self, [self](qint64 current, qint64 total) {
        self->notify(QVariant::fromValue(Progress { Progress::Upload, current, total }));
    });
    // A reply that finished before the connections were made does not emit finished again, so its
    // outcome is taken here.
    if (reply->isFinished())
        deferred->onFinished();
    return deferred;
}

void NetworkDeferred::onFinished()
{
    // readAll consumes the buffered data, so a call after the settling must stop before it.
    if (!m_reply || state() != Pending)
        return;
    // An aborted reply is closed already; there is nothing to read then.
    const ReplyData replyData { m_reply->isOpen() ? m_reply->readAll() : QByteArray(), m_reply };
    if (m_reply->error() == QNetworkReply::NoError)
        resolve(QVariant::fromValue(replyData));
    else
        reject(QVariant::fromValue(Error { m_reply->error(), m_reply->errorString(), replyData }));
}

void NetworkDeferred::onDestroyed()
{
    // After a normal finish this changes nothing, since settle refuses a second outcome.
    reject(QVariant::fromValue(Error { QNetworkReply::OperationCanceledError,
        QStringLiteral("The network reply was destroyed before it finished."),
        ReplyData() }));
}

}

#include "moc_NetworkDeferred.cpp"
