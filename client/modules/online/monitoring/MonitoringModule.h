#pragma once

#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

class EnvironmentSwitchFile;
class MonitoringEventDatabase;
class QNetworkReply;

// Sends the client's telemetry events to the current environment's event dispatcher, one POST of compact JSON
// per event, and keeps every event that is not delivered yet in a persistent queue (MonitoringEventDatabase):
//
// - An event given to sendEvent is queued before its request starts and leaves the queue once the dispatcher has
//   taken it, so a process that dies while it sends loses nothing; at worst the dispatcher gets an event twice.
// - Queued events are sent again one at a time, oldest first, for as long as they are delivered. After a failure
//   the next attempt waits for the retry interval, which starts at Timing::retryInterval, grows by a random
//   factor between 1 and 2 at every failure without an HTTP answer and at every 429 (bounded by
//   Timing::maxRetryInterval) and goes back to its start at every delivery. A failed attempt that finds the
//   interval above Timing::giveUpInterval drops the whole queue.
// - An HTTP 4xx answer other than 408 and 429 refuses the request itself: sending the same event again cannot
//   succeed, so it is dropped instead of queued.
// - A request that gets no answer is aborted after Timing::requestTimeout (Timing::quitRequestTimeout once the
//   application waits for the sends to end).
//
// The dispatcher's URL, the network manager, the installation id and the client locale are taken from their
// modules at the moment of use. Everything runs on the main thread.
class MonitoringModule : public IMonitoringModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Intervals in milliseconds.
    struct Timing
    {
        int retryInterval = 5000;
        int requestTimeout = 30000;
        int quitRequestTimeout = 5000;
        int giveUpInterval = 18000000;
        int maxRetryInterval = 36000000;
    };

    explicit MonitoringModule(const QString& databasePath, QObject* parent = nullptr);
    MonitoringModule(const QString& databasePath, const Timing& timing, QObject* parent = nullptr);
    ~MonitoringModule() override;

    // The queue's file for the environment: "monitoring.db" for Production, else "monitoring_" + the environment's
    // name in lower case + ".db", in the application's data folder. Each environment has a queue of its own.
    static QString databasePath(const EnvironmentSwitchFile& environment);

    // Opens the queue and starts the flush timer, so that what earlier runs left goes out a retry interval later.
    // A queue that cannot be opened is logged; events are then sent but not queued.
    void initialize() override;

    void transmitMonitoringEvent(const QString& name, const QVariantMap& arguments) override;
    void transmitTrackingEvent(const QString& name, const QVariantMap& arguments) override;
    QtPromise::Promise::Ptr sendEvent(BaseEvent event) override;
    QtPromise::Promise::Ptr waitForPendingEvents() override;
    QString getClientSessionId() override;
    MonitoringEventDatabase* getEventDatabase() override;

    // One POST of the event as it is; grows or resets the retry interval by the outcome.
    virtual QtPromise::Promise::Ptr postEvent(BaseEvent event);
    // A random interval between current + 1 and just below twice the current one, at most
    // Timing::maxRetryInterval.
    virtual int nextRetryInterval(int current);
    // The interval the next retry waits.
    int retryInterval() const;

public slots:
    void flushEvents() override;
    // From now on monitoring events are queued for the next run instead of sent. The application calls it when it
    // has accepted to quit.
    void setApplicationIsQuitting();

private:
    enum class Outcome {
        Delivered,
        // No HTTP answer, or 429: the interval grows.
        Unreachable,
        // The dispatcher refused this request (4xx but 408 and 429); sending it again cannot succeed.
        Refused,
        // Any other failure.
        Failed,
    };

    static Outcome outcomeOf(const QVariant& reason);
    void logFailure(const QVariant& reason);
    void addCommonFields(BaseEvent& event);
    std::optional<int> queueBeforeSending(const BaseEvent& event);
    void settleLiveSend(const BaseEvent& event, std::optional<int> id, int generation, const QVariant* failure);
    void settleFlushStep(int id, int generation, const QVariant* failure);
    void clearQueue();
    void armTimeout(QNetworkReply* reply);
    // Runs one step under the error convention without clearing an error that an earlier step kept.
    template <typename Work> void reportErrors(Work&& work);

    const Timing m_timing;
    MonitoringEventDatabase* m_database;
    const QString m_databasePath;
    QTimer m_flushTimer;
    bool m_flushing = false;
    const QString m_clientSessionId;
    int m_requestTimeout;
    QList<QPointer<QTimer>> m_requestTimers;
    bool m_quitting = false;
    QHash<const QtPromise::Promise*, QtPromise::Promise::Ptr> m_pendingRequests;
    // Queued events whose live send is running: the flush leaves them to it.
    QSet<int> m_eventsInFlight;
    // Grows whenever the queue is emptied, which starts its ids again from 1: a send that began before must not
    // remove or move an event by its old id.
    int m_queueGeneration = 0;
};
