#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QReadWriteLock>

class CurlMultiDriver;

// The access manager that every HTTP request of the client goes through. Its get and post append the client's
// product token (" <application name>/<version>") to the User-Agent and create the reply under a lock. Every
// request it creates, whatever its verb, to one of the publisher's origins gets the publisher's TLS settings
// (PlatformSslConfiguration); head, put and custom verbs are otherwise the base's. Every request goes through
// Qt's own HTTP stack, unless the manager has the light path on: then a plain-http GET that Qt's stack would send
// straight to the server without its cache goes through libcurl (CurlNetworkReply), which gives the owner the same
// results for far less processor time per request. Every manager has a transfer time-out from its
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

    // Off by default. For managers that fetch many files over plain http; a request that does not qualify
    // (takesLightPath) still goes through Qt's stack.
    void setLightPathEnabled(bool enabled);
    bool isLightPathEnabled() const { return m_lightPath; }
    // Whether this manager, with the light path on, would send that request through it.
    bool takesLightPath(Operation operation, const QNetworkRequest& request, const QIODevice* data) const;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override;

private:
    bool proxyApplies(const QUrl& url) const;

    QReadWriteLock m_lock;
    bool m_lightPath = false;
    CurlMultiDriver* m_driver = nullptr;
    quint64 m_platformGeneration = 0;
};
