/*
 * Checks that telemetry events reach a dispatcher over HTTP or stay in an SQLite queue until they
 * do, through refusals, retries, quitting and a hard kill. init() makes a new folder, HTTP server
 * and log capture for each test row, start() builds the module on top of them, and cleanup() takes
 * them down in reverse. A typical test sends events, waits for their promises to settle, then
 * looks at the requests the server recorded, the queue rows that queuedEvents() reads and the
 * captured log. The executable is also its own child process: main() runs sender() instead of the
 * tests when started in that role.
 */
#include "client/modules/online/monitoring/MonitoringModule.h"

#include "client/modules/online/monitoring/ApplicationMonitoring.h"
#include "client/modules/online/monitoring/MonitoringEventDatabase.h"
#include "client/modules/online/monitoring/events/Monitoring.h"
#include "shared/logging/Logging.h"
#include "shared/promise/Promise.h"
#include "shared/utils/VariantSerialization.h"
#include "tests/client/modules/online/monitoring/TelemetryFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestHttpServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <log4cxx/logger.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>

using namespace TelemetryFixture;
using QtPromise::Promise;

namespace {

// Where a row points the module. The choice decides both the dispatcher URL and the request
// timeout, since a silent peer is given up on quickly and the others are not.
enum class Peer {
    // The test's HTTP server, with the row's answer.
    Answers,
    // Takes the connection and never answers.
    Silent,
    // Nothing listens on the port.
    Absent,
};

// What a row expects of the retry interval after one send that starts from manualRetryInterval.
enum class Interval {
    // Still exactly 600000.
    Unchanged,
    // Strictly between the old value and its double, so 600001 to 1199999. The exact value is
    // random and cannot be compared.
    Grows,
};

using Action = std::function<void(ApplicationMonitoring&, IMonitoringModule&)>;

// Links the two ends of the child process: main() registers sender() under this name and
// killedSenderLosesNoEvent() starts it by the same name.
const char senderChild[] = "sender";
// SilentPeer::url() and absentPeer() spell the same path out in their own URLs, so a change here
// belongs there too.
const QByteArray dispatcherPath = QByteArrayLiteral("/events");
// Long enough that no flush runs by itself while a test looks at the queue; the tests flush by hand.
constexpr int manualRetryInterval = 600000;
// What a silent peer gets before the request counts as failed; a peer that answers gets as long as a busy machine
// may need, since its answer is what the case waits for.
constexpr int silentPeerTimeoutMs = 300;
// Serves both as the module's request timeout and as the limit of the QTRY waits on such a
// request.
constexpr int answerTimeoutMs = 60000;

// A receiver that takes connections and requests and never answers.
class SilentPeer : public QTcpServer
{
public:
    // Without a port argument the system picks a free one, which url() reads back, so parallel
    // runs do not collide.
    SilentPeer() { listen(QHostAddress::LocalHost); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/events").arg(serverPort())); }
    // Connections taken so far. Closed ones stay in the list, so the number does not go down.
    int connections() const { return m_connections.size(); }

protected:
    // Takes the descriptor over itself and leaves QTcpServer's queue of pending connections
    // unused. The socket has to be kept open: closing it would end the request at once with an
    // error, and the case is about a request that runs into its timeout.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        m_connections.append(socket);
    }

private:
    // Kept for counting. The sockets are children of the server and go with it.
    QList<QTcpSocket*> m_connections;
};

// A loopback URL where nothing listens.
QUrl absentPeer()
{
    // The server exists just long enough to be given a free port. Its destructor closes the port
    // on return, so a later connection to that number is refused rather than left hanging.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/events").arg(server.serverPort()));
}

// The queue's events, oldest first, read through a connection of their own: "type" and every attribute.
QList<QVariantMap> queuedEvents(const QString& path)
{
    // Gives each call a connection name of its own, because addDatabase() with a name in use
    // replaces the connection that has it.
    static int count = 0;
    const QString name = QStringLiteral("peek-%1").arg(++count);
    // The connection and its queries live in the block below, so that they are gone when
    // removeDatabase() runs. Qt warns about a connection that is still in use and leaves its
    // queries without a working one.
    QList<QVariantMap> events;
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        connection.setDatabaseName(path);
        connection.open();
        QSqlQuery rows(connection);
        // The ids rise in the order of queueing, so they give the age. If the open or this query
        // fails, next() returns false and the result is an empty list.
        rows.exec(QStringLiteral("SELECT id, type FROM monitoringEvents ORDER BY id"));
        while (rows.next()) {
            // The type is a plain column, while the attribute values are serialized variants and
            // have to be decoded. An attribute called "type" would replace the column's value in
            // the map.
            QVariantMap event { { QStringLiteral("type"), rows.value(1) } };
            QSqlQuery attributes(connection);
            attributes.prepare(QStringLiteral("SELECT key, value FROM eventAttributes WHERE eventId = ?"));
            attributes.addBindValue(rows.value(0));
            attributes.exec();
            while (attributes.next())
                event.insert(attributes.value(0).toString(),
                    VariantSerialization::fromByteArray(attributes.value(1).toByteArray()));
            events.append(event);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return events;
}

// A body that is no JSON object gives an empty object, and a missing number then reads as 0.
// Comparing whole lists of sequences or the request count keeps that from passing for event 0.
QJsonObject bodyOf(const TestHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The members of a compact JSON object's text in the order they are written, nested objects left out.
QStringList topLevelKeys(const QByteArray& json)
{
    // Works on the raw text because QJsonObject sorts its keys, so parsing would lose the order
    // this is about. For {"a":{"b":1},"c":"x"} it returns a and c: b closes at depth 2, and x is
    // followed by a brace instead of a colon.
    QStringList keys;
    int depth = 0;
    bool inString = false;
    int stringStart = 0;
    for (int index = 0; index < json.size(); ++index) {
        const char c = json.at(index);
        if (inString) {
            // Steps over the escaped character as well, so that an escaped quote does not end the
            // string.
            if (c == '\\')
                ++index;
            else if (c == '"') {
                inString = false;
                // A string is a key if a colon follows directly, which holds for compact JSON; a
                // space before the colon would hide it. The key is taken as written, with escape
                // sequences left undecoded.
                if (depth == 1 && index + 1 < json.size() && json.at(index + 1) == ':')
                    keys.append(QString::fromUtf8(json.mid(stringStart, index - stringStart)));
            }
        } else if (c == '"') {
            inString = true;
            stringStart = index + 1;
        } else if (c == '{' || c == '[') {
            // Arrays count as a level too, so a key of an object inside an array is deeper than 1
            // and is left out.
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

// A pattern that matches the whole line and nothing else.
QString exactly(const QString& line)
{
    // Escaping comes first, so that the dots and brackets of a log line stand for themselves, and
    // the anchors go around the result. The other way round the anchors would be escaped too and
    // match as text.
    return QRegularExpression::anchoredPattern(QRegularExpression::escape(line));
}

// Derived from the sequence alone, so a reader of the queue can work out what an event must
// contain. Sequence 3 gives "payload 3 " eight times, 80 characters.
QString payloadOf(int sequence)
{
    return QStringLiteral("payload %1 ").arg(sequence).repeated(8);
}

// sender <queue file> <dispatcher URL>: the monitoring module sends a new event every two milliseconds and prints
// "made <sequence>" once it has handed each over.
int sender(int argc, char** argv)
{
    // Has to exist before the timer and the network code, which need its event loop.
    QCoreApplication application(argc, argv);
    Logging::ensureInitialized();
    const QStringList arguments = ChildProcess::ownArguments();
    MonitoringModule::Timing timing;
    // In milliseconds. Short, so that events whose send failed are flushed again while new ones
    // are still being made, and a kill can hit either kind of send.
    timing.retryInterval = 50;
    timing.requestTimeout = 2000;
    // The order of the arguments is the one killedSenderLosesNoEvent() passes: the queue file
    // first, then the URL.
    ModuleSet modules(QUrl(arguments.value(1)), arguments.value(0), timing);
    int sequence = 0;
    QTimer producer;
    QObject::connect(&producer, &QTimer::timeout, [&] {
        // Hands the event over before reporting it. A printed number therefore proves that the
        // module had the event, and a kill between the two steps leaves at most one event that was
        // made but not reported. Printing first would make such an event look lost.
        modules.monitoring->transmitMonitoringEvent(
            QStringLiteral("produced"), { { "sequence", sequence }, { "payload", payloadOf(sequence) } });
        // The number goes up after printing, so the sequences run from 0 without gaps. The flush
        // that follows is needed because stdout is a pipe here and buffered lines would die with
        // the process.
        std::printf("made %d\n", sequence++);
        std::fflush(stdout);
    });
    producer.start(2);
    // Nothing in here quits the loop; the parent ends the process by killing it.
    return application.exec();
}

}

// Qt Test keeps column values in QVariant, so each type used in addColumn() and QFETCH() has to be
// known to the meta type system. The macro has to stand outside any namespace, which is why these
// lines follow the anonymous one.
Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(Interval)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(TestHttpServer::Response)

// The monitoring module against a real HTTP receiver on loopback, with its real queue file and the real network,
// settings and locale modules.
class tst_MonitoringModule : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order of declaration, this one once and init() and cleanup()
    // around each row of each test. A slot ending in _data fills the table for the test of the
    // same name.
    void initTestCase();
    void init();
    void cleanup();
    void deliversEventsWithTheCommonFields();
    void handlesEachAnswer_data();
    void handlesEachAnswer();
    void backOffGrowsUntilADelivery_data();
    void backOffGrowsUntilADelivery();
    void retryIntervalStaysInItsRange_data();
    void retryIntervalStaysInItsRange();
    void growthStopsAtItsBound();
    void givesUpAfterTheLimit();
    void drainsTheQueueOldestFirst();
    void dropsAnUnreadableEventAndGoesOn();
    void refusedLiveSendResumesTheQueue();
    void flushLeavesEventsInFlightToTheirSend();
    void waitsForPendingSendsOnQuit();
    void queuesMonitoringEventsOnceQuitting();
    void tracksPageEvents();
    void databasePathFollowsTheEnvironment_data();
    void databasePathFollowsTheEnvironment();
    void applicationEvents_data();
    void applicationEvents();
    void killedSenderLosesNoEvent_data();
    void killedSenderLosesNoEvent();

private:
    // Builds the module set for the current test and returns its monitoring module, which
    // m_modules keeps alive until cleanup() or a reset.
    MonitoringModule& start(const QUrl& dispatcher, MonitoringModule::Timing timing = {});
    // Lies in the folder of the current test, so each row begins with an empty queue.
    QString queuePath() const { return m_folder->filePath(QStringLiteral("monitoring_dev.db")); }
    // An event of type "numbered" whose sequence identifies it in requests and queue rows.
    BaseEvent numbered(int sequence) const;
    // Timing with manualRetryInterval and defaults for the rest.
    static MonitoringModule::Timing manualRetries();
    // Sends events numbered from 0 while nobody listens, so that they stay queued.
    void queueWhileUnreachable(IMonitoringModule& monitoring, int count);
    // Opens the file afresh on each call, so a QTRY macro that repeats the call sees the rows as
    // they are at that moment.
    int queuedCount() const { return queuedEvents(queuePath()).size(); }

    // Members are destroyed from the last to the first, the same order cleanup() uses: the modules
    // go while the log, the server and the folder they work with still exist. Keep it when adding
    // a member.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestHttpServer> m_server;
    // Optional, so that the capture can be attached and detached per test and holds the lines of
    // that test alone.
    std::optional<LogCapture::Attachment> m_log;
    std::unique_ptr<ModuleSet> m_modules;
};

void tst_MonitoringModule::initTestCase()
{
    // Sets logging up before the first init() attaches a capture to it.
    Logging::ensureInitialized();
}

void tst_MonitoringModule::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_server = std::make_unique<TestHttpServer>();
    QVERIFY(m_server->listen());
    // Debug has to be included because deliversEventsWithTheCommonFields() looks for the debug
    // line of a send.
    m_log.emplace(log4cxx::Level::getDebug());
}

void tst_MonitoringModule::cleanup()
{
    // The modules go first: they hold the queue file open, which has to be closed before its
    // folder is removed, and may still have requests at the server. Resetting an empty member does
    // nothing, so this also works after an init() that stopped halfway.
    m_modules.reset();
    m_log.reset();
    m_server.reset();
    m_folder.reset();
}

MonitoringModule& tst_MonitoringModule::start(const QUrl& dispatcher, MonitoringModule::Timing timing)
{
    // The new set is built before the assignment destroys the old one, so a second call in one
    // test would have two modules on the same queue file for a moment. A test that simulates a
    // restart resets m_modules first.
    m_modules = std::make_unique<ModuleSet>(dispatcher, queuePath(), timing);
    return *m_modules->monitoring;
}

BaseEvent tst_MonitoringModule::numbered(int sequence) const
{
    // The type shows up again in the "Dropping queued event" line that
    // dropsAnUnreadableEventAndGoesOn() expects.
    MonitoringEvents::Monitoring event(QStringLiteral("numbered"));
    event.addAttribute(QStringLiteral("sequence"), sequence);
    return event;
}

MonitoringModule::Timing tst_MonitoringModule::manualRetries()
{
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    return timing;
}

void tst_MonitoringModule::queueWhileUnreachable(IMonitoringModule& monitoring, int count)
{
    // Waits for each send to fail before making the next, so that the order in the queue is the
    // order of the numbers. A wait that times out returns from this helper but not from the test
    // that called it.
    for (int sequence = 0; sequence < count; ++sequence) {
        const Promise::Ptr sent = monitoring.sendEvent(numbered(sequence));
        QTRY_VERIFY(!sent->isPending());
    }
}

void tst_MonitoringModule::deliversEventsWithTheCommonFields()
{
    // The answer is set before the module starts, so that no request can arrive without one.
    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    MonitoringModule& monitoring = start(m_server->url(QString::fromLatin1(dispatcherPath)), timing);

    const Promise::Ptr sent = monitoring.sendEvent(numbered(7));
    QTRY_VERIFY(!sent->isPending());
    QVERIFY(sent->isResolved());

    // Exactly one request: the delivery starts a flush of the queue, and that flush must not send
    // the same event again.
    QCOMPARE(m_server->requestCount(dispatcherPath), 1);
    const TestHttpServer::Request request = m_server->requests(dispatcherPath).first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = bodyOf(request);
    QCOMPARE(body.value("type").toString(), QStringLiteral("numbered"));
    QCOMPARE(body.value("sequence").toInt(), 7);
    // From here on the fields that the module adds by itself; numbered() sets none of them.
    QCOMPARE(body.value("client_installation_id").toString(), installationId);
    QCOMPARE(body.value("client_session_id").toString(), monitoring.getClientSessionId());
    QCOMPARE(body.value("client_locale").toString(), telemetryClientLocale);
    // Compact JSON.
    QVERIFY(!request.body.contains('\n'));
    // A delivered event leaves the queue that held it while it was on its way.
    QCOMPARE(queuedCount(), 0);
    // The installation id salts stored data: the debug line of the event leaves it out.
    QVERIFY(m_log->messages().filter("Sending monitoring event").size() == 1);
    QVERIFY(m_log->messages().filter(installationId).isEmpty());
}

void tst_MonitoringModule::handlesEachAnswer_data()
{
    // The first two columns set the scene. "queued" tells whether the event survives in the queue,
    // "interval" what the answer does to the retry interval.
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<Interval>("interval");
    // A pattern that one line of the log matches, in the client locale's language.
    QTest::addColumn<QString>("logLine");

    using Response = TestHttpServer::Response;
    // An empty pattern stands for silence: no warning or error about events or the dispatcher may
    // be logged.
    QTest::newRow("200") << Peer::Answers << Response::withStatus(200) << false << Interval::Unchanged << QString();
    QTest::newRow("204") << Peer::Answers << Response::withStatus(204) << false << Interval::Unchanged << QString();
    // Of the rows with an HTTP answer this is the one that grows the interval. The other answers
    // that keep the event leave the interval alone.
    QTest::newRow("429") << Peer::Answers << Response::withStatus(429) << true << Interval::Grows
                         << exactly("WARN Event dispatcher busy.");
    // The body follows the status on a new line of the same log message, so the pattern has to
    // span both lines.
    QTest::newRow("500 with a body")
        << Peer::Answers << Response::withStatus(500, "dispatcher down") << true << Interval::Unchanged
        << exactly("ERROR Event dispatcher returned error response: 500 Internal Server Error\ndispatcher down");
    QTest::newRow("503") << Peer::Answers << Response::withStatus(503) << true << Interval::Unchanged
                         << exactly("ERROR Event dispatcher returned error response: 503 Service Unavailable");
    // A request timeout reported by the server counts as worth a retry, unlike the other 4xx
    // answers below. The 600 seconds are manualRetryInterval divided by 1000, so changing that
    // constant breaks this line.
    QTest::newRow("408") << Peer::Answers << Response::withStatus(408) << true << Interval::Unchanged
                         << exactly("ERROR Failed sending event. Will flush events after 600 seconds.");
    // A refusal is final: the event would be refused again, so it must not stay in the queue.
    QTest::newRow("400") << Peer::Answers << Response::withStatus(400, "bad event") << false << Interval::Unchanged
                         << exactly("ERROR Event dispatcher refused the event. It is dropped.");
    QTest::newRow("404") << Peer::Answers << Response::withStatus(404) << false << Interval::Unchanged
                         << exactly("ERROR Event dispatcher refused the event. It is dropped.");
    // Code 5 is QNetworkReply::OperationCanceledError, as the timeout ends the request by aborting
    // it. The error text itself comes from Qt and is left open.
    QTest::newRow("no answer") << Peer::Silent << Response() << true << Interval::Grows
                               << QStringLiteral("^ERROR Could not send event to dispatcher: .+ \\(code: 5\\)$");
    // Code 1 is QNetworkReply::ConnectionRefusedError. The default Response is a filler here, as
    // the request goes nowhere near the test's server.
    QTest::newRow("nobody listens") << Peer::Absent << Response() << true << Interval::Grows
                                    << QStringLiteral("^ERROR Could not send event to dispatcher: .+ \\(code: 1\\)$");
}

// One send against each kind of answer: whether the event stays queued, what becomes of the retry interval, what
// is logged; and a queued event goes out as it was at the next flush, while a dropped one does not.
void tst_MonitoringModule::handlesEachAnswer()
{
    QFETCH(Peer, peer);
    QFETCH(TestHttpServer::Response, response);
    QFETCH(bool, queued);
    QFETCH(Interval, interval);
    QFETCH(QString, logLine);

    // Made for each row, used or not, so that it outlives the send that may go to it.
    SilentPeer silent;
    const QUrl answering = m_server->url(QString::fromLatin1(dispatcherPath));
    m_server->setResponse(dispatcherPath, response);
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    // 300 ms for the silent peer, 60 s for the rest, where a timeout would turn the expected
    // result into a different failure.
    timing.requestTimeout = peer == Peer::Silent ? silentPeerTimeoutMs : answerTimeoutMs;
    MonitoringModule& monitoring = start(peer == Peer::Answers ? answering
            : peer == Peer::Silent                             ? silent.url()
                                                               : absentPeer(),
        timing);

    const Promise::Ptr sent = monitoring.sendEvent(numbered(1));
    QTRY_VERIFY_WITH_TIMEOUT(!sent->isPending(), answerTimeoutMs);
    // The status counts only if the server was asked at all; for the other two peers it belongs to
    // a response nobody sent.
    QCOMPARE(sent->isResolved(), response.status < 300 && peer == Peer::Answers);
    // Tells a retry from a drop: both reject the promise, but a retry leaves the event's row in
    // place.
    QCOMPARE(queuedCount(), queued ? 1 : 0);
    if (interval == Interval::Unchanged) {
        QCOMPARE(monitoring.retryInterval(), manualRetryInterval);
    } else {
        QVERIFY2(
            monitoring.retryInterval() > manualRetryInterval && monitoring.retryInterval() < 2 * manualRetryInterval,
            qPrintable(QString::number(monitoring.retryInterval())));
    }
    // Looks for one matching line, or for the absence of any complaint if the row has no pattern.
    // On failure the lines that mention the dispatcher are printed.
    if (!logLine.isEmpty())
        QVERIFY2(!m_log->linesWithLevel().filter(QRegularExpression(logLine)).isEmpty(),
            qPrintable(m_log->linesWithLevel().filter("dispatcher").join('\n')));
    else
        QVERIFY(m_log->linesWithLevel().filter(QRegularExpression("^(WARN|ERROR).*([Ee]vent|dispatcher)")).isEmpty());

    // The next flush, with a dispatcher that takes everything.
    const int requestsBefore = m_server->requestCount(dispatcherPath);
    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    // Moves the running module to the answering server without a restart, which matters for the
    // rows that began with a silent or absent peer.
    m_modules->switchFile->setDispatcher(answering);
    monitoring.flushEvents();
    if (!queued) {
        QCOMPARE(m_server->requestCount(dispatcherPath), requestsBefore);
        return;
    }
    // The row leaves the queue after the answer has been handled, so an empty queue also means
    // that the request has been counted.
    QTRY_COMPARE(queuedCount(), 0);
    // One more request than before: 2 after a 429 from this server, 1 after a silent or absent
    // peer, whose failed attempt never reached it.
    QCOMPARE(m_server->requestCount(dispatcherPath), requestsBefore + 1);
    const QJsonObject retried = bodyOf(m_server->requests(dispatcherPath).last());
    QCOMPARE(retried.value("sequence").toInt(), 1);
    // The fields of the first attempt were stored with the event, so the retry still carries the
    // session id.
    QCOMPARE(retried.value("client_session_id").toString(), monitoring.getClientSessionId());
    // Only in this case did the first attempt reach the server as well, so that two bodies can be
    // compared byte by byte. Otherwise first and last are the same request.
    if (peer == Peer::Answers)
        QCOMPARE(m_server->requests(dispatcherPath).first().body, m_server->requests(dispatcherPath).last().body);
    // A delivery sets the interval back to its start.
    QCOMPARE(monitoring.retryInterval(), manualRetryInterval);
}

void tst_MonitoringModule::backOffGrowsUntilADelivery_data()
{
    QTest::addColumn<Peer>("peer");
    // The three failures that mean the dispatcher is overloaded or out of reach, and so make the
    // module back off.
    QTest::newRow("429") << Peer::Answers;
    QTest::newRow("nobody listens") << Peer::Absent;
    QTest::newRow("no answer") << Peer::Silent;
}

// Every failed flush step without an HTTP answer, or with 429, grows the interval to more than it was and less than
// twice that; the first delivery sets it back.
void tst_MonitoringModule::backOffGrowsUntilADelivery()
{
    QFETCH(Peer, peer);

    SilentPeer silent;
    const QUrl answering = m_server->url(QString::fromLatin1(dispatcherPath));
    // Matters for the 429 row alone; the other two rows send elsewhere until the switch at the
    // end.
    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(429));
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    timing.requestTimeout = peer == Peer::Silent ? silentPeerTimeoutMs : answerTimeoutMs;
    MonitoringModule& monitoring = start(peer == Peer::Answers ? answering
            : peer == Peer::Silent                             ? silent.url()
                                                               : absentPeer(),
        timing);

    const Promise::Ptr sent = monitoring.sendEvent(numbered(1));
    QTRY_VERIFY_WITH_TIMEOUT(!sent->isPending(), answerTimeoutMs);
    // Starts with two values, as the failed live send already grew the interval once. With the
    // four flushes below that makes six values and five growths to check.
    QList<int> intervals { manualRetryInterval, monitoring.retryInterval() };
    for (int step = 0; step < 4; ++step) {
        monitoring.flushEvents();
        // The growth is the sign that the flush step has failed and is over. It can serve as one
        // because the new interval is strictly larger than the old.
        QTRY_VERIFY_WITH_TIMEOUT(monitoring.retryInterval() != intervals.last(), answerTimeoutMs);
        intervals.append(monitoring.retryInterval());
    }
    for (int index = 1; index < intervals.size(); ++index) {
        // 64 bits wide, so that the doubling cannot overflow an int whatever the interval is.
        const qint64 before = intervals.at(index - 1);
        QVERIFY2(intervals.at(index) > before && intervals.at(index) < 2 * before,
            qPrintable(QStringLiteral("%1 after %2").arg(intervals.at(index)).arg(before)));
    }
    // Five failed attempts leave a single row: a failed flush puts the event back without dropping
    // or doubling it.
    QCOMPARE(queuedCount(), 1);

    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    m_modules->switchFile->setDispatcher(answering);
    monitoring.flushEvents();
    QTRY_COMPARE(queuedCount(), 0);
    QCOMPARE(monitoring.retryInterval(), manualRetryInterval);
}

void tst_MonitoringModule::retryIntervalStaysInItsRange_data()
{
    // Each row is a current interval and the upper bound that the next one must respect.
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("bound");
    QTest::newRow("start") << 5000 << 36000000;
    // No whole number lies strictly between 1 and 2, so the next interval after 1 has to be 2
    // itself.
    QTest::newRow("one") << 1 << 36000000;
    // Doubling would give 60000000, so the bound cuts the range to 30000001 to 36000000.
    QTest::newRow("near the bound") << 30000000 << 36000000;
    QTest::newRow("at the bound") << 36000000 << 36000000;
    // The next int does not exist, so the result has to stay at the maximum instead of wrapping to
    // a negative interval.
    QTest::newRow("largest int") << std::numeric_limits<int>::max() << std::numeric_limits<int>::max();
}

void tst_MonitoringModule::retryIntervalStaysInItsRange()
{
    QFETCH(int, current);
    QFETCH(int, bound);
    MonitoringModule::Timing timing;
    timing.maxRetryInterval = bound;
    // Needs no ModuleSet, as drawing an interval involves neither network nor settings.
    MonitoringModule monitoring(queuePath(), timing);
    // Collects the different results. The check for more than 100 applies to the row "start"
    // alone: 5000 leaves 4999 possible values, while "one" leaves a single one and the other rows
    // lie above half of their bound.
    std::set<int> seen;
    for (int draw = 0; draw < 1000; ++draw) {
        const int next = monitoring.nextRetryInterval(current);
        // At least one more than before, unless the bound is already reached. For 5000 this is
        // 5001, for 36000000 it stays 36000000.
        const qint64 low = std::min<qint64>(qint64(current) + 1, bound);
        // Just below the double, cut at the bound and raised to the low end where the range would
        // be empty. For 5000 this is 9999; for 1 the double less one is 1, below the low end of 2,
        // so both ends are 2.
        const qint64 high = std::max<qint64>(std::min<qint64>(2 * qint64(current) - 1, bound), low);
        QVERIFY2(next >= low && next <= high, qPrintable(QStringLiteral("%1 after %2").arg(next).arg(current)));
        seen.insert(next);
    }
    // Randomised, so that clients that failed together do not retry together.
    if (current > 1 && current < bound / 2)
        QVERIFY(seen.size() > 100);
}

// Failed live sends grow the interval without a flush in between; it stops at its bound, and the next failed flush
// step, finding it past the give-up limit, drops the queue.
void tst_MonitoringModule::growthStopsAtItsBound()
{
    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(429));
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    // The bound is 1200000 and the give-up limit 900000. The limit has to lie below the bound, or
    // an interval that stops at the bound could never pass it.
    timing.maxRetryInterval = 2 * manualRetryInterval;
    timing.giveUpInterval = manualRetryInterval + manualRetryInterval / 2;
    MonitoringModule& monitoring = start(m_server->url(QString::fromLatin1(dispatcherPath)), timing);

    // Each 429 grows the interval by a random step until it stops at the bound. It passes the
    // give-up limit on the way, yet all ten events stay queued, because failed live sends do not
    // give up; only a flush does.
    for (int sequence = 0; sequence < 10; ++sequence) {
        const Promise::Ptr sent = monitoring.sendEvent(numbered(sequence));
        QTRY_VERIFY(!sent->isPending());
    }
    QCOMPARE(monitoring.retryInterval(), timing.maxRetryInterval);
    QCOMPARE(queuedCount(), 10);

    monitoring.flushEvents();
    QTRY_COMPARE(queuedCount(), 0);
    QVERIFY(m_log->linesWithLevel().contains(
        QStringLiteral("ERROR Spent too much time retrying. Giving up and removing the remaining events.")));
    // Giving up resets the interval just as a delivery does, so that later events begin with the
    // short wait again.
    QCOMPARE(monitoring.retryInterval(), manualRetryInterval);
}

// With small thresholds the flush timer itself retries with growing intervals until it gives up.
void tst_MonitoringModule::givesUpAfterTheLimit()
{
    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(429));
    MonitoringModule::Timing timing;
    timing.retryInterval = 20;
    // Each failure less than doubles the interval, so after four it is still below 320 and at
    // least five are needed to pass 400. Three of them can come from the live sends, which leaves
    // at least two to the flushes; the count of "Retrying after" lines below relies on that.
    timing.giveUpInterval = 400;
    MonitoringModule& monitoring = start(m_server->url(QString::fromLatin1(dispatcherPath)), timing);

    // Not waited for: the sends overlap, and the flush timer takes over from there without a call
    // from the test.
    for (int sequence = 0; sequence < 3; ++sequence)
        monitoring.sendEvent(numbered(sequence));
    const QString givenUp
        = QStringLiteral("ERROR Spent too much time retrying. Giving up and removing the remaining events.");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->linesWithLevel().contains(givenUp), 30000);
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(monitoring.retryInterval(), 20);
    // Retried in between, each failure putting the event back behind the others.
    QVERIFY(m_log->linesWithLevel().filter("ERROR Failed flushing events. Retrying after").size() >= 2);
    // Logged once, since the queue is empty afterwards and there is nothing left to retry.
    QCOMPARE(m_log->linesWithLevel().count(givenUp), 1);
}

// Events queued while the dispatcher was away go out oldest first, one at a time, as soon as one event gets
// through.
void tst_MonitoringModule::drainsTheQueueOldestFirst()
{
    MonitoringModule& monitoring = start(absentPeer(), manualRetries());
    queueWhileUnreachable(monitoring, 5);
    QCOMPARE(queuedCount(), 5);

    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    m_modules->switchFile->setDispatcher(m_server->url(QString::fromLatin1(dispatcherPath)));
    // This live send is the trigger. The retry timer is ten minutes away, so the five queued
    // events can only follow from its delivery.
    monitoring.sendEvent(numbered(5));
    QTRY_COMPARE(queuedCount(), 0);
    // Six requests: the live event and the five from the queue, with none sent twice.
    QTRY_COMPARE(m_server->requestCount(dispatcherPath), 6);
    QList<int> order;
    for (const TestHttpServer::Request& request : m_server->requests(dispatcherPath))
        order.append(bodyOf(request).value("sequence").toInt());
    // The new event goes first because it does not pass through the flush; the rest follow in the
    // order in which they were queued.
    QCOMPARE(order, (QList<int> { 5, 0, 1, 2, 3, 4 }));
    // One at a time: each request of the flush came after the one before was answered, so all on one connection.
    QCOMPARE(m_server->requests(dispatcherPath).at(1).connection, m_server->requests(dispatcherPath).last().connection);
}

void tst_MonitoringModule::dropsAnUnreadableEventAndGoesOn()
{
    MonitoringModule& monitoring = start(absentPeer(), manualRetries());
    queueWhileUnreachable(monitoring, 3);
    // The middle event's number is damaged on disk: a list that claims far more elements than its bytes hold.
    {
        // A second connection to the file that the module has open, which SQLite allows. It sits
        // in a block so that it is closed before removeDatabase() is called.
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
        connection.setDatabaseName(queuePath());
        QVERIFY(connection.open());
        QSqlQuery damage(connection);
        // The events are 0, 1 and 2, so the offset of 1 picks event 1. Damage in the middle shows
        // that the flush gets past it to the event behind.
        damage.prepare(QStringLiteral("UPDATE eventAttributes SET value = ? WHERE key = 'sequence' AND eventId = "
                                      "(SELECT id FROM monitoringEvents ORDER BY id LIMIT 1 OFFSET 1)"));
        damage.addBindValue(QByteArray::fromHex("00000009"
                                                "00"
                                                "7ffffff0"
                                                "00000002"
                                                "00"
                                                "00000001"));
        // Exactly one row must have changed, or the rest of the test would look at an undamaged
        // queue.
        QVERIFY2(damage.exec() && damage.numRowsAffected() == 1, qPrintable(damage.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("damage"));

    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    m_modules->switchFile->setDispatcher(m_server->url(QString::fromLatin1(dispatcherPath)));
    monitoring.flushEvents();
    // The queue runs empty although only two events can be sent, so the unreadable one has to be
    // removed as well. If it stayed, it would block the queue at each flush.
    QTRY_COMPARE(queuedCount(), 0);
    QTRY_COMPARE(m_server->requestCount(dispatcherPath), 2);
    QList<int> sent;
    for (const TestHttpServer::Request& request : m_server->requests(dispatcherPath))
        sent.append(bodyOf(request).value("sequence").toInt());
    QCOMPARE(sent, (QList<int> { 0, 2 }));
    // Exactly one such line, so the event is dropped at the first reading and not tried again. The
    // row id is left open, since the test does not depend on it.
    QCOMPARE(m_log->linesWithLevel()
                 .filter(QRegularExpression(
                     QStringLiteral("^ERROR Dropping queued event \\d+ of type numbered: its attribute sequence "
                                    "cannot be read\\.$")))
                 .size(),
        1);
}

void tst_MonitoringModule::refusedLiveSendResumesTheQueue()
{
    // With ten minutes between retries the timer cannot be what empties the queue here.
    MonitoringModule& monitoring = start(absentPeer(), manualRetries());
    queueWhileUnreachable(monitoring, 2);
    QCOMPARE(queuedCount(), 2);

    // The dispatcher is back and refuses only the new event: the queue behind it goes out without waiting for
    // the retry interval or another event.
    m_server->setHandler(dispatcherPath, [](const TestHttpServer::Request& request) {
        // Refuses event 9 and accepts the two queued ones, 0 and 1.
        return TestHttpServer::Response::withStatus(bodyOf(request).value("sequence").toInt() == 9 ? 400 : 200);
    });
    m_modules->switchFile->setDispatcher(m_server->url(QString::fromLatin1(dispatcherPath)));
    const Promise::Ptr refused = monitoring.sendEvent(numbered(9));
    QTRY_VERIFY(!refused->isPending());
    // The sender learns of the refusal through its promise, although the dispatcher is reachable
    // again and the flush goes ahead.
    QVERIFY(refused->isRejected());
    QTRY_COMPARE(queuedCount(), 0);
    // The refused event once and the two queued ones once each; a retry of event 9 would make it
    // four.
    QCOMPARE(m_server->requestCount(dispatcherPath), 3);
}

// A live send that is still running when another one is delivered keeps its event: the flush that the delivery
// starts does not send that event a second time.
void tst_MonitoringModule::flushLeavesEventsInFlightToTheirSend()
{
    m_server->setHandler(dispatcherPath, [](const TestHttpServer::Request& request) {
        // At 4000 bytes per second the 2000 bytes take 0.5 s. The body is there for its length
        // alone.
        TestHttpServer::Response response = TestHttpServer::Response::withStatus(200, QByteArray(2000, 'x'));
        // The first event's answer takes half a second to arrive.
        if (bodyOf(request).value("sequence").toInt() == 1)
            response.bytesPerSecond = 4000;
        return response;
    });
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    MonitoringModule& monitoring = start(m_server->url(QString::fromLatin1(dispatcherPath)), timing);

    // Both sends are started without a wait in between, so that they overlap and event 1 is still
    // in the queue when event 2 is delivered.
    const Promise::Ptr slow = monitoring.sendEvent(numbered(1));
    const Promise::Ptr fast = monitoring.sendEvent(numbered(2));
    QTRY_VERIFY(fast->isResolved());
    // Makes sure that the flush started by event 2 really ran into a send still under way;
    // otherwise the test would prove nothing.
    QVERIFY(slow->isPending());
    QTRY_VERIFY(slow->isResolved());
    QTRY_COMPARE(queuedCount(), 0);
    QList<int> sent;
    for (const TestHttpServer::Request& request : m_server->requests(dispatcherPath))
        sent.append(bodyOf(request).value("sequence").toInt());
    // A flush that picked up the event in flight would show as a third request with sequence 1.
    QCOMPARE(sent, (QList<int> { 1, 2 }));
}

// On quit the application waits for the sends in flight; a send without an answer is cut short then, and its event
// stays queued for the next run.
void tst_MonitoringModule::waitsForPendingSendsOnQuit()
{
    SilentPeer silent;
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    // An hour, so that nothing but the 200 ms of quitRequestTimeout can end the two requests
    // within the test.
    timing.requestTimeout = 3600000;
    timing.quitRequestTimeout = 200;
    MonitoringModule& monitoring = start(silent.url(), timing);

    // With no send under way the promise is resolved on return and nothing is logged, so quitting
    // is not held up.
    const Promise::Ptr nothingPending = monitoring.waitForPendingEvents();
    QVERIFY(nothingPending->isResolved());
    QVERIFY(m_log->linesWithLevel().filter("Transmitting").isEmpty());

    monitoring.sendEvent(numbered(1));
    monitoring.sendEvent(numbered(2));
    // Makes sure a request is really out before the wait begins. One connection is enough for
    // that; both events count as pending, as the log line below shows.
    QTRY_VERIFY(silent.connections() >= 1);
    const Promise::Ptr waited = monitoring.waitForPendingEvents();
    QVERIFY(waited->isPending());
    QVERIFY(m_log->linesWithLevel().contains(QStringLiteral("INFO Transmitting 2 remaining events.")));
    QTRY_VERIFY(!waited->isPending());
    // Resolved although both sends fail: the promise tells that they have settled, not that they
    // were delivered.
    QVERIFY(waited->isResolved());
    QCOMPARE(queuedCount(), 2);
    // Both aborted (QNetworkReply::OperationCanceledError).
    QCOMPARE(m_log->linesWithLevel().filter("(code: 5)").size(), 2);
    // Settled sends are no longer waited for.
    QVERIFY(monitoring.waitForPendingEvents()->isResolved());
}

void tst_MonitoringModule::queuesMonitoringEventsOnceQuitting()
{
    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    MonitoringModule::Timing timing;
    timing.retryInterval = manualRetryInterval;
    MonitoringModule& monitoring = start(m_server->url(QString::fromLatin1(dispatcherPath)), timing);

    // From here on monitoring events go straight into the queue instead of the network, so
    // quitting does not have to wait for them.
    monitoring.setApplicationIsQuitting();
    // The invalid QVariant has to survive as a key of its own, in the queue and later as null in
    // the JSON.
    monitoring.transmitMonitoringEvent(QStringLiteral("late"), { { "value", 3 }, { "nothing", QVariant() } });
    QVERIFY(monitoring.waitForPendingEvents()->isResolved());
    // Checked against a server that would accept the event, so the missing request is the module's
    // decision.
    QCOMPARE(m_server->requestCount(dispatcherPath), 0);
    const QList<QVariantMap> queued = queuedEvents(queuePath());
    QCOMPARE(queued.size(), 1);
    // As made, without the fields of this run: the next run sends it as it is.
    QCOMPARE(queued.first().keys(), (QStringList { "client_version_info", "nothing", "type", "value" }));
    QCOMPARE(queued.first().value("type").toString(), QStringLiteral("late"));

    // The next run.
    m_modules.reset();
    // Short enough for the timer of the new run to flush the old queue by itself; no call from the
    // test starts it.
    timing.retryInterval = 10;
    start(m_server->url(QString::fromLatin1(dispatcherPath)), timing);
    QTRY_COMPARE(m_server->requestCount(dispatcherPath), 1);
    const QJsonObject sent = bodyOf(m_server->requests(dispatcherPath).first());
    QCOMPARE(sent.value("value").toInt(), 3);
    // True for an explicit null only. A missing member reads as undefined, for which isNull() is
    // false.
    QVERIFY(sent.value("nothing").isNull());
    // Neither run's session id is added: the event was queued before the fields of its run were
    // put in, and a flush sends what is stored.
    QVERIFY(!sent.contains("client_session_id"));
    QTRY_COMPARE(queuedCount(), 0);
}

void tst_MonitoringModule::tracksPageEvents()
{
    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    MonitoringModule& monitoring = start(m_server->url(QString::fromLatin1(dispatcherPath)));
    // Page events take a different path: they are sent at once even while quitting, where a
    // monitoring event would be queued.
    monitoring.setApplicationIsQuitting();
    // Each attribute stands for one rule of conversion: a locale that is translated, a name that
    // the module sets itself, a bool and an invalid value.
    monitoring.transmitTrackingEvent(QStringLiteral("PAGE_VIEW"),
        { { "game_locale", "de-AT" }, { "qwevent", "page's own" }, { "flag", true }, { "nothing", QVariant() } });
    QTRY_COMPARE(m_server->requestCount(dispatcherPath), 1);
    const QJsonObject sent = bodyOf(m_server->requests(dispatcherPath).first());
    QCOMPARE(sent.value("type").toString(), QStringLiteral("PAGE_VIEW"));
    // The page's "de-AT" is turned into the dispatcher's own spelling of the locale.
    QCOMPARE(sent.value("game_locale").toString(), QStringLiteral("aut_deu"));
    // The module's value wins over the one the page gave.
    QCOMPARE(sent.value("qwevent").toString(), QStringLiteral("RUX_migration"));
    QCOMPARE(sent.value("operating_system").toString(), QSysInfo::productType());
    QCOMPARE(sent.value("operating_system_version").toString(), QSysInfo::kernelVersion());
    // Sent as text, not as a JSON bool, while the invalid value on the next line stays a null and
    // does not become text.
    QCOMPARE(sent.value("flag").toString(), QStringLiteral("true"));
    QVERIFY(sent.contains("nothing") && sent.value("nothing").isNull());
    QVERIFY(!sent.contains("client_version_info"));
    QCOMPARE(sent.value("client_locale").toString(), telemetryClientLocale);
}

void tst_MonitoringModule::databasePathFollowsTheEnvironment_data()
{
    // Each environment has a file name of its own, so events queued in one are not flushed to the
    // dispatcher of another.
    QTest::addColumn<EnvironmentSwitchFile::CPtr>("environment");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("Production") << EnvironmentSwitchFile::CPtr(new ProductionEnvironmentSwitchFile)
                                << QStringLiteral("monitoring.db");
    QTest::newRow("Dev") << EnvironmentSwitchFile::CPtr(new DevEnvironmentSwitchFile)
                         << QStringLiteral("monitoring_dev.db");
    QTest::newRow("Integration") << EnvironmentSwitchFile::CPtr(new IntegrationEnvironmentSwitchFile)
                                 << QStringLiteral("monitoring_integration.db");
    QTest::newRow("Sandbox") << EnvironmentSwitchFile::CPtr(new SandboxEnvironmentSwitchFile)
                             << QStringLiteral("monitoring_sandbox.db");
}

void tst_MonitoringModule::databasePathFollowsTheEnvironment()
{
    QFETCH(EnvironmentSwitchFile::CPtr, environment);
    QFETCH(QString, fileName);
    // The folder is asked for at run time, since it depends on the platform, the user and the
    // application's name.
    QCOMPARE(MonitoringModule::databasePath(*environment),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + '/' + fileName);
}

void tst_MonitoringModule::applicationEvents_data()
{
    // The action triggers the events, "type" selects the one to look at, "ownKeys" lists what it
    // has beyond the common members, and "values" holds those whose content is known in advance.
    // "ram" and "start_time" depend on the machine and are checked separately.
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("ownKeys");
    QTest::addColumn<QVariantMap>("values");

    QTest::newRow("system information")
        << Action([](ApplicationMonitoring& events, IMonitoringModule& m) { events.uiShown(m, "software", "1.4.2"); })
        << "system_information"
        << QStringList { "frontendVersion", "ram", "renderingfallback", "system_locale", "version" }
        << QVariantMap { { "renderingfallback", "software" },
               { "frontendVersion", "1.4.2" },
               { "system_locale", "de-at" },
               { "version", QSysInfo::kernelVersion() } };
    // Empty texts are kept as members here, unlike in the "download id only" row below, where they
    // are left out.
    QTest::newRow("system information, no fallback, no web UI version")
        << Action([](ApplicationMonitoring& events, IMonitoringModule& m) { events.uiShown(m, "", ""); })
        << "system_information"
        << QStringList { "frontendVersion", "ram", "renderingfallback", "system_locale", "version" }
        << QVariantMap { { "renderingfallback", "" }, { "frontendVersion", "" } };
    // The same call as in the rows above: showing the UI also reports the start time. The count is
    // 1 because each row has a new ApplicationMonitoring.
    QTest::newRow("start time") << Action([](ApplicationMonitoring& events, IMonitoringModule& m) {
        events.uiShown(m, "", "1.4.2");
    }) << "start_time" << QStringList { "start_count", "start_time" }
                                << QVariantMap { { "start_count", 1 } };
    QTest::newRow("started from the web site")
        << Action([](ApplicationMonitoring&, IMonitoringModule& m) {
               ApplicationMonitoring::clientDirectlyStarted(m, "game-7", "GA1.2.3", "dl-9");
           })
        << "client_directly_started" << QStringList { "download_id", "game_id", "google_client_id" }
        << QVariantMap { { "game_id", "game-7" }, { "google_client_id", "GA1.2.3" }, { "download_id", "dl-9" } };
    // Both an empty and a null QString count as missing, so neither becomes a member of the event.
    QTest::newRow("started from the web site, download id only")
        << Action([](ApplicationMonitoring&, IMonitoringModule& m) {
               ApplicationMonitoring::clientDirectlyStarted(m, "", QString(), "dl-9");
           })
        << "client_directly_started" << QStringList { "download_id" } << QVariantMap { { "download_id", "dl-9" } };
    QTest::newRow("started from the web site, no identifiers") << Action(
        [](ApplicationMonitoring&, IMonitoringModule& m) {
            ApplicationMonitoring::clientDirectlyStarted(m, "", "", "");
        }) << "client_directly_started" << QStringList {} << QVariantMap {};
    // The flag is expected as the text "false", not as a JSON bool.
    QTest::newRow("close") << Action([](ApplicationMonitoring&, IMonitoringModule& m) {
        ApplicationMonitoring::close(m, false);
    }) << "close" << QStringList { "game_played", "reason" }
                           << QVariantMap { { "game_played", "false" }, { "reason", "default" } };
    QTest::newRow("close after a game") << Action([](ApplicationMonitoring&, IMonitoringModule& m) {
        ApplicationMonitoring::close(m, true);
    }) << "close" << QStringList { "game_played", "reason" }
                                        << QVariantMap { { "game_played", "true" }, { "reason", "default" } };
}

// The application's events as the dispatcher gets them: members in ascending key order (the only order the
// receiver gets), the common ones of every monitoring event and the event's own.
void tst_MonitoringModule::applicationEvents()
{
    QFETCH(Action, action);
    QFETCH(QString, type);
    QFETCH(QStringList, ownKeys);
    QFETCH(QVariantMap, values);

    m_server->setResponse(dispatcherPath, TestHttpServer::Response::withStatus(200));
    MonitoringModule& monitoring = start(m_server->url(QString::fromLatin1(dispatcherPath)));
    ApplicationMonitoring events;
    action(events, monitoring);
    // Covers the sends that the action started, which return nothing the test could wait for.
    const Promise::Ptr sent = monitoring.waitForPendingEvents();
    QTRY_VERIFY(sent->isResolved());

    // Filters by type because one action can send several events; uiShown() sends at least two.
    QList<TestHttpServer::Request> matching;
    for (const TestHttpServer::Request& request : m_server->requests(dispatcherPath)) {
        if (bodyOf(request).value("type").toString() == type)
            matching.append(request);
    }
    QCOMPARE(matching.size(), 1);
    const QByteArray body = matching.first().body;
    const QJsonObject json = bodyOf(matching.first());
    // Writing the parsed object again gives sorted keys without white space. Equal bytes therefore
    // mean that the body was compact, sorted at each level and free of repeated keys.
    QCOMPARE(body, QJsonDocument(json).toJson(QJsonDocument::Compact));

    QStringList keys = ownKeys
        + QStringList {
              "client_installation_id", "client_locale", "client_session_id", "client_version_info", "localtime", "type"
          };
    // The own keys are mixed with the common ones, so the expected list has to be sorted before it
    // can be compared.
    std::sort(keys.begin(), keys.end());
    // json.keys() is sorted whatever was sent, so this checks which members exist, and
    // topLevelKeys() on the next line checks the order in which they were written.
    QCOMPARE(json.keys(), keys);
    QCOMPARE(topLevelKeys(body), keys);

    // Checks just the listed values. QVariant compares numbers across types, so the JSON number 1
    // equals the int 1 of "start_count".
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        QCOMPARE(json.value(value.key()).toVariant(), value.value());
    QCOMPARE(json.value("client_installation_id").toString(), installationId);
    QCOMPARE(json.value("client_session_id").toString(), monitoring.getClientSessionId());
    QCOMPARE(json.value("client_locale").toString(), telemetryClientLocale);
    QCOMPARE(json.value("client_version_info").toObject().keys(), (QStringList { "branch", "commit_id", "version" }));
    // Local time with its offset from UTC, written like +0200: no colon, no fraction of a second
    // and no Z.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4}$"))
                .match(json.value("localtime").toString())
                .hasMatch());
    // Can only be checked for being a positive number, as it differs between machines.
    if (type == QLatin1String("system_information"))
        QVERIFY(json.value("ram").toDouble() > 0);
    if (type == QLatin1String("start_time"))
        QVERIFY(json.value("start_time").isDouble() && json.value("start_time").toDouble() >= 0);
}

void tst_MonitoringModule::killedSenderLosesNoEvent_data()
{
    // The number of deliveries to wait for before the kill: once shortly after the start and once
    // after the queue has been in use for a while.
    QTest::addColumn<int>("killAfter");
    QTest::newRow("early") << 5;
    QTest::newRow("later") << 150;
}

// A client killed (SIGKILL) while it sends, with some events failing and queued, loses none: every event it made
// was delivered or is still queued.
void tst_MonitoringModule::killedSenderLosesNoEvent()
{
    QFETCH(int, killAfter);

    // Guards the two variables below, which the server's handler writes and the test reads.
    QMutex mutex;
    QList<int> delivered;
    int answered = 0;
    m_server->setHandler(dispatcherPath, [&](const TestHttpServer::Request& request) {
        const int sequence = bodyOf(request).value("sequence").toInt();
        QMutexLocker locker(&mutex);
        // Every third answer fails, so that the queue is in use as well.
        if (++answered % 3 == 0)
            return TestHttpServer::Response::withStatus(500);
        // Recorded before the answer leaves the server. A kill in between leaves the event both
        // delivered and queued, which the set below counts once; the promise is that no event is
        // lost, not that none arrives twice.
        delivered.append(sequence);
        return TestHttpServer::Response::withStatus(200);
    });
    const auto deliveredCount = [&] {
        QMutexLocker locker(&mutex);
        return delivered.size();
    };

    const std::unique_ptr<QProcess> child = ChildProcess::start(
        senderChild, { queuePath(), m_server->url(QString::fromLatin1(dispatcherPath)).toString() });
    // Also ends if the child stops by itself, so that a failed start is reported at once by the
    // exit status check instead of after a minute.
    QTRY_VERIFY_WITH_TIMEOUT(deliveredCount() >= killAfter || child->state() == QProcess::NotRunning, 60000);
    child->kill();
    QVERIFY(ChildProcess::waitForEnd(*child, 10000));
    // QProcess reports an end by signal as CrashExit. A normal exit would mean that the child was
    // gone before the kill, and its error output tells why.
    QVERIFY2(child->exitStatus() == QProcess::CrashExit, child->readAllStandardError().constData());

    QList<int> made;
    // Takes complete lines only, so a number cut off by the kill is not misread. From "made 12"
    // the part after the first space is 12, and toInt() ignores the line break.
    while (child->canReadLine())
        made.append(QString::fromLatin1(child->readLine()).section(' ', 1).toInt());
    QVERIFY(!made.isEmpty());
    // The numbers start at 0 and have no gaps: 42 lines must end with 41. This shows that the list
    // of made events is complete.
    QCOMPARE(made.last(), made.size() - 1);

    std::set<int> seen;
    {
        QMutexLocker locker(&mutex);
        seen.insert(delivered.cbegin(), delivered.cend());
    }
    // The queue is read after the child has ended, so nothing changes it any more.
    for (const QVariantMap& event : queuedEvents(queuePath())) {
        const int sequence = event.value("sequence").toInt();
        // Shows that the kill left no half-written event: both attributes have to be there and fit
        // together. A missing sequence would read as 0 and fail here unless the payload were that
        // of event 0.
        QCOMPARE(event.value("payload").toString(), payloadOf(sequence));
        seen.insert(sequence);
    }
    // Each reported event has to turn up among the deliveries or in the queue.
    for (const int sequence : made)
        QVERIFY2(seen.count(sequence) == 1, qPrintable(QStringLiteral("event %1 was lost").arg(sequence)));
    // Nothing but what was made: at most the one the sender made and could not report any more.
    QVERIFY(int(seen.size()) == made.size() || int(seen.size()) == made.size() + 1);
}

// The role is decided first: as a child the process runs sender() and returns its exit code,
// otherwise dispatch() gives no code and the tests run. This has to come before the
// QCoreApplication below, since sender() creates its own and a process can have only one.
int main(int argc, char** argv)
{
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { senderChild, sender } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_MonitoringModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MonitoringModule.moc"
