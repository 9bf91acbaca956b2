// The modules: the base batch, which the start needs before it knows whether this process becomes the running
// client, and the application batch, created once the update check has decided; what connects them beyond
// their own connections is wired here as each is created.
#include "client/application/ClientApplication.h"

#include "client/modules/core/clientVersion/ClientVersionModule.h"
#include "client/modules/core/pageLogging/LoggingModule.h"
#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/foundation/localization/LocaleModule.h"
#include "client/modules/foundation/taskDialog/TaskDialogModule.h"
#include "client/modules/games/gameInstallation/GameInstallationModule.h"
#include "client/modules/games/gameManager/GameManagerModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSession/GameSessionModule.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/games/processing/ProcessingModule.h"
#include "client/modules/games/processing/ProcessingSerializerModule.h"
#include "client/modules/games/runningGame/RunningGameModule.h"
#include "client/modules/ipc/clientLibrary/ClientLibraryModule.h"
#include "client/modules/ipc/clientService/ClientServiceModule.h"
#include "client/modules/ipc/commandLine/CommandLineModule.h"
#include "client/modules/ipc/jsonRpc/JsonRpcModule.h"
#include "client/modules/online/monitoring/MonitoringModule.h"
#include "client/modules/online/network/NetworkModule.h"
#include "client/modules/online/platform/PlatformModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/online/switchFile/SwitchFileModule.h"
#include "client/modules/online/userSession/UserSessionModule.h"
#include "client/modules/patching/PatchingModule.h"
#include "client/modules/shell/gui/GuiModule.h"
#include "client/modules/shell/navigation/NavigationModule.h"
#include "client/modules/shell/quitHandler/QuitHandlerModule.h"
#include "client/modules/shell/rendering/RenderingModule.h"
#include "client/modules/shell/shortcut/ShortcutModule.h"
#include "client/modules/shell/splashScreen/SplashScreenModule.h"
#include "client/modules/shell/systemIntegration/HardwareIdCreator.h"
#include "client/modules/shell/systemIntegration/SystemIntegrationModule.h"
#include "client/modules/shell/toastNotification/ToastNotificationModule.h"
#include "client/modules/update/FrontendUpdater.h"
#include "client/modules/update/UpdateModule.h"
#include "shared/breakpad/Controller.h"
#include "shared/module/ModuleRegistry.h"

// Creation order is what a batch records: initModules goes through it from front to back, and
// destructAppModules deletes the application batch in the same order. The entries are QPointers,
// so a module deleted elsewhere leaves a null entry and no dangling one.
void ClientApplication::addModule(QList<QPointer<Module>>& batch, Module* module)
{
    // The meta object is looked up virtually, so the log names the concrete class although the
    // pointer is a plain Module.
    LOG_TRACE("Created module %1", QString::fromLatin1(module->metaObject()->className()));
    // The registry becomes the QObject parent and thereby the owner: a module nobody deletes
    // earlier goes when the registry does. m_moduleRegistry must therefore be set before the first
    // module is added.
    module->setParent(m_moduleRegistry.data());
    batch.append(module);
}

// Returns the concrete type, so that the caller can wire or configure the module in the same
// statement. A role is one of the client's QPointer members, such as m_commandLine, which later
// steps use without asking the registry. Modules whose constructor needs arguments can't come
// through here and go to addModule directly.
template <typename T, typename Role>
T* ClientApplication::createModule(QList<QPointer<Module>>& batch, QPointer<Role>* role)
{
    T* module = new T();
    addModule(batch, module);
    if (role)
        *role = module;
    return module;
}

// Works in three stages: create the modules, wire them to each other and to the client, then
// initialise the batch. The command line is not parsed and the switch files are not detected yet,
// so the connections made here are in place when start() gets to both.
void ClientApplication::createBaseModules()
{
    LOG_TRACE("Creating base modules");
    m_moduleRegistry = ModuleRegistry::instance();

    auto* locale = createModule<Modules::Locale::LocaleModule>(m_baseModules);
    createModule<CommandLineModule>(m_baseModules, &m_commandLine)->setSplashHostLink(&m_splashHostLink);
    auto* clientService = createModule<ClientServiceModule>(m_baseModules, &m_clientService);
    // Connected before the batch is initialised, so a service failure during initModules is heard
    // too. This signal and the next both end in closeClientForServiceFailure, where a
    // std::call_once lets only the first of them show its dialog and set the exit code.
    connect(clientService,
        &IClientServiceModule::serviceUnavailable,
        this,
        &ClientApplication::showServiceUnavailableAndCloseClient);
    connect(clientService,
        &IClientServiceModule::serviceUntrustable,
        this,
        &ClientApplication::showCannotStartServiceAndCloseClient);
    auto* switchFile = createModule<SwitchFileModule>(m_baseModules, &m_switchFile);
    // The channel is detected later, in detectSwitchFiles; connected here, the crash report
    // controller gets that value as well.
    connect(switchFile,
        &ISwitchFileModule::updateChannelChanged,
        m_crashReportController,
        &Breakpad::Controller::setUpdateChannel);
    auto* userSession = createModule<UserSessionModule>(m_baseModules);
    // The first encryption module is the one the registry hands out.
    auto* encryption = createModule<EncryptionModule>(m_baseModules);
    auto* systemIntegration = createModule<SystemIntegrationModule>(m_baseModules);
    // The encryption module is the connection's context object: when it is destroyed the
    // connection goes with it, and the captured pointer is not used afterwards.
    connect(systemIntegration,
        &ISystemIntegrationModule::hardwareIdChangedValid,
        encryption,
        [encryption](const QByteArray& newHardwareId, const QByteArray& oldHardwareId) {
            encryption->setHardwareIds(QString::fromLatin1(newHardwareId), QString::fromLatin1(oldHardwareId));
        });
    createModule<ClientVersionModule>(m_baseModules);
    auto* secondEncryption = createModule<EncryptionModule>(m_baseModules);
    createModule<NetworkModule>(m_baseModules);
    createModule<PlatformModule>(m_baseModules);
    auto* setting = createModule<SettingModule>(m_baseModules, &m_setting);
    createModule<Modules::FileSystem::FileSystemModule>(m_baseModules);
    createModule<TaskDialogModule>(m_baseModules);
    createModule<ToastNotificationModule>(m_baseModules);
    createModule<QuitHandlerModule>(m_baseModules);
    createModule<SplashScreenModule>(m_baseModules);
    createModule<UpdateModule>(m_baseModules, &m_update);

    // The stored ids live in the settings, which the machine-wide side reaches through the launcher service.
    for (EncryptionModule* module : { encryption, secondEncryption })
        module->setInstallationIdSource([setting] { return setting->installationId(); });
    // Hands over a reader and a writer instead of a value, so the id is fetched from the settings
    // module at the time it is asked for. This has to precede initModules, or the system
    // integration module would initialise without access to the stored id.
    systemIntegration->hardwareIdCreator()->setStoredIdAccess({ [setting] { return setting->hardwareId(); },
        [setting](const QByteArray& hardwareId) { setting->setHardwareId(hardwareId); } });
    // The session files and the settings' keys differ by the server environment.
    const auto followEnvironment = [setting, userSession](const EnvironmentSwitchFile::CPtr& environment) {
        // Without an environment nothing is renamed: settings and session keep the name they have.
        if (!environment)
            return;
        setting->setEnvironmentName(environment->getName());
        userSession->setEnvironmentName(environment->getName());
    };
    // The signal reports later changes only, so the present environment is applied once by hand.
    // Both lines come before initModules, which means that settings and session already carry the
    // name when they are initialised.
    followEnvironment(switchFile->getEnvironmentSwitchFile());
    connect(switchFile, &ISwitchFileModule::environmentChanged, this, followEnvironment);
    // loadFrontend connects to the same signal later to open the page. Direct connections run in
    // the order they were made, so the session knows the viewed game before the page is shown. A
    // request without a game leaves the viewed game as it was.
    connect(m_commandLine.data(), &ICommandLineModule::viewRequested, userSession, [userSession](IGame* game) {
        if (game)
            userSession->setViewedGame(game->platformGameId(), game->idString());
    });

    // Everything above is only created and wired; no module of this batch is initialised by the
    // client before this call.
    initModules(m_baseModules);
    locale->saveClientLocaleIfChanged();
}

// Only creates the batch; startLoading connects and initialises it afterwards. It must run after
// detectSwitchFiles, because the environment is dereferenced below without a null check.
void ClientApplication::createAppModules()
{
    LOG_TRACE("Creating application modules");
    createModule<ClientLibraryModule>(m_appModules);
    createModule<GameManagerModule>(m_appModules);
    createModule<Modules::GameInstallation::GameInstallationModule>(m_appModules);
    // The environment is the one the command line chose; each has a queue of its own.
    auto* monitoring = new MonitoringModule(MonitoringModule::databasePath(*m_switchFile->getEnvironmentSwitchFile()));
    // The constructor takes the database path, so the module is added by hand and its role is set
    // separately. startLoading needs that role at once, to initialise monitoring ahead of the
    // rest.
    addModule(m_appModules, monitoring);
    m_monitoring = monitoring;
    // A session goes only to a process of the tree its game instance started.
    addModule(m_appModules, new GameSessionModule([](const GameSession& session, qint64 processId) {
        // Looked up on each call and not captured, because the running game module is created
        // further down and may be deleted before this one. While the registry has none, the answer
        // is false and the session is refused.
        auto* runningGames = ModuleRegistry::instance()->getModule<IRunningGameModule>();
        return runningGames && runningGames->isGameProcess(session, processId);
    }));
    createModule<GameSettingModule>(m_appModules);
    createModule<JsonRpcModule>(m_appModules);
    createModule<LoggingModule>(m_appModules);
    createModule<Modules::Patching::PatchingModule>(m_appModules);
    createModule<ProcessingModule>(m_appModules);
    createModule<ProcessingSerializerModule>(m_appModules);
    createModule<RunningGameModule>(m_appModules);
    createModule<NavigationModule>(m_appModules);
    createModule<RenderingModule>(m_appModules);
    createModule<ShortcutModule>(m_appModules);
    // Last: its page objects connect to the modules above when it is initialised. The page is the user's own
    // update of the package when that is newer than the shipped one.
    createModule<GuiModule>(m_appModules, &m_gui)
        ->setPackagePath(Update::FrontendUpdater::activePackagePath(frontendPackagePath(applicationDirPath()),
            m_moduleRegistry->getModule<ISettingModule>()->frontendVersion()));
}

// Two passes, not one: each module has its connections before the first is initialised, so a
// signal sent from one module's initialize() also reaches modules that come later in the batch.
// Merging the loops would lose such signals.
void ClientApplication::initModules(const QList<QPointer<Module>>& modules)
{
    LOG_TRACE("Connecting modules");
    for (const QPointer<Module>& module : modules) {
        if (module)
            module->setupConnections();
    }
    LOG_TRACE("Initializing modules");
    // Initialisation follows creation order, which is why createAppModules adds the GUI module
    // last. The null check is repeated because a module may have been deleted since the first
    // pass.
    for (const QPointer<Module>& module : modules) {
        if (module)
            module->initialize();
    }
}
