#include "client/application/ModuleConnector.h"

#include "client/modules/commandLine/ICommandLineModule.h"
#include "client/modules/gameManager/IGame.h"
#include "client/modules/monitoring/ApplicationMonitoring.h"
#include "client/modules/monitoring/MonitoringModule.h"
#include "client/modules/patching/IPatchingModule.h"
#include "client/modules/toastNotification/IToastNotificationModule.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QCoreApplication>
#include <QPointer>

ModuleConnector::ModuleConnector(QObject* parent)
    : QObject(parent)
{
}

void ModuleConnector::connectModules()
{
    enableQuittingViaCommandLine();
    enableToastNotifications();
}

void ModuleConnector::enableToastNotifications()
{
    ModuleRegistry* registry = ModuleRegistry::instance().data();
    auto* patching = registry->findChild<Modules::Patching::IPatchingModule*>(QString(), Qt::FindDirectChildrenOnly);
    if (!patching)
        return;
    auto* toasts = registry->getModule<IToastNotificationModule>();
    connect(patching,
        &Modules::Patching::IPatchingModule::installationCompleted,
        toasts,
        &IToastNotificationModule::showGameInstalledMessage);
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
    auto* commandLine = ModuleRegistry::instance()->getModule<ICommandLineModule>();
    // Until the client has a quit handler to weigh the request (running games, a pending logout), the request
    // is granted at once: the close event goes out, the events in flight settle, then the client quits. Queued:
    // a quit URI of the first start is handled before the event loop runs, and a quit without a running loop
    // would be lost.
    connect(
        commandLine,
        &ICommandLineModule::quitRequested,
        QCoreApplication::instance(),
        [] {
            auto* monitoring
                = ModuleRegistry::instance()->findChild<MonitoringModule*>(QString(), Qt::FindDirectChildrenOnly);
            if (!monitoring) {
                QCoreApplication::quit();
                return;
            }
            QtPromise::PromiseSitter::instance()->add(
                ApplicationMonitoring::close(*monitoring, false)
                    ->always([monitoring = QPointer<MonitoringModule>(monitoring)] {
                        // What is sent from here on waits in the queue for the next start.
                        if (monitoring)
                            monitoring->setApplicationIsQuitting();
                        QCoreApplication::quit();
                    }));
        },
        Qt::QueuedConnection);
}
