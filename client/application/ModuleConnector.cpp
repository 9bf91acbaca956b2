/*
 * Wires independent modules to each other through Qt signals, so that none of them has to know the
 * others. The modules are looked up in the registry when connectModules() runs, so they must be
 * registered by then. The quit path goes from the command line to the quit handler and, once
 * accepted, to the end of the event loop. The toast path goes from the patching module's
 * completion signals to desktop messages.
 */
#include "client/application/ModuleConnector.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/online/monitoring/ApplicationMonitoring.h"
#include "client/modules/online/monitoring/MonitoringModule.h"
#include "client/modules/patching/IPatchingModule.h"
#include "client/modules/shell/quitHandler/IQuitHandlerModule.h"
#include "client/modules/shell/toastNotification/IToastNotificationModule.h"
#include "shared/module/ModuleRegistry.h"

#include <QCoreApplication>

ModuleConnector::ModuleConnector(QObject* parent)
    : QObject(parent)
{
}

// Meant to run once: the connections are not unique, so a second call would show each toast twice.
void ModuleConnector::connectModules()
{
    enableQuittingViaCommandLine();
    enableToastNotifications();
}

void ModuleConnector::enableToastNotifications()
{
    ModuleRegistry* registry = ModuleRegistry::instance().data();
    // Patching is optional here: findChild() gives null when the registry has no such direct
    // child, and no toast is then connected.
    auto* patching = registry->findChild<Modules::Patching::IPatchingModule*>(QString(), Qt::FindDirectChildrenOnly);
    if (!patching)
        return;
    auto* toasts = registry->getModule<IToastNotificationModule>();
    connect(patching,
        &Modules::Patching::IPatchingModule::installationCompleted,
        toasts,
        &IToastNotificationModule::showGameInstalledMessage);
    // An update and a repair share one message, as both leave an already installed game ready.
    connect(patching,
        &Modules::Patching::IPatchingModule::updateCompleted,
        toasts,
        &IToastNotificationModule::showGameReadyMessage);
    connect(patching,
        &Modules::Patching::IPatchingModule::repairCompleted,
        toasts,
        &IToastNotificationModule::showGameReadyMessage);
}

void ModuleConnector::enableQuittingViaCommandLine()
{
    ModuleRegistry* registry = ModuleRegistry::instance().data();
    auto* commandLine = registry->getModule<ICommandLineModule>();
    auto* quitHandler = registry->getModule<IQuitHandlerModule>();
    // Queued: a quit URI of the first start is handled before the event loop runs, and a quit without a running
    // loop would be lost.
    connect(commandLine,
        &ICommandLineModule::quitRequested,
        quitHandler,
        &IQuitHandlerModule::requestQuit,
        Qt::QueuedConnection);
    // The application object is the context, so it must exist by now, and the connection ends with
    // it.
    connect(quitHandler, &IQuitHandlerModule::quitRequestAccepted, QCoreApplication::instance(), [] {
        // What is sent from here on waits in the queue for the next start.
        if (auto* monitoring
            = ModuleRegistry::instance()->findChild<MonitoringModule*>(QString(), Qt::FindDirectChildrenOnly))
            monitoring->setApplicationIsQuitting();
        QCoreApplication::quit();
    });
}

#include "moc_ModuleConnector.cpp"
