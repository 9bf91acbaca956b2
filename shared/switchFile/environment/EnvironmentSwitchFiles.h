#pragma once

#include "shared/switchFile/environment/EnvironmentSwitchFile.h"

// The four environments. Each is one row of the table in EnvironmentSwitchFiles.cpp, where every address they
// differ in stands side by side. Production is the default: no switch file selects it, and it spreads the
// telemetry of a run over its two event dispatchers.

// An environment whose values are its row of that table.
class BuiltInEnvironmentSwitchFile : public EnvironmentSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Server getServer() const override;
    QUrl getClientServicesBaseUrl() const override;
    QUrl getPatchBaseUrl() const override;
    QUrl getWebsiteUrl() const override;
    // Where the row names several dispatchers (Production), one of them picked anew on every call.
    QUrl getEventDispatcherUrl() const override;
    QUrl getHomeScreenContentCdnUrl() const override;
    QUrl getForgottenPasswordUrl() const override;
    QUrl getProductDataBaseUrl() const override;
    QUrl getRedistributablesListUrl() const override;
    QString getSupportClientId() const override;

protected:
    explicit BuiltInEnvironmentSwitchFile(Server server);

private:
    Server m_server;
};

class DevEnvironmentSwitchFile : public BuiltInEnvironmentSwitchFile
{
public:
    DevEnvironmentSwitchFile()
        : BuiltInEnvironmentSwitchFile(Dev)
    {
    }
};

class IntegrationEnvironmentSwitchFile : public BuiltInEnvironmentSwitchFile
{
public:
    IntegrationEnvironmentSwitchFile()
        : BuiltInEnvironmentSwitchFile(Integration)
    {
    }
};

class SandboxEnvironmentSwitchFile : public BuiltInEnvironmentSwitchFile
{
public:
    SandboxEnvironmentSwitchFile()
        : BuiltInEnvironmentSwitchFile(Sandbox)
    {
    }
};

class ProductionEnvironmentSwitchFile : public BuiltInEnvironmentSwitchFile
{
public:
    ProductionEnvironmentSwitchFile()
        : BuiltInEnvironmentSwitchFile(Production)
    {
    }
};
