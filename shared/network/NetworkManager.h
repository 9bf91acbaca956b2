#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QReadWriteLock>

// The access manager that every HTTP request of the client goes through. Its get and post append the client's
// product token (" <application name>/<version>") to the User-Agent and create the reply under a lock. Every
// request it creates, whatever its verb, to one of the publisher's origins gets the publisher's TLS settings
// (PlatformSslConfiguration); head, put and custom verbs are otherwise the base's. Every request goes through
// Qt's own HTTP stack, so that all of them give one stack's results. Every manager has a transfer time-out from its
// construction, so that no request waits for ever on a server that stopped sending.
class NetworkManager : public QNetworkAccessManager
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // How long a transfer may go without receiving a byte before it is aborted, in milliseconds: far more than a
    // working server ever pauses, short enough that a stalled one fails the attempt while the user still waits.
    // A caller may set another (setTransferTimeout); a request's own time-out overrides the manager's. A download
    // keeps this time-out itself, counting only the time it waits for bytes it would take.
    static constexpr int defaultTransferTimeoutMs = 30000;

    explicit NetworkManager(QObject* parent = nullptr);

    using QNetworkAccessManager::post;
    virtual QNetworkReply* get(const QNetworkRequest& request);
    virtual QNetworkReply* post(const QNetworkRequest& request, const QByteArray& data);

    // The request with the product token appended to its User-Agent; one without gets one that begins with a
    // blank.
    static QNetworkRequest withUserAgent(const QNetworkRequest& request);

    // A new plain manager, owned by the parent, that fetches as this one does: the same proxy, redirection,
    // strict transport security and transfer time-out, and its certificate errors and credential requests are
    // signalled by this manager too, so that whoever answers them for this one answers them for it. For work that
    // needs more connections to one host than a manager opens.
    NetworkManager* createSibling(QObject* parent);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override;

private:
    QReadWriteLock m_lock;
    quint64 m_platformGeneration = 0;
};
