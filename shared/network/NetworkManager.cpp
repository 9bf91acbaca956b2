#include "shared/network/NetworkManager.h"

#include "shared/network/CurlMultiDriver.h"
#include "shared/network/CurlNetworkReply.h"
#include "shared/network/PlatformSslConfiguration.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Every piece of a download goes through arrays of up to a few hundred KiB that one thread allocates and another
// frees: Qt's network thread reads the socket into them, the thread that receives the reply joins them into new
// ones, a writer behind writes and hashes them. glibc's allocator gives the free end of a thread's heap back to the
// system once it exceeds twice the largest block freed so far (about half a mebibyte here), so at every turn the
// pages go back and are mapped again one by one at their first byte; that made up a third of the process's
// processor time and half of its main thread's in an install on the loopback. Blocks up to a mebibyte always come
// from the heap instead, and a heap keeps a free end of up to 2 MiB, so the same pages go round; the process holds
// at most that much more per heap. Set once per process, by the first manager: the network layer is what makes
// that traffic.
void keepTransferMemoryMapped()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int largestHeapBlock = 1024 * 1024;
        constexpr int keptFreeEnd = 2 * 1024 * 1024;
        mallopt(M_MMAP_THRESHOLD, largestHeapBlock);
        mallopt(M_TRIM_THRESHOLD, keptFreeEnd);
    });
#endif
}

}

NetworkManager::NetworkManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
    keepTransferMemoryMapped();
    setTransferTimeout(defaultTransferTimeoutMs);
}

QNetworkRequest NetworkManager::withUserAgent(const QNetworkRequest& request)
{
    QNetworkRequest extended(request);
    const QString userAgent = request.header(QNetworkRequest::UserAgentHeader).toString()
        + QStringLiteral(" %1/%2").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
    extended.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    return extended;
}

NetworkManager* NetworkManager::createSibling(QObject* parent)
{
    auto* sibling = new NetworkManager(parent);
    sibling->setProxy(proxy());
    sibling->setRedirectPolicy(redirectPolicy());
    sibling->setStrictTransportSecurityEnabled(isStrictTransportSecurityEnabled());
    sibling->setTransferTimeout(transferTimeout());
    sibling->setAutoDeleteReplies(autoDeleteReplies());
    sibling->setLightPathEnabled(isLightPathEnabled());
    // Signal to signal: an answer given synchronously (an authenticator filled in, errors ignored on the reply)
    // reaches the sibling's request as it would this manager's own.
    connect(sibling, &QNetworkAccessManager::sslErrors, this, &QNetworkAccessManager::sslErrors);
    connect(
        sibling, &QNetworkAccessManager::authenticationRequired, this, &QNetworkAccessManager::authenticationRequired);
    connect(sibling,
        &QNetworkAccessManager::proxyAuthenticationRequired,
        this,
        &QNetworkAccessManager::proxyAuthenticationRequired);
    return sibling;
}

QNetworkReply* NetworkManager::get(const QNetworkRequest& request)
{
    QWriteLocker lock(&m_lock);
    return QNetworkAccessManager::get(withUserAgent(request));
}

QNetworkReply* NetworkManager::post(const QNetworkRequest& request, const QByteArray& data)
{
    QWriteLocker lock(&m_lock);
    return QNetworkAccessManager::post(withUserAgent(request), data);
}

void NetworkManager::setLightPathEnabled(bool enabled)
{
    m_lightPath = enabled;
}

bool NetworkManager::proxyApplies(const QUrl& url) const
{
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (proxyFactory())
        proxies = proxyFactory()->queryProxy(query);
    else if (proxy().type() == QNetworkProxy::DefaultProxy)
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    else
        proxies = { proxy() };
    return !proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy;
}

bool NetworkManager::takesLightPath(Operation operation, const QNetworkRequest& request, const QIODevice* data) const
{
    if (!m_lightPath)
        return false;
    // Only a plain download: anything sent along, and every other verb, keep Qt's handling.
    if (operation != GetOperation || data)
        return false;
    // TLS stays with Qt's stack, which carries the publisher's certificates and the owner's answers to TLS errors.
    // Credentials in the address are Qt's stack's to send.
    const QUrl url = request.url();
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    // Strict transport security may turn the address into an https one.
    if (isStrictTransportSecurityEnabled())
        return false;
    // A proxy speaks another protocol on the connection, and its credentials are asked for by Qt's stack.
    if (proxyApplies(url))
        return false;
    // Only Qt's stack reads and fills the manager's cache: a request that may be answered from it stays there, and,
    // with a cache, so does one that would fill it or revalidate what it holds (a preferred network does both).
    const int cacheControl
        = request.attribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork).toInt();
    if (cacheControl != QNetworkRequest::PreferNetwork && cacheControl != QNetworkRequest::AlwaysNetwork)
        return false;
    if (cache()
        && (cacheControl != QNetworkRequest::AlwaysNetwork
            || request.attribute(QNetworkRequest::CacheSaveControlAttribute, true).toBool()))
        return false;
    // The light path never follows a redirection: its owner must be one that follows them itself.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const int effectivePolicy = policy.isValid() ? policy.toInt() : int(redirectPolicy());
    if (effectivePolicy != QNetworkRequest::ManualRedirectPolicy)
        return false;
    // HTTP/2 without TLS is only spoken by Qt's stack.
    if (request.attribute(QNetworkRequest::Http2DirectAttribute).toBool())
        return false;
    // The light path's transfers run on the manager's own thread.
    return QThread::currentThread() == thread();
}

QNetworkReply* NetworkManager::createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data)
{
    // A connection keeps the TLS settings it was opened with, and an open one is reused for its host whatever the
    // request's settings say; new settings therefore need new connections.
    const quint64 generation = PlatformSslConfiguration::generation();
    if (generation != m_platformGeneration) {
        m_platformGeneration = generation;
        clearConnectionCache();
    }
    if (takesLightPath(operation, request, data)) {
        if (!m_driver)
            m_driver = new CurlMultiDriver(this);
        return new CurlNetworkReply(this, m_driver, request, [this, request] {
            return QNetworkAccessManager::createRequest(GetOperation, request, nullptr);
        });
    }
    const PlatformSslConfiguration platform = PlatformSslConfiguration::current();
    if (!platform.appliesTo(request.url()))
        return QNetworkAccessManager::createRequest(operation, request, data);
    QNetworkRequest secured(request);
    secured.setSslConfiguration(platform.configuration());
    return QNetworkAccessManager::createRequest(operation, secured, data);
}

#include "moc_NetworkManager.cpp"
