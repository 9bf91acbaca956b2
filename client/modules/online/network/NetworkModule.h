#pragma once

#include "client/modules/online/network/INetworkModule.h"
#include "shared/network/NetworkHelper.h"

#include <QSslCertificate>
#include <QSslKey>

// Builds both managers at construction and loads the client certificate. The certificate never becomes the
// process's default TLS setting: NetworkManager applies it, with the publisher's authorities, to requests for
// the platform's origins only.
class NetworkModule : public INetworkModule
{
    Q_OBJECT
public:
    // The largest the disk cache of the cached manager grows.
    static constexpr qint64 maximumCacheSize = qint64(64) * 1024 * 1024;

    explicit NetworkModule(QObject* parent = nullptr);

    NetworkManager* getNetworkAccessManager(bool withoutCache) override;
    void setCachedNetworkAccessManager(CachedNetworkManager* manager) override;
    void setNetworkAccessManager(NetworkManager* manager) override;
    void loadClientCertificate() override;
    QList<QUrl> getPlatformOrigins() const override;
    void setPlatformOrigins(const QList<QUrl>& origins) override;

    // Loads a PKCS#12 file protected by the storage pass phrase as the client certificate; what
    // loadClientCertificate does with the built-in one.
    void importClientCertificate(const QString& path);
    // The folder of the cached manager's disk cache, in the user's cache folder.
    static QString cacheDirectory();

private:
    void connectManager(NetworkManager* manager);
    void applyPlatformConfiguration();

    CachedNetworkManager* m_cachedManager = nullptr;
    NetworkManager* m_manager = nullptr;
    NetworkHelper m_networkHelper;
    QSslKey m_key;
    QSslCertificate m_certificate;
    QList<QSslCertificate> m_caCertificates;
    QList<QUrl> m_platformOrigins;
};
