/*
 * Owns the two network managers and the client certificate. Either manager, whether built here or
 * handed in, passes through connectManager, which ties its lifetime and its signals to this
 * module. Certificate, key, authorities and origins are kept as members, and
 * applyPlatformConfiguration installs them together whenever a certificate is imported or the
 * origins change while one is present.
 */
#include "client/modules/online/network/NetworkModule.h"

#include "shared/encryption/Encryptor.h"
#include "shared/logging/Logging.h"
#include "shared/network/PlatformSslConfiguration.h"
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"

#include <QDir>
#include <QFile>
#include <QNetworkDiskCache>
#include <QStandardPaths>

#include <openssl/crypto.h>

namespace {

const QString clientCertificateResource = QStringLiteral(":/certs/client.p12");

// The platform API of every environment: the servers that ask for the client certificate.
QList<QUrl> platformApiOrigins()
{
    const auto origin = [](const EnvironmentSwitchFile& environment) {
        return environment.getClientServicesBaseUrl().adjusted(QUrl::RemovePath);
    };
    return { origin(DevEnvironmentSwitchFile()),
        origin(IntegrationEnvironmentSwitchFile()),
        origin(SandboxEnvironmentSwitchFile()),
        origin(ProductionEnvironmentSwitchFile()) };
}

}

NetworkModule::NetworkModule(QObject* parent)
    : INetworkModule(parent)
    , m_platformOrigins(platformApiOrigins())
{
#ifdef ZK_HAS_CLIENT_CERTIFICATE
    // The resource lives in a static library; nothing else would keep it in the program.
    Q_INIT_RESOURCE(clientCertificate);
#endif
    // Needs m_platformOrigins, which the initializer list has already filled, because a successful
    // import installs the configuration for those origins at once.
    loadClientCertificate();
    setCachedNetworkAccessManager(new CachedNetworkManager(this));
    setNetworkAccessManager(new NetworkManager(this));
}

NetworkManager* NetworkModule::getNetworkAccessManager(bool withoutCache)
{
    return withoutCache ? m_manager : m_cachedManager;
}

void NetworkModule::setCachedNetworkAccessManager(CachedNetworkManager* manager)
{
    // deleteLater leaves the old manager alive until control returns to the event loop, so a
    // caller further up the stack can still finish with it.
    if (m_cachedManager)
        m_cachedManager->deleteLater();
    m_cachedManager = manager;
    connectManager(manager);
    // The cache is a child of its manager and goes away with it. QNetworkDiskCache stores nothing
    // until it has a directory.
    auto* cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(cacheDirectory());
    cache->setMaximumCacheSize(maximumCacheSize);
    manager->setCache(cache);
}

void NetworkModule::setNetworkAccessManager(NetworkManager* manager)
{
    if (m_manager)
        m_manager->deleteLater();
    m_manager = manager;
    connectManager(manager);
}

void NetworkModule::connectManager(NetworkManager* manager)
{
    manager->setParent(this);
    // Both managers share the one helper, a member of this module, so a replaced manager keeps a
    // valid receiver until it is deleted.
    connect(manager, &QNetworkAccessManager::sslErrors, &m_networkHelper, &NetworkHelper::onSSLErrors);
    connect(manager,
        &QNetworkAccessManager::authenticationRequired,
        &m_networkHelper,
        &NetworkHelper::onAuthenticationRequired);
}

QString NetworkModule::cacheDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("network"));
}

void NetworkModule::loadClientCertificate()
{
    importClientCertificate(clientCertificateResource);
}

void NetworkModule::importClientCertificate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERROR("Could not read client certificate");
        return;
    }
    // Held in a local buffer only for the import and overwritten before the result is examined, so
    // the failure path wipes it too. OPENSSL_cleanse is used because a compiler may remove a plain
    // memset of memory that is not read again.
    QByteArray passPhrase = Shared::Encryption::Encryptor::builtInPassPhrase();
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    const bool imported = QSslCertificate::importPkcs12(&file, &key, &certificate, &caCertificates, passPhrase);
    OPENSSL_cleanse(passPhrase.data(), size_t(passPhrase.size()));
    if (!imported) {
        LOG_ERROR("Could not import client certificate");
        return;
    }
    file.close();
    // The import fills locals and the members change only here, so a file that cannot be read or
    // decoded leaves the previous certificate, key and authorities in force.
    m_key = key;
    m_certificate = certificate;
    m_caCertificates = caCertificates;
    applyPlatformConfiguration();
    LOG_TRACE("Loaded client certificate");
}

QList<QUrl> NetworkModule::getPlatformOrigins() const
{
    return m_platformOrigins;
}

void NetworkModule::setPlatformOrigins(const QList<QUrl>& origins)
{
    m_platformOrigins = origins;
    // Without a certificate the origins are only remembered; the next successful import installs
    // them.
    if (!m_certificate.isNull())
        applyPlatformConfiguration();
}

void NetworkModule::applyPlatformConfiguration()
{
    PlatformSslConfiguration::install(
        PlatformSslConfiguration(m_certificate, m_key, m_caCertificates, m_platformOrigins));
}

#include "moc_NetworkModule.cpp"
