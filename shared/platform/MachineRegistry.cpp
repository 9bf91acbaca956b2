#include "shared/platform/MachineRegistry.h"

#include "shared/platform/StatePaths.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

const QString MachineRegistry::migratedSuffix = QStringLiteral(".migrated");

namespace {

const QString databaseName = QStringLiteral("zerkan-machine-registry.db");
const QString migratingSuffix = QStringLiteral(".migrating");
const QString lockSuffix = QStringLiteral(".lock");
const QString sqlDriver = QStringLiteral("QSQLITE");
const QString connectionPrefix = QStringLiteral("zk-machine-registry-");
const QString readOnlyOptions = QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000");
const QString writableOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000");
constexpr int migrationLockTimeoutMs = 60000;
constexpr int staleLockMs = 3000;
const QChar separator = QLatin1Char('\\');
// Every path that starts with "<key>\" sorts at or after it and before "<key>]".
const QChar afterSeparator = QLatin1Char(']');

const char* const schema[] = {
    "CREATE TABLE keys (path TEXT PRIMARY KEY, parent TEXT NOT NULL, name TEXT NOT NULL, owner INTEGER)"
    " WITHOUT ROWID",
    "CREATE INDEX keys_parent ON keys (parent)",
    "CREATE TABLE vals (key TEXT NOT NULL, name TEXT NOT NULL, owner INTEGER, type INTEGER NOT NULL,"
    " size INTEGER NOT NULL, data, PRIMARY KEY (key, name)) WITHOUT ROWID",
    "CREATE TABLE usage (owner INTEGER PRIMARY KEY, keys INTEGER NOT NULL DEFAULT 0,"
    " bytes INTEGER NOT NULL DEFAULT 0)",
    // The files of the earlier store that were taken over.
    "CREATE TABLE earlier_files (name TEXT PRIMARY KEY)",
    // The running totals of each owner, kept by the rows' own changes. No statement in them has a conflict to
    // resolve: the outer statement's conflict clause would be theirs.
    "CREATE TRIGGER keys_inserted AFTER INSERT ON keys WHEN NEW.owner IS NOT NULL BEGIN"
    " INSERT INTO usage (owner) SELECT NEW.owner WHERE NOT EXISTS (SELECT 1 FROM usage WHERE owner = NEW.owner);"
    " UPDATE usage SET keys = keys + 1 WHERE owner = NEW.owner; END",
    "CREATE TRIGGER keys_deleted AFTER DELETE ON keys WHEN OLD.owner IS NOT NULL BEGIN"
    " UPDATE usage SET keys = keys - 1 WHERE owner = OLD.owner; END",
    "CREATE TRIGGER keys_owner_changed AFTER UPDATE OF owner ON keys BEGIN"
    " UPDATE usage SET keys = keys - 1 WHERE owner = OLD.owner;"
    " INSERT INTO usage (owner) SELECT NEW.owner WHERE NEW.owner IS NOT NULL"
    " AND NOT EXISTS (SELECT 1 FROM usage WHERE owner = NEW.owner);"
    " UPDATE usage SET keys = keys + 1 WHERE owner = NEW.owner; END",
    "CREATE TRIGGER vals_inserted AFTER INSERT ON vals WHEN NEW.owner IS NOT NULL BEGIN"
    " INSERT INTO usage (owner) SELECT NEW.owner WHERE NOT EXISTS (SELECT 1 FROM usage WHERE owner = NEW.owner);"
    " UPDATE usage SET bytes = bytes + NEW.size WHERE owner = NEW.owner; END",
    "CREATE TRIGGER vals_deleted AFTER DELETE ON vals WHEN OLD.owner IS NOT NULL BEGIN"
    " UPDATE usage SET bytes = bytes - OLD.size WHERE owner = OLD.owner; END",
    "CREATE TRIGGER vals_changed AFTER UPDATE OF owner, size ON vals BEGIN"
    " UPDATE usage SET bytes = bytes - OLD.size WHERE owner = OLD.owner;"
    " INSERT INTO usage (owner) SELECT NEW.owner WHERE NEW.owner IS NOT NULL"
    " AND NOT EXISTS (SELECT 1 FROM usage WHERE owner = NEW.owner);"
    " UPDATE usage SET bytes = bytes + NEW.size WHERE owner = NEW.owner; END",
};

using Status = RegistryStore::Status;

// A value as its row: the type, and the data in SQLite's own form where it has one.
struct StoredValue
{
    int type = QMetaType::UnknownType;
    QVariant data;
};

StoredValue storedOf(const QVariant& value)
{
    const int type = value.userType();
    switch (type) {
    case QMetaType::UnknownType:
        return { type, QVariant() };
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Double:
        return { type, value };
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return { type, value.toLongLong() };
    case QMetaType::ULongLong:
        // Beyond SQLite's integers.
        return { type, QString::number(value.toULongLong()) };
    default:
        break;
    }
    QByteArray streamed;
    QDataStream out(&streamed, QIODevice::WriteOnly);
    out << value;
    return { type, streamed };
}

QVariant valueOf(int type, const QVariant& data)
{
    switch (type) {
    case QMetaType::UnknownType:
        return QVariant();
    case QMetaType::QString:
        return data.toString();
    case QMetaType::QByteArray:
        return data.toByteArray();
    case QMetaType::Double:
        return data.toDouble();
    case QMetaType::Bool:
        return data.toLongLong() != 0;
    case QMetaType::Int:
        return int(data.toLongLong());
    case QMetaType::UInt:
        return uint(data.toLongLong());
    case QMetaType::LongLong:
        return data.toLongLong();
    case QMetaType::ULongLong:
        return data.toString().toULongLong();
    default:
        break;
    }
    // Only root writes the database: its streamed values are root's own.
    QDataStream in(data.toByteArray());
    QVariant value;
    in >> value;
    return value;
}

QString belowStart(const QString& key)
{
    return key + separator;
}

QString belowEnd(const QString& key)
{
    return key + afterSeparator;
}

// A name as SQLite keeps it: the empty name (a key's default value) is a text, never NULL.
QString nameText(const QString& name)
{
    return name.isNull() ? QLatin1String("") : name;
}

bool exec(QSqlQuery& query, const QVariantList& binds)
{
    for (int i = 0; i < binds.size(); ++i)
        query.bindValue(i, binds.at(i));
    return query.exec();
}

// A prepared statement, run; query.isActive() tells whether it ran.
QSqlQuery run(const QSqlDatabase& database, const QString& sql, const QVariantList& binds = {})
{
    QSqlQuery query(database);
    if (query.prepare(sql))
        exec(query, binds);
    return query;
}

bool ran(const QSqlDatabase& database, const QString& sql, const QVariantList& binds = {})
{
    return run(database, sql, binds).isActive();
}

// The connection of this thread to the database file it was opened on.
struct Connection
{
    QString name;
    QString file;
    bool writable = false;
};
thread_local Connection t_connection;

// A file control of SQLite's own on the connection's database; false when it could not be asked.
bool fileControl(const QSqlDatabase& database, int operation, int* argument)
{
    const QVariant handle = database.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* const connection = *static_cast<sqlite3* const*>(handle.data());
    return connection && sqlite3_file_control(connection, "main", operation, argument) == SQLITE_OK;
}

// The log files stay when the last writer closes the database: readers cannot make them in root's folder.
void keepLogFiles(const QSqlDatabase& database)
{
    int persist = 1;
    fileControl(database, SQLITE_FCNTL_PERSIST_WAL, &persist);
}

// Whether the file the connection opened was since removed or replaced.
bool hasMoved(const QSqlDatabase& database)
{
    int moved = 1;
    return !fileControl(database, SQLITE_FCNTL_HAS_MOVED, &moved) || moved != 0;
}

bool makeSchema(const QSqlDatabase& database)
{
    for (const char* statement : schema) {
        if (!ran(database, QString::fromLatin1(statement)))
            return false;
    }
    return true;
}

bool importEarlier(const QSqlDatabase& database, const MachineRegistry::EarlierStore& earlier, QStringList* files)
{
    if (!earlier)
        return true;
    const QVector<MachineRegistry::EarlierKey> keys = earlier(files);
    for (const MachineRegistry::EarlierKey& key : keys) {
        // Each key on the way exists; the owner only where the earlier store recorded it.
        // The top key's parent is the root, "".
        QString path = QLatin1String("");
        for (const QString& component : key.path.split(separator)) {
            const QString parent = path;
            path = path.isEmpty() ? component : path + separator + component;
            const QVariant owner = path == key.path && key.owner ? QVariant(qlonglong(*key.owner)) : QVariant();
            if (!ran(database,
                    QStringLiteral("INSERT INTO keys (path, parent, name, owner) VALUES (?, ?, ?, ?)"
                                   " ON CONFLICT (path) DO UPDATE SET owner = coalesce(excluded.owner, owner)"),
                    { path, parent, component, owner }))
                return false;
        }
        for (const auto& value : key.values) {
            const StoredValue stored = storedOf(value.second);
            if (!ran(database,
                    QStringLiteral("INSERT INTO vals (key, name, owner, type, size, data)"
                                   " VALUES (?, ?, (SELECT owner FROM keys WHERE path = ?), ?, ?, ?)"
                                   " ON CONFLICT (key, name) DO UPDATE SET type = excluded.type,"
                                   " size = excluded.size, data = excluded.data"),
                    { key.path,
                        nameText(value.first),
                        key.path,
                        stored.type,
                        RegistryStore::valueSize(value.first, value.second),
                        stored.data }))
                return false;
        }
    }
    for (const QString& file : qAsConst(*files)) {
        if (!ran(database, QStringLiteral("INSERT OR IGNORE INTO earlier_files (name) VALUES (?)"), { file }))
            return false;
    }
    return true;
}

// Makes the database from the earlier store: complete under a name of its own, then under its own name.
void makeDatabase(const QString& file, const MachineRegistry::EarlierStore& earlier)
{
    QLockFile lock(file + lockSuffix);
    // A migrator killed before it wrote its process id into the lock leaves one nobody holds; a living one holds
    // a file lock on it too, whatever its age.
    lock.setStaleLockTime(staleLockMs);
    if (!lock.tryLock(migrationLockTimeoutMs) || QFileInfo::exists(file))
        return;
    // The lock is ours: what lies under the temporary name is a killed migration's.
    const QString pending = file + migratingSuffix;
    QFile::remove(pending);
    QFile::remove(pending + QStringLiteral("-journal"));
    const QString connection = connectionPrefix + QStringLiteral("migration");
    bool made = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(sqlDriver, connection);
        database.setDatabaseName(pending);
        QStringList files;
        if (database.open() && ran(database, QStringLiteral("BEGIN")) && makeSchema(database)
            && importEarlier(database, earlier, &files))
            made = ran(database, QStringLiteral("COMMIT"));
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    // Every user reads the machine's keys; the log files take the database's mode.
    if (made && ::chmod(QFile::encodeName(pending).constData(), 0644) == 0
        && ::rename(QFile::encodeName(pending).constData(), QFile::encodeName(file).constData()) == 0)
        return;
    QFile::remove(pending);
}

// The earlier files that were taken over leave QSettings' way, so that no reader takes them for the machine's
// keys; also those that a process killed after the migration left. Done whenever a writer opens the database.
void putEarlierFilesAside(const QSqlDatabase& database)
{
    QSqlQuery files = run(database, QStringLiteral("SELECT name FROM earlier_files"));
    while (files.next()) {
        const QString name = files.value(0).toString();
        if (QFileInfo::exists(name))
            QFile::rename(name, name + MachineRegistry::migratedSuffix);
    }
}

// This thread's connection, opened again when the file was replaced; none when there is no database that this
// process may open (a reader finds none before root's first write: then the machine has no keys).
std::optional<QSqlDatabase> database(const MachineRegistry::EarlierStore& earlier)
{
    const QString file = MachineRegistry::fileName();
    const QString folder = QFileInfo(file).path();
    const bool exists = QFileInfo::exists(file);
    // Root's processes make the folder; the others only ever read.
    if (!exists)
        QDir().mkpath(folder);
    const bool writable = ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
    if (!exists) {
        if (!writable)
            return std::nullopt;
        makeDatabase(file, earlier);
        if (!QFileInfo::exists(file))
            return std::nullopt;
    }
    Connection& connection = t_connection;
    if (!connection.name.isEmpty() && connection.file == file && connection.writable == writable) {
        QSqlDatabase database = QSqlDatabase::database(connection.name, false);
        if (database.isOpen() && !hasMoved(database))
            return database;
    }
    if (connection.name.isEmpty())
        connection.name = connectionPrefix + QString::number(quintptr(QThread::currentThreadId()), 16);
    if (QSqlDatabase::contains(connection.name)) {
        QSqlDatabase::database(connection.name, false).close();
        QSqlDatabase::removeDatabase(connection.name);
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(sqlDriver, connection.name);
    database.setDatabaseName(file);
    database.setConnectOptions(writable ? writableOptions : readOnlyOptions);
    if (!database.open())
        return std::nullopt;
    if (writable) {
        keepLogFiles(database);
        // A commit waits for no disk: the log keeps the database whole when a writer is killed.
        ran(database, QStringLiteral("PRAGMA journal_mode=WAL"));
        ran(database, QStringLiteral("PRAGMA synchronous=NORMAL"));
        putEarlierFilesAside(database);
    }
    connection.file = file;
    connection.writable = writable;
    return database;
}

// Runs the change in one transaction, which it commits on Success.
Status change(const MachineRegistry::EarlierStore& earlier, const std::function<Status(const QSqlDatabase&)>& work)
{
    const std::optional<QSqlDatabase> database = ::database(earlier);
    if (!database || database->connectOptions() == readOnlyOptions)
        return RegistryStore::AccessDenied;
    if (!ran(*database, QStringLiteral("BEGIN IMMEDIATE")))
        return RegistryStore::WriteFault;
    const Status status = work(*database);
    if (status == RegistryStore::Success && ran(*database, QStringLiteral("COMMIT")))
        return status;
    ran(*database, QStringLiteral("ROLLBACK"));
    return status == RegistryStore::Success ? RegistryStore::WriteFault : status;
}

// Creates the key and the keys on the way; the ones it creates record the owner.
bool insertKey(const QSqlDatabase& database, const QString& key, const QVariant& owner)
{
    QString path = QLatin1String("");
    for (const QString& component : key.split(separator)) {
        const QString parent = path;
        path = path.isEmpty() ? component : path + separator + component;
        if (!ran(database,
                QStringLiteral("INSERT OR IGNORE INTO keys (path, parent, name, owner) VALUES (?, ?, ?, ?)"),
                { path, parent, component, owner }))
            return false;
    }
    return true;
}

bool hasKey(const QSqlDatabase& database, const QString& key)
{
    QSqlQuery query = run(database, QStringLiteral("SELECT 1 FROM keys WHERE path = ?"), { key });
    return query.next();
}

QStringList sortedTexts(QSqlQuery query)
{
    QStringList texts;
    while (query.next())
        texts << query.value(0).toString();
    texts.sort();
    return texts;
}

}

QString MachineRegistry::fileName()
{
    return StatePaths::systemConfigDir() + QLatin1Char('/') + databaseName;
}

MachineRegistry::MachineRegistry(const EarlierStore& earlier)
    : m_earlier(earlier)
{
}

MachineRegistry::Status MachineRegistry::setValue(const QString& key, const QString& name, const QVariant& value) const
{
    return change(m_earlier, [&](const QSqlDatabase& database) {
        const StoredValue stored = storedOf(value);
        const bool written = insertKey(database, key, QVariant())
            && ran(database,
                QStringLiteral("INSERT INTO vals (key, name, owner, type, size, data)"
                               " VALUES (?, ?, (SELECT owner FROM keys WHERE path = ?), ?, ?, ?)"
                               " ON CONFLICT (key, name) DO UPDATE SET type = excluded.type, size = excluded.size,"
                               " data = excluded.data"),
                { key, nameText(name), key, stored.type, RegistryStore::valueSize(name, value), stored.data });
        return written ? RegistryStore::Success : RegistryStore::WriteFault;
    });
}

std::optional<QVariant> MachineRegistry::value(const QString& key, const QString& name) const
{
    const std::optional<QSqlDatabase> database = ::database(m_earlier);
    if (!database)
        return std::nullopt;
    QSqlQuery query = run(
        *database, QStringLiteral("SELECT type, data FROM vals WHERE key = ? AND name = ?"), { key, nameText(name) });
    if (!query.next())
        return std::nullopt;
    return valueOf(query.value(0).toInt(), query.value(1));
}

bool MachineRegistry::keyExists(const QString& key) const
{
    const std::optional<QSqlDatabase> database = ::database(m_earlier);
    return database && hasKey(*database, key);
}

MachineRegistry::Status MachineRegistry::createKeys(const QStringList& keys, std::optional<uint> owner) const
{
    const QVariant ownerValue = owner ? QVariant(qlonglong(*owner)) : QVariant();
    return change(m_earlier, [&](const QSqlDatabase& database) {
        for (const QString& key : keys) {
            if (!insertKey(database, key, ownerValue))
                return RegistryStore::WriteFault;
        }
        return RegistryStore::Success;
    });
}

MachineRegistry::Status MachineRegistry::deleteKey(const QString& key) const
{
    return change(m_earlier, [&](const QSqlDatabase& database) {
        if (!hasKey(database, key))
            return RegistryStore::NotFound;
        const QVariantList tree { key, belowStart(key), belowEnd(key) };
        const bool deleted
            = ran(database, QStringLiteral("DELETE FROM vals WHERE key = ? OR (key >= ? AND key < ?)"), tree)
            && ran(database, QStringLiteral("DELETE FROM keys WHERE path = ? OR (path >= ? AND path < ?)"), tree);
        return deleted ? RegistryStore::Success : RegistryStore::WriteFault;
    });
}

MachineRegistry::Status MachineRegistry::deleteValue(const QString& key, const QString& name) const
{
    return change(m_earlier, [&](const QSqlDatabase& database) {
        QSqlQuery query(database);
        if (!query.prepare(QStringLiteral("DELETE FROM vals WHERE key = ? AND name = ?"))
            || !exec(query, { key, nameText(name) }))
            return RegistryStore::WriteFault;
        return query.numRowsAffected() > 0 ? RegistryStore::Success : RegistryStore::NotFound;
    });
}

QStringList MachineRegistry::childKeys(const QString& key) const
{
    const std::optional<QSqlDatabase> database = ::database(m_earlier);
    if (!database)
        return QStringList();
    return sortedTexts(run(*database, QStringLiteral("SELECT name FROM keys WHERE parent = ?"), { key }));
}

QStringList MachineRegistry::valueNames(const QString& key) const
{
    const std::optional<QSqlDatabase> database = ::database(m_earlier);
    if (!database)
        return QStringList();
    return sortedTexts(run(*database, QStringLiteral("SELECT name FROM vals WHERE key = ?"), { key }));
}

std::optional<uint> MachineRegistry::keyOwner(const QString& key) const
{
    const std::optional<QSqlDatabase> database = ::database(m_earlier);
    if (!database)
        return std::nullopt;
    QSqlQuery query = run(*database, QStringLiteral("SELECT owner FROM keys WHERE path = ?"), { key });
    if (!query.next() || query.value(0).isNull())
        return std::nullopt;
    return uint(query.value(0).toLongLong());
}

MachineRegistry::Status MachineRegistry::disownKey(const QString& key) const
{
    return change(m_earlier, [&](const QSqlDatabase& database) {
        if (!hasKey(database, key))
            return RegistryStore::NotFound;
        const bool disowned = ran(database, QStringLiteral("UPDATE keys SET owner = NULL WHERE path = ?"), { key })
            && ran(database, QStringLiteral("UPDATE vals SET owner = NULL WHERE key = ?"), { key });
        return disowned ? RegistryStore::Success : RegistryStore::WriteFault;
    });
}

MachineRegistry::Usage MachineRegistry::usage(const QString& key, uint owner) const
{
    Usage usage;
    const std::optional<QSqlDatabase> database = ::database(m_earlier);
    if (!database)
        return usage;
    const QVariantList binds { qlonglong(owner), key, belowStart(key), belowEnd(key) };
    QSqlQuery keys = run(*database,
        QStringLiteral("SELECT count(*) FROM keys WHERE owner = ? AND (path = ? OR (path >= ? AND path < ?))"),
        binds);
    if (keys.next())
        usage.keys = keys.value(0).toInt();
    QSqlQuery bytes = run(*database,
        QStringLiteral("SELECT total(size) FROM vals WHERE owner = ? AND (key = ? OR (key >= ? AND key < ?))"),
        binds);
    if (bytes.next())
        usage.bytes = bytes.value(0).toLongLong();
    return usage;
}

MachineRegistry::Usage MachineRegistry::usage(uint owner) const
{
    Usage usage;
    const std::optional<QSqlDatabase> database = ::database(m_earlier);
    if (!database)
        return usage;
    QSqlQuery query
        = run(*database, QStringLiteral("SELECT keys, bytes FROM usage WHERE owner = ?"), { qlonglong(owner) });
    if (query.next()) {
        usage.keys = query.value(0).toInt();
        usage.bytes = query.value(1).toLongLong();
    }
    return usage;
}
