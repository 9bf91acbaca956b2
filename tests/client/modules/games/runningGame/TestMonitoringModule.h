/*
 * Takes the place of the real monitoring module behind its interface, so that a test can read back
 * what an emitter sent. Monitoring events, tracking events and ready-made events end up in the
 * same list, so the list shows their common order but not by which call an event came. The events
 * are stored during the call itself, and the query methods read the list without changing it.
 */
#pragma once

// A monitoring module that keeps the events it is given, in order, instead of sending them: the telemetry
// module itself is tested against a loopback dispatcher in its own tests.

#include "client/modules/online/monitoring/IMonitoringModule.h"

#include <QList>

class TestMonitoringModule : public IMonitoringModule
{
    Q_OBJECT
public:
    using IMonitoringModule::IMonitoringModule;

    void transmitMonitoringEvent(const QString& name, const QVariantMap& arguments) override
    {
        BaseEvent event(name);
        event.addAttributes(arguments);
        events.append(event);
    }
    void transmitTrackingEvent(const QString& name, const QVariantMap& arguments) override
    {
        BaseEvent event(name);
        event.addAttributes(arguments);
        events.append(event);
    }
    QtPromise::Promise::Ptr sendEvent(BaseEvent event) override
    {
        events.append(event);
        return QtPromise::Promise::createResolved();
    }
    // Nothing is ever pending, because an event is stored before the call that brings it returns.
    QtPromise::Promise::Ptr waitForPendingEvents() override { return QtPromise::Promise::createResolved(); }
    QString getClientSessionId() override { return QString(); }
    MonitoringEventDatabase* getEventDatabase() override { return nullptr; }
    void flushEvents() override { }

    QStringList types() const
    {
        QStringList result;
        for (const BaseEvent& event : events)
            result << event.getType();
        return result;
    }

    // The type must match exactly, including case. Without a match the list is empty, so a caller
    // has to know that there is one before it uses first().
    QList<BaseEvent> ofType(const QString& type) const
    {
        QList<BaseEvent> result;
        for (const BaseEvent& event : events) {
            if (event.getType() == type)
                result << event;
        }
        return result;
    }

    QList<BaseEvent> events;
};
