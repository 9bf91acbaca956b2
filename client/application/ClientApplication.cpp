#include "client/application/ClientApplication.h"

#include "ApplicationConfig.h"
#include "ProductConfig.h"
#include "ShippedFiles.h"
#include "client/application/ApplicationException.h"
#include "client/application/ModuleConnector.h"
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
#include "client/modules/ipc/clientService/CouldNotConnectToService.h"
#include "client/modules/ipc/clientService/ServiceNotStarted.h"
#include "client/modules/ipc/commandLine/CommandLineModule.h"
#include "client/modules/ipc/jsonRpc/JsonRpcModule.h"
#include "client/modules/online/monitoring/MonitoringModule.h"
#include "client/modules/online/network/NetworkModule.h"
#include "client/modules/online/platform/PlatformException.h"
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
#include "client/modules/shell/splashScreen/SplashScreenWindow.h"
#include "client/modules/shell/systemIntegration/HardwareIdCreator.h"
#include "client/modules/shell/systemIntegration/SystemIntegrationModule.h"
#include "client/modules/shell/toastNotification/ToastNotificationModule.h"
#include "client/modules/update/FrontendUpdater.h"
#include "client/modules/update/UpdateModule.h"
#include "client/modules/update/legacyGameMigrator/LegacyGameMigrator.h"
#include "client/modules/update/registryMigrator/ClientRegistryMigrator.h"
#include "lumet/browser/QBrowserManager.h"
#include "shared/breakpad/Controller.h"
#include "shared/commandLine/CLI.h"
#include "shared/commandLine/CommandLineParser.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/localization/TranslationsLoader.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/CrashHandler.h"
#include "shared/platform/ProcessStart.h"
#include "shared/serviceControl/ServiceControl.h"
#include "shared/splashScreen/SplashHostLink.h"
#include "shared/taskDialog/TaskDialog.h"
#include "shared/taskDialog/TaskDialogHelper.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/StringHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QException>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaEnum>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTime>

#include <cstdio>

using CommandLineParameter::Parameter;

namespace {

// The exit codes of the fatal paths (sysexits.h): the installation or a service it needs is unusable, or the
// client itself failed.
constexpr int exitCodeUnavailable = 69;
constexpr int exitCodeSoftware = 70;

constexpr int jsonRpcConnectTimeoutMs = 3000;

const QString mainThreadName = QStringLiteral("main");
const QString crashReportProcessType = QStringLiteral("client");
const char* const platformVariable = "QT_QPA_PLATFORM";
const char* const displayVariables[] = { "DISPLAY", "WAYLAND_DISPLAY" };
// Qt's platform that needs no display server.
const QByteArray headlessPlatform = QByteArrayLiteral("offscreen");
// Set by ClientApplication::choosePlatform for the application object under construction.
bool constructedWithoutDisplay = false;
const QString ignoreSetupMutexArgument = QStringLiteral("--ignore-setup-mutex");
const QString updaterLockFileName = QStringLiteral("QlnUpdater.lock");
const QString frontendPackage = QStringLiteral("resources/frontend.pak");
const QString deltaProgram = QStringLiteral("/usr/bin/xdelta3");
const QString elevationHelperProgram = QStringLiteral("zkHelper");
const QString browserHelperProgram = QStringLiteral("LumetWebHelper");
const QString cliQuitMethod = QStringLiteral("CLI.quit");
const QString cliInvokedMethod = QStringLiteral("CLI.cliInvoked");
// Exceptions that travel as maps are told apart by the class names they carry.
const QString networkExceptionType = QStringLiteral("Exceptions::IO::Network");
const QString missingPlatformInfoExceptionType = QStringLiteral("Exceptions::Platform::MissingInfo");

const QString typeKey = QStringLiteral("type");
const QString messageKey = QStringLiteral("message");
const QString nestedExceptionKey = QStringLiteral("nestedException");

// A value of an exception map as one line of text.
QString mapValueText(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJsonValue>())
        return mapValueText(value.value<QJsonValue>().toVariant());
    switch (value.userType()) {
    case QMetaType::QStringList:
        return value.toStringList().join(QStringLiteral(", "));
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
        return value.toString();
    }
}

bool isNullValue(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJsonValue>()) {
        const QJsonValue json = value.value<QJsonValue>();
        return json.isNull() || json.isUndefined() || (json.isString() && json.toString().isEmpty());
    }
    if (!value.isValid() || value.isNull())
        return true;
    // Exceptions without a cause carry an empty text in its place.
    return value.userType() == QMetaType::QString && value.toString().isEmpty();
}

QVariantMap nestedMap(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJsonValue>())
        return value.value<QJsonValue>().toObject().toVariantMap();
    return value.toMap();
}

}

ClientApplication::ClientApplication(int& argc, char** argv)
    : QApplication(argc, choosePlatform(argv))
    , m_displayAvailable(!constructedWithoutDisplay)
    , m_appMutex(Constants::appMutexNamePattern, SystemMutex::Create)
{
    if (!m_displayAvailable) {
        // Processes this one starts (a restart) choose their platform for themselves.
        qunsetenv(platformVariable);
    }
    // Nobody would see a dialog, and a modal one would never end.
    TaskDialog::setDisplayAvailable(m_displayAvailable);
    Logging::ensureInitialized();
    // The first instance also owns its mutex for as long as it lives, which is how the JSON-RPC module tells
    // that this process is the running client (and may take over the socket of a crashed one).
    if (m_appMutex.error() == SystemMutex::NoError)
        m_appMutex.wait(0);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QThread::currentThread()->setObjectName(mainThreadName);
    m_startTime.start();
    // For whatever still draws from qrand(); the client's own code takes QRandomGenerator, which seeds itself.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(QTime::currentTime().msec()));
    QT_WARNING_POP

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    m_crashReportController = Breakpad::Controller::install(crashReportProcessType, arguments);
    m_crashReportController->setConsentQuestion([](const QString& title, const QString& text) {
        return TaskDialogHelper::showMessage(title, text, QString()) == TaskDialogHelper::Yes;
    });

    TaskDialogHelper* taskDialogHelper = TaskDialogHelper::instance();
    connect(taskDialogHelper, &TaskDialogHelper::restartApplication, this, &ClientApplication::restartApplication);
    connect(taskDialogHelper, &TaskDialogHelper::reinstallApplication, this, &ClientApplication::reinstallApplication);

    m_moduleConnector = new ModuleConnector(this);
}

bool ClientApplication::displayAvailable()
{
    if (!qEnvironmentVariableIsEmpty(platformVariable))
        return true;
    for (const char* variable : displayVariables) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
}

char** ClientApplication::choosePlatform(char** argv)
{
    constructedWithoutDisplay = !displayAvailable();
    if (constructedWithoutDisplay)
        qputenv(platformVariable, headlessPlatform);
    return argv;
}

// The modules are not deleted here: the registry owns them and takes them along when the process ends.
ClientApplication::~ClientApplication()
{
    TaskDialogHelper::instance()->deleteLater();
}

int ClientApplication::run()
{
    int loopResult = 0;
    try {
        start();
        loopResult = exec();
    } catch (...) {
        handleFatalException(std::current_exception());
    }
    // Whichever way the start or the loop ended, the pages go before the engine does at exit.
    lumet::QBrowserManager::Instance()->Shutdown();
    return m_exitCode != 0 ? m_exitCode : loopResult;
}

void ClientApplication::handleFatalException(std::exception_ptr error)
{
    // Whatever follows (a dialog, or the end) is nothing the start's window should stay in front of.
    SplashScreen::closeHostWindow(0);
    try {
        std::rethrow_exception(error);
    } catch (const Exceptions::ClientIntegrityFailed& integrityFailure) {
        closeBrowserWindows();
        LOG_FATAL("%1", integrityFailure.toString(true, true));
        m_exitCode = exitCodeUnavailable;
        TaskDialogHelper::showReinstallClient();
    } catch (const Exceptions::ServiceNotStarted& notStarted) {
        // Normally its module's signal has closed the client already, and this does nothing.
        showServiceUnavailableAndCloseClient(notStarted.message());
    } catch (const Exceptions::CouldNotConnectToService& notConnected) {
        showCannotStartServiceAndCloseClient(notConnected.message());
    } catch (const Exceptions::Application::CLIOnlyCommand& command) {
        LOG_INFO("%1", command.message());
        LOG_INFO("Quitting after executing CLI command.");
    } catch (const Exceptions::Application::Running&) {
        LOG_INFO("Quitting because application is already running.");
    } catch (const Exceptions::Application::JsonRPC&) {
        LOG_INFO("Quitting because application is already running but command line could not be sent.");
        closeBrowserWindows();
        TaskDialogHelper::showApplicationError();
    } catch (const Exceptions::Application::ZkHelperErrorMessage&) {
        // The helper's dialog stays in front; this start ends without a word.
    } catch (const Exceptions::Application::UpdateRunning&) {
        // The setup replaces the client's files; this start ends without a word.
    } catch (const Exceptions::Platform::MissingInfo& missing) {
        closeBrowserWindows();
        LOG_FATAL("%1", missing.toString(true, true));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (const Exceptions::Application::NoDisplay& noDisplay) {
        LOG_FATAL("%1", noDisplay.message());
        // The log may be off; whoever started the client from a shell or a script learns why it ended.
        std::fprintf(stderr, "%s\n", qPrintable(noDisplay.message()));
        m_exitCode = exitCodeUnavailable;
    } catch (const QVariantMap& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled exception occurred: %1", exceptionMapToString(exception));
        m_exitCode = exitCodeSoftware;
        if (exception.value(typeKey).toString() == networkExceptionType)
            TaskDialogHelper::showNoNetwork();
        else
            TaskDialogHelper::showUnexpectedException();
    } catch (const Exception& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled exception occurred: %1", exception.toString(true, true));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (const QException& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled QException occurred: %1", QString::fromLocal8Bit(exception.what()));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (const std::exception& exception) {
        closeBrowserWindows();
        LOG_FATAL("Unhandled std::exception occurred: %1", QString::fromLocal8Bit(exception.what()));
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    } catch (...) {
        closeBrowserWindows();
        LOG_FATAL("Unexpected exception occurred");
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
    }
}

void ClientApplication::showServiceUnavailableAndCloseClient(const QString& error)
{
    closeClientForServiceFailure(error, &TaskDialogHelper::showCouldNotConnectToService);
}

void ClientApplication::showCannotStartServiceAndCloseClient(const QString& error)
{
    closeClientForServiceFailure(error, &TaskDialogHelper::showUntrustedService);
}

void ClientApplication::closeClientForServiceFailure(const QString& error, void (*showDialog)())
{
    std::call_once(m_serviceFailureOnce, [&] {
        closeBrowserWindows();
        LOG_FATAL("%1", error);
        showDialog();
        // Whatever start comes next is free to become the running client.
        m_appMutex.release();
        m_appMutex.close();
        m_exitCode = exitCodeUnavailable;
        QCoreApplication::exit(exitCodeUnavailable);
    });
}

bool ClientApplication::notify(QObject* receiver, QEvent* event)
{
    // Every thread that runs an event loop passes here, Qt's own among them: each gets its alternate signal
    // stack on its first event, so that a stack overflow there is written as a dump too.
    CrashHandler::protectCurrentThread();
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        closeBrowserWindows();
        LOG_FATAL("Unexpected exception occurred");
        m_exitCode = exitCodeSoftware;
        TaskDialogHelper::showUnexpectedException();
        return true;
    }
}

QString ClientApplication::exceptionMapToString(const QVariantMap& exception)
{
    QString text = QStringLiteral("%1: %2\n")
                       .arg(mapValueText(exception.value(typeKey)), mapValueText(exception.value(messageKey)));
    for (auto entry = exception.constBegin(); entry != exception.constEnd(); ++entry) {
        if (entry.key() == typeKey || entry.key() == messageKey || entry.key() == nestedExceptionKey)
            continue;
        text += QStringLiteral("%1: %2\n").arg(entry.key(), mapValueText(entry.value()));
    }
    const QVariant nested = exception.value(nestedExceptionKey);
    if (!isNullValue(nested))
        text += QStringLiteral("%1: %2\n").arg(QStringLiteral("caused by"), exceptionMapToString(nestedMap(nested)));
    return text;
}

void ClientApplication::start()
{
    QDir::setCurrent(applicationDirPath());
    quitIfZkHelperIsShowingErrorMessage();
    quitIfUpdaterIsRunning();
    logStartupInformation();
    removeUpdaterLockFile();
    setQuitOnLastWindowClosed(false);
    // On quit the windows close before the modules are shut down.
    connect(this, &QCoreApplication::aboutToQuit, this, &QApplication::closeAllWindows);
    connect(this, &QCoreApplication::aboutToQuit, this, &ClientApplication::closeClient);
    createBaseModules();
    // The earlier clients' ids are taken over before anything reads or writes data keyed by them.
    ClientRegistryMigrator::run();
    parseCommandLine();
    checkInstanceRunning();
    verifyClientIntegrity();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    handleCliOnlyCommands();
    detectSwitchFiles();
    quitIfNoDisplay();
    startSplashWindow();
    if (m_commandLine->hasParameter(Parameter::SkipUpdate))
        startLoading();
    else
        waitForUpdateCheck();
}

void ClientApplication::startSplashWindow()
{
    // A window of the program that started the client (its setup) shows the start already.
    if (SplashScreen::hostWindow() != 0 || m_commandLine->hasParameter(Parameter::HiddenStart))
        return;
    auto* locale = m_moduleRegistry->getModule<Modules::Locale::ILocaleModule>();
    m_splashWindow.reset(new SplashScreenWindow(locale->isRightToLeft(locale->getClientLocale())));
    // The host number is the process id: unique among the user's processes while the client runs.
    if (!m_splashWindow->open(quint64(applicationPid()))) {
        m_splashWindow.reset();
        return;
    }
    SplashScreen::setHostReady(true);
    SplashScreen::sendProgressText("Client.Loading", 0);
}

void ClientApplication::waitForUpdateCheck()
{
    IUpdateModule* update = m_update.data();
    for (auto outcome : { &IUpdateModule::noUpdateRequired,
             &IUpdateModule::delayedUpdateDetected,
             &IUpdateModule::updateCompleted,
             &IUpdateModule::updateFailed,
             &IUpdateModule::continueWithoutUpdateRequested })
        m_updateConnections << connect(update, outcome, this, &ClientApplication::loadAfterUpdateCheck);
    // The outcome may come before the event loop runs; a quit then must wait for it.
    m_updateConnections << connect(
        update, &IUpdateModule::quitClientRequested, this, &QCoreApplication::quit, Qt::QueuedConnection);
    m_updateConnections << connect(update, &IUpdateModule::updaterStarted, this, [this] {
        // The setup program replaces the client's files and starts the client again: this process goes.
        m_appMutex.release();
        m_appMutex.close();
        QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    m_updateConnections << connect(
        update, &IUpdateModule::progressChanged, this, [update](Update::UpdateOperation operation, float progress) {
            if (update->updateInfo().mandatory != 1)
                return;
            const QString text = operation != Update::UpdateOperation::Download ? QString()
                : SplashScreen::isHostReady() ? QStringLiteral("Client.DownloadUpdate")
                                              : QStringLiteral("DownloadUpdate");
            ModuleRegistry::instance()->getModule<ISplashScreenModule>()->showProgress(progress, text);
        });
    update->checkForUpdate();
}

void ClientApplication::loadAfterUpdateCheck()
{
    // The rest of the start, run from the event loop: what stops it ends the client as a stop of the start does.
    try {
        startLoading();
    } catch (...) {
        handleFatalException(std::current_exception());
        QCoreApplication::exit(m_exitCode);
    }
}

void ClientApplication::quitIfZkHelperIsShowingErrorMessage()
{
    const SystemMutex helperMessageMutex(Constants::helperMessageMutexName, SystemMutex::Open);
    if (helperMessageMutex.error() != SystemMutex::NotFound)
        throw Exceptions::Application::ZkHelperErrorMessage(
            QStringLiteral("ZKHelper is currently showing an error message."), this, ZK_SITE);
}

void ClientApplication::quitIfUpdaterIsRunning()
{
    // Only the raw arguments count: this runs before the command line is parsed.
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString& argument : arguments) {
        if (argument.compare(ignoreSetupMutexArgument, Qt::CaseInsensitive) == 0)
            return;
    }
    const SystemMutex setupMutex(Constants::setupMutexNamePattern, SystemMutex::Open);
    if (setupMutex.error() != SystemMutex::NotFound)
        throw Exceptions::Application::UpdateRunning(
            QStringLiteral("An update is currently running. Quitting."), this, ZK_SITE);
}

void ClientApplication::logStartupInformation()
{
    const SystemMutex::SystemMutexError mutexError = m_appMutex.error();
    Logging::setup(mutexError == SystemMutex::NoError, false);

    switch (mutexError) {
    case SystemMutex::NoError:
        LOG_TRACE("AppMutex acquired.");
        break;
    case SystemMutex::AlreadyExists:
        LOG_WARN("AppMutex \"%1\" already exists.", m_appMutex.key());
        break;
    default:
        LOG_ERROR("Error creating AppMutex \"%1\": %2",
            m_appMutex.key(),
            QString::fromLatin1(QMetaEnum::fromType<SystemMutex::SystemMutexError>().valueToKey(mutexError)));
        break;
    }

    const QString buildDate = QDateTime::fromMSecsSinceEpoch(ZK_BUILD_TIME_MS, Qt::UTC).toString(Qt::ISODate);
    LOG_INFO("%1",
        QStringLiteral("%1 Version %2 (Build: %3, Commit: %4@%5, Date: %6)")
            .arg(applicationName(),
                QStringLiteral(ZK_CLIENT_VERSION),
                QStringLiteral(ZK_CLIENT_BUILD_ID),
                QStringLiteral(ZK_BUILD_BRANCH),
                QStringLiteral(ZK_BUILD_COMMIT),
                buildDate));
    LOG_INFO("Running with Qt Version %1 (compiled with Qt %3)",
        QString::fromLatin1(qVersion()),
        QStringLiteral(QT_VERSION_STR));
    LOG_INFO("Operating System: %1",
        QStringLiteral("%1 (%2 %3 %4)")
            .arg(QSysInfo::prettyProductName(),
                QSysInfo::kernelType(),
                QSysInfo::kernelVersion(),
                QSysInfo::currentCpuArchitecture()));
    LOG_INFO("Working directory: %1", QDir::currentPath());
    LOG_INFO("Application directory: %1", applicationDirPath());
    LOG_INFO("Application PID: %1", applicationPid());
}

void ClientApplication::removeUpdaterLockFile()
{
    FileUtils::remove(
        QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QLatin1Char('/') + updaterLockFileName);
}

void ClientApplication::addModule(QList<QPointer<Module>>& batch, Module* module)
{
    LOG_TRACE("Created module %1", QString::fromLatin1(module->metaObject()->className()));
    module->setParent(m_moduleRegistry.data());
    batch.append(module);
}

template <typename T, typename Role>
T* ClientApplication::createModule(QList<QPointer<Module>>& batch, QPointer<Role>* role)
{
    T* module = new T();
    addModule(batch, module);
    if (role)
        *role = module;
    return module;
}

void ClientApplication::createBaseModules()
{
    LOG_TRACE("Creating base modules");
    m_moduleRegistry = ModuleRegistry::instance();

    auto* locale = createModule<Modules::Locale::LocaleModule>(m_baseModules);
    createModule<CommandLineModule>(m_baseModules, &m_commandLine)->setSplashHostLink(&m_splashHostLink);
    auto* clientService = createModule<ClientServiceModule>(m_baseModules, &m_clientService);
    connect(clientService,
        &IClientServiceModule::serviceUnavailable,
        this,
        &ClientApplication::showServiceUnavailableAndCloseClient);
    connect(clientService,
        &IClientServiceModule::serviceUntrustable,
        this,
        &ClientApplication::showCannotStartServiceAndCloseClient);
    auto* switchFile = createModule<SwitchFileModule>(m_baseModules, &m_switchFile);
    connect(switchFile,
        &ISwitchFileModule::updateChannelChanged,
        m_crashReportController,
        &Breakpad::Controller::setUpdateChannel);
    auto* userSession = createModule<UserSessionModule>(m_baseModules);
    // The first encryption module is the one the registry hands out.
    auto* encryption = createModule<EncryptionModule>(m_baseModules);
    auto* systemIntegration = createModule<SystemIntegrationModule>(m_baseModules);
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
    systemIntegration->hardwareIdCreator()->setStoredIdAccess({ [setting] { return setting->hardwareId(); },
        [setting](const QByteArray& hardwareId) { setting->setHardwareId(hardwareId); } });
    // The session files and the settings' keys differ by the server environment.
    const auto followEnvironment = [setting, userSession](const EnvironmentSwitchFile::CPtr& environment) {
        if (!environment)
            return;
        setting->setEnvironmentName(environment->getName());
        userSession->setEnvironmentName(environment->getName());
    };
    followEnvironment(switchFile->getEnvironmentSwitchFile());
    connect(switchFile, &ISwitchFileModule::environmentChanged, this, followEnvironment);
    connect(m_commandLine.data(), &ICommandLineModule::viewRequested, userSession, [userSession](IGame* game) {
        if (game)
            userSession->setViewedGame(game->platformGameId(), game->idString());
    });

    initModules(m_baseModules);
    locale->saveClientLocaleIfChanged();
}

void ClientApplication::createAppModules()
{
    LOG_TRACE("Creating application modules");
    createModule<ClientLibraryModule>(m_appModules);
    createModule<GameManagerModule>(m_appModules);
    createModule<Modules::GameInstallation::GameInstallationModule>(m_appModules);
    // The environment is the one the command line chose; each has a queue of its own.
    auto* monitoring = new MonitoringModule(MonitoringModule::databasePath(*m_switchFile->getEnvironmentSwitchFile()));
    addModule(m_appModules, monitoring);
    m_monitoring = monitoring;
    // A session goes only to a process of the tree its game instance started.
    addModule(m_appModules, new GameSessionModule([](const GameSession& session, qint64 processId) {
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

void ClientApplication::initModules(const QList<QPointer<Module>>& modules)
{
    LOG_TRACE("Connecting modules");
    for (const QPointer<Module>& module : modules) {
        if (module)
            module->setupConnections();
    }
    LOG_TRACE("Initializing modules");
    for (const QPointer<Module>& module : modules) {
        if (module)
            module->initialize();
    }
}

void ClientApplication::parseCommandLine()
{
    LOG_TRACE("Parsing command line");
    try {
        m_commandLine->parseCommandLine();
        if (const Exception* error = m_commandLine->lastException())
            error->raise();
    } catch (const Exceptions::CLI::Parameter::Unknown& error) {
        LOG_ERROR("Unknown command line parameter(s): %1", error.parameter());
    } catch (const Exceptions::CLI::Parameter::Invalid& error) {
        LOG_ERROR("Invalid value for command line parameter \"%1\": %2", error.parameter(), error.message());
    } catch (const Exceptions::CLI& error) {
        LOG_ERROR("Error while processing command line parameters: %1", error.message());
    }

    // A URI's query can carry secrets; only the rest of each argument is logged.
    QStringList shown;
    const QStringList arguments = m_commandLine->getArguments();
    for (const QString& argument : arguments)
        shown.append(CommandLineParser::argumentsForLog({ argument }));
    LOG_TRACE("Command line parameters: ['%1']", shown.join(QStringLiteral("', '")));
}

void ClientApplication::checkInstanceRunning()
{
    if (sendCommandLine())
        throw Exceptions::Application::Running(
            QStringLiteral("Application already running, command line arguments have been passed."), this, ZK_SITE);
    if (m_appMutex.error() == SystemMutex::AlreadyExists)
        throw Exceptions::Application::Running(
            QStringLiteral("Application already running, but couldn't pass command line arguments."), this, ZK_SITE);
}

bool ClientApplication::sendCommandLine()
{
    JsonRpcLocalClient client;
    if (!client.connectToServer(LocalServerAddress::clientServer(), jsonRpcConnectTimeoutMs)) {
        if (!client.serverFound()) {
            LOG_INFO("No JSON RPC server found");
            return false;
        }
        QString reason = client.errorString();
        if (reason.isEmpty())
            reason = QStringLiteral("error code %1").arg(int(client.localSocket().error()));
        LOG_ERROR("Could not connect to JSON RPC of running instance: %1", reason);
        throw Exceptions::Application::JsonRPC(
            QStringLiteral("Could not connect to JSON RPC of a already running instance."), this, ZK_SITE);
    }

    LOG_TRACE("Sending command line to running instance");
    const JsonRpcMessage reply = m_commandLine->getParameter(Parameter::Quit).toBool()
        ? client.rpcSocket()->invokeRemoteMethodBlocking(cliQuitMethod)
        : client.rpcSocket()->invokeRemoteMethodBlocking(cliInvokedMethod,
            QJsonArray {
                QJsonArray::fromStringList(StringHelpers::argumentsWithoutProgram(m_commandLine->getArguments())) });

    if (reply.type() == JsonRpcMessage::Response) {
        LOG_INFO("Passed command line parameters to running instance");
        client.disconnectFromServer(jsonRpcConnectTimeoutMs);
        return true;
    }
    const QString reason = reply.errorMessage().isEmpty()
        ? QStringLiteral("error code %1").arg(reply.errorCode())
        : QStringLiteral("%1 (code: %2)").arg(reply.errorMessage()).arg(reply.errorCode());
    LOG_ERROR("Error calling JSON RPC: %1", reason);
    throw Exceptions::Application::JsonRPC(
        QStringLiteral("Application already running, but couldn't pass command line arguments."), this, ZK_SITE);
}

QStringList ClientApplication::requiredExecutables()
{
    QStringList programs { deltaProgram };
    if (ZK_SHIPS_ELEVATION_HELPER)
        programs << elevationHelperProgram;
    if (ZK_SHIPS_BROWSER_HELPER)
        programs << browserHelperProgram;
    return programs;
}

QStringList ClientApplication::requiredFiles()
{
    QStringList files;
    for (const char* catalogue : { ZK_SHIPPED_TRANSLATIONS_INITIALIZER })
        files << TranslationsLoader::translationsFolder + QLatin1Char('/') + QLatin1String(catalogue);
    return files;
}

void ClientApplication::verifyRequiredFiles(Modules::FileSystem::IFileSystemModule& fileSystem,
    const QString& applicationDirectory,
    bool skipUpdate,
    const QStringList& executables,
    const QStringList& files,
    const std::function<void()>& frontendMissing)
{
    LOG_USE_LOGGER("ClientApplication");
    const QDir directory(applicationDirectory);
    if (!fileSystem.fileExists(frontendPackagePath(applicationDirectory))) {
        LOG_WARN("Required Frontend not found: %1", frontendPackagePath(applicationDirectory));
        if (frontendMissing)
            frontendMissing();
        if (skipUpdate)
            throw Exceptions::ClientIntegrityFailed(
                QStringLiteral("Required Frontend not found."), QCoreApplication::instance(), ZK_SITE);
    }
    for (const QString& executable : executables) {
        if (!fileSystem.fileExists(directory.filePath(executable)))
            throw Exceptions::ClientIntegrityFailed(QStringLiteral("Required executable %1 not found.").arg(executable),
                QCoreApplication::instance(),
                ZK_SITE);
    }
    for (const QString& file : files) {
        if (!fileSystem.fileExists(directory.filePath(file)))
            throw Exceptions::ClientIntegrityFailed(
                QStringLiteral("Required file %1 not found.").arg(file), QCoreApplication::instance(), ZK_SITE);
    }
}

void ClientApplication::verifyClientIntegrity()
{
    // A missing web UI package empties the stored UI version, so that the client's update brings the package
    // again. It stops the start only when the update is skipped and this build ships a package at all.
    verifyRequiredFiles(*m_moduleRegistry->getModule<Modules::FileSystem::IFileSystemModule>(),
        applicationDirPath(),
        ZK_SHIPS_FRONTEND && m_commandLine->hasParameter(Parameter::SkipUpdate),
        requiredExecutables(),
        requiredFiles(),
        [this] { m_moduleRegistry->getModule<ISettingModule>()->setFrontendVersion(QString()); });
}

void ClientApplication::handleCliOnlyCommands()
{
    LOG_TRACE("Handling CLI only commands");
    QString command;
    if (m_commandLine->hasParameter(Parameter::Version))
        command = QStringLiteral("version");
    else if (m_commandLine->hasParameter(Parameter::Help))
        command = QStringLiteral("help");
    else if (m_commandLine->hasParameter(Parameter::Quit))
        command = QStringLiteral("quit");
    if (!command.isEmpty())
        throw Exceptions::Application::CLIOnlyCommand(QStringLiteral("CLI command: %1").arg(command), this, ZK_SITE);
}

void ClientApplication::detectSwitchFiles()
{
    // Modules connected to the switch-file module before this point hear each value exactly once.
    m_switchFile->detectEnvironmentSwitchFile(m_commandLine->getParameter(Parameter::Environment).toString());
    m_switchFile->detectUpdateChannelSwitchFile(m_commandLine->getParameter(Parameter::UpdateChannel).toString());
}

void ClientApplication::quitIfNoDisplay()
{
    if (!m_displayAvailable)
        throw Exceptions::Application::NoDisplay(
            QStringLiteral("No display to show the client on: neither DISPLAY nor WAYLAND_DISPLAY is set. Start the "
                           "client in a desktop session."),
            this,
            ZK_SITE);
}

void ClientApplication::startLoading()
{
    if (m_loadingStarted)
        return;
    m_loadingStarted = true;
    // An update outcome that arrives from now on (a delayed download ending) changes nothing of this run.
    for (const QMetaObject::Connection& connection : qAsConst(m_updateConnections))
        disconnect(connection);
    m_updateConnections.clear();
    SplashScreen::sendProgressText("Client.Loading", 0);
    createAppModules();
    // Modules may send events while they initialise: the queue is open before any of them does.
    m_monitoring->initialize();
    m_moduleConnector->connectModules();
    initModules(m_appModules);
    LegacyGameMigrator::migrate();
    m_moduleRegistry->getModule<ISystemIntegrationModule>()->setStartedUp();
    loadFrontend();
}

void ClientApplication::loadFrontend()
{
    SplashScreen::sendProgressText("Client.LoadingFrontend", 0);
    ICommandLineModule* commandLine = m_commandLine.data();
    connect(commandLine, &ICommandLineModule::handleCommandLineFailed, this, [this] {
        showFrontend(nullptr, Navigation::Shop, QString());
    });
    connect(commandLine, &ICommandLineModule::uiRequested, this, [this] {
        showFrontend(nullptr, Navigation::Library, QString());
    });
    connect(commandLine, &ICommandLineModule::viewRequested, this, [this](IGame* game) {
        showFrontend(game, Navigation::Library, QString());
    });
    connect(commandLine,
        &ICommandLineModule::showPageRequested,
        this,
        [this](const CommandLineParameter::StartClientIdentifiers& identifiers) {
            showFrontend(
                nullptr, identifiers.game.isEmpty() ? Navigation::Shop : Navigation::Library, identifiers.productName);
            m_setting->setValue(
                QSettings::UserScope, ISettingModule::MainApp, Constants::googleClientIdKey, identifiers.client);
            if (m_monitoring)
                ApplicationMonitoring::clientDirectlyStarted(
                    *m_monitoring, identifiers.game, identifiers.client, identifiers.download);
        });
    connect(commandLine, &ThrowingObject::exception, this, &ClientApplication::handleAsyncException);

    handleCommandLine();
    // Without a window to wait for, the client is as shown as it gets once its command line is handled.
    uiShown();
}

void ClientApplication::showFrontend(IGame* game, Navigation::PageType page, const QString& productName)
{
    LOG_DEBUG("Showing the front end: %1 page, game \"%2\", product name \"%3\"",
        page == Navigation::Library ? QStringLiteral("library") : QStringLiteral("shop"),
        game ? game->idString() : QString(),
        productName);
    // A page that is up already hears a later request (a second start's "view") only from the navigation module;
    // the context is what a page still loading asks for once it is ready.
    const bool pageIsUp = m_gui->isFrontendAvailable();
    m_gui->setGameContext({ game, page, productName });
    m_gui->showFrontend();
    if (!pageIsUp)
        return;
    auto* navigation = m_moduleRegistry->getModule<INavigationModule>();
    if (game)
        navigation->showGamePage(game, page);
    else
        navigation->showFrontPage(page, productName);
}

void ClientApplication::handleCommandLine()
{
    LOG_TRACE("Handling command line");
    try {
        m_commandLine->handleParameters(m_commandLine->getParameters().toMap());
        if (const Exception* error = m_commandLine->lastException())
            error->raise();
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
        throw;
    }
}

void ClientApplication::uiShown()
{
    m_rethrowAsyncExceptions = false;
    SplashScreen::closeHostWindow(0);
    LOG_DEBUG("Client shown %1 ms after its start", m_startTime.elapsed());
    if (m_monitoring)
        m_applicationMonitoring.uiShown(*m_monitoring,
            m_moduleRegistry->getModule<IRenderingModule>()->rendererFallback(),
            Update::FrontendUpdater::activePackageVersion(m_setting->frontendVersion()));
}

void ClientApplication::handleAsyncException(QVariantMap exception)
{
    if (m_rethrowAsyncExceptions) {
        const auto* thrower = qobject_cast<const ThrowingObject*>(sender());
        if (thrower && thrower->lastException())
            thrower->lastException()->raise();
        throw exception;
    }
    if (exception.value(typeKey).toString() == missingPlatformInfoExceptionType) {
        SplashScreen::closeHostWindow(0);
        TaskDialogHelper::showUnexpectedException();
        return;
    }
    LOG_ERROR("Received non-fatal asynchronous exception:\n%1", exceptionMapToString(exception));
}

void ClientApplication::closeClient()
{
    LOG_TRACE("%1", QString::fromLatin1(Q_FUNC_INFO));
    if (SplashScreen::isHostReady())
        SplashScreen::closeHostWindow(0);
    m_splashWindow.reset();
    // No step depends on an earlier one's result, but the order matters.
    runShutdownSteps({
        { "Could not remove the tracked processes file",
            [this] {
                if (m_clientService)
                    m_clientService->removeTrackedProcessesFile();
            } },
        // The main window's view is a module's: its host window goes first.
        { "Could not close the browser windows", [this] { closeBrowserWindows(); } },
        { "Could not delete the application modules", [this] { destructAppModules(); } },
        // Nothing of the client is left running; a new client start goes through the service start again.
        { "Could not stop the launcher service", [] { ServiceControl::stopService(); } },
    });
}

void ClientApplication::runShutdownSteps(const QList<ShutdownStep>& steps)
{
    LOG_USE_LOGGER("ClientApplication");
    for (const ShutdownStep& step : steps) {
        try {
            step.run();
        } catch (const Exception& error) {
            LOG_ERROR("%1: %2", QString::fromLatin1(step.failure), error.message());
        } catch (const std::exception& error) {
            LOG_ERROR("%1: %2", QString::fromLatin1(step.failure), QString::fromLocal8Bit(error.what()));
        } catch (...) {
            LOG_ERROR("%1", QString::fromLatin1(step.failure));
        }
    }
}

void ClientApplication::destructAppModules()
{
    LOG_TRACE("%1", QString::fromLatin1(Q_FUNC_INFO));
    for (const QPointer<Module>& module : qAsConst(m_appModules))
        delete module.data();
    m_appModules.clear();
}

void ClientApplication::closeBrowserWindows()
{
    // Every window is gone when this returns, also when the engine never started.
    lumet::QBrowserManager::Instance()->CloseAllWindows(true);
}

QString ClientApplication::frontendPackagePath(const QString& applicationDirectory)
{
    return QDir(applicationDirectory).filePath(frontendPackage);
}

void ClientApplication::restartApplication()
{
    QStringList arguments = m_commandLine ? m_commandLine->getArguments() : QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // The program's own path: the first argument may be relative to a folder that is no longer the current one.
    if (!ProcessStart::startDetached(applicationFilePath(), arguments))
        LOG_ERROR("Could not start a new client process");
}

void ClientApplication::reinstallApplication()
{
    if (!ProcessStart::openDocument(QStringLiteral(ZK_PUBLISHER_HOME_PAGE)))
        LOG_ERROR("Could not open the publisher's home page %1", QStringLiteral(ZK_PUBLISHER_HOME_PAGE));
}
