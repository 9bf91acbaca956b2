/*
 * Forwards the service module's four signals to the page and answers one query, so the page never
 * holds the module itself.
 */
#include "client/modules/shell/gui/channel/ClientServiceFacade.h"

#include "client/modules/ipc/clientService/IClientServiceModule.h"

ClientServiceFacade::ClientServiceFacade(IClientServiceModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
    // Signals are connected straight to signals; the module must not be null here.
    connect(module, &IClientServiceModule::serviceStarted, this, &ClientServiceFacade::serviceStarted);
    connect(module, &IClientServiceModule::serviceStopped, this, &ClientServiceFacade::serviceStopped);
    connect(module, &IClientServiceModule::serviceUnavailable, this, &ClientServiceFacade::serviceUnavailable);
    connect(module, &IClientServiceModule::serviceUntrustable, this, &ClientServiceFacade::serviceUntrustable);
}

bool ClientServiceFacade::isServiceRunning()
{
    // Once the module is destroyed the pointer is null and the answer is false.
    return m_module && m_module->isServiceRunning();
}

#include "moc_ClientServiceFacade.cpp"
