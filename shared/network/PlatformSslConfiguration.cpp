/*
 * Pairs a TLS configuration with the origins it may be used for, and keeps one process-wide
 * instance behind a mutex. appliesTo() decides per URL; configuration() hands out the settings
 * without that check. current() returns a copy, which a later install() leaves unchanged.
 */
#include "shared/network/PlatformSslConfiguration.h"

#include <QMutex>

namespace {

constexpr int httpsPort = 443;

QMutex installedMutex;
// Raised under the same lock as the settings: reading generation() before current() can pair an
// old count with newer settings, never the reverse.
quint64 installations = 0;

PlatformSslConfiguration& installed()
{
    static PlatformSslConfiguration configuration;
    return configuration;
}

}

PlatformSslConfiguration::PlatformSslConfiguration(const QSslCertificate& certificate,
    const QSslKey& key,
    const QList<QSslCertificate>& authorities,
    const QList<QUrl>& origins)
    : m_certificate(certificate)
    , m_authorities(authorities)
    , m_origins(origins)
    , m_configuration(QSslConfiguration::defaultConfiguration())
{
    // setCaCertificates replaces the list, so the default's authorities are passed along or they
    // would be lost.
    m_configuration.setCaCertificates(m_configuration.caCertificates() + authorities);
    m_configuration.setLocalCertificate(certificate);
    m_configuration.setPrivateKey(key);
}

bool PlatformSslConfiguration::appliesTo(const QUrl& url) const
{
    if (isNull() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    for (const QUrl& origin : m_origins) {
        // A missing port counts as 443: an origin without one matches a URL naming 443, not 8443.
        if (origin.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && origin.host().compare(url.host(), Qt::CaseInsensitive) == 0
            && origin.port(httpsPort) == url.port(httpsPort))
            return true;
    }
    return false;
}

QSslConfiguration PlatformSslConfiguration::configuration() const
{
    return m_configuration;
}

PlatformSslConfiguration PlatformSslConfiguration::withOrigins(const QList<QUrl>& origins) const
{
    PlatformSslConfiguration copy = *this;
    // An empty list makes the copy null, so it applies to nothing.
    copy.m_origins = origins;
    return copy;
}

PlatformSslConfiguration PlatformSslConfiguration::current()
{
    QMutexLocker lock(&installedMutex);
    return installed();
}

void PlatformSslConfiguration::install(const PlatformSslConfiguration& configuration)
{
    QMutexLocker lock(&installedMutex);
    installed() = configuration;
    ++installations;
}

quint64 PlatformSslConfiguration::generation()
{
    QMutexLocker lock(&installedMutex);
    return installations;
}
