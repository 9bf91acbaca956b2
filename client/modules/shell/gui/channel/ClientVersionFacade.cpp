/*
 * Passes the page's version questions on to the version module and keeps no copy of the answers.
 * Every getter tests the guarded module pointer first and falls back to zero or an empty value
 * once the module is gone.
 */
#include "client/modules/shell/gui/channel/ClientVersionFacade.h"

#include "client/modules/core/clientVersion/IClientVersionModule.h"

ClientVersionFacade::ClientVersionFacade(IClientVersionModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
}

int ClientVersionFacade::major() const
{
    return m_module ? m_module->getMajor() : 0;
}

int ClientVersionFacade::minor() const
{
    return m_module ? m_module->getMinor() : 0;
}

int ClientVersionFacade::patch() const
{
    return m_module ? m_module->getPatch() : 0;
}

QString ClientVersionFacade::buildId() const
{
    return m_module ? m_module->getBuildId() : QString();
}

QString ClientVersionFacade::toString(bool includeBuild) const
{
    return m_module ? m_module->toString(includeBuild) : QString();
}

QVariant ClientVersionFacade::getSwitchFileInfo()
{
    // Without a module the page gets an invalid QVariant rather than an empty map.
    return m_module ? m_module->getSwitchFileInfo() : QVariant();
}

#include "moc_ClientVersionFacade.cpp"
