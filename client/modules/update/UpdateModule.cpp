/*
 * Runs an update check from the version record to an outcome signal. checkForUpdate requests the
 * record and returns; the reply arrives later in onClientVersionInfoAvailable, which stores the
 * decision in m_updateInfo and either reports the outcome at once or starts one updater. From then
 * on the updater's signals are passed on as the module's own. Both entry points run under
 * runGuarded, because the second is called from a signal, when the guard of the first has already
 * ended.
 */
#include "client/modules/update/UpdateModule.h"

#include "client/modules/foundation/taskDialog/ITaskDialogModule.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/online/network/INetworkModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "client/modules/update/ClientUpdater.h"
#include "client/modules/update/ClientVersionInfoDownloader.h"
#include "client/modules/update/FrontendUpdater.h"
#include "client/modules/update/UpdateDecision.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/splashScreen/SplashHostLink.h"
#include "shared/utils/VersionNumber.h"

// The flag is cleared only once step() has returned, so it is still set when an exception left the
// step and guarded() caught it. A step that emits its own outcome and returns early leaves only
// its own lambda; the flag is cleared all the same, and updateFailed is not emitted a second time.
template <typename Step> void UpdateModule::runGuarded(Step&& step)
{
    bool failed = true;
    guarded([&] {
        step();
        failed = false;
    });
    // The start-up waits for an outcome; a check that broke off has failed.
    if (failed)
        emit updateFailed();
}

void UpdateModule::checkForUpdate()
{
    runGuarded([this] {
        SplashScreen::sendProgressText("Client.CheckingForUpdate", 0);
        startVersionInfoDownload();
    });
}

void UpdateModule::startVersionInfoDownload()
{
    LOG_INFO("Checking for update");
    // A child of the module rather than a local object, since the reply arrives after this method
    // has returned.
    auto* downloader = new Update::ClientVersionInfoDownloader(this);
    connect(downloader,
        &Update::ClientVersionInfoDownloader::clientVersionInfoAvailable,
        this,
        &UpdateModule::onClientVersionInfoAvailable);
    connect(downloader,
        &Update::ClientVersionInfoDownloader::clientVersionInfoDownloadFailed,
        this,
        &IUpdateModule::updateFailed);
    downloader->start(updateBaseUrl(), networkManager());
}

void UpdateModule::onClientVersionInfoAvailable(const QVariantMap& clientVersionInfo)
{
    runGuarded([&] {
        LOG_INFO("Parsing client version info");
        // Has to come before the decision, which takes a missing version for no update: an empty
        // object would then end in noUpdateRequired as if the client were up to date.
        if (!Update::isClientVersionInfo(clientVersionInfo)) {
            LOG_ERROR("The client version info offers no client version");
            emit updateFailed();
            return;
        }
        m_updateInfo = Update::analyzeClientVersionInfo(clientVersionInfo,
            getModuleRegistry()->getModule<ISettingModule>()->installedClientVersion(),
            frontendVersion());
        // Comes before isApplicable: a package that will not be downloaded anyway is no failure,
        // even when its URL or hash is unusable.
        if (m_updateInfo.kind == Update::UpdateInfo::FrontendPackage && isBelowShippedPackage(m_updateInfo.version)) {
            LOG_INFO("No update required");
            emit noUpdateRequired();
            return;
        }
        if (!Update::isApplicable(m_updateInfo)) {
            LOG_ERROR("The client version info names no valid file for version %1", m_updateInfo.version);
            emit updateFailed();
            return;
        }
        switch (m_updateInfo.kind) {
        case Update::UpdateInfo::ClientProgram:
            startClientUpdate();
            break;
        case Update::UpdateInfo::FrontendPackage:
            startFrontendUpdate();
            break;
        default:
            LOG_INFO("No update required");
            emit noUpdateRequired();
            break;
        }
    });
}

QString UpdateModule::frontendVersion()
{
    return Update::FrontendUpdater::activePackageVersion(
        getModuleRegistry()->getModule<ISettingModule>()->frontendVersion());
}

bool UpdateModule::isBelowShippedPackage(const QString& offered)
{
    // The client loads the newer of its own package and the user's; a package below its own would be downloaded at
    // every start and never loaded.
    const QString shipped = getModuleRegistry()->getModule<ISettingModule>()->frontendVersion();
    // An equal version is not below: with 3.2 shipped, an offered 3.1 gives true, 3.2 and 3.3 give
    // false.
    if (!(VersionNumber(offered.toStdString()) < VersionNumber(shipped.toStdString())))
        return false;
    LOG_WARN("The offered web UI package %1 is older than the client's own %2; it is not downloaded", offered, shipped);
    return true;
}

Update::ClientUpdater* UpdateModule::createClientUpdater()
{
    ModuleRegistry* registry = getModuleRegistry();
    return new Update::ClientUpdater(registry->getModule<IClientServiceModule>(),
        registry->getModule<ITaskDialogModule>(),
        registry->getModule<ICommandLineModule>()->getArguments(),
        this);
}

Update::FrontendUpdater* UpdateModule::createFrontendUpdater()
{
    return new Update::FrontendUpdater(QString(), this);
}

// The three signals connected here belong to the client program's updater alone; startUpdater adds
// the ones both kinds share. They are connected first because startUpdater also starts the
// updater.
void UpdateModule::startClientUpdate()
{
    LOG_INFO("Starting client update");
    Update::ClientUpdater* updater = createClientUpdater();
    connect(updater, &Update::ClientUpdater::updaterStarted, this, &IUpdateModule::updaterStarted);
    connect(updater, &Update::ClientUpdater::quitClientRequested, this, &IUpdateModule::quitClientRequested);
    connect(updater,
        &Update::ClientUpdater::continueWithoutUpdateRequested,
        this,
        &IUpdateModule::continueWithoutUpdateRequested);
    startUpdater(updater);
}

void UpdateModule::startFrontendUpdate()
{
    LOG_INFO("Starting frontend update");
    startUpdater(createFrontendUpdater());
}

// The order matters: before start() returns it can already apply a file left by an earlier start,
// or emit delayedUpdateDetected. Signals connected later would miss that, and without the decision
// and the source there is no hash to check against and no address to fetch from.
void UpdateModule::startUpdater(Update::Updater* updater)
{
    // Only observes the updater, which has the module as its parent; updater() gives null once the
    // object is gone.
    m_updater = updater;
    connect(updater, &Update::Updater::delayedUpdateDetected, this, &IUpdateModule::delayedUpdateDetected);
    connect(updater, &Update::Updater::updateCompleted, this, &IUpdateModule::updateCompleted);
    connect(updater, &Update::Updater::updateFailed, this, &IUpdateModule::updateFailed);
    connect(updater, &Update::Updater::progressChanged, this, &IUpdateModule::progressChanged);
    updater->setUpdateInfo(m_updateInfo);
    updater->setSource(updateBaseUrl(), networkManager());
    updater->start();
}

QUrl UpdateModule::updateBaseUrl() const
{
    const UpdateChannelSwitchFile::CPtr channel
        = getModuleRegistry()->getModule<ISwitchFileModule>()->getUpdateChannelSwitchFile();
    // Without a channel the base is empty: an absolute reference still resolves to itself, a
    // relative one stays relative and names no host.
    return channel ? channel->getUpdateBaseUrl() : QUrl();
}

NetworkManager* UpdateModule::networkManager() const
{
    return getModuleRegistry()->getModule<INetworkModule>()->getNetworkAccessManager(true);
}

#include "moc_UpdateModule.cpp"
