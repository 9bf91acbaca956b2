#include "shared/network/CurlHttpReply.h"

#include "shared/network/CurlHttpSession.h"

#include <QAuthenticator>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/socket.h>

namespace {

// Set to "qt" to send every request through Qt's own stack (to compare the two).
const char transportVariable[] = "ZK_HTTP_TRANSPORT";
// What Qt's stack sends when the request names no agent.
const QByteArray defaultUserAgent = QByteArrayLiteral("Mozilla/5.0");
// libcurl hands over blocks of at most this much; larger blocks mean fewer calls for a fast sender.
constexpr long receiveBlockSize = 128 * 1024;

bool sendsThroughAProxy(const QNetworkAccessManager& manager, const QUrl& url)
{
    const QNetworkProxy proxy = manager.proxy();
    if (proxy.type() == QNetworkProxy::NoProxy)
        return false;
    if (proxy.type() != QNetworkProxy::DefaultProxy || manager.proxyFactory())
        return true;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return !proxies.isEmpty() && proxies.constFirst().type() != QNetworkProxy::NoProxy;
}

// The statuses after which Qt's stack tells where the answer points to.
bool isRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// The error Qt's stack reports for an answer with that status.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    if (status >= 400 && status <= 499)
        return QNetworkReply::UnknownContentError;
    if (status >= 500 && status <= 599)
        return QNetworkReply::UnknownServerError;
    return QNetworkReply::NoError;
}

// The error Qt's stack reports when the connection fails that way.
QNetworkReply::NetworkError errorOfTransfer(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    // An answer that is no HTTP at all ends, for Qt's stack, when the server closes the connection.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_BAD_CONTENT_ENCODING:
        return QNetworkReply::ProtocolFailure;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The text Qt's stack gives with the error.
QString errorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Connection closed");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("Host requires authentication");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("Data corrupted");
    default:
        return QStringLiteral("HTTP request failed");
    }
}

}

bool CurlHttpReply::takes(
    QNetworkAccessManager::Operation operation, const QNetworkRequest& request, const QNetworkAccessManager& manager)
{
    if (operation != QNetworkAccessManager::GetOperation || qgetenv(transportVariable) == "qt")
        return false;
    bool sizeKnown = false;
    const qint64 expected = request.attribute(expectedBytesAttribute).toLongLong(&sizeKnown);
    if (sizeKnown && expected > largestTakenBody && request.attribute(receiveBufferAttribute).toLongLong() <= 0)
        return false;
    const QUrl url = request.url();
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    // Qt's stack stores answers in a cache, or reads them from one.
    const int load
        = request.attribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork).toInt();
    if (manager.cache() || load == QNetworkRequest::AlwaysCache || load == QNetworkRequest::PreferCache)
        return false;
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    // Qt's stack still honours the older attribute.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const bool followsRedirections = policy.isValid()
        ? policy.toInt() != QNetworkRequest::ManualRedirectPolicy
        : request.attribute(QNetworkRequest::FollowRedirectsAttribute).toBool()
            || manager.redirectPolicy() != QNetworkRequest::ManualRedirectPolicy;
    QT_WARNING_POP
    if (followsRedirections || request.attribute(QNetworkRequest::Http2DirectAttribute).toBool())
        return false;
    if (sendsThroughAProxy(manager, url))
        return false;
    const bool loadsCookies
        = request.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
        == QNetworkRequest::Automatic;
    return !(loadsCookies && manager.cookieJar() && !manager.cookieJar()->cookiesForUrl(url).isEmpty());
}

CurlHttpReply::CurlHttpReply(const QNetworkRequest& request, CurlHttpSession* session, QNetworkAccessManager* manager)
    : QNetworkReply(manager)
    , m_session(session)
    , m_manager(manager)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    bool namesAgent = false;
    bool namesAccept = false;
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        namesAgent = namesAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        namesAccept = namesAccept || name.compare("Accept", Qt::CaseInsensitive) == 0;
        // "Name;" is libcurl's way to send a header without a value.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        m_headers = curl_slist_append(m_headers, line.constData());
    }
    if (!namesAgent)
        m_headers = curl_slist_append(m_headers, ("User-Agent: " + defaultUserAgent).constData());
    // libcurl's own default, which Qt's stack does not send.
    if (!namesAccept)
        m_headers = curl_slist_append(m_headers, "Accept:");

    m_handle = curl_easy_init();
    curl_easy_setopt(m_handle, CURLOPT_URL, request.url().toEncoded().constData());
    curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Never a proxy from the environment: the manager said none.
    curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    const qint64 receiveBound = request.attribute(receiveBufferAttribute).toLongLong();
    if (receiveBound > 0) {
        // libcurl reads a block ahead of the reply's buffer, and the system a window ahead of libcurl: both are
        // kept to the bound. A connection kept for later transfers would keep that small window, and one opened
        // with the system's window would let a burst through: the transfer has a connection of its own.
        m_receiveBuffer = int(std::min<qint64>(receiveBound, std::numeric_limits<int>::max()));
        curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, std::clamp<long>(long(receiveBound), 1024L, receiveBlockSize));
        curl_easy_setopt(m_handle, CURLOPT_SOCKOPTFUNCTION, &CurlHttpReply::configureSocket);
        curl_easy_setopt(m_handle, CURLOPT_SOCKOPTDATA, this);
        curl_easy_setopt(m_handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(m_handle, CURLOPT_FORBID_REUSE, 1L);
    } else {
        curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, receiveBlockSize);
    }
    curl_easy_setopt(m_handle, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &CurlHttpReply::receiveHeader);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CurlHttpReply::receiveBody);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);

    const int timeoutMs = request.transferTimeout() > 0 ? request.transferTimeout() : manager->transferTimeout();
    if (timeoutMs > 0) {
        m_transferTimeout.setSingleShot(true);
        m_transferTimeout.setInterval(timeoutMs);
        connect(&m_transferTimeout, &QTimer::timeout, this, &CurlHttpReply::onTransferTimeout);
        m_transferTimeout.start();
    }
    session->add(this);
}

CurlHttpReply::~CurlHttpReply()
{
    stopTransfer();
    curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
}

size_t CurlHttpReply::receiveHeader(char* data, size_t size, size_t count, void* reply)
{
    const size_t bytes = size * count;
    auto* self = static_cast<CurlHttpReply*>(reply);
    // A byte of the head shows the server sending as much as one of the body.
    if (self->m_transferTimeout.isActive())
        self->m_transferTimeout.start();
    self->headLine(QByteArray(data, int(bytes)));
    return bytes;
}

size_t CurlHttpReply::receiveBody(char* data, size_t size, size_t count, void* reply)
{
    auto* self = static_cast<CurlHttpReply*>(reply);
    const size_t bytes = size * count;
    if (self->bufferFull()) {
        self->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self->m_blocks.append(QByteArray(data, int(bytes)));
    self->m_buffered += qint64(bytes);
    self->m_received += qint64(bytes);
    if (self->m_transferTimeout.isActive())
        self->m_transferTimeout.start();
    return bytes;
}

int CurlHttpReply::configureSocket(void* reply, curl_socket_t socket, curlsocktype purpose)
{
    // Before the connection is made, so that the window it offers from the first segment on keeps to the bound.
    const int bound = static_cast<CurlHttpReply*>(reply)->m_receiveBuffer;
    if (purpose == CURLSOCKTYPE_IPCXN && bound > 0) {
        // The system doubles what it is given, for its own overhead.
        const int size = std::max(1, bound / 2);
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
            return CURL_SOCKOPT_ERROR;
    }
    return CURL_SOCKOPT_OK;
}

void CurlHttpReply::widenReceiveBuffer(qint64 size)
{
    // The owner takes more now (a larger share of a limit, or no limit): a window kept small for the rest of a large
    // body would hold a distant server far below it.
    if (m_receiveBuffer <= 0 || (size > 0 && size <= m_receiveBuffer))
        return;
    m_receiveBuffer = size > 0 ? int(std::min<qint64>(size, std::numeric_limits<int>::max())) : 0;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return;
    // Without a bound, as much as the system lets a program ask for.
    const int wanted = m_receiveBuffer > 0 ? std::max(1, m_receiveBuffer / 2) : std::numeric_limits<int>::max();
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));
}

bool CurlHttpReply::bufferFull() const
{
    return m_readBufferSize > 0 && m_buffered >= m_readBufferSize;
}

void CurlHttpReply::headLine(const QByteArray& raw)
{
    QByteArray line = raw;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new head: after an interim answer (100 Continue) the real one follows.
        const QList<QByteArray> parts = line.split(' ');
        m_status = parts.value(1).toInt();
        const int reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        m_reason = reasonAt < 0 ? QByteArray() : line.mid(reasonAt + 1);
        m_head.clear();
        m_headDone = false;
        return;
    }
    if (line.isEmpty()) {
        if (m_status >= 200)
            headEnded();
        return;
    }
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_head.isEmpty()) {
        m_head.last().second += ' ' + line.trimmed();
        return;
    }
    const int colon = line.indexOf(':');
    if (colon > 0)
        m_head.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
}

void CurlHttpReply::headEnded()
{
    m_headDone = true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, m_reason);
    setAttribute(QNetworkRequest::HttpPipeliningWasUsedAttribute, false);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, false);
    for (const auto& [name, value] : qAsConst(m_head)) {
        QByteArray joined = rawHeader(name);
        if (!joined.isEmpty())
            joined += name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? QByteArray("\n") : QByteArray(", ");
        setRawHeader(name, joined + value);
    }
    // As given: Qt's stack leaves a relative target to the owner to resolve.
    if (isRedirection(m_status) && hasRawHeader("Location"))
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(rawHeader("Location")));
}

void CurlHttpReply::transferEnded(CURLcode code)
{
    m_ended = true;
    m_endCode = code;
    m_transferTimeout.stop();
}

void CurlHttpReply::deliver()
{
    const QPointer<CurlHttpReply> self(this);
    if (m_headDone && !m_headDelivered) {
        m_headDelivered = true;
        QNetworkCookieJar* jar = m_manager ? m_manager->cookieJar() : nullptr;
        const bool savesCookies
            = request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
            == QNetworkRequest::Automatic;
        if (jar && savesCookies && hasRawHeader("Set-Cookie"))
            jar->setCookiesFromUrl(QNetworkCookie::parseCookies(rawHeader("Set-Cookie")), url());
        emit metaDataChanged();
        if (!self)
            return;
        if (m_status == 401 && m_manager) {
            // Whoever listens hears of it as from Qt's stack; nothing in the client answers with credentials.
            QAuthenticator authenticator;
            emit m_manager->authenticationRequired(this, &authenticator);
            if (!self)
                return;
        }
    }
    if (m_received > m_deliveredUpTo) {
        m_deliveredUpTo = m_received;
        emit readyRead();
        if (!self)
            return;
        bool lengthKnown = false;
        const qint64 length = header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
        emit downloadProgress(m_received, lengthKnown ? length : -1);
        if (!self)
            return;
    }
    if (!m_ended || m_endDelivered)
        return;
    // The last progress tells the whole size: the length the server gave, or what came.
    bool lengthKnown = false;
    const qint64 length = header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    emit downloadProgress(m_received, lengthKnown ? length : m_received);
    if (!self)
        return;
    if (m_endCode != CURLE_OK) {
        const NetworkError error = errorOfTransfer(m_endCode);
        finishWith(error, errorText(error));
        return;
    }
    const NetworkError error = errorOfStatus(m_status);
    if (error == AuthenticationRequiredError)
        finishWith(error, errorText(error));
    else if (error != NoError)
        finishWith(error,
            QStringLiteral("Error transferring %1 - server replied: %2")
                .arg(url().toString(), QString::fromLatin1(m_reason)));
    else
        finishWith(NoError, QString());
}

void CurlHttpReply::finishWith(NetworkError error, const QString& text)
{
    m_endDelivered = true;
    m_transferTimeout.stop();
    const QPointer<CurlHttpReply> self(this);
    if (error != NoError) {
        setError(error, text);
        emit errorOccurred(error);
        if (!self)
            return;
    }
    setFinished(true);
    emit finished();
}

void CurlHttpReply::stopTransfer()
{
    m_transferTimeout.stop();
    if (m_session)
        m_session->remove(this);
}

void CurlHttpReply::onTransferTimeout()
{
    // Qt's stack aborts a transfer that received nothing for so long.
    abort();
}

void CurlHttpReply::abort()
{
    if (m_endDelivered)
        return;
    stopTransfer();
    m_blocks.clear();
    m_buffered = 0;
    m_readOffset = 0;
    m_ended = true;
    QNetworkReply::close();
    finishWith(OperationCanceledError, tr("Operation canceled"));
}

void CurlHttpReply::close()
{
    abort();
}

qint64 CurlHttpReply::bytesAvailable() const
{
    return m_buffered + QNetworkReply::bytesAvailable();
}

void CurlHttpReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    m_readBufferSize = size;
    widenReceiveBuffer(size);
    if (m_paused && !bufferFull() && m_session) {
        m_paused = false;
        m_session->resume(this);
    }
}

qint64 CurlHttpReply::readData(char* data, qint64 maxSize)
{
    if (m_blocks.isEmpty())
        return m_endDelivered ? -1 : 0;
    qint64 copied = 0;
    while (copied < maxSize && !m_blocks.isEmpty()) {
        const QByteArray& block = m_blocks.constFirst();
        const qint64 bytes = std::min(maxSize - copied, qint64(block.size()) - m_readOffset);
        std::memcpy(data + copied, block.constData() + m_readOffset, size_t(bytes));
        copied += bytes;
        m_readOffset += bytes;
        if (m_readOffset == block.size()) {
            m_blocks.removeFirst();
            m_readOffset = 0;
        }
    }
    m_buffered -= copied;
    if (m_paused && !bufferFull() && m_session) {
        m_paused = false;
        m_session->resume(this);
    }
    return copied;
}

qint64 CurlHttpReply::writeData(const char* data, qint64 size)
{
    Q_UNUSED(data)
    Q_UNUSED(size)
    return -1;
}
