/*
 * Sends telemetry events as JSON posts to the dispatcher and, when the database is open, stores
 * each live event there first, so that a failed send or a crash does not lose it. A new event runs
 * through sendEvent, queueBeforeSending and postEvent, and settleLiveSend then removes its row or
 * leaves it for later. Stored events go out one at a time: flushEvents posts the oldest, and
 * settleFlushStep removes it and calls flushEvents again, or moves it to the end and starts the
 * timer. The two paths share m_eventsInFlight, which keeps a flush from sending an event whose
 * live send is running, and m_queueGeneration, which tells late replies that the queue was
 * cleared. The interval of m_flushTimer is also the back-off state.
 */
#include "client/modules/online/monitoring/MonitoringModule.h"

#include "client/modules/foundation/localization/ILocaleModule.h"
#include "client/modules/online/monitoring/DatabaseException.h"
#include "client/modules/online/monitoring/MonitoringEventDatabase.h"
#include "client/modules/online/monitoring/events/Monitoring.h"
#include "client/modules/online/network/INetworkModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "shared/localization/Locale.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/NetworkDeferred.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/StringHelpers.h"

#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <memory>
#include <random>

using QtPromise::Promise;

namespace {

const QString installationIdKey = QStringLiteral("client_installation_id");
const QString sessionIdKey = QStringLiteral("client_session_id");
const QString clientLocaleKey = QStringLiteral("client_locale");
const QString gameLocaleKey = QStringLiteral("game_locale");
const QString productionDatabaseName = QStringLiteral("monitoring.db");
const QString environmentDatabaseName = QStringLiteral("monitoring_%1.db");
constexpr int httpTooManyRequests = 429;
constexpr int httpRequestTimeout = 408;

// A locale text of the client ("ll-CC") or the page as telemetry writes it: "deu_deu".
QString telemetryLocale(const QString& text)
{
    return Locale::parse(text, QString()).format(Locale::isoPairFormat).toLower();
}

// Gives 0 when there is no reply or the reply carries no status, since an invalid QVariant
// converts to 0. Callers read 0 as "no HTTP answer came".
int httpStatusOf(const QtPromise::NetworkDeferred::Error& error)
{
    const QNetworkReply* reply = error.replyData.qReply;
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

}

// Runs the work and keeps whatever it throws, so that nothing escapes to the caller. Several
// callers pass a lambda that only does "throw;" to sort the exception they are just handling into
// these branches. That works only inside a catch block; outside one, a bare throw ends the
// process.
template <typename Work> void MonitoringModule::reportErrors(Work&& work)
{
    try {
        work();
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.toString());
        keepException(error);
    } catch (const std::exception& error) {
        keepStdException(error);
    } catch (...) {
        keepUnknownException();
    }
}

MonitoringModule::MonitoringModule(const QString& databasePath, QObject* parent)
    : MonitoringModule(databasePath, Timing(), parent)
{
}

MonitoringModule::MonitoringModule(const QString& databasePath, const Timing& timing, QObject* parent)
    : IMonitoringModule(parent)
    , m_timing(timing)
    , m_database(new MonitoringEventDatabase(this))
    , m_databasePath(databasePath)
    , m_clientSessionId(StringHelpers::createUuidString())
    , m_requestTimeout(timing.requestTimeout)
{
    // Single shot means that a flush is repeated only when something starts the timer again: a
    // failed send or the opening of the database.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(m_timing.retryInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, &IMonitoringModule::flushEvents);
}

MonitoringModule::~MonitoringModule() = default;

// Each server gets a file of its own, so events queued for one environment are never sent to
// another. A server whose enum key is "Abc" would give monitoring_abc.db.
QString MonitoringModule::databasePath(const EnvironmentSwitchFile& environment)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (environment.getServer() == EnvironmentSwitchFile::Production)
        return folder + QLatin1Char('/') + productionDatabaseName;
    const char* name = QMetaEnum::fromType<EnvironmentSwitchFile::Server>().valueToKey(environment.getServer());
    return folder + QLatin1Char('/') + environmentDatabaseName.arg(QString::fromLatin1(name).toLower());
}

// May be called again: an open database is left alone. When opening fails the module goes on
// without a queue, because queueBeforeSending then returns no id and events are sent directly.
void MonitoringModule::initialize()
{
    try {
        if (!m_database->isOpen()) {
            m_database->openDatabase(m_databasePath);
            // Events left over from an earlier run go out after one interval, even if no new event
            // is sent.
            m_flushTimer.start();
        }
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.toString());
    }
}

void MonitoringModule::transmitMonitoringEvent(const QString& name, const QVariantMap& arguments)
{
    MonitoringEvents::Monitoring event(name);
    event.addAttributes(arguments);
    if (m_quitting) {
        // The sends still running are being waited for; a new one would be cut off. The next run sends it.
        m_database->add(event);
        return;
    }
    QtPromise::PromiseSitter::instance()->add(sendEvent(event), this);
}

void MonitoringModule::transmitTrackingEvent(const QString& name, const QVariantMap& arguments)
{
    BaseEvent event(name);
    event.setAttributes(arguments);
    event.addAttribute(QStringLiteral("qwevent"), QStringLiteral("RUX_migration"));
    event.addAttribute(QStringLiteral("operating_system"), QSysInfo::productType());
    event.addAttribute(QStringLiteral("operating_system_version"), QSysInfo::kernelVersion());
    const QString gameLocale = event.getAttributes().value(gameLocaleKey).toString();
    // An event without a game locale stays without one; an empty text is not turned into a locale.
    if (!gameLocale.isEmpty())
        event.addAttribute(gameLocaleKey, telemetryLocale(gameLocale));
    QtPromise::PromiseSitter::instance()->add(sendEvent(event), this);
}

// Takes the event by value because the common fields are added to this copy, which is then the one
// stored, posted and, if need be, queued again.
Promise::Ptr MonitoringModule::sendEvent(BaseEvent event)
{
    clearLastException();
    addCommonFields(event);
    // Declared outside the try block so that the last handler can tell whether the event had
    // already been queued.
    std::optional<int> id;
    try {
        id = queueBeforeSending(event);
        const int generation = m_queueGeneration;
        // A reply may arrive after the module is gone. The guarded pointer is null then and
        // nothing is settled, so a queued event stays in the file for the next run.
        const QPointer<MonitoringModule> self(this);
        const Promise::Ptr sent = postEvent(event)->then(
            [self, event, id, generation] {
                if (self)
                    self->settleLiveSend(event, id, generation, nullptr);
            },
            [self, event, id, generation](const QVariant& reason) {
                if (self)
                    self->settleLiveSend(event, id, generation, &reason);
            });

        // An entry that resolves once the send has settled either way, so that waiting for all of them never stops
        // at the first failure.
        const Promise::Ptr settled = sent->then([](const QVariant& value) { return Promise::createResolved(value); },
            [](const QVariant& reason) { return Promise::createResolved(reason); });
        // Only a key to find the entry again; the handler never dereferences it. The map's value
        // holds the promise until that handler removes it.
        const Promise* key = settled.data();
        m_pendingRequests.insert(key, settled);
        QtPromise::PromiseSitter::instance()->add(sent->always([self, key] {
            if (self)
                self->m_pendingRequests.remove(key);
        }),
            this);
        return sent;
    } catch (const Exceptions::IO::Database& error) {
        LOG_ERROR("%1", error.toString());
        return Promise::createRejected(error);
    } catch (...) {
        // The request never started; a queued event goes out with the next flush.
        if (id) {
            // With the mark left behind, flushEvents would stop at this event as soon as it became
            // the oldest, and the queue behind it would be stuck.
            m_eventsInFlight.remove(*id);
            m_flushTimer.start();
        }
        reportErrors([] { throw; });
    }
    return Promise::createRejected();
}

// Covers the live sends running at this moment: sends started later are not in the list handed to
// Promise::all, and flush steps are never entered in m_pendingRequests. An event of an unfinished
// flush step stays in the queue.
Promise::Ptr MonitoringModule::waitForPendingEvents()
{
    if (m_pendingRequests.isEmpty())
        return Promise::createResolved();
    LOG_INFO("Transmitting %1 remaining events.", m_pendingRequests.size());
    // Also holds for requests started from now on, since armTimeout reads this value.
    m_requestTimeout = m_timing.quitRequestTimeout;
    for (const QPointer<QTimer>& timer : qAsConst(m_requestTimers)) {
        // Time-outs are only shortened. With a quit time-out of 3000 ms, a request with 20000 ms
        // left is cut to 3000, while one with 1000 left keeps its 1000. Timers deleted with their
        // reply are null here.
        if (timer && timer->isActive() && timer->remainingTime() > m_requestTimeout)
            timer->start(m_requestTimeout);
    }
    return Promise::all(m_pendingRequests.values());
}

QString MonitoringModule::getClientSessionId()
{
    return m_clientSessionId;
}

MonitoringEventDatabase* MonitoringModule::getEventDatabase()
{
    return m_database;
}

// Sends at most one event per call and returns at once while a step is running. When the oldest
// event is still in flight no timer is needed, because settleLiveSend either calls this method
// again or starts the timer.
void MonitoringModule::flushEvents()
{
    clearLastException();
    std::optional<MonitoringEventDatabase::QueuedEvent> oldest;
    try {
        if (m_flushing || m_database->isEmpty())
            return;
        oldest = m_database->peekFirstEvent();
    } catch (...) {
        reportErrors([] { throw; });
        return;
    }
    // Its live send is still running and settles it; a flush now would send it twice.
    if (!oldest || m_eventsInFlight.contains(oldest->id))
        return;

    // Set before the post and cleared by whatever ends the step: settleFlushStep or one of the
    // handlers below. If it stayed set, no later flush would run.
    m_flushing = true;
    try {
        const int id = oldest->id;
        const int generation = m_queueGeneration;
        const QPointer<MonitoringModule> self(this);
        const Promise::Ptr posted = postEvent(oldest->event);
        const Promise::Ptr step = posted->then(
            [self, id, generation] {
                if (self)
                    self->settleFlushStep(id, generation, nullptr);
            },
            [self, id, generation](const QVariant& reason) {
                if (self)
                    self->settleFlushStep(id, generation, &reason);
            });
        QtPromise::PromiseSitter::instance()->add(step, this);
    } catch (const Exceptions::IO::Database&) {
        // A queue that fails here would fail every later flush the same way.
        m_flushing = false;
        reportErrors([this] { clearQueue(); });
        // An exception from clearQueue is caught within the call above, so the one rethrown here
        // is still the database error this block handles.
        reportErrors([] { throw; });
    } catch (...) {
        // Nothing is in flight, so the next flush may try again.
        m_flushing = false;
        reportErrors([] { throw; });
    }
}

// Makes transmitMonitoringEvent store events instead of sending them. Running sends go on; waiting
// for them is left to waitForPendingEvents, which should come after this call so that no new
// monitoring sends start behind its back.
void MonitoringModule::setApplicationIsQuitting()
{
    m_quitting = true;
}

// The step shared by live sends and flushes. Its own handlers adjust the timer's interval before
// those of the caller run, so settleLiveSend and settleFlushStep already see the interval that
// results from this request.
Promise::Ptr MonitoringModule::postEvent(BaseEvent event)
{
    ModuleRegistry* registry = getModuleRegistry();
    const QUrl url = registry->getModule<ISwitchFileModule>()->getEnvironmentSwitchFile()->getEventDispatcherUrl();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));

    const QJsonObject json = event.toJson();
    if (Logging::isEnabled(zkLogger(), Logging::Debug)) {
        // The installation id salts the client's stored data; it never goes into a log.
        QJsonObject shown = json;
        // Masks the copy only; the body below is built from the untouched object. The check keeps
        // the log from showing a field the event does not have.
        if (shown.contains(installationIdKey))
            shown.insert(installationIdKey, QStringLiteral("***"));
        LOG_DEBUG("Sending monitoring event:\n%1", QString::fromUtf8(QJsonDocument(shown).toJson()));
    }
    const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = registry->getModule<INetworkModule>()->getNetworkAccessManager(true)->post(request, body);
    // The reply belongs to the manager; it goes once its outcome has been handed on.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    armTimeout(reply);

    const QPointer<MonitoringModule> self(this);
    return QtPromise::NetworkDeferred::create(reply)->promise()->then(
        [self] {
            // One success ends the back-off. On a running timer, setInterval also starts the count
            // anew.
            if (self)
                self->m_flushTimer.setInterval(self->m_timing.retryInterval);
        },
        [self](const QVariant& reason) {
            if (self)
                self->logFailure(reason);
        });
}

// Picks a random wait from current + 1 up to twice current, capped at maxRetryInterval, so that
// clients that failed together do not all come back together. For current = 1000 and spread = 0.5:
// low is 1001, next is 1001 + 0.5 * 999 = 1500.5, and the result is 1500. Computing in double
// keeps the doubling from overflowing an int before the cap applies.
int MonitoringModule::nextRetryInterval(int current)
{
    static std::minstd_rand generator = [] {
        std::random_device device;
        // A multiplicative generator stuck at state 0 would yield 0 for ever, hence the
        // replacement by 1.
        const std::minstd_rand::result_type seed = device() % std::minstd_rand::modulus;
        return std::minstd_rand(seed == 0 ? 1 : seed);
    }();
    const double spread = std::generate_canonical<double, 53>(generator);
    const double low = double(current) + 1;
    const double next = low + spread * (2.0 * current - low);
    return int(std::min(next, double(m_timing.maxRetryInterval)));
}

int MonitoringModule::retryInterval() const
{
    return m_flushTimer.interval();
}

// Decides what becomes of an event. Unreachable (no status, or 429) keeps it and lets the interval
// grow; Refused drops it, as the same content would be refused again; Failed keeps it and retries
// at the present interval. So 400 is Refused, while 408 and 503 are Failed. The test for 429 must
// come before the 4xx range, which would otherwise drop the event.
MonitoringModule::Outcome MonitoringModule::outcomeOf(const QVariant& reason)
{
    if (!reason.canConvert<QtPromise::NetworkDeferred::Error>())
        return Outcome::Failed;
    const int status = httpStatusOf(reason.value<QtPromise::NetworkDeferred::Error>());
    if (status == 0 || status == httpTooManyRequests)
        return Outcome::Unreachable;
    if (status >= 400 && status < 500 && status != httpRequestTimeout)
        return Outcome::Refused;
    return Outcome::Failed;
}

// Besides logging, this is the place where the back-off grows, for live sends and flushes alike.
void MonitoringModule::logFailure(const QVariant& reason)
{
    if (reason.canConvert<QtPromise::NetworkDeferred::Error>()) {
        const auto error = reason.value<QtPromise::NetworkDeferred::Error>();
        const int status = httpStatusOf(error);
        if (status == 0) {
            LOG_ERROR("Could not send event to dispatcher: %2 (code: %1)", int(error.code), error.message);
        } else if (status == httpTooManyRequests) {
            LOG_WARN("Event dispatcher busy.");
        } else {
            // The reply cannot be null here: without one, httpStatusOf gives 0 and the first
            // branch is taken.
            const QString phrase
                = error.replyData.qReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            if (error.replyData.data.isEmpty())
                LOG_ERROR("Event dispatcher returned error response: %1 %2", status, phrase);
            else
                LOG_ERROR("Event dispatcher returned error response: %1 %2\n%3",
                    status,
                    phrase,
                    QString::fromUtf8(error.replyData.data));
        }
        if (outcomeOf(reason) == Outcome::Unreachable)
            m_flushTimer.setInterval(nextRetryInterval(m_flushTimer.interval()));
        return;
    }
    if (const std::unique_ptr<Exception> error { Exception::fromVariant(reason) }) {
        LOG_ERROR("Could not send event. Reason: %1", error->toString());
        return;
    }
    LOG_ERROR("Could not send event for unknown reason.");
}

// Each lookup has its own reportErrors, so a failing module costs the event only that one field.
// Without a registry none of the fields is added, and the event is still sent.
void MonitoringModule::addCommonFields(BaseEvent& event)
{
    ModuleRegistry* registry = nullptr;
    reportErrors([&] { registry = getModuleRegistry(); });
    if (!registry)
        return;
    reportErrors(
        [&] { event.addAttribute(installationIdKey, registry->getModule<ISettingModule>()->installationId()); });
    event.addAttribute(sessionIdKey, m_clientSessionId);
    reportErrors([&] {
        event.addAttribute(
            clientLocaleKey, telemetryLocale(registry->getModule<Modules::Locale::ILocaleModule>()->getClientLocale()));
    });
}

// Returns no id when the database is closed or the insert fails. settleLiveSend then tries to
// store the event if the send fails as well.
std::optional<int> MonitoringModule::queueBeforeSending(const BaseEvent& event)
{
    if (!m_database->isOpen())
        return std::nullopt;
    try {
        const int id = m_database->add(event);
        m_eventsInFlight.insert(id);
        return id;
    } catch (const Exception& error) {
        // Sent all the same; only a failure finds out whether it is lost.
        LOG_ERROR("%1", error.toString());
    }
    return std::nullopt;
}

void MonitoringModule::settleLiveSend(
    const BaseEvent& event, std::optional<int> id, int generation, const QVariant* failure)
{
    // False when the event never got a row or the queue was cleared since. In the second case the
    // id may already belong to a newer event, whose mark and row must not be touched.
    const bool stillQueued = id && generation == m_queueGeneration;
    if (stillQueued)
        m_eventsInFlight.remove(*id);
    const Outcome outcome = failure ? outcomeOf(*failure) : Outcome::Delivered;
    try {
        if (outcome == Outcome::Delivered || outcome == Outcome::Refused) {
            if (outcome == Outcome::Refused)
                LOG_ERROR("Event dispatcher refused the event. It is dropped.");
            // Must come before flushEvents, which would otherwise find the delivered event still
            // in the queue and could send it again.
            if (stillQueued)
                m_database->removeEvent(*id);
            // A dispatcher that answered, even with a refusal of this one event, takes the queue behind it.
            flushEvents();
            return;
        }
        // An event that still has its row keeps its place; only one without a row is added, at the
        // end and under a new id.
        if (!stillQueued)
            m_database->add(event);
        LOG_ERROR("Failed sending event. Will flush events after %1 seconds.", m_flushTimer.interval() / 1000);
        // Starting a running timer begins its count anew, so each failed live send puts the flush
        // off by a full interval.
        m_flushTimer.start();
    } catch (const Exception& error) {
        // Delivered but not removed: it goes out once more. Not queued: it is lost.
        LOG_ERROR("%1", error.toString());
    }
}

void MonitoringModule::settleFlushStep(int id, int generation, const QVariant* failure)
{
    // Comes before the generation check: the step is over even if the queue was cleared meanwhile,
    // and flushing must be possible again.
    m_flushing = false;
    if (generation != m_queueGeneration)
        return;
    const Outcome outcome = failure ? outcomeOf(*failure) : Outcome::Delivered;
    try {
        if (outcome == Outcome::Delivered || outcome == Outcome::Refused) {
            if (outcome == Outcome::Refused)
                LOG_ERROR("Event dispatcher refused the event. It is dropped.");
            m_database->removeEvent(id);
            // Goes on with the next event, so the queue drains one reply at a time until it is
            // empty, a send fails or the oldest event is in flight.
            flushEvents();
            return;
        }
        // The interval was already grown by this failure: the step that carries it past the limit gives up at once.
        if (m_flushTimer.interval() > m_timing.giveUpInterval) {
            // With a limit of 60000 ms, an interval of 40000 may grow to 70000 and end here. As
            // nextRetryInterval caps at maxRetryInterval, growth leads here only if that cap lies
            // above giveUpInterval.
            LOG_ERROR("Spent too much time retrying. Giving up and removing the remaining events.");
            m_flushTimer.setInterval(m_timing.retryInterval);
            clearQueue();
            return;
        }
        LOG_ERROR("Failed flushing events. Retrying after %1 seconds.", m_flushTimer.interval() / 1000);
        // Lets the other events go first next time, so that one event that keeps failing does not
        // hold up the rest.
        m_database->moveEventToEnd(id);
        m_flushTimer.start();
    } catch (const Exception& error) {
        // A delivered event that could not be removed goes out once more; one that could not be moved is retried
        // in its place.
        LOG_ERROR("%1", error.toString());
        keepException(error);
    }
}

// Ids start again from 1 after a clear, so an old id can come to name a new event. If event 3 is
// posted in generation 0 and the queue is cleared, a new event may get id 3; the late reply still
// carries 0, differs from the current 1 and leaves the new row alone.
void MonitoringModule::clearQueue()
{
    ++m_queueGeneration;
    m_eventsInFlight.clear();
    m_database->clear();
}

void MonitoringModule::armTimeout(QNetworkReply* reply)
{
    // Each request has a time-out of its own: with one shared by all, a steady stream of new events would keep a
    // request without an answer waiting for ever.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Aborting makes the reply emit finished, so a time-out takes the same path as other network
    // failures.
    connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    // The finished reply lives on until its deferred deletion; a timer still running could abort
    // it in between.
    connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(m_requestTimeout);
    // Timers are children of their replies and die with them. Clearing out the null pointers on
    // every request keeps the list from growing with each event sent.
    m_requestTimers.erase(std::remove_if(m_requestTimers.begin(),
                              m_requestTimers.end(),
                              [](const QPointer<QTimer>& running) { return running.isNull(); }),
        m_requestTimers.end());
    m_requestTimers.append(timer);
}

#include "moc_MonitoringModule.cpp"
