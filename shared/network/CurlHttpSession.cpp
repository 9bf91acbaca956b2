#include "shared/network/CurlHttpSession.h"

#include "shared/network/CurlHttpReply.h"

#include <QList>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

// What Qt's stack opens to one host for one manager.
constexpr long connectionsPerHost = 6;

void initializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}

CurlHttpSession::CurlHttpSession(QObject* parent)
    : QObject(parent)
{
    initializeCurl();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlHttpSession::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlHttpSession::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, connectionsPerHost);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlHttpSession::~CurlHttpSession()
{
    // Replies may outlive the session (both belong to the manager): they end with it, and no longer reach it.
    const QSet<CurlHttpReply*> replies = m_replies;
    for (CurlHttpReply* reply : replies)
        remove(reply);
    for (const Watch& watch : qAsConst(m_watches)) {
        delete watch.read;
        delete watch.write;
    }
    curl_multi_cleanup(m_multi);
}

void CurlHttpSession::add(CurlHttpReply* reply)
{
    m_replies.insert(reply);
    curl_multi_add_handle(m_multi, reply->handle());
}

void CurlHttpSession::remove(CurlHttpReply* reply)
{
    if (!m_replies.remove(reply))
        return;
    curl_multi_remove_handle(m_multi, reply->handle());
}

void CurlHttpSession::resume(CurlHttpReply* reply)
{
    if (!m_replies.contains(reply))
        return;
    // Unpausing may hand over what libcurl held back at once, and libcurl then asks for a look at the sockets
    // through its timer: the owner hears of the data from there, outside of this call.
    curl_easy_pause(reply->handle(), CURLPAUSE_CONT);
}

int CurlHttpSession::onSocket(CURL* easy, curl_socket_t socket, int what, void* session, void* socketData)
{
    Q_UNUSED(easy)
    Q_UNUSED(socketData)
    static_cast<CurlHttpSession*>(session)->watch(socket, what);
    return 0;
}

int CurlHttpSession::onTimer(CURLM* multi, long timeoutMs, void* session)
{
    Q_UNUSED(multi)
    auto* self = static_cast<CurlHttpSession*>(session);
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void CurlHttpSession::watch(curl_socket_t socket, int what)
{
    Watch& watch = m_watches[socket];
    // A notifier may be inside its own signal right now: it is switched off at once and deleted later.
    const auto drop = [](QSocketNotifier*& notifier) {
        if (!notifier)
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    };
    if (what == CURL_POLL_REMOVE) {
        drop(watch.read);
        drop(watch.write);
        m_watches.remove(socket);
        return;
    }
    const bool reading = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool writing = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (reading && !watch.read) {
        watch.read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
        connect(watch.read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
    } else if (!reading) {
        drop(watch.read);
    }
    if (writing && !watch.write) {
        watch.write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
        connect(watch.write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
    } else if (!writing) {
        drop(watch.write);
    }
}

void CurlHttpSession::act(curl_socket_t socket, int events)
{
    // An owner's slot may run an event loop of its own; libcurl is never entered twice.
    if (m_acting) {
        m_timer.start(0);
        return;
    }
    m_acting = true;
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    m_acting = false;
    settle();
}

void CurlHttpSession::settle()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CurlHttpReply* reply = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &reply);
        const CURLcode code = message->data.result;
        if (reply && m_replies.contains(reply)) {
            remove(reply);
            reply->transferEnded(code);
            m_ending.append(reply);
        }
    }
    // The owners' slots may delete replies, abort them or start new ones.
    QList<QPointer<CurlHttpReply>> replies;
    for (CurlHttpReply* reply : qAsConst(m_replies))
        replies.append(reply);
    replies += m_ending;
    m_ending.clear();
    for (const QPointer<CurlHttpReply>& reply : qAsConst(replies)) {
        if (reply)
            reply->deliver();
    }
}
