#pragma once

#include "shared/switchFile/environment/EnvironmentSwitchFile.h"

// The four environments. Production is the default: no switch file selects it, and it spreads the telemetry of
// a run over its two event dispatchers.

class DevEnvironmentSwitchFile : public EnvironmentSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Server getServer() const override;
    QUrl getClientServicesBaseUrl() const override;
    QUrl getPatchBaseUrl() const override;
    QUrl getWebsiteUrl() const override;
    QUrl getEventDispatcherUrl() const override;
    QUrl getHomeScreenContentCdnUrl() const override;
    QUrl getForgottenPasswordUrl() const override;
    QUrl getProductDataBaseUrl() const override;
    QUrl getRedistributablesListUrl() const override;
    QString getSupportClientId() const override;
};

class IntegrationEnvironmentSwitchFile : public EnvironmentSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Server getServer() const override;
    QUrl getClientServicesBaseUrl() const override;
    QUrl getPatchBaseUrl() const override;
    QUrl getWebsiteUrl() const override;
    QUrl getEventDispatcherUrl() const override;
    QUrl getHomeScreenContentCdnUrl() const override;
    QUrl getForgottenPasswordUrl() const override;
    QUrl getProductDataBaseUrl() const override;
    QUrl getRedistributablesListUrl() const override;
    QString getSupportClientId() const override;
};

class SandboxEnvironmentSwitchFile : public EnvironmentSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Server getServer() const override;
    QUrl getClientServicesBaseUrl() const override;
    QUrl getPatchBaseUrl() const override;
    QUrl getWebsiteUrl() const override;
    QUrl getEventDispatcherUrl() const override;
    QUrl getHomeScreenContentCdnUrl() const override;
    QUrl getForgottenPasswordUrl() const override;
    QUrl getProductDataBaseUrl() const override;
    QUrl getRedistributablesListUrl() const override;
    QString getSupportClientId() const override;
};

class ProductionEnvironmentSwitchFile : public EnvironmentSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Server getServer() const override;
    QUrl getClientServicesBaseUrl() const override;
    QUrl getPatchBaseUrl() const override;
    QUrl getWebsiteUrl() const override;
    // One of the two dispatchers, picked anew on every call.
    QUrl getEventDispatcherUrl() const override;
    QUrl getHomeScreenContentCdnUrl() const override;
    QUrl getForgottenPasswordUrl() const override;
    QUrl getProductDataBaseUrl() const override;
    QUrl getRedistributablesListUrl() const override;
    QString getSupportClientId() const override;
};
