// The monitoring module end to end: events per second
//   - into the queue, as monitoring events are queued once the application quits (one transaction each),
//     against MonitoringEventDatabase::add of the same events;
//   - drained from the queue to a loopback receiver by the flush (one request at a time, each removed once
//     answered), against plain POSTs of the same bodies one after another through a QNetworkAccessManager;
//   - sent live (queued first, all requests in flight together, removed once answered), against the same plain
//     POSTs all started at once.
// The receiver is the tests' HTTP server on loopback, answering 200 at once. Prints events per second and
// ours/plain: above 1.00 the module is slower. A ratio is no verdict; exits 1 when it cannot measure (no folder,
// no receiver, sends that do not end, the queue failing).
//
// Qt's HTTP client writes a POST's headers and body separately and leaves Nagle's algorithm on, so over loopback
// each request waits for the receiver's delayed acknowledgement (about 40 ms on Linux): one request at a time runs
// at some 20 per second, six connections at some 120, for the plain reference as for the module.
//
//   bench_MonitoringModule [--events 1000] [--folder <folder>]

#include "bench/common/BenchProgram.h"
#include "client/modules/online/monitoring/MonitoringEventDatabase.h"
#include "client/modules/online/monitoring/MonitoringModule.h"
#include "client/modules/online/monitoring/events/Monitoring.h"
#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/promise/Promise.h"
#include "tests/client/modules/online/monitoring/TelemetryFixture.h"
#include "tests/common/TestHttpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const QByteArray path = QByteArrayLiteral("/events");

QVariantMap typicalValues(int sequence)
{
    return { { "game_id", QStringLiteral("4b1c7e9a-0d2f-4c3b-8a5e-6f7d9c1b3e2a") },
        { "game_locale", QStringLiteral("eu") },
        { "sequence", sequence },
        { "start_option", QStringLiteral("default") } };
}

// Runs the event loop until the condition holds; false after a minute without.
bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double perSecond(int events, qint64 nanoseconds)
{
    return nanoseconds > 0 ? events / (double(nanoseconds) / 1e9) : 0;
}

void print(const char* what, double ours, double plain)
{
    std::printf("%-40s %12.0f %12.0f %10.2f\n", what, ours, plain, ours > 0 ? plain / ours : 0);
}

// Plain POSTs of the bodies: one after another, or all started at once. Nanoseconds until all were answered, -1
// on a failure.
qint64 plainPosts(const QUrl& url, const QList<QByteArray>& bodies, bool together)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    int answered = 0;
    bool failed = false;
    int next = 0;
    std::function<void()> post = [&] {
        QNetworkReply* reply = manager.post(request, bodies.at(next++));
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            failed = failed || reply->error() != QNetworkReply::NoError;
            ++answered;
            reply->deleteLater();
            if (!together && next < bodies.size())
                post();
        });
    };
    QElapsedTimer clock;
    clock.start();
    if (together) {
        while (next < bodies.size())
            post();
    } else {
        post();
    }
    if (!waitFor([&] { return answered == bodies.size(); }) || failed)
        return -1;
    return clock.nsecsElapsed();
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Logging::ensureInitialized();
    // The module logs every event at DEBUG; the measurement is of the sending, not of the log.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());

    QCommandLineParser parser;
    const QCommandLineOption eventsOption(
        QStringLiteral("events"), QStringLiteral("Events per measurement."), QStringLiteral("n"), "1000");
    const QCommandLineOption folderOption(QStringLiteral("folder"),
        QStringLiteral("Folder for the queue files (default: the temporary folder)."),
        QStringLiteral("folder"));
    BenchProgram::parse(
        parser, QStringLiteral("The monitoring module's queue and sending."), { eventsOption, folderOption });
    const int count = BenchProgram::number(parser, eventsOption);
    const QTemporaryDir folder(parser.isSet(folderOption) ? parser.value(folderOption) + QStringLiteral("/bench-XXXXXX")
                                                          : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!folder.isValid())
        return BenchProgram::cannotMeasure(
            QStringLiteral("cannot create a folder for the queue files: %1").arg(folder.errorString()));
    BenchProgram::removeOnSignal(folder.path());

    TestHttpServer receiver;
    if (!receiver.listen())
        return BenchProgram::cannotMeasure(QStringLiteral("cannot listen on loopback"));
    receiver.setResponse(path, TestHttpServer::Response::withStatus(200));
    const QUrl url = receiver.url(QString::fromLatin1(path));
    const QString queuePath = folder.filePath(QStringLiteral("monitoring.db"));
    std::printf(
        "queue file in %s; %d events, receiver %s\n", qPrintable(folder.path()), count, qPrintable(url.toString()));
    std::printf("%-40s %12s %12s %10s\n", "", "ours/s", "plain/s", "ours/plain");

    try {
        // Into the queue: what the quitting application does with each monitoring event.
        double queued = 0;
        QList<QByteArray> bodies;
        {
            MonitoringModule::Timing timing;
            timing.retryInterval = 3600000;
            TelemetryFixture::ModuleSet modules(url, queuePath, timing);
            modules.monitoring->setApplicationIsQuitting();
            QElapsedTimer clock;
            clock.start();
            for (int sequence = 0; sequence < count; ++sequence)
                modules.monitoring->transmitMonitoringEvent(QStringLiteral("game_started"), typicalValues(sequence));
            queued = perSecond(count, clock.nsecsElapsed());
        }
        double added = 0;
        {
            MonitoringEventDatabase reference;
            reference.openDatabase(folder.filePath(QStringLiteral("reference.db")));
            QList<BaseEvent> events;
            for (int sequence = 0; sequence < count; ++sequence) {
                MonitoringEvents::Monitoring event(QStringLiteral("game_started"));
                event.addAttributes(typicalValues(sequence));
                events.append(event);
                bodies.append(QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact));
            }
            QElapsedTimer clock;
            clock.start();
            for (const BaseEvent& event : qAsConst(events))
                reference.add(event);
            added = perSecond(count, clock.nsecsElapsed());
        }
        print("queued (ours: module, plain: database)", queued, added);

        // Drained: the next run finds them and flushes them one at a time.
        double drained = 0;
        {
            MonitoringModule::Timing timing;
            timing.retryInterval = 1;
            QElapsedTimer clock;
            clock.start();
            TelemetryFixture::ModuleSet modules(url, queuePath, timing);
            MonitoringEventDatabase* queue = modules.monitoring->getEventDatabase();
            if (!waitFor([&] { return receiver.requestCount(path) >= count && queue->isEmpty(); }))
                return BenchProgram::cannotMeasure(QStringLiteral("the queue did not drain"));
            drained = perSecond(count, clock.nsecsElapsed());
        }
        const qint64 sequential = plainPosts(url, bodies, false);
        if (sequential < 0)
            return BenchProgram::cannotMeasure(QStringLiteral("the plain POSTs one at a time failed"));
        print("drained to loopback, one at a time", drained, perSecond(count, sequential));

        // Live: every event queued first, all requests in flight together.
        double live = 0;
        {
            MonitoringModule::Timing timing;
            timing.retryInterval = 3600000;
            TelemetryFixture::ModuleSet modules(url, queuePath, timing);
            receiver.clearRequests();
            QElapsedTimer clock;
            clock.start();
            for (int sequence = 0; sequence < count; ++sequence)
                modules.monitoring->transmitMonitoringEvent(QStringLiteral("game_started"), typicalValues(sequence));
            // Not waitForPendingEvents: it would cut the sends still waiting for a connection short, as on quit.
            MonitoringEventDatabase* queue = modules.monitoring->getEventDatabase();
            if (!waitFor([&] { return receiver.requestCount(path) >= count && queue->isEmpty(); }))
                return BenchProgram::cannotMeasure(QStringLiteral("the live sends did not end"));
            live = perSecond(count, clock.nsecsElapsed());
        }
        const qint64 together = plainPosts(url, bodies, true);
        if (together < 0)
            return BenchProgram::cannotMeasure(QStringLiteral("the plain POSTs all in flight failed"));
        print("sent live to loopback, all in flight", live, perSecond(count, together));
    } catch (const Exception& error) {
        return BenchProgram::cannotMeasure(error.toString());
    }
    return 0;
}
