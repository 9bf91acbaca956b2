#include "shared/network/NetworkManager.h"

#include "shared/network/CurlHttpReply.h"
#include "shared/network/CurlHttpSession.h"
#include "shared/network/PlatformSslConfiguration.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

NetworkManager::NetworkManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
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

QNetworkReply* NetworkManager::createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data)
{
    // A connection keeps the TLS settings it was opened with, and an open one is reused for its host whatever the
    // request's settings say; new settings therefore need new connections.
    const quint64 generation = PlatformSslConfiguration::generation();
    if (generation != m_platformGeneration) {
        m_platformGeneration = generation;
        clearConnectionCache();
    }
    if (CurlHttpReply::takes(operation, request, *this)) {
        if (!m_curl)
            m_curl = new CurlHttpSession(this);
        return new CurlHttpReply(request, m_curl, this);
    }
    const PlatformSslConfiguration platform = PlatformSslConfiguration::current();
    if (!platform.appliesTo(request.url()))
        return QNetworkAccessManager::createRequest(operation, request, data);
    QNetworkRequest secured(request);
    secured.setSslConfiguration(platform.configuration());
    return QNetworkAccessManager::createRequest(operation, secured, data);
}
