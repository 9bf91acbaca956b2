#include "shared/network/CurlMultiDriver.h"

#include "shared/network/CurlNetworkReply.h"

#include <QSocketNotifier>

#include <limits>
#include <mutex>
#include <utility>

namespace {

// Qt's stack opens at most six connections to one host; the same bound keeps a server's view of the client alike.
constexpr long connectionsPerHost = 6;
constexpr long keptConnections = 4 * connectionsPerHost;

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}

// The notifiers of one socket, each enabled while curl waits for its kind of event.
struct CurlMultiDriver::Watch
{
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

CurlMultiDriver::CurlMultiDriver(QObject* parent)
    : QObject(parent)
{
    initialiseCurlOnce();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, connectionsPerHost);
    // curl sizes its cache after the transfers under way by default, and closes idle connections when few run,
    // where Qt's stack keeps them for the next requests.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, keptConnections);
    // One request at a time on a connection, as Qt's stack sends them.
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { run(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMultiDriver::~CurlMultiDriver()
{
    m_timer.stop();
    for (auto transfer = m_transfers.cbegin(); transfer != m_transfers.cend(); ++transfer) {
        curl_multi_remove_handle(m_multi, transfer.key());
        transfer.value()->detach();
    }
    curl_multi_cleanup(m_multi);
    qDeleteAll(m_watches);
}

void CurlMultiDriver::add(CurlNetworkReply* reply, CURL* easy)
{
    m_transfers.insert(easy, reply);
    curl_multi_add_handle(m_multi, easy);
}

void CurlMultiDriver::remove(CURL* easy)
{
    if (m_transfers.remove(easy) > 0)
        curl_multi_remove_handle(m_multi, easy);
}

void CurlMultiDriver::noteArrival(CurlNetworkReply* reply)
{
    m_arrivals.append(reply);
}

void CurlMultiDriver::scheduleDelivery(CurlNetworkReply* reply)
{
    m_arrivals.append(reply);
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deliveryScheduled = false;
            dispatch();
        },
        Qt::QueuedConnection);
}

int CurlMultiDriver::onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData)
{
    Q_UNUSED(easy)
    Q_UNUSED(socketData)
    auto* driver = static_cast<CurlMultiDriver*>(self);
    if (what == CURL_POLL_REMOVE) {
        driver->forget(socket);
        return 0;
    }
    Watch*& watch = driver->m_watches[socket];
    if (!watch) {
        watch = new Watch;
        watch->read = std::make_unique<QSocketNotifier>(qintptr(socket), QSocketNotifier::Read);
        watch->write = std::make_unique<QSocketNotifier>(qintptr(socket), QSocketNotifier::Write);
        connect(watch->read.get(), &QSocketNotifier::activated, driver, [driver, socket] {
            driver->run(socket, CURL_CSELECT_IN);
        });
        connect(watch->write.get(), &QSocketNotifier::activated, driver, [driver, socket] {
            driver->run(socket, CURL_CSELECT_OUT);
        });
    }
    watch->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
}

void CurlMultiDriver::forget(curl_socket_t socket)
{
    Watch* watch = m_watches.value(socket);
    if (!watch)
        return;
    // The socket may be closed and its number given to a new one before the event loop runs again: the notifiers
    // must be off now. They stay for the next socket of that number, which is mostly the same connection taken for
    // the next transfer: a notifier made and dropped for every file costs the event loop more than the transfer.
    // The socket numbers a process uses are few, and so are the notifiers kept.
    watch->read->setEnabled(false);
    watch->write->setEnabled(false);
}

int CurlMultiDriver::onTimer(CURLM* multi, long timeoutMs, void* self)
{
    Q_UNUSED(multi)
    auto* driver = static_cast<CurlMultiDriver*>(self);
    if (timeoutMs < 0)
        driver->m_timer.stop();
    else
        driver->m_timer.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void CurlMultiDriver::run(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    dispatch();
}

void CurlMultiDriver::dispatch()
{
    // The owners' handlers may start, abort or delete transfers, and run the event loop: each list is taken whole
    // before anyone is told.
    const QList<QPointer<CurlNetworkReply>> arrivals = std::exchange(m_arrivals, {});
    for (const QPointer<CurlNetworkReply>& reply : arrivals) {
        if (reply)
            reply->deliver();
    }
    QList<QPair<QPointer<CurlNetworkReply>, CURLcode>> ended;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        CurlNetworkReply* reply = m_transfers.take(easy);
        curl_multi_remove_handle(m_multi, easy);
        if (reply)
            ended.append({ reply, result });
    }
    for (const auto& [reply, result] : qAsConst(ended)) {
        if (reply)
            reply->complete(result);
    }
}

#include "moc_CurlMultiDriver.cpp"
