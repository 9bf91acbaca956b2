#pragma once

#include "client/modules/online/monitoring/BaseEvent.h"
#include "shared/module/Module.h"
#include "shared/promise/Promise.h"

#include <QString>
#include <QVariantMap>

class MonitoringEventDatabase;

// The client's telemetry: modules hand it their events (sendEvent for their own event classes,
// transmitMonitoringEvent for a type and a map) and the page reaches it as the web channel object
// webChannelObjectName. Each event goes to the current environment's event dispatcher as one POST; events that
// could not be delivered wait in a persistent queue and are sent again later.
class IMonitoringModule : public Module
{
    Q_OBJECT
public:
    static const QString webChannelObjectName;

    using Module::Module;

    // A monitoring event of the type with the map's entries (null values included). Once the application is
    // quitting it is only queued, to go out with the next run.
    Q_INVOKABLE virtual void transmitMonitoringEvent(const QString& name, const QVariantMap& arguments) = 0;
    // A tracking event of the page: the map is the event, and the module adds the system it runs on.
    Q_INVOKABLE virtual void transmitTrackingEvent(const QString& name, const QVariantMap& arguments) = 0;
    // Adds the client's common fields and sends the event. The promise settles once the module has handled the
    // outcome (a failed event is queued by then): resolved with the reply, rejected with the failure.
    virtual QtPromise::Promise::Ptr sendEvent(BaseEvent event) = 0;
    // Resolves, never rejects, once every send started by sendEvent before the call has settled; sends still
    // running are given a shorter time-out.
    virtual QtPromise::Promise::Ptr waitForPendingEvents() = 0;
    virtual QString getClientSessionId() = 0;
    virtual MonitoringEventDatabase* getEventDatabase() = 0;

public slots:
    // Sends the queued events, oldest first, one at a time, for as long as they are delivered.
    virtual void flushEvents() = 0;

signals:
    // For the page; no module emits them.
    void allEventsTransmitted();
    void errorTransmittingEvent();
};
