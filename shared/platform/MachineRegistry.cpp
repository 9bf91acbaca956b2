#include "shared/platform/MachineRegistry.h"

#include "shared/platform/StatePaths.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QString MachineRegistry::migratedSuffix = QStringLiteral(".migrated");

namespace {

const QString databaseName = QStringLiteral("zerkan-machine-registry.db");
// The folder of the database that the writers work on: theirs alone, so that no other user can open its files, let
// alone hold a lock of SQLite's on them.
const QString workingFolderName = QStringLiteral("machine-registry");
const QString migratingSuffix = QStringLiteral(".migrating");
const QString lockSuffix = QStringLiteral(".lock");
const QString walSuffix = QStringLiteral("-wal");
const QString shmSuffix = QStringLiteral("-shm");
const QString publishingPrefix = QStringLiteral("publishing-");
const QString publishLockName = QStringLiteral("publish.lock");
const QString sqlDriver = QStringLiteral("QSQLITE");
const QString connectionPrefix = QStringLiteral("zk-machine-registry-");
// The published copy never changes once it is in place (a new one takes its name), so readers take no lock on it.
const QString readOnlyOptions = QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
const QString immutableQuery = QStringLiteral("immutable=1");
// Only the writers' processes (root's) share the working database's locks.
const QString writableOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000");
// The database header (the SQLite file format): the file format's write and read versions (1: rollback journal,
// 2: write-ahead log), and the user version, which counts the changes.
constexpr qint64 formatVersionOffset = 18;
constexpr qint64 userVersionOffset = 60;
constexpr char rollbackFormat = 1;
// A copy on its way to publication that is older than this was left by a killed writer.
constexpr qint64 abandonedCopyMs = 60000;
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
    bool writable = false;
    // The published copy that a reader opened: it reads that one until another takes its name.
    dev_t device = 0;
    ino_t inode = 0;
};
thread_local Connection t_connection;

// The changes this thread made and has not published yet (MachineRegistry::PublishLater), by their count.
thread_local int t_publishLater = 0;
thread_local qint64 t_unpublished = -1;

QString workingFolder()
{
    return StatePaths::systemConfigDir() + QLatin1Char('/') + workingFolderName;
}

QString workingFile()
{
    return workingFolder() + QLatin1Char('/') + databaseName;
}

sqlite3* handleOf(const QSqlDatabase& database)
{
    const QVariant handle = database.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

// A file control of SQLite's own on the connection's database; false when it could not be asked.
bool fileControl(const QSqlDatabase& database, int operation, int* argument)
{
    sqlite3* const connection = handleOf(database);
    return connection && sqlite3_file_control(connection, "main", operation, argument) == SQLITE_OK;
}

// The working database's log files stay when the last writer closes it.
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

bool identify(const QString& file, dev_t* device, ino_t* inode)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &status) != 0)
        return false;
    *device = status.st_dev;
    *inode = status.st_ino;
    return true;
}

QByteArray headerOf(const QString& file)
{
    QFile database(file);
    return database.open(QIODevice::ReadOnly) ? database.read(userVersionOffset + 4) : QByteArray();
}

// The count of changes that the published copy holds; -1 for none, and for a database of the earlier layout in its
// place (in write-ahead-log mode, whose files every user could lock).
qint64 publishedVersion(const QString& file)
{
    const QByteArray header = headerOf(file);
    if (header.size() < userVersionOffset + 4 || header.at(formatVersionOffset) != rollbackFormat)
        return -1;
    return qFromBigEndian<qint32>(header.constData() + userVersionOffset);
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

void removeWorkingFiles(const QString& file)
{
    for (const QString& suffix : { QString(), QStringLiteral("-journal"), walSuffix, shmSuffix })
        QFile::remove(file + suffix);
}

// The database that the earlier layout kept where the published copy lies now, taken as it is: its files are
// copied where nobody else reaches them, so that no lock a user holds on them is waited for, and its log is folded
// in there.
bool takeOverEarlierDatabase(const QString& earlierFile, const QString& pending, const QString& connection)
{
    if (!QFile::copy(earlierFile, pending)
        || (QFileInfo::exists(earlierFile + walSuffix) && !QFile::copy(earlierFile + walSuffix, pending + walSuffix)))
        return false;
    bool made = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(sqlDriver, connection);
        database.setDatabaseName(pending);
        made = database.open() && ran(database, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))
            && ran(database, QStringLiteral("PRAGMA journal_mode=DELETE"));
        database.close();
    }
    return made;
}

bool importEarlierStore(const MachineRegistry::EarlierStore& earlier, const QString& pending, const QString& connection)
{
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
    return made;
}

// Makes the working database from the earlier layout's database or the earlier store: complete under a name of
// its own, then under its own name.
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
    removeWorkingFiles(pending);
    const QString connection = connectionPrefix + QStringLiteral("migration");
    const QString earlierDatabase = MachineRegistry::fileName();
    bool made = QFileInfo::exists(earlierDatabase) && publishedVersion(earlierDatabase) < 0
        ? takeOverEarlierDatabase(earlierDatabase, pending, connection)
        : importEarlierStore(earlier, pending, connection);
    QSqlDatabase::removeDatabase(connection);
    // Its changes are counted on from the published copy's, so that its copies take that one's place.
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(sqlDriver, connection);
        database.setDatabaseName(pending);
        const qint64 count = std::max<qint64>(publishedVersion(MachineRegistry::fileName()), 0) + 1;
        made = made && database.open() && ran(database, QStringLiteral("PRAGMA user_version = %1").arg(count));
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (made && ::chmod(QFile::encodeName(pending).constData(), 0600) == 0
        && ::rename(QFile::encodeName(pending).constData(), QFile::encodeName(file).constData()) == 0)
        return;
    removeWorkingFiles(pending);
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

// The copies that this process's threads are making: a change waits for one that holds it rather than making
// another.
struct Publication
{
    QMutex mutex;
    QWaitCondition changed;
    QList<qint64> underway;
};

Publication& publication()
{
    static Publication state;
    return state;
}

// A copy of the working database in the read transaction the connection holds, written where nobody else reaches
// it, as a database without log files.
bool copyInto(const QSqlDatabase& source, const QString& copy)
{
    sqlite3* const from = handleOf(source);
    sqlite3* to = nullptr;
    bool copied = from
        && sqlite3_open_v2(
               QFile::encodeName(copy).constData(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            == SQLITE_OK
        && sqlite3_exec(to, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (copied) {
        sqlite3_backup* const backup = sqlite3_backup_init(to, "main", from, "main");
        copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        copied = sqlite3_backup_finish(backup) == SQLITE_OK && copied;
    }
    if (sqlite3_close(to) != SQLITE_OK)
        copied = false;
    if (!copied)
        return false;
    // The copy's header still names the working database's log, which it has none of: readers would look for it.
    QFile file(copy);
    const char format[] = { rollbackFormat, rollbackFormat };
    return file.open(QIODevice::ReadWrite) && file.seek(formatVersionOffset)
        && file.write(format, sizeof format) == qint64(sizeof format) && file.flush();
}

// Puts the copy in the published copy's place unless a newer one is there (another process's writers publish
// too); the count of changes that the copy in place holds, -1 when none could be placed.
qint64 place(const QString& copy, qint64 version)
{
    const QString published = MachineRegistry::fileName();
    QFile lockFile(workingFolder() + QLatin1Char('/') + publishLockName);
    if (!lockFile.open(QIODevice::WriteOnly | QIODevice::Append) || ::flock(lockFile.handle(), LOCK_EX) != 0) {
        QFile::remove(copy);
        return -1;
    }
    const qint64 inPlace = publishedVersion(published);
    if (inPlace >= version) {
        QFile::remove(copy);
        return inPlace;
    }
    if (::chmod(QFile::encodeName(copy).constData(), 0644) != 0
        || ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(published).constData()) != 0) {
        QFile::remove(copy);
        return -1;
    }
    // The earlier layout's log files, which users could lock, go with the database they belonged to.
    QFile::remove(published + walSuffix);
    QFile::remove(published + shmSuffix);
    return version;
}

// Makes the published copy hold the change counted `version` (and everything before it): readers see it once this
// returns true.
bool publish(const QSqlDatabase& database, qint64 version)
{
    Publication& state = publication();
    {
        QMutexLocker locker(&state.mutex);
        for (;;) {
            if (publishedVersion(MachineRegistry::fileName()) >= version)
                return true;
            const bool coming = std::any_of(
                state.underway.cbegin(), state.underway.cend(), [version](qint64 each) { return each >= version; });
            if (!coming)
                break;
            state.changed.wait(&state.mutex);
        }
    }
    // What the copy holds is what the read transaction sees: the change counted here and all before it.
    if (!ran(database, QStringLiteral("BEGIN")))
        return false;
    QSqlQuery counted = run(database, QStringLiteral("PRAGMA user_version"));
    const qint64 snapshot = counted.next() ? counted.value(0).toLongLong() : -1;
    counted.finish();
    {
        QMutexLocker locker(&state.mutex);
        state.underway.append(snapshot);
    }
    static std::atomic<quint64> copies { 0 };
    const QString copy = QStringLiteral("%1/%2%3-%4.db")
                             .arg(workingFolder(), publishingPrefix)
                             .arg(::getpid())
                             .arg(copies.fetch_add(1));
    const bool copied = snapshot >= version && copyInto(database, copy);
    ran(database, QStringLiteral("COMMIT"));
    const qint64 inPlace = copied ? place(copy, snapshot) : -1;
    if (!copied)
        QFile::remove(copy);
    QMutexLocker locker(&state.mutex);
    state.underway.removeOne(snapshot);
    state.changed.wakeAll();
    return inPlace >= version;
}

// Copies that a killed writer left on the way.
void removeAbandonedCopies()
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-abandonedCopyMs);
    const QDir folder(workingFolder());
    for (const QFileInfo& copy : folder.entryInfoList({ publishingPrefix + QLatin1Char('*') }, QDir::Files)) {
        if (copy.lastModified().toUTC() < before)
            QFile::remove(copy.filePath());
    }
}

qint64 changeCount(const QSqlDatabase& database)
{
    QSqlQuery counted = run(database, QStringLiteral("PRAGMA user_version"));
    return counted.next() ? counted.value(0).toLongLong() : -1;
}

std::optional<QSqlDatabase> open(const QString& file, bool writable, Connection& connection)
{
    if (connection.name.isEmpty())
        connection.name = connectionPrefix + QString::number(quintptr(QThread::currentThreadId()), 16);
    if (QSqlDatabase::contains(connection.name)) {
        QSqlDatabase::database(connection.name, false).close();
        QSqlDatabase::removeDatabase(connection.name);
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(sqlDriver, connection.name);
    if (writable) {
        database.setDatabaseName(file);
        database.setConnectOptions(writableOptions);
    } else {
        QUrl url = QUrl::fromLocalFile(file);
        url.setQuery(immutableQuery);
        database.setDatabaseName(url.toString(QUrl::FullyEncoded));
        database.setConnectOptions(readOnlyOptions);
    }
    connection.writable = writable;
    if (!database.open())
        return std::nullopt;
    return database;
}

// A reader's connection: to the published copy, opened again when another took its name; none while there is
// none (before root's first write the machine has no keys).
std::optional<QSqlDatabase> readersDatabase()
{
    const QString published = MachineRegistry::fileName();
    Connection& connection = t_connection;
    dev_t device = 0;
    ino_t inode = 0;
    // Identified before it is opened: a copy that takes the name meanwhile is opened at the next access.
    if (!identify(published, &device, &inode))
        return std::nullopt;
    if (!connection.writable && QSqlDatabase::contains(connection.name) && connection.device == device
        && connection.inode == inode) {
        QSqlDatabase database = QSqlDatabase::database(connection.name, false);
        if (database.isOpen())
            return database;
    }
    connection.device = device;
    connection.inode = inode;
    return open(published, false, connection);
}

// A writer's connection: to the working database, made when missing; the published copy is made to show it.
std::optional<QSqlDatabase> writersDatabase(const MachineRegistry::EarlierStore& earlier)
{
    const QString file = workingFile();
    Connection& connection = t_connection;
    if (connection.writable && QSqlDatabase::contains(connection.name) && QFileInfo::exists(file)) {
        QSqlDatabase database = QSqlDatabase::database(connection.name, false);
        if (database.isOpen() && !hasMoved(database))
            return database;
    }
    if (!QFileInfo::exists(file)) {
        if (StatePaths::privateFolder(workingFolder()).isEmpty())
            return std::nullopt;
        makeDatabase(file, earlier);
        if (!QFileInfo::exists(file))
            return std::nullopt;
    }
    std::optional<QSqlDatabase> database = open(file, true, connection);
    if (!database)
        return std::nullopt;
    keepLogFiles(*database);
    // A commit waits for no disk: the log keeps the database whole when a writer is killed.
    ran(*database, QStringLiteral("PRAGMA journal_mode=WAL"));
    ran(*database, QStringLiteral("PRAGMA synchronous=NORMAL"));
    putEarlierFilesAside(*database);
    removeAbandonedCopies();
    const qint64 count = changeCount(*database);
    if (publishedVersion(MachineRegistry::fileName()) < count)
        publish(*database, count);
    return database;
}

// This thread's connection: a process that may keep the working database's folder writes, every other one reads the
// published copy.
std::optional<QSqlDatabase> database(const MachineRegistry::EarlierStore& earlier)
{
    Connection& connection = t_connection;
    if (!connection.name.isEmpty())
        return connection.writable ? writersDatabase(earlier) : readersDatabase();
    // Root's processes make the folders; the others only ever read.
    QDir().mkpath(StatePaths::systemConfigDir());
    const bool writable = !StatePaths::privateFolder(workingFolder()).isEmpty();
    connection.writable = writable;
    connection.name = connectionPrefix + QString::number(quintptr(QThread::currentThreadId()), 16);
    return writable ? writersDatabase(earlier) : readersDatabase();
}

// Runs the change in one transaction, which it commits on Success and counts; published at once unless this thread
// publishes later.
Status change(const MachineRegistry::EarlierStore& earlier, const std::function<Status(const QSqlDatabase&)>& work)
{
    const std::optional<QSqlDatabase> database = ::database(earlier);
    if (!database || !t_connection.writable)
        return RegistryStore::AccessDenied;
    if (!ran(*database, QStringLiteral("BEGIN IMMEDIATE")))
        return RegistryStore::WriteFault;
    Status status = work(*database);
    const qint64 version = changeCount(*database) + 1;
    if (status == RegistryStore::Success && version > 0
        && ran(*database, QStringLiteral("PRAGMA user_version = %1").arg(version))
        && ran(*database, QStringLiteral("COMMIT"))) {
        if (t_publishLater > 0) {
            t_unpublished = std::max(t_unpublished, version);
            return status;
        }
        return publish(*database, version) ? status : RegistryStore::WriteFault;
    }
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

QString MachineRegistry::workingFileName()
{
    return workingFile();
}

MachineRegistry::PublishLater::PublishLater()
{
    ++t_publishLater;
}

MachineRegistry::PublishLater::~PublishLater()
{
    if (--t_publishLater > 0)
        return;
    publish();
    t_unpublished = -1;
}

MachineRegistry::Status MachineRegistry::PublishLater::publish()
{
    if (t_unpublished < 0)
        return RegistryStore::Success;
    if (!t_connection.writable || !QSqlDatabase::contains(t_connection.name))
        return RegistryStore::WriteFault;
    if (!::publish(QSqlDatabase::database(t_connection.name, false), t_unpublished))
        return RegistryStore::WriteFault;
    t_unpublished = -1;
    return RegistryStore::Success;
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
