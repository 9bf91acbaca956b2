#include "client/application/ModuleConnector.h"

#include "client/modules/commandLine/ICommandLineModule.h"
#include "shared/module/ModuleRegistry.h"

#include <QCoreApplication>

ModuleConnector::ModuleConnector(QObject* parent)
    : QObject(parent)
{
}

void ModuleConnector::connectModules()
{
    enableQuittingViaCommandLine();
}

void ModuleConnector::enableQuittingViaCommandLine()
{
    auto* commandLine = ModuleRegistry::instance()->getModule<ICommandLineModule>();
    // Until the client has a quit handler to weigh the request (running games, a pending logout), the request
    // is granted at once. Queued: a quit URI of the first start is handled before the event loop runs, and a
    // quit without a running loop would be lost.
    connect(commandLine,
        &ICommandLineModule::quitRequested,
        QCoreApplication::instance(),
        &QCoreApplication::quit,
        Qt::QueuedConnection);
}
