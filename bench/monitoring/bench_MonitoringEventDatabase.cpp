// The telemetry queue: events per second into the queue (one transaction each, as the monitoring module queues
// them) and out of it (peek, then remove once delivered; and take), beside plain SQLite statements that store and
// delete the same rows in the same tables with the same journal (one transaction per event, prepared once) on a
// file of the same folder, measured in the same run. Prints events per second and ours/plain: above 1.00 the
// queue is slower. A last line shows plain statements with SQLite's default journal, which waits for the disk at
// every commit. A ratio is no verdict; exits 1 when it cannot measure (no folder, the queue or plain SQLite
// failing).
//
//   bench_MonitoringEventDatabase [--events 2000] [--rounds 3] [--folder <folder>]
//
// Each event is a monitoring event as the client sends it (its version map, the common fields and a few values of
// its own). Durability costs one synchronisation of the file per transaction, so the folder's file system decides
// most of the numbers: run it where the client keeps its data.

#include "bench/common/BenchProgram.h"
#include "client/modules/online/monitoring/MonitoringEventDatabase.h"
#include "client/modules/online/monitoring/events/Monitoring.h"
#include "shared/exceptions/Exception.h"
#include "shared/utils/VariantSerialization.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// Times a queue and plain SQL statements on the same list of events, built once in main so that
// making the events is not measured. Timings are carried as seconds per event, the fastest round
// counting, and turned into events per second only when printed. Filling goes through best, which
// times the whole round; draining needs a filled queue first, so those rounds keep their own clock
// and start it after the fill. The plain side reports failure with false, which becomes an
// infinite time or an early exit, while the queue's exceptions end in main's catch.
BaseEvent typicalEvent(int sequence)
{
    MonitoringEvents::Monitoring event(QStringLiteral("game_started"));
    // Fresh UUIDs and the sequence number make the attribute values differ from event to event.
    event.addAttribute(QStringLiteral("client_installation_id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    event.addAttribute(QStringLiteral("client_session_id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    event.addAttribute(QStringLiteral("client_locale"), QStringLiteral("deu_deu"));
    event.addAttribute(QStringLiteral("game_id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    event.addAttribute(QStringLiteral("game_locale"), QStringLiteral("eu"));
    event.addAttribute(QStringLiteral("sequence"), sequence);
    event.addAttribute(QStringLiteral("start_option"), QStringLiteral("default"));
    return event;
}

// Seconds per event of the best round; infinite when a round failed (the error is printed).
double best(int rounds, int events, const std::function<bool()>& round)
{
    double seconds = std::numeric_limits<double>::infinity();
    for (int index = 0; index < rounds; ++index) {
        QElapsedTimer timer;
        timer.start();
        if (!round())
            return std::numeric_limits<double>::infinity();
        // The clock covers everything the round does, including the clearing that the fill rounds
        // start with. For example, 2000 events in 0.5 s give 0.00025 s per event, and a slower
        // later round leaves that value standing.
        seconds = std::min(seconds, double(timer.nsecsElapsed()) / 1e9 / events);
    }
    return seconds;
}

// The same rows through plain prepared statements, one transaction per event.
class PlainQueue
{
public:
    PlainQueue(const QString& path, bool writeAheadLog)
        : name(path)
    {
        // The path doubles as the connection name, so two queues on different files get separate
        // connections. The local handle and query are gone when the constructor returns.
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        connection.setDatabaseName(path);
        connection.open();
        QSqlQuery query(connection);
        // SQLite leaves foreign keys unenforced unless each connection turns them on. Without this
        // the ON DELETE CASCADE below would do nothing, and attribute rows would pile up from
        // round to round.
        query.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        if (writeAheadLog) {
            query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
            query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        }
        // There is no IF NOT EXISTS, so the file is expected to be new. The integer primary key
        // lets SQLite assign the id when an insert leaves it out.
        query.exec(QStringLiteral("CREATE TABLE events (id INTEGER PRIMARY KEY, type TEXT, timestamp INTEGER)"));
        query.exec(
            QStringLiteral("CREATE TABLE attributes (eventId INTEGER, key TEXT, value BLOB, FOREIGN KEY(eventId) "
                           "REFERENCES events(id) ON DELETE CASCADE ON UPDATE CASCADE)"));
    }
    // Qt wants no handle or query of a connection in use when it is removed. That is why the
    // methods look the connection up by name and keep it in locals instead of in a member.
    ~PlainQueue() { QSqlDatabase::removeDatabase(name); }

    // Only events are named here; their attribute rows go with them through the cascade.
    bool clear() { return QSqlQuery(QSqlDatabase::database(name)).exec(QStringLiteral("DELETE FROM events")); }

    bool add(const QList<BaseEvent>& events)
    {
        QSqlDatabase connection = QSqlDatabase::database(name);
        QSqlQuery event(connection);
        QSqlQuery attribute(connection);
        // Prepared once per call and reused for all its events. Each exec resets the bind
        // position, so the next addBindValue starts at the first placeholder again.
        event.prepare(QStringLiteral("INSERT INTO events (type, timestamp) VALUES (?, ?)"));
        attribute.prepare(QStringLiteral("INSERT INTO attributes (eventId, key, value) VALUES (?, ?, ?)"));
        for (const BaseEvent& queued : events) {
            if (!connection.transaction())
                return fail(connection.lastError());
            event.addBindValue(queued.getType());
            event.addBindValue(queued.getTimestamp());
            if (!event.exec())
                return fail(event.lastError());
            // Read before the attribute inserts, because each of those is an insert too and would
            // replace the connection's last inserted id.
            const qlonglong id = event.lastInsertId().toLongLong();
            const QVariantMap attributes = queued.getAttributes();
            for (auto entry = attributes.cbegin(); entry != attributes.cend(); ++entry) {
                attribute.addBindValue(id);
                attribute.addBindValue(entry.key());
                attribute.addBindValue(VariantSerialization::toByteArray(entry.value()));
                if (!attribute.exec())
                    return fail(attribute.lastError());
            }
            if (!connection.commit())
                return fail(connection.lastError());
        }
        return true;
    }

    // Expects at least count events in the table: running out of rows makes next return false and
    // counts as a failure, not as an early end.
    bool drain(int count)
    {
        QSqlDatabase connection = QSqlDatabase::database(name);
        QSqlQuery first(connection);
        QSqlQuery attributes(connection);
        QSqlQuery remove(connection);
        // The lowest id comes first, so events leave in the order in which they were added.
        first.prepare(QStringLiteral("SELECT id, type, timestamp FROM events ORDER BY id LIMIT 1"));
        // The table has no index on eventId, so this lookup and the cascading delete both scan it.
        // Time per event therefore grows with the number of events queued, and runs with different
        // --events values are not directly comparable.
        attributes.prepare(QStringLiteral("SELECT key, value FROM attributes WHERE eventId = ?"));
        remove.prepare(QStringLiteral("DELETE FROM events WHERE id = ?"));
        for (int index = 0; index < count; ++index) {
            if (!connection.transaction() || !first.exec() || !first.next())
                return fail(first.lastError());
            const qlonglong id = first.value(0).toLongLong();
            BaseEvent event(first.value(1).toString());
            event.setTimestamp(first.value(2).toDateTime());
            // Ends the SELECT so that it does not stay open across the delete and the commit. The
            // three values have to be read before this, as a finished query has no current row.
            first.finish();
            attributes.addBindValue(id);
            if (!attributes.exec())
                return fail(attributes.lastError());
            QVariantMap map;
            while (attributes.next())
                map.insert(attributes.value(0).toString(),
                    VariantSerialization::fromByteArray(attributes.value(1).toByteArray()));
            // The rebuilt event is not used further, but decoding the values and filling the event
            // belong to the measured work.
            event.setAttributes(map);
            remove.addBindValue(id);
            if (!remove.exec() || !connection.commit())
                return fail(remove.lastError());
        }
        return true;
    }

private:
    // Returns false so that callers can report and leave in one statement.
    static bool fail(const QSqlError& error)
    {
        std::printf("plain SQLite failed: %s\n", qPrintable(error.text()));
        return false;
    }

    const QString name;
};

void print(const char* what, double ours, double plain)
{
    // Takes seconds per event, so the ratio is that of the times: 0.0005 for ours and 0.00025 for
    // plain print as 2000, 4000 and 2.00.
    std::printf("%-36s %12.0f %12.0f %10.2f\n", what, 1.0 / ours, 1.0 / plain, ours / plain);
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption eventsOption(
        QStringLiteral("events"), QStringLiteral("Events per round."), QStringLiteral("n"), "2000");
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("Timed rounds; the best counts."), QStringLiteral("n"), "3");
    const QCommandLineOption folderOption(QStringLiteral("folder"),
        QStringLiteral("Folder for the queue files (default: the temporary folder)."),
        QStringLiteral("folder"));
    BenchProgram::parse(parser,
        QStringLiteral("The telemetry queue beside plain SQLite statements."),
        { eventsOption, roundsOption, folderOption });
    const int count = BenchProgram::number(parser, eventsOption);
    const int rounds = BenchProgram::number(parser, roundsOption);

    // The XXXXXX is replaced by random characters, giving each run a new, empty folder. It is
    // declared before the databases, so it is destroyed after them and deleted once they are
    // closed.
    const QTemporaryDir folder(parser.isSet(folderOption) ? parser.value(folderOption) + QStringLiteral("/bench-XXXXXX")
                                                          : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!folder.isValid())
        return BenchProgram::cannotMeasure(
            QStringLiteral("cannot create a folder for the queue files: %1").arg(folder.errorString()));
    // A process ended by a signal runs no destructors, so the folder object would not delete its
    // directory then.
    BenchProgram::removeOnSignal(folder.path());
    std::printf(
        "queue files in %s; %d events per round, best of %d round(s)\n", qPrintable(folder.path()), count, rounds);

    QList<BaseEvent> events;
    for (int sequence = 0; sequence < count; ++sequence)
        events.append(typicalEvent(sequence));

    MonitoringEventDatabase queue;
    PlainQueue plain(folder.filePath(QStringLiteral("plain.db")), true);
    PlainQueue journal(folder.filePath(QStringLiteral("journal.db")), false);
    try {
        queue.openDatabase(folder.filePath(QStringLiteral("monitoring.db")));
        // The constant true only satisfies best, which expects a bool; failures of the queue
        // arrive as exceptions. This is why plainAdd is tested for infinity later and oursAdd is
        // not.
        const auto fill = [&] {
            for (const BaseEvent& event : events)
                queue.add(event);
            return true;
        };
        const double oursAdd = best(rounds, count, [&] {
            queue.clear();
            return fill();
        });
        const double plainAdd = best(rounds, count, [&] { return plain.clear() && plain.add(events); });

        const auto drainEach = [&](const std::function<void()>& takeOne) {
            // takeOne is copied because the parameter is gone once drainEach returns. The other
            // captures refer to locals of main, which outlive the returned function.
            return [&, takeOne] {
                queue.clear();
                fill();
                // Started after the refill, so only the removals are timed.
                QElapsedTimer timer;
                timer.start();
                for (int index = 0; index < count; ++index)
                    takeOne();
                return double(timer.nsecsElapsed()) / 1e9 / count;
            };
        };
        const auto bestDrain = [&](const std::function<double()>& round) {
            double seconds = std::numeric_limits<double>::infinity();
            for (int index = 0; index < rounds; ++index)
                seconds = std::min(seconds, round());
            return seconds;
        };
        // The peeked event is dereferenced without a test, which relies on the queue holding an
        // event at each call: every round adds count events and then makes exactly count calls.
        const double oursPeekRemove = bestDrain(drainEach([&] { queue.removeEvent(queue.peekFirstEvent()->id); }));
        const double oursTake = bestDrain(drainEach([&] { queue.takeFirstEvent(); }));
        double plainDrain = std::numeric_limits<double>::infinity();
        for (int index = 0; index < rounds; ++index) {
            plain.clear();
            plain.add(events);
            QElapsedTimer timer;
            timer.start();
            // The statement preparation inside drain falls within the timed span, once per round.
            // A failed drain ends the program here instead of yielding an infinite time.
            if (!plain.drain(count))
                return BenchProgram::cannotMeasure(QStringLiteral("plain SQLite failed"));
            plainDrain = std::min(plainDrain, double(timer.nsecsElapsed()) / 1e9 / count);
        }

        if (std::isinf(plainAdd))
            return BenchProgram::cannotMeasure(QStringLiteral("plain SQLite failed"));
        std::printf("\n%-36s %12s %12s %10s\n", "", "ours ev/s", "plain ev/s", "ours/plain");
        print("into the queue", oursAdd, plainAdd);
        print("out: peek, then remove when sent", oursPeekRemove, plainDrain);
        print("out: take", oursTake, plainDrain);
        // Measured after the comparison rows have been printed, so a failure here does not cost
        // those results.
        const double journalAdd = best(rounds, count, [&] { return journal.clear() && journal.add(events); });
        if (std::isinf(journalAdd))
            return BenchProgram::cannotMeasure(QStringLiteral("plain SQLite failed"));
        // The column for ours stays blank and there is no ratio, since the queue is not run with
        // this journal.
        std::printf("%-36s %12s %12.0f\n", "plain, default journal: in", "", 1.0 / journalAdd);
    } catch (const Exception& error) {
        return BenchProgram::cannotMeasure(QStringLiteral("the queue failed: %1").arg(error.toString(false)));
    }
    return 0;
}
