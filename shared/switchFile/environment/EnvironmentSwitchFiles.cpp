#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"

#include "SwitchFileConfig.h"

#include <random>

namespace {

// The port every dispatcher outside Production listens on.
constexpr int dispatcherPort = 8443;

const QString apiPath = QStringLiteral("/api/v1/");
const QString integrationContentPath = QStringLiteral("/rux:content");
const QString liveContentPath = QStringLiteral("/rux_content");
const QString integrationRedistributablesPath = QStringLiteral("/partnersite_int:redis/live/list.json");

QUrl at(const char* origin, const QString& path = QString())
{
    return QUrl(QString::fromUtf8(origin) + path);
}

QUrl dispatcher(const char* origin)
{
    QUrl url = at(origin);
    url.setPort(dispatcherPort);
    return url;
}

}

// Dev

QString DevEnvironmentSwitchFile::getName() const
{
    return QStringLiteral("Dev");
}

QByteArray DevEnvironmentSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_DEV);
}

EnvironmentSwitchFile::Server DevEnvironmentSwitchFile::getServer() const
{
    return Dev;
}

QUrl DevEnvironmentSwitchFile::getClientServicesBaseUrl() const
{
    return at(ZK_API_ORIGIN_DEV, apiPath);
}

QUrl DevEnvironmentSwitchFile::getPatchBaseUrl() const
{
    return at(ZK_PATCH_ORIGIN_B, QStringLiteral("/"));
}

QUrl DevEnvironmentSwitchFile::getWebsiteUrl() const
{
    return at(ZK_API_ORIGIN_DEV);
}

QUrl DevEnvironmentSwitchFile::getEventDispatcherUrl() const
{
    return dispatcher(ZK_EVENT_DISPATCHER_ORIGIN_DEV);
}

QUrl DevEnvironmentSwitchFile::getHomeScreenContentCdnUrl() const
{
    return at(ZK_STORAGE_ORIGIN_B, integrationContentPath);
}

QUrl DevEnvironmentSwitchFile::getForgottenPasswordUrl() const
{
    return at(ZK_ACCOUNT_PORTAL_ORIGIN, QStringLiteral("/forgottenPassword"));
}

QUrl DevEnvironmentSwitchFile::getProductDataBaseUrl() const
{
    return at(ZK_STORAGE_ORIGIN_C, QStringLiteral("/partnersite_int_product/"));
}

QUrl DevEnvironmentSwitchFile::getRedistributablesListUrl() const
{
    return at(ZK_STORAGE_ORIGIN_C, integrationRedistributablesPath);
}

QString DevEnvironmentSwitchFile::getSupportClientId() const
{
    return QStringLiteral(ZK_SUPPORT_CLIENT_ID_B);
}

// Integration

QString IntegrationEnvironmentSwitchFile::getName() const
{
    return QStringLiteral("Integration");
}

QByteArray IntegrationEnvironmentSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_INTEGRATION);
}

EnvironmentSwitchFile::Server IntegrationEnvironmentSwitchFile::getServer() const
{
    return Integration;
}

QUrl IntegrationEnvironmentSwitchFile::getClientServicesBaseUrl() const
{
    return at(ZK_API_ORIGIN_INTEGRATION, apiPath);
}

QUrl IntegrationEnvironmentSwitchFile::getPatchBaseUrl() const
{
    return at(ZK_PATCH_ORIGIN_B, QStringLiteral("/"));
}

QUrl IntegrationEnvironmentSwitchFile::getWebsiteUrl() const
{
    return at(ZK_API_ORIGIN_INTEGRATION);
}

QUrl IntegrationEnvironmentSwitchFile::getEventDispatcherUrl() const
{
    return dispatcher(ZK_EVENT_DISPATCHER_ORIGIN_INTEGRATION);
}

QUrl IntegrationEnvironmentSwitchFile::getHomeScreenContentCdnUrl() const
{
    return at(ZK_STORAGE_ORIGIN_B, integrationContentPath);
}

QUrl IntegrationEnvironmentSwitchFile::getForgottenPasswordUrl() const
{
    return at(ZK_INTEGRATION_ACCOUNT_ORIGIN);
}

QUrl IntegrationEnvironmentSwitchFile::getProductDataBaseUrl() const
{
    return at(ZK_STORAGE_ORIGIN_C, QStringLiteral("/partnersite_int:product/"));
}

QUrl IntegrationEnvironmentSwitchFile::getRedistributablesListUrl() const
{
    return at(ZK_STORAGE_ORIGIN_C, integrationRedistributablesPath);
}

QString IntegrationEnvironmentSwitchFile::getSupportClientId() const
{
    return QStringLiteral(ZK_SUPPORT_CLIENT_ID_B);
}

// Sandbox

QString SandboxEnvironmentSwitchFile::getName() const
{
    return QStringLiteral("Sandbox");
}

QByteArray SandboxEnvironmentSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_SANDBOX);
}

EnvironmentSwitchFile::Server SandboxEnvironmentSwitchFile::getServer() const
{
    return Sandbox;
}

QUrl SandboxEnvironmentSwitchFile::getClientServicesBaseUrl() const
{
    return at(ZK_API_ORIGIN_SANDBOX, apiPath);
}

QUrl SandboxEnvironmentSwitchFile::getPatchBaseUrl() const
{
    return at(ZK_PATCH_ORIGIN_A, QStringLiteral("/"));
}

QUrl SandboxEnvironmentSwitchFile::getWebsiteUrl() const
{
    return at(ZK_API_ORIGIN_SANDBOX);
}

QUrl SandboxEnvironmentSwitchFile::getEventDispatcherUrl() const
{
    return dispatcher(ZK_EVENT_DISPATCHER_ORIGIN_SANDBOX);
}

QUrl SandboxEnvironmentSwitchFile::getHomeScreenContentCdnUrl() const
{
    return at(ZK_STORAGE_ORIGIN_A, liveContentPath);
}

QUrl SandboxEnvironmentSwitchFile::getForgottenPasswordUrl() const
{
    return at(ZK_SANDBOX_WEB_ORIGIN);
}

QUrl SandboxEnvironmentSwitchFile::getProductDataBaseUrl() const
{
    return at(ZK_STORAGE_ORIGIN_A, QStringLiteral("/partnersite_sandbox_product/"));
}

QUrl SandboxEnvironmentSwitchFile::getRedistributablesListUrl() const
{
    return at(ZK_STORAGE_ORIGIN_A, QStringLiteral("/partnersite_sandbox_redist/sandbox/redist.json"));
}

QString SandboxEnvironmentSwitchFile::getSupportClientId() const
{
    return QStringLiteral(ZK_SUPPORT_CLIENT_ID_B);
}

// Production

QString ProductionEnvironmentSwitchFile::getName() const
{
    return QStringLiteral("Production");
}

QByteArray ProductionEnvironmentSwitchFile::getExpectedHash() const
{
    return QByteArray();
}

EnvironmentSwitchFile::Server ProductionEnvironmentSwitchFile::getServer() const
{
    return Production;
}

QUrl ProductionEnvironmentSwitchFile::getClientServicesBaseUrl() const
{
    return at(ZK_API_ORIGIN_PRODUCTION, apiPath);
}

QUrl ProductionEnvironmentSwitchFile::getPatchBaseUrl() const
{
    return at(ZK_PATCH_ORIGIN_A, QStringLiteral("/"));
}

QUrl ProductionEnvironmentSwitchFile::getWebsiteUrl() const
{
    return at(ZK_WEBSITE_ORIGIN);
}

QUrl ProductionEnvironmentSwitchFile::getEventDispatcherUrl() const
{
    // A generator of its own per call, seeded from the system's entropy, so that calls share no state and
    // one run spreads its requests over both dispatchers.
    std::random_device entropy;
    std::mt19937 generator(entropy());
    return at(generator() % 2 == 0 ? ZK_PRODUCTION_EVENT_DISPATCHER_1 : ZK_PRODUCTION_EVENT_DISPATCHER_2);
}

QUrl ProductionEnvironmentSwitchFile::getHomeScreenContentCdnUrl() const
{
    return at(ZK_STORAGE_ORIGIN_A, liveContentPath);
}

QUrl ProductionEnvironmentSwitchFile::getForgottenPasswordUrl() const
{
    return at(ZK_WEBSITE_ORIGIN, QStringLiteral("/"));
}

QUrl ProductionEnvironmentSwitchFile::getProductDataBaseUrl() const
{
    return at(ZK_STORAGE_ORIGIN_A, QStringLiteral("/partnersite_live_product/"));
}

QUrl ProductionEnvironmentSwitchFile::getRedistributablesListUrl() const
{
    return at(ZK_STORAGE_ORIGIN_A, QStringLiteral("/partnersite_live_redist/live/redist.json"));
}

QString ProductionEnvironmentSwitchFile::getSupportClientId() const
{
    return QStringLiteral(ZK_SUPPORT_CLIENT_ID_A);
}
