/*
 * Builds and tears down, in one ModuleSet object, the modules that a telemetry test needs. Its
 * constructor stores the installation id and sets the dispatcher URL and client locale before it
 * creates the monitoring module, so these are in place when monitoring starts. The URL passes
 * through setDispatcher into an environment object, which the switch-file module hands out on
 * request.
 */
#pragma once

#include "client/modules/foundation/localization/LocaleModule.h"
#include "client/modules/online/monitoring/MonitoringModule.h"
#include "client/modules/online/network/NetworkModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "shared/constants/Constants.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"

#include <QPointer>
#include <QUrl>

// The monitoring module among the real network, settings and locale modules. The switch-file module is a stand-in:
// the real environments' dispatchers are the publisher's servers, this one's is a loopback receiver.
namespace TelemetryFixture {

inline const QString installationId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
inline const QString clientLocale = QStringLiteral("fr-FR");
inline const QString telemetryClientLocale = QStringLiteral("fra_fra");

// Replaces only the dispatcher URL; everything else comes from the development environment.
class LoopbackEnvironment : public DevEnvironmentSwitchFile
{
public:
    explicit LoopbackEnvironment(const QUrl& dispatcher)
        : m_dispatcher(dispatcher)
    {
    }
    QUrl getEventDispatcherUrl() const override { return m_dispatcher; }

private:
    QUrl m_dispatcher;
};

class LoopbackSwitchFileModule : public ISwitchFileModule
{
    Q_OBJECT
public:
    using ISwitchFileModule::ISwitchFileModule;

    // Detection does nothing, so it cannot replace the environment chosen through setDispatcher.
    void detectEnvironmentSwitchFile(const QString&) override { }
    void detectUpdateChannelSwitchFile(const QString&) override { }
    EnvironmentSwitchFile::CPtr getEnvironmentSwitchFile() const override { return m_environment; }
    UpdateChannelSwitchFile::CPtr getUpdateChannelSwitchFile() const override { return {}; }
    QVariantMap environmentSwitchFile() const override { return m_environment->toVariantMap(); }

    // An environment's URL is fixed at construction, so a new URL means a new environment object.
    void setDispatcher(const QUrl& url) { m_environment = EnvironmentSwitchFile::CPtr(new LoopbackEnvironment(url)); }

private:
    // Starts with an empty URL rather than a null pointer, because environmentSwitchFile()
    // dereferences it without a check.
    EnvironmentSwitchFile::CPtr m_environment { new LoopbackEnvironment(QUrl()) };
};

struct ModuleSet
{
    ModuleSet(const QUrl& dispatcher, const QString& databasePath, const MonitoringModule::Timing& timing)
    {
        // The machine's id is there already, as on an installed client.
        RegistryStore().setValue(
            Constants::companyRegistryPathLocalMachine + Constants::applicationName + QStringLiteral("\\MainApp"),
            QStringLiteral("InstallationId"),
            installationId);
        ModuleRegistry* registry = ModuleRegistry::instance().data();
        switchFile = new LoopbackSwitchFileModule(registry);
        switchFile->setDispatcher(dispatcher);
        network = new NetworkModule(registry);
        setting = new SettingModule(registry);
        locale = new Modules::Locale::LocaleModule(registry);
        locale->initialize();
        locale->setClientLocale(clientLocale);
        monitoring = new MonitoringModule(databasePath, timing, registry);
        // Comes last, after the dispatcher and locale are set.
        monitoring->initialize();
    }
    ~ModuleSet()
    {
        // Reverse order of creation, so monitoring goes before the modules that were there when it
        // started.
        delete monitoring;
        delete locale;
        delete setting;
        delete network;
        delete switchFile;
    }
    // A copy's destructor would delete the modules the other object still uses.
    ModuleSet(const ModuleSet&) = delete;
    ModuleSet& operator=(const ModuleSet&) = delete;

    // A QPointer turns null when its module is deleted elsewhere, for instance by the registry as
    // parent, and the delete in the destructor then does nothing.
    QPointer<LoopbackSwitchFileModule> switchFile;
    QPointer<NetworkModule> network;
    QPointer<SettingModule> setting;
    QPointer<Modules::Locale::LocaleModule> locale;
    QPointer<MonitoringModule> monitoring;
};

}
