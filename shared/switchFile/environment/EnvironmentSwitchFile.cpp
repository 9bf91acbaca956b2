/*
 * Derives an environment's service addresses and its summary for the web page from the getters
 * that a concrete class supplies. Both functions ask those getters anew on each call and keep
 * nothing.
 */
#include "shared/switchFile/environment/EnvironmentSwitchFile.h"

#include <QMetaEnum>

QUrl EnvironmentSwitchFile::getEndpointUrl(Endpoint endpoint) const
{
    QString servicePath;
    switch (endpoint) {
    case Auth:
        servicePath = QStringLiteral("auth/");
        break;
    case GameConfig:
        servicePath = QStringLiteral("game/config/");
        break;
    case PatchingDownload:
        servicePath = QStringLiteral("patching/download/");
        break;
    case User:
        servicePath = QStringLiteral("user/");
        break;
    case News:
        servicePath = QStringLiteral("news/");
        break;
    case ProductData:
        return getProductDataBaseUrl();
    default:
        return QUrl();
    }
    // The base must end in "/": "auth/" resolved against ".../api/v1/" gives ".../api/v1/auth/",
    // whereas against ".../api/v1" it would replace the "v1".
    return getClientServicesBaseUrl().resolved(QUrl(servicePath));
}

QVariantMap EnvironmentSwitchFile::toVariantMap() const
{
    // Where getEventDispatcherUrl() picks among several hosts, as in Production, two maps of the
    // same environment can differ in that one entry.
    return {
        { QStringLiteral("name"), QString::fromLatin1(QMetaEnum::fromType<Server>().valueToKey(getServer())) },
        { QStringLiteral("clientServicesBaseUrl"), getClientServicesBaseUrl() },
        { QStringLiteral("eventDispatcherUrl"), getEventDispatcherUrl() },
        { QStringLiteral("homeScreenContentCdnUrl"), getHomeScreenContentCdnUrl() },
        { QStringLiteral("supportClientId"), getSupportClientId() },
        { QStringLiteral("forgottenPasswordUrl"), getForgottenPasswordUrl() },
    };
}

#include "moc_EnvironmentSwitchFile.cpp"
