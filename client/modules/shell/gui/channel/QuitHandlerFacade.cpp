/*
 * Forwards close and quit calls to the quit handler module and emits its verdict signals again.
 * The calls return nothing, so the page learns the outcome of a request only through the accepted
 * or denied signal.
 */
#include "client/modules/shell/gui/channel/QuitHandlerFacade.h"

#include "client/modules/shell/quitHandler/IQuitHandlerModule.h"

QuitHandlerFacade::QuitHandlerFacade(IQuitHandlerModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
    connect(module, &IQuitHandlerModule::quitRequestAccepted, this, &QuitHandlerFacade::quitRequestAccepted);
    connect(module, &IQuitHandlerModule::quitRequestDenied, this, &QuitHandlerFacade::quitRequestDenied);
}

void QuitHandlerFacade::closeClient()
{
    if (m_module)
        m_module->closeClient();
}

void QuitHandlerFacade::requestQuit()
{
    if (m_module)
        m_module->requestQuit();
}

#include "moc_QuitHandlerFacade.cpp"
