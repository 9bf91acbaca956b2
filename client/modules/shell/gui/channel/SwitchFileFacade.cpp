/*
 * Reads the environment switch file from its module on each call; an empty map is returned once
 * the module is gone.
 */
#include "client/modules/shell/gui/channel/SwitchFileFacade.h"

#include "client/modules/online/switchFile/ISwitchFileModule.h"

SwitchFileFacade::SwitchFileFacade(ISwitchFileModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
}

QVariantMap SwitchFileFacade::environmentSwitchFile() const
{
    return m_module ? m_module->environmentSwitchFile() : QVariantMap();
}

#include "moc_SwitchFileFacade.cpp"
