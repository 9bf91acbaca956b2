// The start sequence: the checks that end a start early (the elevation helper's message, a running setup, an
// already running client, which gets this start's command line, commands that only print), the update check,
// then the application modules, the web UI and the command line's own action.
#include "client/application/ClientApplication.h"

#include "ProductConfig.h"
#include "client/application/ApplicationException.h"
#include "client/application/ModuleConnector.h"
#include "client/modules/foundation/localization/ILocaleModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/online/monitoring/MonitoringModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "client/modules/shell/gui/IGuiModule.h"
#include "client/modules/shell/navigation/INavigationModule.h"
#include "client/modules/shell/rendering/IRenderingModule.h"
#include "client/modules/shell/splashScreen/ISplashScreenModule.h"
#include "client/modules/shell/splashScreen/SplashScreenWindow.h"
#include "client/modules/shell/systemIntegration/ISystemIntegrationModule.h"
#include "client/modules/update/FrontendUpdater.h"
#include "client/modules/update/IUpdateModule.h"
#include "client/modules/update/legacyGameMigrator/LegacyGameMigrator.h"
#include "client/modules/update/registryMigrator/ClientRegistryMigrator.h"
#include "shared/commandLine/CLI.h"
#include "shared/commandLine/CommandLineParser.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/splashScreen/SplashHostLink.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/StringHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QMetaEnum>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QSysInfo>

using CommandLineParameter::Parameter;

namespace {

// The upper limit in milliseconds for connecting to a running client and again for disconnecting
// from it, so each of the two waits lasts at most three seconds.
constexpr int jsonRpcConnectTimeoutMs = 3000;
const QString ignoreSetupMutexArgument = QStringLiteral("--ignore-setup-mutex");
const QString updaterLockFileName = QStringLiteral("QlnUpdater.lock");
// Both method names are part of the protocol between two client processes: the running client must
// answer to exactly these texts, so a change here has to be made on the receiving side as well.
const QString cliQuitMethod = QStringLiteral("CLI.quit");
const QString cliInvokedMethod = QStringLiteral("CLI.cliInvoked");

}

// A step stops the start by throwing, and handleFatalException has a branch for each exception
// type thrown on purpose here. The order of the steps carries meaning: the later ones rely on the
// modules, the parsed command line and the switch files that the earlier ones provide. Unless the
// update is skipped, this returns with only the base modules in place, and the rest follows from
// the event loop.
void ClientApplication::start()
{
    // From here on relative paths resolve against the client's folder. A relative program path in
    // the first argument may no longer lead to the program, which is why restartApplication uses
    // the application's own path.
    QDir::setCurrent(applicationDirPath());
    // This check and the next come before logging is set up and before any module exists, so a
    // start they stop has nothing to shut down.
    quitIfZkHelperIsShowingErrorMessage();
    quitIfUpdaterIsRunning();
    logStartupInformation();
    // Comes after the check for a running setup, so a start stopped by that check leaves the lock
    // file alone.
    removeUpdaterLockFile();
    // Otherwise closing the last window, the splash window for instance, would end the client in
    // the middle of its start.
    setQuitOnLastWindowClosed(false);
    // On quit the windows close before the modules are shut down.
    connect(this, &QCoreApplication::aboutToQuit, this, &QApplication::closeAllWindows);
    // Slots run in the order they were connected, so this line has to stay below the one that
    // closes the windows.
    connect(this, &QCoreApplication::aboutToQuit, this, &ClientApplication::closeClient);
    createBaseModules();
    // The earlier clients' ids are taken over before anything reads or writes data keyed by them.
    ClientRegistryMigrator::run();
    parseCommandLine();
    // Needs the parsed command line, since that is what a running client is sent. It comes before
    // the integrity check and the commands that only print, so with a client running even a
    // version request is passed on to it.
    checkInstanceRunning();
    verifyClientIntegrity();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // A quit command gets this far only when no client is running; then there is nothing to quit
    // and this start just ends.
    handleCliOnlyCommands();
    detectSwitchFiles();
    // Placed after the commands that only print, which therefore work without a display, and
    // before the splash window, which needs one.
    quitIfNoDisplay();
    startSplashWindow();
    // With the update skipped, loading runs right here and its exceptions leave start() itself.
    // Otherwise loadAfterUpdateCheck runs it later and has to catch them.
    if (m_commandLine->hasParameter(Parameter::SkipUpdate))
        startLoading();
    else
        waitForUpdateCheck();
}

void ClientApplication::quitIfZkHelperIsShowingErrorMessage()
{
    const SystemMutex helperMessageMutex(Constants::helperMessageMutexName, SystemMutex::Open);
    // Only NotFound lets the start go on. Success, and also any other error, counts as a helper
    // that is showing its message.
    if (helperMessageMutex.error() != SystemMutex::NotFound)
        throw Exceptions::Application::ZkHelperErrorMessage(
            QStringLiteral("ZKHelper is currently showing an error message."), this, ZK_SITE);
}

void ClientApplication::quitIfUpdaterIsRunning()
{
    // Only the raw arguments count: this runs before the command line is parsed.
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString& argument : arguments) {
        // The whole argument must match, in any letter case: --IGNORE-SETUP-MUTEX skips the check,
        // --ignore-setup-mutex=1 does not.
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
    // The first argument is true only for the process that got the application mutex; a second
    // start passes false.
    Logging::setup(mutexError == SystemMutex::NoError, false);

    // The state of the mutex is only logged here. checkInstanceRunning acts on AlreadyExists
    // later, after it has tried to pass on the command line; any other error does not stop the
    // start.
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

    // Formatted in UTC, so one build logs the same date in every time zone; a value of 0 would
    // read 1970-01-01T00:00:00Z.
    const QString buildDate = QDateTime::fromMSecsSinceEpoch(ZK_BUILD_TIME_MS, Qt::UTC).toString(Qt::ISODate);
    LOG_INFO("%1",
        QStringLiteral("%1 Version %2 (Build: %3, Commit: %4@%5, Date: %6)")
            .arg(applicationName(),
                QStringLiteral(ZK_CLIENT_VERSION),
                QStringLiteral(ZK_CLIENT_BUILD_ID),
                QStringLiteral(ZK_BUILD_BRANCH),
                QStringLiteral(ZK_BUILD_COMMIT),
                buildDate));
    // qVersion() tells which Qt library is loaded at run time, QT_VERSION_STR which headers the
    // client was built with. The two can differ where the system supplies Qt.
    LOG_INFO("Running with Qt Version %1 (compiled with Qt %3)",
        QString::fromLatin1(qVersion()),
        QStringLiteral(QT_VERSION_STR));
    LOG_INFO("Operating System: %1",
        QStringLiteral("%1 (%2 %3 %4)")
            .arg(QSysInfo::prettyProductName(),
                QSysInfo::kernelType(),
                QSysInfo::kernelVersion(),
                QSysInfo::currentCpuArchitecture()));
    // start() has just made the application directory the current one, so a difference between
    // this line and the next can show that the change failed.
    LOG_INFO("Working directory: %1", QDir::currentPath());
    LOG_INFO("Application directory: %1", applicationDirPath());
    LOG_INFO("Application PID: %1", applicationPid());
}

void ClientApplication::removeUpdaterLockFile()
{
    FileUtils::remove(
        QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QLatin1Char('/') + updaterLockFileName);
}

// A faulty command line does not stop the start: command line errors are logged and whatever could
// be parsed is used. Exceptions of other kinds pass through to the caller.
void ClientApplication::parseCommandLine()
{
    LOG_TRACE("Parsing command line");
    try {
        m_commandLine->parseCommandLine();
        // The parser may keep an error instead of throwing it. raise() throws it with its real
        // type, so the catch clauses below treat both ways alike.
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
    // The separator supplies the inner quotes and the format the outer ones: the arguments a and b
    // are logged as ['a', 'b'].
    LOG_TRACE("Command line parameters: ['%1']", shown.join(QStringLiteral("', '")));
}

// Returns only when this process may become the running client. The server is tried first because
// it can take the command line; the mutex can merely tell that another client exists.
void ClientApplication::checkInstanceRunning()
{
    if (sendCommandLine())
        throw Exceptions::Application::Running(
            QStringLiteral("Application already running, command line arguments have been passed."), this, ZK_SITE);
    // Reached only when no server was found. The mutex still gives away a client that is not
    // serving yet, or no longer, and two clients side by side are avoided at the cost of losing
    // this command line.
    if (m_appMutex.error() == SystemMutex::AlreadyExists)
        throw Exceptions::Application::Running(
            QStringLiteral("Application already running, but couldn't pass command line arguments."), this, ZK_SITE);
}

// Has three results: false when no server was found, true when the running client has answered,
// and a JsonRPC exception when a server is there but can't be reached or replies with something
// else.
bool ClientApplication::sendCommandLine()
{
    JsonRpcLocalClient client;
    if (!client.connectToServer(LocalServerAddress::clientServer(), jsonRpcConnectTimeoutMs)) {
        if (!client.serverFound()) {
            LOG_INFO("No JSON RPC server found");
            return false;
        }
        QString reason = client.errorString();
        // The socket may fail without a text; its numeric error then keeps the log line useful.
        if (reason.isEmpty())
            reason = QStringLiteral("error code %1").arg(int(client.localSocket().error()));
        LOG_ERROR("Could not connect to JSON RPC of running instance: %1", reason);
        throw Exceptions::Application::JsonRPC(
            QStringLiteral("Could not connect to JSON RPC of a already running instance."), this, ZK_SITE);
    }

    LOG_TRACE("Sending command line to running instance");
    // The call blocks until there is a reply, as there is no event loop to go on in yet and the
    // answer decides whether this start ends.
    const JsonRpcMessage reply = m_commandLine->getParameter(Parameter::Quit).toBool()
        ? client.rpcSocket()->invokeRemoteMethodBlocking(cliQuitMethod)
        : client.rpcSocket()->invokeRemoteMethodBlocking(cliInvokedMethod,
            QJsonArray {
                // The outer array is the parameter list, the inner one its single parameter: a
                // start with --help sends [["--help"]].
                QJsonArray::fromStringList(StringHelpers::argumentsWithoutProgram(m_commandLine->getArguments())) });

    if (reply.type() == JsonRpcMessage::Response) {
        LOG_INFO("Passed command line parameters to running instance");
        client.disconnectFromServer(jsonRpcConnectTimeoutMs);
        return true;
    }
    // With the code -3, the message busy gives "busy (code: -3)", and an empty message gives
    // "error code -3".
    const QString reason = reply.errorMessage().isEmpty()
        ? QStringLiteral("error code %1").arg(reply.errorCode())
        : QStringLiteral("%1 (code: %2)").arg(reply.errorMessage()).arg(reply.errorCode());
    LOG_ERROR("Error calling JSON RPC: %1", reason);
    // Returning false here would mean that no server was found, and the caller could go on
    // starting next to the client it has just talked to.
    throw Exceptions::Application::JsonRPC(
        QStringLiteral("Application already running, but couldn't pass command line arguments."), this, ZK_SITE);
}

void ClientApplication::handleCliOnlyCommands()
{
    LOG_TRACE("Handling CLI only commands");
    QString command;
    // If several are given, the first in this order names the command: version, then help, then
    // quit. The name serves only the exception's message.
    if (m_commandLine->hasParameter(Parameter::Version))
        command = QStringLiteral("version");
    else if (m_commandLine->hasParameter(Parameter::Help))
        command = QStringLiteral("help");
    else if (m_commandLine->hasParameter(Parameter::Quit))
        command = QStringLiteral("quit");
    // Ends the start as an exception, although nothing failed: its branch in handleFatalException
    // only logs and leaves the exit code as it is.
    if (!command.isEmpty())
        throw Exceptions::Application::CLIOnlyCommand(QStringLiteral("CLI command: %1").arg(command), this, ZK_SITE);
}

void ClientApplication::detectSwitchFiles()
{
    // Modules connected to the switch-file module before this point hear each value exactly once.
    m_switchFile->detectEnvironmentSwitchFile(m_commandLine->getParameter(Parameter::Environment).toString());
    // Both detections must be over before createAppModules, which takes the environment from this
    // module to choose the monitoring database.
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

void ClientApplication::startSplashWindow()
{
    // A window of the program that started the client (its setup) shows the start already.
    if (SplashScreen::hostWindow() != 0 || m_commandLine->hasParameter(Parameter::HiddenStart))
        return;
    auto* locale = m_moduleRegistry->getModule<Modules::Locale::ILocaleModule>();
    m_splashWindow.reset(new SplashScreenWindow(locale->isRightToLeft(locale->getClientLocale())));
    // The host number is the process id: unique among the user's processes while the client runs.
    if (!m_splashWindow->open(quint64(applicationPid()))) {
        // A splash window that can't be opened is no reason to stop: it is dropped and the start
        // goes on without one.
        m_splashWindow.reset();
        return;
    }
    // Set only once the window is open, since closeClient and the progress texts of the update
    // check go by this flag.
    SplashScreen::setHostReady(true);
    SplashScreen::sendProgressText("Client.Loading", 0);
}

// Several outcomes lead to the same loading, and all the connections are collected so that
// startLoading can cut them together. Whichever outcome comes first therefore decides.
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
    // The mutex is given up at once, before the queued quit, so the client that the setup starts
    // is not turned away by checkInstanceRunning while this process is still shutting down.
    m_updateConnections << connect(update, &IUpdateModule::updaterStarted, this, [this] {
        // The setup program replaces the client's files and starts the client again: this process goes.
        m_appMutex.release();
        m_appMutex.close();
        // Queued because quit() has no effect before the event loop runs, and the setup may be
        // started before that.
        QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    m_updateConnections << connect(
        update, &IUpdateModule::progressChanged, this, [update](Update::UpdateOperation operation, float progress) {
            // Only a mandatory update, marked by the value 1, shows its progress; others go on
            // unseen.
            if (update->updateInfo().mandatory != 1)
                return;
            // Picks one of three texts: none outside the download, Client.DownloadUpdate while a
            // host window shows the start, and DownloadUpdate when there is none.
            const QString text = operation != Update::UpdateOperation::Download ? QString()
                : SplashScreen::isHostReady() ? QStringLiteral("Client.DownloadUpdate")
                                              : QStringLiteral("DownloadUpdate");
            ModuleRegistry::instance()->getModule<ISplashScreenModule>()->showProgress(progress, text);
        });
    // Stays last: an outcome sent from within this call would be lost if the connections above
    // were not made yet.
    update->checkForUpdate();
}

void ClientApplication::loadAfterUpdateCheck()
{
    // The rest of the start, run from the event loop: what stops it ends the client as a stop of the start does.
    try {
        startLoading();
    } catch (...) {
        // Qt does not support exceptions that leave a slot, so they end here. The handler sets
        // m_exitCode where its branch has one, and the exit below must therefore come after it.
        handleFatalException(std::current_exception());
        QCoreApplication::exit(m_exitCode);
    }
}

// Both ways of the start meet here. Application modules are created, connected and initialised in
// that order, and the web UI comes last because it relies on all of them.
void ClientApplication::startLoading()
{
    if (m_loadingStarted)
        return;
    // Set before any work is done, so a call that arrives while modules initialise returns at
    // once. It stays set when loading fails, and loading is not tried a second time.
    m_loadingStarted = true;
    // An update outcome that arrives from now on (a delayed download ending) changes nothing of this run.
    for (const QMetaObject::Connection& connection : qAsConst(m_updateConnections))
        disconnect(connection);
    m_updateConnections.clear();
    SplashScreen::sendProgressText("Client.Loading", 0);
    createAppModules();
    // Modules may send events while they initialise: the queue is open before any of them does.
    m_monitoring->initialize();
    // Needs the modules to exist and must precede initModules, so that what they send while they
    // initialise already finds its receivers.
    m_moduleConnector->connectModules();
    initModules(m_appModules);
    LegacyGameMigrator::migrate();
    m_moduleRegistry->getModule<ISystemIntegrationModule>()->setStartedUp();
    loadFrontend();
}

// Connects the command line's signals to the pages first and handles the command line after that,
// because handling it is what sends them. The connections stay, so later requests take the same
// way.
void ClientApplication::loadFrontend()
{
    SplashScreen::sendProgressText("Client.LoadingFrontend", 0);
    ICommandLineModule* commandLine = m_commandLine.data();
    // A command line that can't be carried out still opens a window, on the shop page.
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
            // Identifiers with a game open the library and those without one the shop; the product
            // name is passed on in both cases.
            showFrontend(
                nullptr, identifiers.game.isEmpty() ? Navigation::Shop : Navigation::Library, identifiers.productName);
            m_setting->setValue(
                QSettings::UserScope, ISettingModule::MainApp, Constants::googleClientIdKey, identifiers.client);
            // The role is a QPointer that turns null once the application modules are deleted,
            // while this connection lasts as long as the client and the command line module.
            if (m_monitoring)
                ApplicationMonitoring::clientDirectlyStarted(
                    *m_monitoring, identifiers.game, identifiers.client, identifiers.download);
        });
    // Connected before the command line is handled: until uiShown the handler rethrows what
    // arrives, so an asynchronous failure stops the start like a direct one.
    connect(commandLine, &ThrowingObject::exception, this, &ClientApplication::handleAsyncException);

    handleCommandLine();
    // Without a window to wait for, the client is as shown as it gets once its command line is handled.
    uiShown();
}

void ClientApplication::handleCommandLine()
{
    LOG_TRACE("Handling command line");
    try {
        m_commandLine->handleParameters(m_commandLine->getParameters().toMap());
        // As in parseCommandLine, an error may be kept instead of thrown. Here it is fatal: it is
        // logged and passed on.
        if (const Exception* error = m_commandLine->lastException())
            error->raise();
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
        // A bare throw keeps the exception's real type, by which handleFatalException chooses its
        // branch; throwing a copy of the reference would cut it down to the base class.
        throw;
    }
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
    // The context is set before this call, so a page that starts to load can ask for it right
    // away. Whether a page was up was read before it too, so a page only now appearing takes its
    // request from the context alone.
    m_gui->showFrontend();
    if (!pageIsUp)
        return;
    auto* navigation = m_moduleRegistry->getModule<INavigationModule>();
    // A null game is a valid request and means the front page; only that page takes the product
    // name.
    if (game)
        navigation->showGamePage(game, page);
    else
        navigation->showFrontPage(page, productName);
}

void ClientApplication::uiShown()
{
    // The start is over: from now on handleAsyncException reports what arrives instead of
    // rethrowing it, as there is no start left to stop.
    m_rethrowAsyncExceptions = false;
    SplashScreen::closeHostWindow(0);
    LOG_DEBUG("Client shown %1 ms after its start", m_startTime.elapsed());
    // The package version is worked out from the stored one, just as createAppModules chooses the
    // package path, so the report names the web UI that is in use.
    if (m_monitoring)
        m_applicationMonitoring.uiShown(*m_monitoring,
            m_moduleRegistry->getModule<IRenderingModule>()->rendererFallback(),
            Update::FrontendUpdater::activePackageVersion(m_setting->frontendVersion()));
}
