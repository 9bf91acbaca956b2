/*
 * Checks the event queue that MonitoringEventDatabase keeps in an SQLite file: schema, file
 * rights, order, value types, error messages and what remains after a failure. The tests work
 * through the public methods and look at or disturb the file through a second connection, RawFile.
 * Whatever needs another process (a different time zone, another user, a sudden kill) runs in a
 * child of this same executable, chosen by name in main. Each test run starts with a new temporary
 * folder. Several checks depend on connections being closed at the end of an inner block before
 * the file is changed or opened again.
 */
#include "client/modules/online/monitoring/MonitoringEventDatabase.h"

#include "client/modules/online/monitoring/DatabaseException.h"
#include "shared/utils/IOExceptions.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <log4cxx/logger.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>

using Operation = std::function<void(MonitoringEventDatabase&)>;
using Preparation = std::function<void(const QString& path)>;
// Lets test rows carry functions: one to act on the queue, one to prepare the file before it is
// opened.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Preparation)

namespace {

// Each name is used twice, where a test starts the child and in the table in main.
const char enqueueChild[] = "enqueue";
const char drainChild[] = "drain";
const char produceChild[] = "produce";
const char openChild[] = "open";

// The full log line with its level. Finding it in the captured log is how the tests learn that a
// file was given up and made anew, so it must match the logged text exactly.
const QString recreateLine = QStringLiteral("ERROR Could not open database. Trying to recreate it.");

QDateTime utc(const char* isoText)
{
    return QDateTime::fromString(QString::fromLatin1(isoText), Qt::ISODateWithMs).toUTC();
}

// A second connection to a queue file, to see and change it as another program would.
class RawFile
{
public:
    // Every instance gets its own connection name ("raw-1", "raw-2"), because Qt replaces an
    // existing connection when the same name is added again.
    explicit RawFile(const QString& path)
        : m_name(QStringLiteral("raw-%1").arg(++s_count))
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        connection.setDatabaseName(path);
        // The result is not looked at here: after a failed open, exec returns false and rows
        // returns the error text.
        connection.open();
    }
    ~RawFile()
    {
        // The connection is closed through a temporary handle that is gone before removeDatabase.
        // The object stores just the name, since a QSqlDatabase member would still be using the
        // connection at its removal.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Returns whether the statement worked, for use in QVERIFY, and prints SQLite's reason if it
    // did not.
    bool exec(const QString& statement) const
    {
        // The false keeps Qt from opening a closed connection behind the test's back.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        const bool done = query.exec(statement);
        if (!done)
            qWarning() << statement << query.lastError().text();
        return done;
    }
    // Every row's columns joined by "|".
    QStringList rows(const QString& statement) const
    {
        // A statement that fails returns its error text as the only row, so a comparison in a test
        // fails and shows the reason.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(statement))
            return { query.lastError().text() };
        QStringList rows;
        while (query.next()) {
            QStringList columns;
            for (int column = 0; column < query.record().count(); ++column)
                columns.append(query.value(column).toString());
            rows.append(columns.join(QLatin1Char('|')));
        }
        return rows;
    }
    // The first row, with its columns joined, or a null text if there is no row.
    QString value(const QString& statement) const { return rows(statement).value(0); }
    QSqlDatabase connection() const { return QSqlDatabase::database(m_name, false); }

private:
    static int s_count;
    const QString m_name;
};

int RawFile::s_count = 0;

// The attributes are set and not added, so the event carries the given ones and nothing else. Its
// time stamp is the one it got when it was made.
BaseEvent makeEvent(const QString& type, const QVariantMap& attributes = {})
{
    BaseEvent event(type);
    event.setAttributes(attributes);
    return event;
}

// Empties the queue while reading it: afterwards there is nothing left to check in the database.
QStringList typesIn(MonitoringEventDatabase& database)
{
    QStringList types;
    while (!database.isEmpty())
        types.append(database.takeFirstEvent().getType());
    return types;
}

// The same event, value for value and type for type.
void compareEvents(const BaseEvent& actual, const BaseEvent& expected)
{
    // A failing comparison returns from this helper only. The test is marked as failed, but the
    // calling function goes on.
    QCOMPARE(actual.getType(), expected.getType());
    QCOMPARE(actual.getTimestamp(), expected.getTimestamp());
    // QDateTime compares instants only, so two stamps with different offsets would pass the line
    // above.
    QCOMPARE(actual.getTimestamp().offsetFromUtc(), expected.getTimestamp().offsetFromUtc());
    QCOMPARE(actual.getAttributes(), expected.getAttributes());
    const QVariantMap attributes = expected.getAttributes();
    for (auto attribute = attributes.cbegin(); attribute != attributes.cend(); ++attribute) {
        const QVariant back = actual.getAttributes().value(attribute.key());
        // Catches a value that comes back in another type but still compares as equal, such as a
        // number stored as text.
        QVERIFY2(back.userType() == attribute.value().userType(), qPrintable(attribute.key()));
        // Keeps a null text apart from an empty one, which compare as equal.
        QVERIFY2(back.isNull() == attribute.value().isNull(), qPrintable(attribute.key()));
    }
}

// The payload that a produced event carries, so that a queue read back shows whether an event is whole.
QString payloadOf(int sequence)
{
    // For sequence 7 this is "event 7 " twenty times, 160 characters. A payload that was cut short
    // or belongs to another event does not match.
    return QStringLiteral("event %1 ").arg(sequence).repeated(20);
}

BaseEvent producedEvent(int sequence)
{
    return makeEvent(QStringLiteral("produced"), { { "sequence", sequence }, { "payload", payloadOf(sequence) } });
}

// Children. Each prints what the test checks on its standard output.

// enqueue <path> <instant in milliseconds since the epoch>...: queues one event per instant, stamped with it as a
// local time of the process's zone.
int enqueue(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = ChildProcess::ownArguments();
    MonitoringEventDatabase database;
    database.openDatabase(arguments.value(0));
    // Starts at 1 because the first argument is the path. The "index" attribute therefore counts
    // from 1 as well, and the test expects it so.
    for (int index = 1; index < arguments.size(); ++index) {
        BaseEvent stamped = makeEvent(QStringLiteral("stamped"), { { "index", index }, { "flag", true } });
        // Gives a local time, so the offset that is queued is the one this process's TZ has at
        // that instant.
        stamped.setTimestamp(QDateTime::fromMSecsSinceEpoch(arguments.at(index).toLongLong()));
        database.add(stamped);
    }
    return 0;
}

// drain <path>: takes every event and prints it as JSON, one line each.
int drain(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    MonitoringEventDatabase database;
    database.openDatabase(ChildProcess::ownArguments().value(0));
    // Compact JSON contains no line breaks, so the test can split the output into events at the
    // line ends.
    while (!database.isEmpty())
        std::printf(
            "%s\n", QJsonDocument(database.takeFirstEvent().toJson()).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// produce <path> queue: queues events without end and prints "queued <sequence>" after each.
// produce <path> send <port>: queues two events at a time and sends the oldest to the receiver on the port, as a
// JSON line; once the receiver has answered it removes that event from the queue.
int produce(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = ChildProcess::ownArguments();
    MonitoringEventDatabase database;
    database.openDatabase(arguments.value(0));
    const bool send = arguments.value(1) == QLatin1String("send");
    QTcpSocket receiver;
    if (send) {
        receiver.connectToHost(QHostAddress::LocalHost, quint16(arguments.value(2).toUInt()));
        // Codes 3 and 4 are normal exits. The test demands an end by a signal, so it reports
        // either of them as a failure.
        if (!receiver.waitForConnected(10000))
            return 3;
    }
    // Has no end of its own: the test kills the process in the middle of it.
    for (int sequence = 0;; ++sequence) {
        // Queued first and reported second, so each number the test reads belongs to an event that
        // was already added.
        database.add(producedEvent(sequence));
        std::printf("queued %d\n", sequence);
        // Standard output to a pipe is buffered. Without the flush, reports would wait in this
        // process and vanish when it is killed.
        std::fflush(stdout);
        // In send mode one event leaves for every two that arrive: after 0 and 1 the event 0 is
        // sent, after 2 and 3 the event 1. The queue keeps growing, so a kill always finds events
        // in it, and the peek below finds one each time.
        if (!send || sequence % 2 == 0)
            continue;
        const std::optional<MonitoringEventDatabase::QueuedEvent> oldest = database.peekFirstEvent();
        receiver.write(QJsonDocument(oldest->event.toJson()).toJson(QJsonDocument::Compact) + '\n');
        // The answer may arrive in pieces, so this waits until a whole line is there.
        while (!receiver.canReadLine()) {
            if (!receiver.waitForReadyRead(10000))
                return 4;
        }
        // Takes the answer out of the buffer. If it stayed there, the next event would seem
        // answered at once and be removed before it was received.
        receiver.readLine();
        // Removed only after the answer. A kill in between leaves the event both received and
        // queued, while the reverse order could lose it.
        database.removeEvent(oldest->id);
    }
}

// open <path>: opens the queue and prints the exception it throws: type, message and file.
int openQueue(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    MonitoringEventDatabase database;
    // Handlers are tried in order, so the one for file errors, which also prints the path, stands
    // before the general one.
    try {
        database.openDatabase(ChildProcess::ownArguments().value(0));
    } catch (const Exceptions::IO::File& error) {
        std::printf(
            "%s\n%s\n%s", qPrintable(error.typeName()), qPrintable(error.message()), qPrintable(error.filePath()));
        // An exception is a result here and not a failure of the child: the test reads it from the
        // output and expects exit code 0.
        return 0;
    } catch (const Exception& error) {
        std::printf("%s\n%s", qPrintable(error.typeName()), qPrintable(error.message()));
        return 0;
    }
    std::printf("opened");
    return 0;
}

}

class tst_MonitoringEventDatabase : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void freshFileGetsTheSchema();
    void onlyTheOwnerReadsTheQueue_data();
    void onlyTheOwnerReadsTheQueue();
    void eventsComeBackInOrderWithTheirValues();
    void deliveredEventsLeaveUndeliveredOnesMoveBack();
    void clearEmptiesTheQueue();
    void closedQueueRefuses_data();
    void closedQueueRefuses();
    void takeFromAnEmptyQueueFails();
    void existingFile_data();
    void existingFile();
    void damagedFileThatCannotBeDeleted();
    void failureTravelsWithItsDatabaseAndError();
    void failedAttributeLeavesNoTrace();
    void failedCommitLeavesTheQueueAsItWas_data();
    void failedCommitLeavesTheQueueAsItWas();
    void queuesOfTwoInstancesAreApart();
    void eventsKeepTheirTimeAcrossProcessesAndZones_data();
    void eventsKeepTheirTimeAcrossProcessesAndZones();
    void killedProcessLosesNoEvent_data();
    void killedProcessLosesNoEvent();

private:
    // Owns the folder of the current test run. The folder is deleted with this object.
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
};

// QTest calls this before every test function and every data row, so no row sees the file of
// another.
void tst_MonitoringEventDatabase::init()
{
    // Assigning the new folder deletes the previous one with all that is in it.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // Only a path: the file does not exist until a test or the database makes it.
    m_path = m_folder->filePath(QStringLiteral("monitoring.db"));
}

void tst_MonitoringEventDatabase::freshFileGetsTheSchema()
{
    // None of the three folders exists, so opening has to create them as well.
    const QString path = m_folder->filePath(QStringLiteral("not/yet/there/monitoring.db"));
    MonitoringEventDatabase database;
    QVERIFY(!database.isOpen());
    {
        // The log is captured for this block only, to cover just the opening.
        const LogCapture::Attachment log(log4cxx::Level::getTrace());
        database.openDatabase(path);
        // SQLite reports user_version 0 for a new file. Opening notices the difference from
        // version 1 and creates the tables, without the line about recreating a broken file.
        QVERIFY(log.linesWithLevel().contains(QStringLiteral("DEBUG Monitoring database version: 0")));
        QVERIFY(!log.linesWithLevel().contains(recreateLine));
    }
    QVERIFY(database.isOpen());
    QVERIFY(database.isEmpty());

    const RawFile file(path);
    QCOMPARE(file.value("PRAGMA user_version"), QStringLiteral("1"));
    // Lists every object in the file, so an extra table, index or trigger would fail this.
    QCOMPARE(file.rows("SELECT name FROM sqlite_master ORDER BY name"),
        (QStringList { "eventAttributes", "monitoringEvents" }));
    // name|type|primary key
    QCOMPARE(file.rows("SELECT name, type, pk FROM pragma_table_info('monitoringEvents')"),
        (QStringList { "id|INTEGER|1", "type|TEXT|0", "timestamp|INTEGER|0" }));
    QCOMPARE(file.rows("SELECT name, type, pk FROM pragma_table_info('eventAttributes')"),
        (QStringList { "eventId|INTEGER|0", "key|TEXT|0", "value|BLOB|0" }));
    // "table", "from" and "to" are SQL keywords and need the quotes. CASCADE lets the attribute
    // rows follow their event when its id changes and disappear when it is deleted.
    QCOMPARE(file.rows("SELECT \"table\", \"from\", \"to\", on_update, on_delete "
                       "FROM pragma_foreign_key_list('eventAttributes')"),
        (QStringList { "monitoringEvents|eventId|id|CASCADE|CASCADE" }));
}

void tst_MonitoringEventDatabase::onlyTheOwnerReadsTheQueue_data()
{
    QTest::addColumn<bool>("earlierFile");
    QTest::newRow("a new file") << false;
    QTest::newRow("a file everybody could read") << true;
}

void tst_MonitoringEventDatabase::onlyTheOwnerReadsTheQueue()
{
    QFETCH(bool, earlierFile);
    // Every right of the group and of others. None of these bits may be set on the files checked
    // below.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // The inner block closes the database before the rights of its file are widened.
    if (earlierFile) {
        {
            MonitoringEventDatabase database;
            database.openDatabase(m_path);
            database.add(makeEvent(QStringLiteral("earlier")));
        }
        QVERIFY(QFile::setPermissions(m_path, QFile::permissions(m_path) | QFile::ReadGroup | QFile::ReadOther));
    }
    // As a player's session makes files: readable by everybody unless the program says otherwise.
    const mode_t previous = ::umask(022);
    // With a mask of 022 a new file would normally be readable by everybody, so a pass shows that
    // the class itself restricts the rights.
    MonitoringEventDatabase database;
    database.openDatabase(m_path);
    database.add(makeEvent(QStringLiteral("installation"), { { "installationId", "secret" } }));
    ::umask(previous);

    QStringList files { m_path };
    // Journal files hold parts of the queue's data too. Which of them exist depends on the journal
    // mode and the moment, so only existing ones are checked. The database is still open here, so
    // those that live only as long as the connection are seen as well.
    for (const char* journal : { "-wal", "-shm", "-journal" }) {
        if (QFileInfo::exists(m_path + journal))
            files.append(m_path + journal);
    }
    for (const QString& file : qAsConst(files))
        QVERIFY2((QFile::permissions(file) & others) == QFile::Permissions(), qPrintable(file));
}

void tst_MonitoringEventDatabase::eventsComeBackInOrderWithTheirValues()
{
    // One value for each kind of content: 4000000000 does not fit a signed 32-bit number, the
    // bytes include a zero and one that is no valid UTF-8, and empty, null and invalid values
    // stand side by side because each must come back as it was.
    BaseEvent typed = makeEvent(QStringLiteral("typed"),
        { { "bool", true },
            { "int", -7 },
            { "uint", 4000000000u },
            { "long", qlonglong(1) << 40 },
            { "double", 2.5 },
            { "text", QStringLiteral("G\u00e4me") },
            { "empty text", QStringLiteral("") },
            { "null text", QString() },
            { "nothing", QVariant() },
            { "texts", QStringList { "a", "b" } },
            { "list", QVariantList { 1, "two" } },
            { "map", QVariantMap { { "on", true } } },
            { "bytes", QByteArray("\0\xff", 2) },
            { "time", utc("2020-01-01T01:02:03.456Z") } });
    // Milliseconds and an offset of +05:30 in one stamp: both have to survive storage.
    typed.setTimestamp(utc("2019-03-05T14:07:09.123Z").toTimeZone(QTimeZone("Asia/Kolkata")));
    // An event without attributes has no row in eventAttributes and must still be found.
    const BaseEvent bare = makeEvent(QStringLiteral("bare"));
    BaseEvent utcStamped = makeEvent(QStringLiteral("utc"), { { "one", 1 } });
    utcStamped.setTimestamp(utc("2019-03-05T14:07:09Z"));
    const QList<BaseEvent> events { typed, bare, utcStamped };

    MonitoringEventDatabase database;
    database.openDatabase(m_path);
    QList<int> ids;
    for (const BaseEvent& queued : events)
        ids.append(database.add(queued));
    QCOMPARE(ids, (QList<int> { 1, 2, 3 }));
    for (const BaseEvent& expected : events) {
        // Also guards the next line, since taking from an empty queue throws.
        QVERIFY(!database.isEmpty());
        compareEvents(database.takeFirstEvent(), expected);
    }
    QVERIFY(database.isEmpty());
    // Ids start again at 1 once the queue is empty, so an id identifies an event only while that
    // event is queued.
    QCOMPARE(database.add(bare), 1);
}

// The way to send without loss: an event stays queued until it was delivered.
void tst_MonitoringEventDatabase::deliveredEventsLeaveUndeliveredOnesMoveBack()
{
    MonitoringEventDatabase database;
    database.openDatabase(m_path);
    // Peeking into an empty queue gives an empty optional, whereas takeFirstEvent throws.
    QVERIFY(!database.peekFirstEvent());
    const BaseEvent first = makeEvent(QStringLiteral("first"), { { "a", 1 }, { "b", "two" } });
    QCOMPARE(database.add(first), 1);
    QCOMPARE(database.add(makeEvent(QStringLiteral("second"))), 2);
    const BaseEvent third = makeEvent(QStringLiteral("third"), { { "c", 3 } });
    QCOMPARE(database.add(third), 3);

    std::optional<MonitoringEventDatabase::QueuedEvent> oldest = database.peekFirstEvent();
    QVERIFY(oldest);
    QCOMPARE(oldest->id, 1);
    compareEvents(oldest->event, first);
    // A second peek gives the same event, so peeking removes nothing.
    QCOMPARE(database.peekFirstEvent()->id, 1);

    // The order is now second, third, first.
    QVERIFY(database.moveEventToEnd(1));
    QCOMPARE(database.peekFirstEvent()->event.getType(), QStringLiteral("second"));
    QVERIFY(database.removeEvent(2));
    // An id that is no longer queued is answered with false, without an exception. The same goes
    // for moving it.
    QVERIFY(!database.removeEvent(2));
    QVERIFY(!database.moveEventToEnd(2));

    compareEvents(database.takeFirstEvent(), third);
    // Peeked again to learn the current id of the moved event. The code below uses that id and
    // does not count on it still being 1.
    oldest = database.peekFirstEvent();
    QVERIFY(oldest);
    compareEvents(oldest->event, first);
    QVERIFY(database.removeEvent(oldest->id));
    QVERIFY(database.isEmpty());

    // No attribute row outlives its event.
    const RawFile file(m_path);
    QCOMPARE(file.value("SELECT COUNT(*) FROM eventAttributes"), QStringLiteral("0"));
}

void tst_MonitoringEventDatabase::clearEmptiesTheQueue()
{
    MonitoringEventDatabase database;
    database.openDatabase(m_path);
    database.add(makeEvent(QStringLiteral("first"), { { "a", 1 } }));
    database.add(makeEvent(QStringLiteral("second")));
    database.clear();
    QVERIFY(database.isEmpty());
    // After clearing, ids start at 1 again, as in a new file.
    QCOMPARE(database.add(makeEvent(QStringLiteral("third"))), 1);
    const RawFile file(m_path);
    // The version must still be there after clearing, because opening the file later decides by it
    // whether the tables can be kept.
    QCOMPARE(file.value("PRAGMA user_version"), QStringLiteral("1"));
    QCOMPARE(file.value("SELECT COUNT(*) FROM eventAttributes"), QStringLiteral("0"));
}

void tst_MonitoringEventDatabase::closedQueueRefuses_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message");

    // Every operation but clear reports a closed queue in these words.
    const QString notOpen = QStringLiteral("Database is not open.");
    QTest::newRow("add") << Operation([](MonitoringEventDatabase& d) { d.add(makeEvent("x")); }) << notOpen;
    QTest::newRow("take") << Operation([](MonitoringEventDatabase& d) { d.takeFirstEvent(); }) << notOpen;
    QTest::newRow("is empty") << Operation([](MonitoringEventDatabase& d) { d.isEmpty(); }) << notOpen;
    QTest::newRow("peek") << Operation([](MonitoringEventDatabase& d) { d.peekFirstEvent(); }) << notOpen;
    QTest::newRow("remove") << Operation([](MonitoringEventDatabase& d) { d.removeEvent(1); }) << notOpen;
    QTest::newRow("move to end") << Operation([](MonitoringEventDatabase& d) { d.moveEventToEnd(1); }) << notOpen;
    // On a closed queue clear fails at creating the tables. The message goes on with the text of
    // the error, so the test compares just its beginning.
    QTest::newRow("clear") << Operation([](MonitoringEventDatabase& d) { d.clear(); })
                           << QStringLiteral("Could not create database tables: ");
}

void tst_MonitoringEventDatabase::closedQueueRefuses()
{
    QFETCH(Operation, operation);
    QFETCH(QString, message);

    MonitoringEventDatabase database;
    QVERIFY(!database.isOpen());
    try {
        operation(database);
        // Reached only if the operation did not throw. QFAIL then ends the test function.
        QFAIL("no exception");
    } catch (const Exceptions::IO::Database& error) {
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
    }
}

void tst_MonitoringEventDatabase::takeFromAnEmptyQueueFails()
{
    MonitoringEventDatabase database;
    database.openDatabase(m_path);
    try {
        database.takeFirstEvent();
        QFAIL("no exception");
    } catch (const Exceptions::IO::Database& error) {
        QCOMPARE(error.message(), QStringLiteral("Unable to remove first event from database."));
        // No statement failed, there was simply nothing to take, so the exception names neither a
        // file nor an SQL error.
        QVERIFY(error.database().isEmpty());
        QVERIFY(error.error().isEmpty());
    }
    QVERIFY(database.isEmpty());
    // The queue stays usable after the failed take, and the first event still gets id 1.
    QCOMPARE(database.add(makeEvent(QStringLiteral("after"))), 1);
}

void tst_MonitoringEventDatabase::existingFile_data()
{
    // For each row: how the file is made, the message expected on opening (null if it opens), the
    // number of events found, and whether the log tells of recreating the file.
    QTest::addColumn<Preparation>("prepare");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("queued");
    QTest::addColumn<bool>("recreated");

    // Captures the statements by value, since the preparation runs later, in the test function.
    // Its connection is closed when the preparation ends.
    const auto sql = [](const QStringList& statements) {
        return Preparation([statements](const QString& path) {
            const RawFile file(path);
            for (const QString& statement : statements)
                QVERIFY(file.exec(statement));
        });
    };
    const auto bytes = [](const QByteArray& content) {
        return Preparation([content](const QString& path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
        });
    };
    // A queue file large enough to have pages in the middle, changed by the function.
    const auto queueFile = [](const std::function<void(QFile&)>& change) {
        return Preparation([change](const QString& path) {
            {
                // The class itself creates the tables, so the damaged files differ from good ones
                // only by the damage.
                MonitoringEventDatabase database;
                database.openDatabase(path);
            }
            {
                const RawFile file(path);
                // The recursive query counts from 1 to 400 and adds one event for each number.
                QVERIFY(file.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                  "INSERT INTO monitoringEvents (type) SELECT 'e' FROM n"));
                // 400 values of 200 bytes are 80000 bytes, more than the 16 * 4096 = 65536
                // demanded below. The bytes are random, so the content differs from row to row.
                QVERIFY(file.exec("INSERT INTO eventAttributes SELECT id, 'k', randomblob(200) FROM monitoringEvents"));
            }
            QFile file(path);
            // ReadWrite keeps the content, where WriteOnly would empty the file. Both database
            // connections are closed by now.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() > 16 * 4096);
            change(file);
        });
    };
    // The same table names as today with one old event in them, but without the foreign key.
    const QStringList oldTables {
        "CREATE TABLE monitoringEvents (id INTEGER PRIMARY KEY, type TEXT, timestamp INTEGER)",
        "CREATE TABLE eventAttributes (eventId INTEGER, key TEXT, value BLOB)",
        "INSERT INTO monitoringEvents (type) VALUES ('old')",
        "INSERT INTO eventAttributes VALUES (1, 'k', x'00')",
    };

    // The usual case: events queued earlier are still there after the file is opened again.
    QTest::newRow("a queue keeps its events") << Preparation([](const QString& path) {
        MonitoringEventDatabase database;
        database.openDatabase(path);
        database.add(makeEvent(QStringLiteral("one")));
        database.add(makeEvent(QStringLiteral("two")));
    }) << QString() << 2 << false;
    // The version is 0 as in a new file. The queue's tables are added and the other table must
    // keep its row, which the test checks at the end.
    QTest::newRow("another program's tables, no version")
        << sql({ "CREATE TABLE other (x)", "INSERT INTO other VALUES (42)" }) << QString() << 0 << false;
    // With any version but 1 the old event is dropped and the tables are made anew, for an older
    // schema here and for a newer one in the next row. Neither counts as recreating the file.
    QTest::newRow("an older schema") << sql(oldTables + QStringList { "PRAGMA user_version = 0" }) << QString() << 0
                                     << false;
    QTest::newRow("a newer schema") << sql(oldTables + QStringList { "PRAGMA user_version = 2" }) << QString() << 0
                                    << false;
    // Version 1 promises the tables. If one is missing, opening fails with its name, and the file
    // is not replaced.
    QTest::newRow("this version without tables")
        << sql({ "PRAGMA user_version = 1" }) << QStringLiteral("Could not set database table monitoringEvents.") << 0
        << false;
    QTest::newRow("this version without attributes")
        << sql({ "CREATE TABLE monitoringEvents (id INTEGER PRIMARY KEY, type TEXT, timestamp INTEGER)",
               "PRAGMA user_version = 1" })
        << QStringLiteral("Could not set database table eventAttributes.") << 0 << false;
    // For SQLite an empty file is a valid database without tables, so nothing has to be recreated.
    QTest::newRow("an empty file") << bytes(QByteArray()) << QString() << 0 << false;
    QTest::newRow("not a database") << bytes(QByteArray(6000, 'x')) << QString() << 0 << true;
    // Overwrites the first 16 bytes, where SQLite looks for the mark of its file format.
    QTest::newRow("a damaged header") << queueFile([](QFile& file) { file.write(QByteArray(16, '\0')); }) << QString()
                                      << 0 << true;
    // Damage in the middle leaves the header intact, so the file still looks like a database until
    // its pages are read. The file must be given up all the same.
    QTest::newRow("damaged pages") << queueFile([](QFile& file) {
        file.seek(file.size() / 2);
        file.write(QByteArray(8192, '\xab'));
    }) << QString() << 0 << true;
    QTest::newRow("a cut-off file") << queueFile([](QFile& file) { file.resize(file.size() / 2); }) << QString() << 0
                                    << true;
    // A folder that is not empty stands where the file should be. The log tells of the attempt to
    // recreate it, and then opening fails.
    QTest::newRow("a folder") << Preparation([](const QString& path) { QVERIFY(QDir().mkpath(path + "/inside")); })
                              << QStringLiteral("Could not open database.") << 0 << true;
}

void tst_MonitoringEventDatabase::existingFile()
{
    QFETCH(Preparation, prepare);
    QFETCH(QString, error);
    QFETCH(int, queued);
    QFETCH(bool, recreated);

    prepare(m_path);
    // A QVERIFY that fails inside the preparation leaves only that function, so the test has to
    // stop here itself.
    if (QTest::currentTestFailed())
        return;
    // The temporary connection closes at the end of this statement, before the queue opens the
    // file. On a broken file the query returns an error text, which is not "1", so the answer is
    // false.
    const bool hadOtherTable = QFileInfo(m_path).isFile()
        && RawFile(m_path).value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'other'") == "1";

    MonitoringEventDatabase database;
    const LogCapture::Attachment log(log4cxx::Level::getTrace());
    try {
        database.openDatabase(m_path);
        // Reached when opening succeeded, which is right only if the row expects no error.
        QVERIFY2(error.isEmpty(), "no exception");
    } catch (const Exceptions::IO::Database& thrown) {
        // An exception that was not expected fails here too, since its message is compared with an
        // empty text.
        QCOMPARE(thrown.message(), error);
        QCOMPARE(thrown.database(), m_path);
    }
    QCOMPARE(log.linesWithLevel().contains(recreateLine), recreated);
    QCOMPARE(database.isOpen(), error.isEmpty());
    // The file did not open, so there is no queue for the checks below.
    if (!error.isEmpty())
        return;

    // Takes all events out, so the one added next is the first in the queue.
    QCOMPARE(typesIn(database).size(), queued);
    const BaseEvent added = makeEvent(QStringLiteral("new"), { { "k", 1 } });
    // A file that was kept, converted or recreated must work as a queue afterwards.
    database.add(added);
    compareEvents(database.takeFirstEvent(), added);
    const RawFile file(m_path);
    QCOMPARE(file.value("PRAGMA user_version"), QStringLiteral("1"));
    if (hadOtherTable)
        QCOMPARE(file.value("SELECT x FROM other"), QStringLiteral("42"));
}

// A damaged file in a folder that the user cannot change: the user cannot delete it, so there is no queue.
void tst_MonitoringEventDatabase::damagedFileThatCannotBeDeleted()
{
    // The test needs a second user without special rights. Where the system cannot provide one, it
    // is skipped with the reason.
    const QString whyNot = UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath());
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    // The other user must be able to enter the folder and read in it but gets no right to write,
    // and deleting a file takes the right to write to its folder.
    QVERIFY(UnprivilegedUser::reachableByOthers(m_folder->path())
        || QFile::setPermissions(m_folder->path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                | QFile::ReadGroup | QFile::ExeGroup));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The same content as in the row "not a database" above, so opening wants to replace the file.
    file.write(QByteArray(6000, 'x'));
    file.close();

    ChildProcess::Options options;
    // The wrapper makes the child run as the other user. The test process keeps its own rights.
    options.wrapper = UnprivilegedUser::wrapper();
    const ChildProcess::Result result = ChildProcess::run(openChild, { m_path }, options);
    QVERIFY2(result.succeeded(), result.report());
    // The child prints type, message and path on one line each. The type is that of a failed write
    // to a file and not a database error.
    QCOMPARE(QString::fromLocal8Bit(result.standardOutput).split(QLatin1Char('\n')),
        (QStringList { "Exceptions::IO::File::Write", "Could not delete database file.", m_path }));
    QVERIFY(QFile::exists(m_path));
}

// A failure reaches the monitoring module's callers as a QVariant (a rejected promise) and the page as a map.
void tst_MonitoringEventDatabase::failureTravelsWithItsDatabaseAndError()
{
    // A folder in place of the file, with something in it, makes opening fail for certain.
    QVERIFY(QDir().mkpath(m_path + QStringLiteral("/inside")));
    MonitoringEventDatabase database;
    try {
        database.openDatabase(m_path);
        QFAIL("no exception");
    } catch (const Exceptions::IO::Database& error) {
        QVERIFY(!error.error().isEmpty());
        // There and back through a QVariant. The unique_ptr deletes the exception that fromVariant
        // returns.
        const std::unique_ptr<Exception> back(Exception::fromVariant(error.toVariant()));
        // The exact class has to come back, since database() and error() do not exist in the base
        // class.
        const auto* copy = dynamic_cast<const Exceptions::IO::Database*>(back.get());
        QVERIFY(copy);
        QVERIFY(copy->inherits(Exceptions::IO::staticMetaObject));
        QCOMPARE(copy->typeName(), QStringLiteral("Exceptions::IO::Database"));
        QCOMPARE(copy->database(), m_path);
        QCOMPARE(copy->error(), error.error());
        const QVariantMap map = copy->toVariantMap();
        QCOMPARE(map.value(QStringLiteral("database")).toString(), m_path);
        QCOMPARE(map.value(QStringLiteral("error")).toString(), error.error());
        QVERIFY(copy->details().startsWith(QStringLiteral("database: %1, error: %2\n").arg(m_path, error.error())));
    }
}

// The third attribute cannot be stored: neither the event nor its first two attributes stay.
void tst_MonitoringEventDatabase::failedAttributeLeavesNoTrace()
{
    MonitoringEventDatabase database;
    database.openDatabase(m_path);
    // A second connection to the open queue. It adds the trigger and later counts the rows that
    // were really committed.
    const RawFile file(m_path);
    QVERIFY(file.exec("CREATE TRIGGER refuse BEFORE INSERT ON eventAttributes WHEN NEW.key = 'c' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    try {
        // The map is sorted by key, so "a" and "b" are stored before the trigger refuses "c".
        database.add(makeEvent(QStringLiteral("refused"), { { "a", 1 }, { "b", 2 }, { "c", 3 }, { "d", 4 } }));
        QFAIL("no exception");
    } catch (const Exceptions::IO::Database& error) {
        QCOMPARE(error.message(), QStringLiteral("Could not insert attribute c with value 3 for event with ID 1."));
        QVERIFY2(error.error().contains(QStringLiteral("refused")), qPrintable(error.error()));
    }
    // The event got the id 1 named in the message and two attributes were in, yet nothing remains:
    // event and attributes are written as one transaction.
    QCOMPARE(file.value("SELECT COUNT(*) FROM monitoringEvents"), QStringLiteral("0"));
    QCOMPARE(file.value("SELECT COUNT(*) FROM eventAttributes"), QStringLiteral("0"));
    // The trigger refuses only the key "c". A new event is accepted and gets id 1, so no
    // transaction was left open.
    QCOMPARE(database.add(makeEvent(QStringLiteral("accepted"), { { "a", 1 } })), 1);
    QCOMPARE(typesIn(database), QStringList { "accepted" });
}

// A change that the file refuses only at the commit (here a deferred constraint of another program's table, fed
// by its triggers) must not count.
void tst_MonitoringEventDatabase::failedCommitLeavesTheQueueAsItWas_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message");

    // Each row is one way to change the queue, with the message it gives when its commit is
    // refused. All four run against the same two queued events.
    QTest::newRow("add") << Operation([](MonitoringEventDatabase& d) {
        d.add(makeEvent("added", { { "k", 1 } }));
    }) << QStringLiteral("Could not add event to database.");
    QTest::newRow("take") << Operation([](MonitoringEventDatabase& d) { d.takeFirstEvent(); })
                          << QStringLiteral("Unable to remove first event from database.");
    QTest::newRow("remove") << Operation([](MonitoringEventDatabase& d) { d.removeEvent(1); })
                            << QStringLiteral("Could not remove event with ID 1 from database.");
    QTest::newRow("move to end") << Operation([](MonitoringEventDatabase& d) { d.moveEventToEnd(1); })
                                 << QStringLiteral("Could not move event with ID 1 to the end of the queue.");
}

void tst_MonitoringEventDatabase::failedCommitLeavesTheQueueAsItWas()
{
    QFETCH(Operation, operation);
    QFETCH(QString, message);

    MonitoringEventDatabase database;
    database.openDatabase(m_path);
    const BaseEvent first = makeEvent(QStringLiteral("first"), { { "a", 1 } });
    database.add(first);
    database.add(makeEvent(QStringLiteral("second")));
    {
        const RawFile file(m_path);
        QVERIFY(file.exec("CREATE TABLE owner (id INTEGER PRIMARY KEY)"));
        // "owner" stays empty, so a row with -1 breaks the foreign key. DEFERRABLE INITIALLY
        // DEFERRED delays the check to the commit: the operation's statements succeed and only the
        // commit fails.
        QVERIFY(file.exec("CREATE TABLE audit (ownerId INTEGER REFERENCES owner(id) DEFERRABLE INITIALLY DEFERRED)"));
        // Triggers for all three kinds of change, so the test does not depend on which statements
        // an operation uses.
        for (const char* change : { "INSERT", "DELETE", "UPDATE" })
            QVERIFY(file.exec(QStringLiteral("CREATE TRIGGER audit%1 AFTER %1 ON monitoringEvents "
                                             "BEGIN INSERT INTO audit VALUES (-1); END")
                                  .arg(QLatin1String(change))));
    }
    try {
        operation(database);
        QFAIL("no exception");
    } catch (const Exceptions::IO::Database& error) {
        QCOMPARE(error.message(), message);
    }
    {
        const RawFile file(m_path);
        // The trigger's own row went away with the rest, so the transaction was rolled back and
        // not left half done.
        QCOMPARE(file.value("SELECT COUNT(*) FROM audit"), QStringLiteral("0"));
        // Without this, taking the events below would run into the same constraint.
        for (const char* change : { "INSERT", "DELETE", "UPDATE" })
            QVERIFY(file.exec(QStringLiteral("DROP TRIGGER audit%1").arg(QLatin1String(change))));
    }
    // The first event is still in front with its attribute, followed by the second: nothing was
    // lost, doubled or reordered.
    compareEvents(database.takeFirstEvent(), first);
    QCOMPARE(typesIn(database), QStringList { "second" });
}

void tst_MonitoringEventDatabase::queuesOfTwoInstancesAreApart()
{
    const QString otherPath = m_folder->filePath(QStringLiteral("monitoring_dev.db"));
    MonitoringEventDatabase first;
    // Both live in one process, so they must not share a database connection.
    MonitoringEventDatabase second;
    first.openDatabase(m_path);
    second.openDatabase(otherPath);
    first.add(makeEvent(QStringLiteral("first")));
    second.add(makeEvent(QStringLiteral("second")));
    {
        // A third instance on the first one's file. Its end must not close the connection that the
        // first still uses.
        MonitoringEventDatabase third;
        third.openDatabase(m_path);
    }
    QCOMPARE(typesIn(first), QStringList { "first" });
    QCOMPARE(typesIn(second), QStringList { "second" });

    // Opening again moves the queue to the other file.
    first.add(makeEvent(QStringLiteral("stays")));
    // From here on this instance writes to the file that the second has open.
    first.openDatabase(otherPath);
    first.add(makeEvent(QStringLiteral("moved")));
    // Added through one instance and read through the other, as both now work on the same file.
    QCOMPARE(typesIn(second), QStringList { "moved" });
    MonitoringEventDatabase reader;
    reader.openDatabase(m_path);
    // The event queued before the change of file was left behind in the old one.
    QCOMPARE(typesIn(reader), QStringList { "stays" });
}

// Events are queued by one run of the client and sent by a later one, which may run in another time zone or on
// the other side of a change of daylight-saving time: they keep the wall-clock time and offset they were made at.
void tst_MonitoringEventDatabase::eventsKeepTheirTimeAcrossProcessesAndZones_data()
{
    QTest::addColumn<QString>("queuingZone");
    QTest::addColumn<QString>("sendingZone");
    QTest::addColumn<QList<QDateTime>>("instants");
    QTest::addColumn<QStringList>("localTimes");

    // 00:30 UTC plus 2 hours and 01:30 UTC plus 1 hour both show 02:30, so the stored offset is
    // all that keeps the two events apart.
    QTest::newRow("Europe/Berlin, both 02:30 of the night the clocks go back, to Asia/Kolkata")
        << "Europe/Berlin"
        << "Asia/Kolkata" << QList<QDateTime> { utc("2019-10-27T00:30:00Z"), utc("2019-10-27T01:30:00Z") }
        << QStringList { "2019-10-27T02:30:00+0200", "2019-10-27T02:30:00+0100" };
    QTest::newRow("Asia/Kolkata to UTC") << "Asia/Kolkata"
                                         << "UTC" << QList<QDateTime> { utc("2019-03-05T08:37:09.900Z") }
                                         << QStringList { "2019-03-05T14:07:09+0530" };
    // The time must stay 14:07:09+0000 and not turn into 09:07:09-0500, the same instant in the
    // zone that sends it.
    QTest::newRow("UTC to America/New_York") << "UTC"
                                             << "America/New_York" << QList<QDateTime> { utc("2019-03-05T14:07:09Z") }
                                             << QStringList { "2019-03-05T14:07:09+0000" };
    QTest::newRow("Europe/Berlin in winter to Europe/Berlin in summer")
        << "Europe/Berlin"
        << "Europe/Berlin" << QList<QDateTime> { utc("2019-03-31T00:59:59Z") }
        << QStringList { "2019-03-31T01:59:59+0100" };
}

void tst_MonitoringEventDatabase::eventsKeepTheirTimeAcrossProcessesAndZones()
{
    QFETCH(QString, queuingZone);
    QFETCH(QString, sendingZone);
    QFETCH(QList<QDateTime>, instants);
    QFETCH(QStringList, localTimes);

    ChildProcess::Options options;
    options.environment.insert(QStringLiteral("TZ"), queuingZone);
    // The path comes first, followed by the instants, as the enqueue child expects them.
    QStringList arguments { m_path };
    for (const QDateTime& instant : instants)
        arguments.append(QString::number(instant.toMSecsSinceEpoch()));
    const ChildProcess::Result queued = ChildProcess::run(enqueueChild, arguments, options);
    QVERIFY2(queued.succeeded(), queued.report());

    // Replaces the zone for the second child. The first has ended, so the file is all that
    // connects the two.
    options.environment.insert(QStringLiteral("TZ"), sendingZone);
    const ChildProcess::Result sent = ChildProcess::run(drainChild, { m_path }, options);
    QVERIFY2(sent.succeeded(), sent.report());
    // trimmed removes the last line end, which would otherwise add an empty entry to the list.
    const QList<QByteArray> lines = sent.standardOutput.trimmed().split('\n');
    QCOMPARE(lines.size(), localTimes.size());
    for (int index = 0; index < lines.size(); ++index) {
        const QJsonObject json = QJsonDocument::fromJson(lines.at(index)).object();
        QCOMPARE(json.value(QStringLiteral("localtime")).toString(), localTimes.at(index));
        QCOMPARE(json.value(QStringLiteral("index")).toInt(), index + 1);
        // The JSON writes a boolean attribute as the text "true", so this also shows that the flag
        // came back from the file as a boolean.
        QCOMPARE(json.value(QStringLiteral("flag")), QJsonValue("true"));
    }
}

// A process killed (SIGKILL) at any point while it queues events, or while it sends them to a receiver and
// removes the delivered ones, loses none: every event it made was received or is still queued, whole. Only the
// event in flight at the kill may be both.
void tst_MonitoringEventDatabase::killedProcessLosesNoEvent_data()
{
    QTest::addColumn<bool>("send");
    // The number of events after which the process is killed: received ones when sending, reported
    // ones when only queuing.
    QTest::addColumn<int>("killAfter");

    QTest::newRow("queuing, early") << false << 5;
    QTest::newRow("queuing, later") << false << 150;
    QTest::newRow("sending, early") << true << 3;
    QTest::newRow("sending, later") << true << 60;
}

void tst_MonitoringEventDatabase::killedProcessLosesNoEvent()
{
    QFETCH(bool, send);
    QFETCH(int, killAfter);

    QTcpServer receiver;
    // Without a port the system picks a free one, which the child gets as an argument below.
    QVERIFY(receiver.listen(QHostAddress::LocalHost));
    QList<int> received;
    QTcpSocket* connection = nullptr;
    // These handlers run while the test waits further down, as the waiting macro keeps the event
    // loop going.
    connect(&receiver, &QTcpServer::newConnection, this, [&] {
        connection = receiver.nextPendingConnection();
        connect(connection, &QTcpSocket::readyRead, this, [&] {
            // One signal may stand for several lines or for part of one, so whole lines are taken
            // as long as there are some.
            while (connection->canReadLine()) {
                const QJsonObject json = QJsonDocument::fromJson(connection->readLine()).object();
                // Noted before the answer goes out: the producer removes an event only after the
                // answer, so an event that has left the queue is in this list.
                received.append(json.value(QStringLiteral("sequence")).toInt());
                QCOMPARE(json.value(QStringLiteral("payload")).toString(),
                    payloadOf(json.value(QStringLiteral("sequence")).toInt()));
                connection->write("ok\n");
            }
        });
    });

    QStringList arguments { m_path, send ? QStringLiteral("send") : QStringLiteral("queue") };
    if (send)
        arguments.append(QString::number(receiver.serverPort()));
    const std::unique_ptr<QProcess> producer = ChildProcess::start(produceChild, arguments);
    QList<int> made;
    // Reads the finished report lines, "queued 12" giving 12, and returns the count to compare
    // with killAfter.
    const auto readMade = [&] {
        while (producer->canReadLine())
            made.append(QString::fromLatin1(producer->readLine()).section(QLatin1Char(' '), 1).toInt());
        return send ? received.size() : made.size();
    };
    // Also stops waiting when the producer ends by itself, so such a failure shows at once and not
    // after a minute.
    QTRY_VERIFY_WITH_TIMEOUT(readMade() >= killAfter || producer->state() == QProcess::NotRunning, 60000);
    producer->kill();
    QVERIFY(ChildProcess::waitForEnd(*producer, 10000));
    // An end by itself, such as with exit code 3 or 4, would mean that nothing was tested.
    QVERIFY2(producer->exitStatus() == QProcess::CrashExit, producer->readAllStandardError().constData());
    // Reports written shortly before the kill may still be in the pipe. They are read in two
    // steps, with a last look for new data in between.
    readMade();
    producer->waitForReadyRead(0);
    readMade();

    MonitoringEventDatabase database;
    {
        const LogCapture::Attachment log(log4cxx::Level::getTrace());
        database.openDatabase(m_path);
        // Recreating the file would throw the queued events away, so a kill must leave a file that
        // opens normally.
        QVERIFY(!log.linesWithLevel().contains(recreateLine));
    }
    QList<int> queued;
    while (!database.isEmpty()) {
        const BaseEvent event = database.takeFirstEvent();
        const int sequence = event.getAttributes().value(QStringLiteral("sequence")).toInt();
        // An event may be in the queue or missing from it, but never there with only part of its
        // content.
        QCOMPARE(event.getAttributes().value(QStringLiteral("payload")).toString(), payloadOf(sequence));
        queued.append(sequence);
    }

    // Both in the order they were made.
    QVERIFY(std::is_sorted(received.cbegin(), received.cend()));
    QVERIFY(std::is_sorted(queued.cbegin(), queued.cend()));
    // A set counts an event that was both received and queued once only.
    std::set<int> all(received.cbegin(), received.cend());
    all.insert(queued.cbegin(), queued.cend());
    // Say 0 to 5 were made and the kill came after event 2 was answered but before it was removed.
    // Received are 0, 1, 2 and queued are 2, 3, 4, 5, so 3 + 4 - 6 = 1 event is in both.
    const int twice = received.size() + queued.size() - int(all.size());
    QVERIFY2(twice <= 1, qPrintable(QStringLiteral("%1 events both received and queued").arg(twice)));
    // Made events: those the producer reported as queued. The one it queued but could not report any more counts
    // as made as well.
    QVERIFY(!made.isEmpty());
    // The reports are numbered from 0, so the last number is one less than their count unless a
    // line was lost.
    QCOMPARE(made.last(), made.size() - 1);
    QVERIFY2(int(all.size()) == made.size() || int(all.size()) == made.size() + 1,
        qPrintable(QStringLiteral("made %1, received %2, queued %3, together %4")
                       .arg(made.size())
                       .arg(received.size())
                       .arg(queued.size())
                       .arg(all.size())));
    // The numbers in a set are all different. If they start at 0 and end at size - 1, there is no
    // gap, and so no event is missing.
    QCOMPARE(*all.begin(), 0);
    QCOMPARE(*all.rbegin(), int(all.size()) - 1);
}

int main(int argc, char** argv)
{
    // A start as a child ends here with the exit code of its function. The dispatch comes first
    // because every child function makes its own application object.
    if (const auto exitCode = ChildProcess::dispatch(argc,
            argv,
            { { enqueueChild, enqueue }, { drainChild, drain }, { produceChild, produce }, { openChild, openQueue } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_MonitoringEventDatabase test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MonitoringEventDatabase.moc"
