#pragma once

#include "client/modules/online/monitoring/ApplicationMonitoring.h"
#include "client/modules/shell/navigation/PageType.h"
#include "client/modules/shell/splashScreen/ProcessSplashHostLink.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/platform/SystemMutex.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class IClientServiceModule;
class ICommandLineModule;
class IGuiModule;
class IGame;
class ISettingModule;
class ISwitchFileModule;
class IUpdateModule;
class Module;
class ModuleConnector;
class MonitoringModule;
class SplashScreenWindow;

namespace Breakpad {
class Controller;
}
class ModuleRegistry;

namespace Modules::FileSystem {
class IFileSystemModule;
}

// The client process's application object. It decides whether this process becomes the running client (the
// elevation helper's error, a running setup or an already running client stop it; a second start hands its
// command line to the first), creates the modules in two batches, lets the command line act, and then runs
// the event loop until something quits it. Every stop of the start is an exception that run() turns into its
// log lines, dialog and exit code.
// Its definitions are split by job: the object and its run (ClientApplication.cpp), the start sequence
// (ClientStart.cpp), the installation check (ClientIntegrityCheck.cpp), the modules (ClientModules.cpp), the
// fatal errors (ClientFatalErrors.cpp) and the way out (ClientShutdown.cpp).
class ClientApplication : public QApplication
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    ClientApplication(int& argc, char** argv);
    ~ClientApplication() override;

    // The start sequence, then the event loop; returns the process's exit code.
    int run();

    // Delivers the event; an exception that escapes a receiver is the last-resort case: it is logged, the
    // unexpected-error dialog is shown and the client later ends with exit code 70, but keeps running.
    bool notify(QObject* receiver, QEvent* event) override;

    // Whether windows of a process started now reach a user: a display server is named in the environment
    // (DISPLAY, WAYLAND_DISPLAY), or Qt's platform is chosen explicitly (QT_QPA_PLATFORM).
    static bool displayAvailable();

    // The text form of an exception that arrived as a map: "type: message", then one "key: value" line per
    // other key in key order, then "caused by: " and the nested exception's text form.
    static QString exceptionMapToString(const QVariantMap& exception);

    // The programs the client starts and cannot work without, in the order they are checked: Debian's delta
    // program (an absolute path), then those of the elevation helper and the browser engine's helper (next to the
    // client) that this build ships.
    static QStringList requiredExecutables();
    // The other files this build ships next to the client, relative to its folder: the translation catalogues.
    static QStringList requiredFiles();
    // The web UI package the start-up check looks for and the browser host serves.
    static QString frontendPackagePath(const QString& applicationDirectory);
    // When the web UI package is missing calls frontendMissing and, when the update that would bring it is
    // skipped, throws Exceptions::ClientIntegrityFailed; else throws it for the first of the executables, then
    // of the files, missing below the application folder.
    static void verifyRequiredFiles(Modules::FileSystem::IFileSystemModule& fileSystem,
        const QString& applicationDirectory,
        bool skipUpdate,
        const QStringList& executables,
        const QStringList& files = {},
        const std::function<void()>& frontendMissing = {});

    // One step of the way out: what it does, and the text logged when it fails.
    struct ShutdownStep
    {
        const char* failure;
        std::function<void()> run;
    };
    // Runs the steps in order; a step that fails (with whatever it throws) is logged with its text and keeps
    // none of the later steps from running.
    static void runShutdownSteps(const QList<ShutdownStep>& steps);

protected:
    // The work before the event loop. Virtual so that a test application can put its own work in its place.
    virtual void start();

private slots:
    void closeClient();
    void uiShown();
    void handleAsyncException(QVariantMap exception);
    void restartApplication();
    void reinstallApplication();
    // The launcher service is unusable: whichever of these comes first ends the client with exit code 69, the
    // later ones (the signal and the exception of one failure both arrive) do nothing.
    void showServiceUnavailableAndCloseClient(const QString& error);
    void showCannotStartServiceAndCloseClient(const QString& error);

private:
    // Runs before the QApplication base exists: without a display, Qt's own platform would end the process with
    // an abort before a start that only hands its command line over, or asks for the version, could do so.
    static char** choosePlatform(char** argv);

    void quitIfZkHelperIsShowingErrorMessage();
    void quitIfUpdaterIsRunning();
    void logStartupInformation();
    void removeUpdaterLockFile();
    void createBaseModules();
    void parseCommandLine();
    void checkInstanceRunning();
    bool sendCommandLine();
    void verifyClientIntegrity();
    void handleCliOnlyCommands();
    void detectSwitchFiles();
    void quitIfNoDisplay();
    // Shows the client's own splash window, unless another program's window shows the start or the start is
    // hidden.
    void startSplashWindow();
    // Loads once the update check has decided (or quits for the setup program or at the user's wish).
    void waitForUpdateCheck();
    void loadAfterUpdateCheck();
    void startLoading();
    void createAppModules();
    void initModules(const QList<QPointer<Module>>& modules);
    void loadFrontend();
    void handleCommandLine();
    void showFrontend(IGame* game, Navigation::PageType page, const QString& productName);
    void destructAppModules();
    void closeBrowserWindows();
    void closeClientForServiceFailure(const QString& error, void (*showDialog)());
    // Turns an exception that ended the start or the event loop into its log lines, dialog and exit code.
    void handleFatalException(std::exception_ptr error);

    // Makes the module a child of the registry and appends it to the batch.
    void addModule(QList<QPointer<Module>>& batch, Module* module);
    // Creates a module as a child of the registry, appends it to the batch and, when asked, holds it in a role.
    template <typename T, typename Role = T>
    T* createModule(QList<QPointer<Module>>& batch, QPointer<Role>* role = nullptr);

    int m_exitCode = 0;
    bool m_rethrowAsyncExceptions = true;
    // False when the process was started without a display and runs on a platform that shows nothing.
    bool m_displayAvailable = true;
    SystemMutex m_appMutex;
    QList<QPointer<Module>> m_baseModules;
    QList<QPointer<Module>> m_appModules;
    QSharedPointer<ModuleRegistry> m_moduleRegistry;
    ModuleConnector* m_moduleConnector = nullptr;
    QPointer<ICommandLineModule> m_commandLine;
    QPointer<IClientServiceModule> m_clientService;
    std::once_flag m_serviceFailureOnce;
    QPointer<ISwitchFileModule> m_switchFile;
    QPointer<ISettingModule> m_setting;
    QPointer<IGuiModule> m_gui;
    QPointer<MonitoringModule> m_monitoring;
    QPointer<IUpdateModule> m_update;
    QList<QMetaObject::Connection> m_updateConnections;
    ProcessSplashHostLink m_splashHostLink;
    std::unique_ptr<SplashScreenWindow> m_splashWindow;
    ApplicationMonitoring m_applicationMonitoring;
    // Measures the start from the construction of this object to the moment the client is shown.
    QElapsedTimer m_startTime;
    Breakpad::Controller* m_crashReportController = nullptr;
    bool m_loadingStarted = false;
};
