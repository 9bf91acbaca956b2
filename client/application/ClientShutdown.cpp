// The way out: the steps of the client's shutdown, and the restart or the reinstallation a dialog offers.
#include "client/application/ClientApplication.h"

#include "ApplicationConfig.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/shell/splashScreen/SplashScreenWindow.h"
#include "lumet/browser/QBrowserManager.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/Module.h"
#include "shared/platform/ProcessStart.h"
#include "shared/serviceControl/ServiceControl.h"
#include "shared/splashScreen/SplashHostLink.h"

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
