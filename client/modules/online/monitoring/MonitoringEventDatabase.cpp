#include "client/modules/online/monitoring/MonitoringEventDatabase.h"

#include "client/modules/online/monitoring/DatabaseException.h"
#include "shared/logging/Logging.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/IOExceptions.h"
#include "shared/utils/VariantSerialization.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString driverName = QStringLiteral("QSQLITE");
const QString connectionNamePrefix = QStringLiteral("MonitoringDatabase");
const QString eventsTable = QStringLiteral("monitoringEvents");
const QString attributesTable = QStringLiteral("eventAttributes");
constexpr int schemaVersion = 1;

const QString createEventsStatement
    = QStringLiteral("CREATE TABLE %1 (    id INTEGER PRIMARY KEY,    type TEXT,    timestamp INTEGER)");
const QString createAttributesStatement = QStringLiteral(
    "CREATE TABLE %1 (    eventId INTEGER,     key TEXT,     value BLOB,FOREIGN KEY(eventId) REFERENCES %2(id) ON "
    "DELETE CASCADE ON UPDATE CASCADE)");

const QString notOpenMessage = QStringLiteral("Database is not open.");

// The events carry the installation's id and the user's doings: no other user of the machine reads them. SQLite
// makes its journals with the database file's mode, so the file exists with the owner's rights alone before
// SQLite opens it; files of an earlier version (readable by everybody) are narrowed.
void keepToOwner(const QString& filePath)
{
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    for (const QString& journal : { QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        const QByteArray path = QFile::encodeName(filePath + journal);
        struct stat info = {};
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
            ::chmod(path.constData(), 0600);
    }
}
const QString addFailedMessage = QStringLiteral("Could not add event to database.");
const QString takeFailedMessage = QStringLiteral("Unable to remove first event from database.");
const QString selectFailedMessage = QStringLiteral("Could not select database table %1.");

// SQLite's primary result codes for a file that is not a database, or one whose content is damaged.
constexpr int notADatabaseCode = 26;
constexpr int corruptCode = 11;

// A transaction that is rolled back unless it was committed.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase& connection)
        : m_connection(connection)
    {
    }
    ~Transaction()
    {
        if (m_begun && !m_committed)
            m_connection.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool begin() { return m_begun = m_connection.transaction(); }
    bool commit() { return m_committed = m_connection.commit(); }

private:
    QSqlDatabase& m_connection;
    bool m_begun = false;
    bool m_committed = false;
};

QString uniqueConnectionName()
{
    static QAtomicInt counter;
    return connectionNamePrefix + QLatin1Char('-') + QString::number(counter.fetchAndAddRelaxed(1));
}

}

MonitoringEventDatabase::MonitoringEventDatabase(QObject* parent)
    : QObject(parent)
    , m_connectionName(uniqueConnectionName())
{
}

MonitoringEventDatabase::~MonitoringEventDatabase()
{
    QWriteLocker locker(&m_lock);
    closeConnection();
}

void MonitoringEventDatabase::openDatabase(const QString& filePath)
{
    QWriteLocker locker(&m_lock);
    // The application's data folder does not exist before its first run.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    if (!openConnection(filePath)) {
        LOG_ERROR("Could not open database. Trying to recreate it.");
        m_connection.close();
        // A journal left beside a damaged file would be played back into the new one.
        for (const QString& path : { filePath,
                 filePath + QStringLiteral("-journal"),
                 filePath + QStringLiteral("-wal"),
                 filePath + QStringLiteral("-shm") }) {
            if (!FileUtils::remove(path))
                throw Exceptions::IO::File::Write(
                    QStringLiteral("Could not delete database file."), this, ZK_SITE, path);
        }
        if (!openConnection(filePath))
            throw Exceptions::IO::Database(QStringLiteral("Could not open database."), this, ZK_SITE, m_connection);
    }

    try {
        // The attribute rows of an event go with it only while foreign keys are enforced; without, rows of removed
        // events would stay and join the next event that gets the same id.
        QSqlQuery settings(m_connection);
        if (!settings.exec(QStringLiteral("PRAGMA foreign_keys = ON;")))
            throw Exceptions::IO::Database(
                QStringLiteral("Could not open database."), this, ZK_SITE, m_connection, settings.lastError());
        // Events are queued on the main thread. With a write-ahead log a commit is written without waiting for the
        // disk (the default waits twice per commit, tens of milliseconds on a plain disk), yet every committed
        // change outlives the process; only a crash of the whole machine may take the last ones along. A file
        // that cannot switch keeps its journal, which is slower but as safe, so the outcome is not checked.
        settings.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        settings.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        settings.finish();

        int version = 0;
        {
            QSqlQuery query(m_connection);
            if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
                version = query.value(0).toInt();
        }
        LOG_DEBUG("Monitoring database version: %1", version);
        if (version != schemaVersion)
            createRequiredTables();

        checkTable(eventsTable);
        checkTable(attributesTable);
    } catch (...) {
        m_connection.close();
        throw;
    }
}

bool MonitoringEventDatabase::isOpen() const
{
    return m_connection.isOpen();
}

int MonitoringEventDatabase::add(const BaseEvent& event)
{
    QWriteLocker locker(&m_lock);
    checkOpen();
    Transaction transaction(m_connection);
    if (!transaction.begin())
        throw Exceptions::IO::Database(addFailedMessage, this, ZK_SITE, m_connection);
    const int id = storeGenericEventData(event);
    storeEventAttributes(id, event);
    if (!transaction.commit())
        throw Exceptions::IO::Database(addFailedMessage, this, ZK_SITE, m_connection);
    return id;
}

BaseEvent MonitoringEventDatabase::takeFirstEvent()
{
    QWriteLocker locker(&m_lock);
    checkOpen();
    Transaction transaction(m_connection);
    if (!transaction.begin())
        throw Exceptions::IO::Database(takeFailedMessage, this, ZK_SITE);
    const std::optional<QueuedEvent> first = readFirstEvent();
    Exceptions::IO::Database failure(takeFailedMessage, this, ZK_SITE);
    try {
        if (first && deleteEvent(first->id) && transaction.commit())
            return first->event;
    } catch (const Exception& error) {
        failure.setNestedException(error);
    }
    throw failure;
}

bool MonitoringEventDatabase::isEmpty() const
{
    QReadLocker locker(&m_lock);
    checkOpen();
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(eventsTable)))
        throw Exceptions::IO::Database(
            selectFailedMessage.arg(eventsTable), this, ZK_SITE, m_connection, query.lastError());
    return !query.next();
}

void MonitoringEventDatabase::clear()
{
    QWriteLocker locker(&m_lock);
    createRequiredTables();
}

std::optional<MonitoringEventDatabase::QueuedEvent> MonitoringEventDatabase::peekFirstEvent()
{
    QWriteLocker locker(&m_lock);
    checkOpen();
    return readFirstEvent();
}

bool MonitoringEventDatabase::removeEvent(int id)
{
    QWriteLocker locker(&m_lock);
    checkOpen();
    return deleteEvent(id);
}

bool MonitoringEventDatabase::moveEventToEnd(int id)
{
    QWriteLocker locker(&m_lock);
    checkOpen();
    // The new id takes the attribute rows along (ON UPDATE CASCADE); one statement is one transaction.
    QSqlQuery query(m_connection);
    query.prepare(QStringLiteral("UPDATE %1 SET id = (SELECT MAX(id) + 1 FROM %1) WHERE id = ?").arg(eventsTable));
    query.addBindValue(id);
    if (!query.exec())
        throw Exceptions::IO::Database(
            QStringLiteral("Could not move event with ID %1 to the end of the queue.").arg(id),
            this,
            ZK_SITE,
            m_connection,
            query.lastError());
    return query.numRowsAffected() > 0;
}

bool MonitoringEventDatabase::openConnection(const QString& filePath)
{
    closeConnection();
    keepToOwner(filePath);
    m_connection = QSqlDatabase::addDatabase(driverName, m_connectionName);
    m_connection.setDatabaseName(filePath);
    return m_connection.open() && isReadable();
}

void MonitoringEventDatabase::closeConnection()
{
    m_connection.close();
    // Qt keeps a connection registered until its name is removed, and refuses to remove it while a handle is left.
    m_connection = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

// SQLite opens any file and finds out on the first read whether it holds a database. Only a file that is no
// database, or a damaged one, counts as unreadable; a file that is busy or cannot be written is reported by the
// statements that need it.
bool MonitoringEventDatabase::isReadable()
{
    QSqlQuery check(m_connection);
    if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
        const int code = check.lastError().nativeErrorCode().toInt() & 0xff;
        return code != notADatabaseCode && code != corruptCode;
    }
    // One row "ok" for a sound file, one row per problem otherwise.
    return check.next() && check.value(0).toString() == QLatin1String("ok") && !check.next();
}

void MonitoringEventDatabase::checkOpen() const
{
    if (!m_connection.isOpen())
        throw Exceptions::IO::Database(notOpenMessage, this, ZK_SITE);
}

void MonitoringEventDatabase::createRequiredTables()
{
    bool hasTables = false;
    if (m_connection.isOpen()) {
        QSqlQuery count(m_connection);
        hasTables = count.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type == 'table'"))
            && count.next() && count.value(0).toInt() >= 1;
    }
    if (hasTables) {
        try {
            dropTables();
        } catch (const Exception& error) {
            LOG_ERROR("%1", error.toString());
        }
    }

    LOG_TRACE("Creating tables");
    Transaction transaction(m_connection);
    QSqlQuery query(m_connection);
    const bool created = transaction.begin() && query.exec(createEventsStatement.arg(eventsTable))
        && query.exec(createAttributesStatement.arg(attributesTable, eventsTable))
        && query.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
    if (created && transaction.commit())
        return;
    const QSqlError error = query.lastError().isValid() ? query.lastError() : m_connection.lastError();
    throw Exceptions::IO::Database(
        QStringLiteral("Could not create database tables: %1").arg(error.text()), this, ZK_SITE, m_connection, error);
}

void MonitoringEventDatabase::dropTables()
{
    LOG_TRACE("Recreating database");
    Transaction transaction(m_connection);
    QSqlQuery query(m_connection);
    // The attributes first: they refer to the events.
    const bool dropped = transaction.begin()
        && query.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(attributesTable))
        && query.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(eventsTable));
    if (dropped && transaction.commit())
        return;
    const QSqlError error = query.lastError().isValid() ? query.lastError() : m_connection.lastError();
    throw Exceptions::IO::Database(
        QStringLiteral("Could not clear database: %1.").arg(error.text()), this, ZK_SITE, m_connection, error);
}

void MonitoringEventDatabase::checkTable(const QString& table)
{
    if (m_connection.record(table).isEmpty())
        throw Exceptions::IO::Database(
            QStringLiteral("Could not set database table %1.").arg(table), this, ZK_SITE, m_connection);
    QSqlQuery query(m_connection);
    if (!query.exec(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(table)))
        throw Exceptions::IO::Database(selectFailedMessage.arg(table), this, ZK_SITE, m_connection, query.lastError());
}

int MonitoringEventDatabase::storeGenericEventData(const BaseEvent& event)
{
    QSqlQuery query(m_connection);
    query.prepare(QStringLiteral("INSERT INTO %1 (type, timestamp) VALUES (?, ?)").arg(eventsTable));
    query.addBindValue(event.getType());
    // The driver writes a date-time as ISO 8601 text with its offset, which reads back as the same instant and
    // offset in any time zone.
    query.addBindValue(event.getTimestamp());
    if (!query.exec())
        throw Exceptions::IO::Database(addFailedMessage, this, ZK_SITE, m_connection, query.lastError());
    return query.lastInsertId().toInt();
}

void MonitoringEventDatabase::storeEventAttributes(int id, const BaseEvent& event)
{
    const QVariantMap attributes = event.getAttributes();
    if (attributes.isEmpty())
        return;
    QSqlQuery query(m_connection);
    query.prepare(QStringLiteral("INSERT INTO %1 (eventId, key, value) VALUES (?, ?, ?)").arg(attributesTable));
    for (auto attribute = attributes.cbegin(); attribute != attributes.cend(); ++attribute) {
        query.addBindValue(id);
        query.addBindValue(attribute.key());
        query.addBindValue(VariantSerialization::toByteArray(attribute.value()));
        if (!query.exec())
            throw Exceptions::IO::Database(
                QStringLiteral("Could not insert attribute %1 with value %2 for event with ID %3.")
                    .arg(attribute.key(), attribute.value().toString(), QString::number(id)),
                this,
                ZK_SITE,
                m_connection,
                query.lastError());
    }
}

std::optional<MonitoringEventDatabase::QueuedEvent> MonitoringEventDatabase::readFirstEvent()
{
    for (;;) {
        std::optional<QueuedEvent> first;
        QString unreadable;
        if (!readOldestEvent(&first, &unreadable))
            return first;
        LOG_ERROR("Dropping queued event %1 of type %2: its attribute %3 cannot be read.",
            first->id,
            first->event.getType(),
            unreadable);
        if (!deleteEvent(first->id))
            throw Exceptions::IO::Database(
                QStringLiteral("Could not remove event with ID %1 from database.").arg(first->id),
                this,
                ZK_SITE,
                m_connection);
    }
}

bool MonitoringEventDatabase::readOldestEvent(std::optional<QueuedEvent>* oldest, QString* unreadable) const
{
    QSqlQuery first(m_connection);
    if (!first.exec(QStringLiteral("SELECT id, type, timestamp FROM %1 ORDER BY id LIMIT 1").arg(eventsTable)))
        throw Exceptions::IO::Database(
            selectFailedMessage.arg(eventsTable), this, ZK_SITE, m_connection, first.lastError());
    if (!first.next()) {
        if (first.lastError().isValid())
            throw Exceptions::IO::Database(
                selectFailedMessage.arg(eventsTable), this, ZK_SITE, m_connection, first.lastError());
        return false;
    }
    const int id = first.value(0).toInt();
    BaseEvent event(first.value(1).toString());
    event.setTimestamp(first.value(2).toDateTime());
    *oldest = QueuedEvent { id, event };

    QSqlQuery attributes(m_connection);
    attributes.prepare(QStringLiteral("SELECT key, value FROM %1 WHERE eventId = ?").arg(attributesTable));
    attributes.addBindValue(id);
    if (!attributes.exec())
        throw Exceptions::IO::Database(
            selectFailedMessage.arg(attributesTable), this, ZK_SITE, m_connection, attributes.lastError());
    QVariantMap map;
    while (attributes.next()) {
        const QString key = attributes.value(0).toString();
        const std::optional<QVariant> value = VariantSerialization::read(attributes.value(1).toByteArray());
        if (!value) {
            *unreadable = key;
            return true;
        }
        map.insert(key, *value);
    }
    if (attributes.lastError().isValid())
        throw Exceptions::IO::Database(
            selectFailedMessage.arg(attributesTable), this, ZK_SITE, m_connection, attributes.lastError());
    (*oldest)->event.setAttributes(map);
    return false;
}

bool MonitoringEventDatabase::deleteEvent(int id)
{
    // The attribute rows go with the event (ON DELETE CASCADE).
    QSqlQuery query(m_connection);
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(eventsTable));
    query.addBindValue(id);
    if (!query.exec())
        throw Exceptions::IO::Database(QStringLiteral("Could not remove event with ID %1 from database.").arg(id),
            this,
            ZK_SITE,
            m_connection,
            query.lastError());
    return query.numRowsAffected() > 0;
}

#include "moc_MonitoringEventDatabase.cpp"
