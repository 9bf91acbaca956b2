#pragma once

#include "client/modules/online/monitoring/BaseEvent.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QReadWriteLock>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// The persistent queue of telemetry events that could not be delivered yet: one SQLite file with a row per event
// in "monitoringEvents" (its place in the queue, its type and time stamp) and a row per attribute in
// "eventAttributes" (the value in VariantSerialization's byte form, so that it comes back with its type). The
// file's user_version is the schema version.
//
// Every change is one transaction whose commit is checked, and an event leaves the queue only by an explicit call.
// A sender that peeks at the oldest event, sends it and removes it only once it was delivered loses nothing when
// its process dies anywhere on that way; at worst the receiver gets that one event twice. The file keeps a
// write-ahead log beside it ("-wal", "-shm").
//
// Opening makes any file a queue: a damaged file is deleted and created anew, and a file of another schema
// version gets new, empty tables (other tables in it stay); the events such a file held are lost.
//
// Each instance has a connection of its own, used on the thread that opened it, as Qt's SQL connections must be.
class MonitoringEventDatabase : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // An event in the queue with its id there. Ids grow in the order of the queue.
    struct QueuedEvent
    {
        int id;
        BaseEvent event;
    };

    explicit MonitoringEventDatabase(QObject* parent = nullptr);
    ~MonitoringEventDatabase() override;

    // Opens the file, creating it and its folder when missing; may run again to open another file. Throws
    // Exceptions::IO::File::Write when a damaged file cannot be deleted, Exceptions::IO::Database when the file
    // cannot be opened or made a queue (the connection is closed then).
    void openDatabase(const QString& filePath);
    bool isOpen() const;

    // Each of the following throws Exceptions::IO::Database when it fails, "Database is not open." before
    // openDatabase succeeded; a failed change leaves the file as it was.

    // Queues the event behind all others; its id.
    int add(const BaseEvent& event);
    // The oldest event, removed from the queue. An empty queue is a failure.
    BaseEvent takeFirstEvent();
    bool isEmpty() const;
    // Empties the queue by creating both tables anew, so that ids start again from 1.
    void clear();

    // The oldest event, left in the queue; nothing when the queue is empty. Events ahead of it whose stored
    // attributes cannot be read are dropped with a log line: they could never be sent.
    std::optional<QueuedEvent> peekFirstEvent();
    // Removes an event once it was delivered; false when it is not queued (any more).
    bool removeEvent(int id);
    // Queues an event that could not be delivered behind all others, as it is; false when it is not queued.
    bool moveEventToEnd(int id);

private:
    bool openConnection(const QString& filePath);
    void closeConnection();
    bool isReadable();
    void checkOpen() const;
    void createRequiredTables();
    void dropTables();
    void checkTable(const QString& table);
    int storeGenericEventData(const BaseEvent& event);
    void storeEventAttributes(int id, const BaseEvent& event);
    // Drops the unreadable events ahead of the first readable one; the caller holds the write lock.
    std::optional<QueuedEvent> readFirstEvent();
    // The oldest event, or nothing in an empty queue; true when an attribute of it (named in unreadable) cannot be
    // read.
    bool readOldestEvent(std::optional<QueuedEvent>* oldest, QString* unreadable) const;
    bool deleteEvent(int id);

    mutable QReadWriteLock m_lock { QReadWriteLock::Recursive };
    const QString m_connectionName;
    QSqlDatabase m_connection;
};
