#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class IMonitoringModule;

// The page's telemetry ("monitoringService"): events the page names, sent with the client's own attributes.
class MonitoringFacade : public QObject
{
    Q_OBJECT
public:
    MonitoringFacade(IMonitoringModule* module, QObject* parent);

    Q_INVOKABLE void transmitMonitoringEvent(const QString& name, const QVariantMap& arguments);
    Q_INVOKABLE void transmitTrackingEvent(const QString& name, const QVariantMap& arguments);

private:
    QPointer<IMonitoringModule> m_module;
};
