/*
 * Points the client's platform services at one test origin and puts the modules that use them into
 * the module registry. TestPlatformModules stores the installation id, creates the switch-file
 * module with an environment built from the origin, then creates the network and settings modules.
 * The environment derives its service addresses from that origin by replacing the path.
 */
#include "tests/common/TestPlatformEnvironment.h"

#include "client/modules/online/network/NetworkModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/constants/Constants.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"
#include "tests/common/TestSystemRoot.h"

TestEnvironmentSwitchFile::TestEnvironmentSwitchFile(const QUrl& origin)
    : m_origin(origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment))
{
}

QString TestEnvironmentSwitchFile::getName() const
{
    return QStringLiteral("Dev");
}

QByteArray TestEnvironmentSwitchFile::getExpectedHash() const
{
    return QByteArray();
}

EnvironmentSwitchFile::Server TestEnvironmentSwitchFile::getServer() const
{
    return Dev;
}

QUrl TestEnvironmentSwitchFile::getClientServicesBaseUrl() const
{
    return below(QStringLiteral("/api/v1/"));
}

QUrl TestEnvironmentSwitchFile::getPatchBaseUrl() const
{
    return below(QStringLiteral("/patch/"));
}

QUrl TestEnvironmentSwitchFile::getWebsiteUrl() const
{
    return m_origin;
}

QUrl TestEnvironmentSwitchFile::getEventDispatcherUrl() const
{
    return below(QStringLiteral("/events"));
}

QUrl TestEnvironmentSwitchFile::getHomeScreenContentCdnUrl() const
{
    return below(QStringLiteral("/home/"));
}

QUrl TestEnvironmentSwitchFile::getForgottenPasswordUrl() const
{
    return below(QStringLiteral("/forgotten"));
}

QUrl TestEnvironmentSwitchFile::getProductDataBaseUrl() const
{
    return below(QStringLiteral("/products/"));
}

QUrl TestEnvironmentSwitchFile::getRedistributablesListUrl() const
{
    return below(QStringLiteral("/redistributables/list.json"));
}

QString TestEnvironmentSwitchFile::getSupportClientId() const
{
    return QStringLiteral("00000000-0000-4000-8000-000000000000");
}

// Works on a copy, so m_origin stays bare for the next call. The path needs its leading slash,
// because it follows a host.
QUrl TestEnvironmentSwitchFile::below(const QString& path) const
{
    QUrl url = m_origin;
    url.setPath(path);
    return url;
}

void TestSwitchFileModule::setEnvironment(const EnvironmentSwitchFile::CPtr& environment)
{
    // Stored before the signal, so a directly connected slot that asks for the current environment
    // gets the new one.
    m_environment = environment;
    emit environmentChanged(environment);
}

UpdateChannelSwitchFile::CPtr TestSwitchFileModule::getUpdateChannelSwitchFile() const
{
    // Decided anew on each call, so a changed base URL shows up only when a caller asks again;
    // nothing is emitted for it.
    if (!m_updateBaseUrl.isEmpty())
        return UpdateChannelSwitchFile::CPtr(new TestUpdateChannelSwitchFile(m_updateBaseUrl));
    return UpdateChannelSwitchFile::CPtr(new FinalUpdateChannelSwitchFile);
}

const QString TestPlatformModules::installationId = QStringLiteral("6f1c2a3e-9b7d-4c55-8e21-0a9b8c7d6e5f");

TestPlatformModules::TestPlatformModules(const QUrl& origin)
{
    TestSystemRoot::require("The platform modules of a test");
    RegistryStore().setValue(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\%1\\MainApp").arg(Constants::applicationName),
        QStringLiteral("InstallationId"),
        installationId);
    QObject* registry = ModuleRegistry::instance().data();
    switchFile = new TestSwitchFileModule(registry);
    // Set before the next two modules exist: they miss this signal but find an environment in
    // place, which environmentSwitchFile() needs because it dereferences the pointer.
    switchFile->setEnvironment(EnvironmentSwitchFile::CPtr(new TestEnvironmentSwitchFile(origin)));
    network = new NetworkModule(registry);
    settings = new SettingModule(registry);
}

TestPlatformModules::~TestPlatformModules()
{
    // Reverse order of creation, so the switch-file module outlives the other two. The stored
    // installation id stays behind.
    delete settings;
    delete network;
    delete switchFile;
}

#include "moc_TestPlatformEnvironment.cpp"
