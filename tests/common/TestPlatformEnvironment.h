#pragma once

#include "client/modules/online/switchFile/ISwitchFileModule.h"

#include <QUrl>

// An environment whose every address lies on one origin, a loopback test server ("http://127.0.0.1:<port>"):
//   platform API     <origin>/api/v1/           (auth/, game/config/, patching/download/, user/, news/ below)
//   product data     <origin>/products/         ("<platform game id>/product.json" below)
//   redistributables <origin>/redistributables/list.json
//   patches          <origin>/patch/,  events <origin>/events,  home screen <origin>/home/
class TestEnvironmentSwitchFile : public EnvironmentSwitchFile
{
public:
    explicit TestEnvironmentSwitchFile(const QUrl& origin);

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

private:
    QUrl below(const QString& path) const;

    QUrl m_origin;
};

// An update channel whose files lie below a base URL the test chooses (a loopback server's).
class TestUpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    explicit TestUpdateChannelSwitchFile(const QUrl& baseUrl)
        : m_baseUrl(baseUrl)
    {
    }

    QString getName() const override { return QStringLiteral("Test"); }
    QByteArray getExpectedHash() const override { return QByteArray(); }
    Channel getChannel() const override { return Final; }
    QUrl getUpdateBaseUrl() const override { return m_baseUrl; }

private:
    QUrl m_baseUrl;
};

// The switch-file module's contract with an environment the test sets; the real module only takes the
// publisher's environments, which a test cannot reach.
class TestSwitchFileModule : public ISwitchFileModule
{
    Q_OBJECT
public:
    using ISwitchFileModule::ISwitchFileModule;

    // Makes the environment current and announces it.
    void setEnvironment(const EnvironmentSwitchFile::CPtr& environment);
    // The update channel from now on: one below the base URL; an empty URL restores the default channel.
    void setUpdateBaseUrl(const QUrl& baseUrl) { m_updateBaseUrl = baseUrl; }

    void detectEnvironmentSwitchFile(const QString&) override { }
    void detectUpdateChannelSwitchFile(const QString&) override { }
    EnvironmentSwitchFile::CPtr getEnvironmentSwitchFile() const override { return m_environment; }
    UpdateChannelSwitchFile::CPtr getUpdateChannelSwitchFile() const override;
    QVariantMap environmentSwitchFile() const override { return m_environment->toVariantMap(); }

private:
    EnvironmentSwitchFile::CPtr m_environment;
    QUrl m_updateBaseUrl;
};

class NetworkModule;
class SettingModule;

// The modules a platform request reaches, in the module registry: the real network and settings modules and the
// switch-file stand-in on the environment of the origin. The machine's installation id is stored before, so the
// settings module reads it without the launcher service. Deleted with the object.
class TestPlatformModules
{
public:
    static const QString installationId;

    explicit TestPlatformModules(const QUrl& origin);
    ~TestPlatformModules();
    TestPlatformModules(const TestPlatformModules&) = delete;
    TestPlatformModules& operator=(const TestPlatformModules&) = delete;

    TestSwitchFileModule* switchFile = nullptr;
    NetworkModule* network = nullptr;
    SettingModule* settings = nullptr;
};
