/*
 * Hands the page's named events with their arguments to the monitoring module, one method for each
 * kind. Nothing is queued or reported back: with the module gone, an event is dropped silently.
 */
#include "client/modules/shell/gui/channel/MonitoringFacade.h"

#include "client/modules/online/monitoring/IMonitoringModule.h"

MonitoringFacade::MonitoringFacade(IMonitoringModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
}

void MonitoringFacade::transmitMonitoringEvent(const QString& name, const QVariantMap& arguments)
{
    if (m_module)
        m_module->transmitMonitoringEvent(name, arguments);
}

void MonitoringFacade::transmitTrackingEvent(const QString& name, const QVariantMap& arguments)
{
    if (m_module)
        m_module->transmitTrackingEvent(name, arguments);
}

#include "moc_MonitoringFacade.cpp"
