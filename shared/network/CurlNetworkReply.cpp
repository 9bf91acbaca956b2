#include "shared/network/CurlNetworkReply.h"

#include "shared/network/CurlMultiDriver.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace {

// What Qt's stack sends and decodes when the request does not say otherwise.
const QByteArray defaultUserAgent = QByteArrayLiteral("Mozilla/5.0");
const char* const decodedEncodings = "gzip, deflate";
const QByteArray acceptEncodingHeader = QByteArrayLiteral("Accept-Encoding");
const QByteArray acceptLanguageHeader = QByteArrayLiteral("Accept-Language");
const QByteArray connectionHeader = QByteArrayLiteral("Connection");
const QByteArray cookieHeader = QByteArrayLiteral("Cookie");
const QByteArray userAgentHeader = QByteArrayLiteral("User-Agent");
const QByteArray setCookieHeader = QByteArrayLiteral("set-cookie");
const QByteArray locationHeader = QByteArrayLiteral("location");
const QByteArray authenticateHeader = QByteArrayLiteral("www-authenticate");
const QByteArray lengthHeader = QByteArrayLiteral("content-length");
const QByteArray encodingHeader = QByteArrayLiteral("content-encoding");

// The most curl reads from a connection at once; a bounded reply reads no more than its bound.
constexpr long largestRead = 64 * 1024;
constexpr long smallestRead = 1024;
constexpr qint64 progressIntervalMs = 100;
// How curl tells of a chunk size that is no hexadecimal number.
const QByteArray badChunkSize = QByteArrayLiteral("hexadecimal");

// The language Qt's stack asks for: the system's, then English, then anything.
QByteArray systemAcceptLanguage()
{
    const QString system = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (system == QLatin1String("C"))
        return QByteArrayLiteral("en,*");
    if (system.startsWith(QLatin1String("en-")))
        return system.toLatin1() + ",*";
    return system.toLatin1() + ",en,*";
}

bool isRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}

CurlNetworkReply::CurlNetworkReply(
    QNetworkAccessManager* manager, CurlMultiDriver* driver, const QNetworkRequest& request, QtReplyFactory qtReply)
    : QNetworkReply(manager)
    , m_driver(driver)
    , m_qtReply(std::move(qtReply))
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    setFinished(false);
    // The reply keeps its own buffer; QIODevice's would copy every byte once more.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_timeoutMs = request.transferTimeout() > 0 ? request.transferTimeout() : manager->transferTimeout();
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &CurlNetworkReply::onStalled);
    // The manager hears of the end before anyone who connects to the reply later, as with Qt's own replies.
    connect(this, &QNetworkReply::finished, manager, [this, manager] {
        emit manager->finished(this);
        const QVariant autoDelete = this->request().attribute(QNetworkRequest::AutoDeleteReplyOnFinishAttribute);
        if (autoDelete.isValid() ? autoDelete.toBool() : manager->autoDeleteReplies())
            deleteLater();
    });
    m_running = true;
    // The owner sets its read buffer once it has the reply; curl's reads are sized after it.
    QMetaObject::invokeMethod(this, &CurlNetworkReply::start, Qt::QueuedConnection);
}

CurlNetworkReply::~CurlNetworkReply()
{
    stopTransfer();
    if (m_easy)
        curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
}

bool CurlNetworkReply::isSequential() const
{
    return true;
}

void CurlNetworkReply::start()
{
    if (isFinished())
        return;
    if (!m_driver) {
        finish(OperationCanceledError, QStringLiteral("Operation canceled"));
        return;
    }
    if (!m_easy)
        m_easy = curl_easy_init();
    else
        curl_easy_reset(m_easy);
    configure();
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
    m_headComplete = false;
    m_running = true;
    m_sinceActivity.start();
    if (m_timeoutMs > 0)
        m_stallTimer.start(m_timeoutMs);
    m_driver->add(this, m_easy);
}

void CurlNetworkReply::configure()
{
    const QNetworkRequest& sent = request();
    m_url = sent.url().toEncoded(QUrl::RemoveFragment);
    curl_easy_setopt(m_easy, CURLOPT_URL, m_url.constData());
    m_curlError[0] = 0;
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_curlError);
    curl_easy_setopt(m_easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    // The manager found that no proxy applies; curl must not pick one from the environment either.
    curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Only plain http comes here; nothing may lead curl to another protocol.
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlNetworkReply::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlNetworkReply::onBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    const qint64 bound = readBufferSize();
    curl_easy_setopt(m_easy,
        CURLOPT_BUFFERSIZE,
        bound > 0 ? std::clamp<long>(long(std::min<qint64>(bound, largestRead)), smallestRead, largestRead)
                  : largestRead);
    m_decodes = !sent.hasRawHeader(acceptEncodingHeader);
    if (m_decodes)
        curl_easy_setopt(m_easy, CURLOPT_ACCEPT_ENCODING, decodedEncodings);
    curl_slist_free_all(m_headerList);
    m_headerList = requestHeaders();
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);
    if (!m_user.isEmpty()) {
        curl_easy_setopt(m_easy, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(m_easy, CURLOPT_PASSWORD, m_password.constData());
        curl_easy_setopt(m_easy, CURLOPT_HTTPAUTH, m_authMethod);
    }
}

curl_slist* CurlNetworkReply::requestHeaders() const
{
    static const QByteArray acceptLanguage = systemAcceptLanguage();
    const QNetworkRequest& sent = request();
    curl_slist* list = nullptr;
    const auto add = [&list](const QByteArray& name, const QByteArray& value) {
        list = curl_slist_append(list, QByteArray(name + ": " + value).constData());
    };
    // curl asks for any type unless told not to; Qt's stack does not ask.
    list = curl_slist_append(list, "Accept:");
    if (!sent.hasRawHeader(connectionHeader))
        add(connectionHeader, QByteArrayLiteral("Keep-Alive"));
    if (!sent.hasRawHeader(acceptLanguageHeader))
        add(acceptLanguageHeader, acceptLanguage);
    if (!sent.hasRawHeader(userAgentHeader))
        add(userAgentHeader, defaultUserAgent);
    const QList<QByteArray> names = sent.rawHeaderList();
    for (const QByteArray& name : names)
        add(name, sent.rawHeader(name));
    QNetworkCookieJar* jar = manager()->cookieJar();
    const bool loadsCookies
        = sent.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
        == QNetworkRequest::Automatic;
    if (jar && loadsCookies && !sent.hasRawHeader(cookieHeader)) {
        const QList<QNetworkCookie> cookies = jar->cookiesForUrl(sent.url());
        QByteArray joined;
        for (const QNetworkCookie& cookie : cookies) {
            if (!joined.isEmpty())
                joined += "; ";
            joined += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (!joined.isEmpty())
            add(cookieHeader, joined);
    }
    return list;
}

size_t CurlNetworkReply::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* reply = static_cast<CurlNetworkReply*>(self);
    const size_t length = size * count;
    reply->noteActivity();
    reply->takeHeaderLine(QByteArray::fromRawData(data, int(length)));
    return length;
}

void CurlNetworkReply::takeHeaderLine(const QByteArray& raw)
{
    const QByteArray line = raw.trimmed();
    if (raw.startsWith("HTTP/")) {
        // A new answer begins: what an interim one said is no part of it.
        m_headers.clear();
        m_headComplete = false;
        const int space = line.indexOf(' ');
        const int second = line.indexOf(' ', space + 1);
        m_status = line.mid(space + 1, second < 0 ? -1 : second - space - 1).toInt();
        m_reason = second < 0 ? QByteArray() : line.mid(second + 1);
        return;
    }
    if (line.isEmpty()) {
        if (m_status >= 200) {
            m_headComplete = true;
            if (!m_arrivalNoted && m_driver) {
                m_arrivalNoted = true;
                m_driver->noteArrival(this);
            }
        }
        return;
    }
    if ((raw.startsWith(' ') || raw.startsWith('\t')) && !m_headers.isEmpty()) {
        m_headers.last().second += ' ' + line;
        return;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return;
    m_headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
}

size_t CurlNetworkReply::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* reply = static_cast<CurlNetworkReply*>(self);
    const size_t length = size * count;
    reply->noteActivity();
    if (reply->m_retryWithCredentials)
        return length;
    const qint64 bound = reply->readBufferSize();
    // Held back by curl until the owner made room: the connection is not read meanwhile.
    if (bound > 0 && reply->m_buffered > 0 && reply->m_buffered + qint64(length) > bound) {
        reply->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    reply->m_pieces.append(QByteArray(data, int(length)));
    reply->m_buffered += qint64(length);
    reply->m_received += qint64(length);
    if (!reply->m_arrivalNoted && reply->m_driver) {
        reply->m_arrivalNoted = true;
        reply->m_driver->noteArrival(reply);
    }
    return length;
}

void CurlNetworkReply::noteActivity()
{
    m_sinceActivity.restart();
}

void CurlNetworkReply::deliver()
{
    m_arrivalNoted = false;
    // A refusal that is asked again with credentials is nothing the owner hears of.
    if (isFinished() || m_retryWithCredentials)
        return;
    QPointer<CurlNetworkReply> self(this);
    if (m_headComplete && !m_headAnnounced) {
        if (m_status == 401 && !m_credentialsTried && askForCredentials()) {
            // What came of the refusal's body is no part of the answer the owner gets.
            m_retryWithCredentials = true;
            m_pieces.clear();
            m_offset = 0;
            m_buffered = 0;
            m_received = 0;
            return;
        }
        m_headAnnounced = true;
        m_sinceProgress.start();
        announceHead();
        if (!self || isFinished())
            return;
    }
    if (m_received == m_announced)
        return;
    m_announced = m_received;
    emit readyRead();
    if (!self || isFinished())
        return;
    // Progress is told at most every so often, counted from the head, as Qt's stack does; the end tells it anyway.
    if (m_sinceProgress.elapsed() < progressIntervalMs)
        return;
    m_sinceProgress.restart();
    emit downloadProgress(m_announced, total());
}

void CurlNetworkReply::announceHead()
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, false);
    setAttribute(QNetworkRequest::SourceIsFromCacheAttribute, false);
    setAttribute(QNetworkRequest::HttpPipeliningWasUsedAttribute, false);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    m_decoding = false;
    if (m_decodes) {
        for (const auto& [name, value] : qAsConst(m_headers)) {
            const QByteArray encoding = value.trimmed().toLower();
            if (name.toLower() == encodingHeader && (encoding == "gzip" || encoding == "deflate"))
                m_decoding = true;
        }
    }
    // Headers given more than once become one, their values joined as Qt's stack joins them.
    QList<QPair<QByteArray, QByteArray>> joined;
    QByteArray location;
    QList<QByteArray> cookieLines;
    for (const auto& [name, value] : qAsConst(m_headers)) {
        const QByteArray lower = name.toLower();
        if (lower == locationHeader)
            location = value;
        if (lower == setCookieHeader)
            cookieLines << value;
        // Only one place can be gone to: the last one given.
        if (lower == locationHeader) {
            joined.erase(
                std::remove_if(joined.begin(),
                    joined.end(),
                    [](const QPair<QByteArray, QByteArray>& pair) { return pair.first.toLower() == locationHeader; }),
                joined.end());
        }
        // A decoded body is not as long as the answer said: the length goes, kept as the original one.
        if (lower == lengthHeader && m_decoding) {
            setAttribute(QNetworkRequest::OriginalContentLengthAttribute, value.toLongLong());
            continue;
        }
        auto same = std::find_if(joined.begin(), joined.end(), [&lower](const QPair<QByteArray, QByteArray>& pair) {
            return pair.first.toLower() == lower;
        });
        if (same == joined.end())
            joined.append({ name, value });
        else
            same->second += (lower == setCookieHeader ? QByteArrayLiteral("\n") : QByteArrayLiteral(", ")) + value;
    }
    for (const auto& [name, value] : qAsConst(joined))
        setRawHeader(name, value);
    if (isRedirection(m_status) && !location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
    QNetworkCookieJar* jar = manager()->cookieJar();
    const bool savesCookies
        = request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
        == QNetworkRequest::Automatic;
    if (jar && savesCookies && !cookieLines.isEmpty()) {
        QList<QNetworkCookie> cookies;
        for (const QByteArray& line : qAsConst(cookieLines))
            cookies += QNetworkCookie::parseCookies(line);
        jar->setCookiesFromUrl(cookies, url());
    }
    emit metaDataChanged();
}

bool CurlNetworkReply::askForCredentials()
{
    m_credentialsTried = true;
    QAuthenticator authenticator;
    for (const auto& [name, value] : qAsConst(m_headers)) {
        if (name.toLower() != authenticateHeader)
            continue;
        const QByteArray scheme = value.left(value.indexOf(' ')).toLower();
        m_authMethod = scheme == "digest" ? CURLAUTH_DIGEST : scheme == "ntlm" ? CURLAUTH_NTLM : CURLAUTH_BASIC;
        const QRegularExpressionMatch realm
            = QRegularExpression(QStringLiteral("realm=\"([^\"]*)\"")).match(QString::fromLatin1(value));
        if (realm.hasMatch())
            authenticator.setRealm(realm.captured(1));
    }
    emit manager()->authenticationRequired(this, &authenticator);
    if (authenticator.user().isEmpty())
        return false;
    m_user = authenticator.user().toUtf8();
    m_password = authenticator.password().toUtf8();
    return true;
}

void CurlNetworkReply::complete(CURLcode result)
{
    m_running = false;
    m_stallTimer.stop();
    QPointer<CurlNetworkReply> self(this);
    deliver();
    if (!self || isFinished())
        return;
    if (m_retryWithCredentials && result == CURLE_OK) {
        m_retryWithCredentials = false;
        start();
        return;
    }
    // Qt's stack takes a chunk size that is no number for the last chunk's, 0, and the answer as whole.
    if (result == CURLE_RECV_ERROR && m_headAnnounced && QByteArray(m_curlError).contains(badChunkSize))
        result = CURLE_OK;
    if (result != CURLE_OK) {
        const Failure failure = failureOf(result);
        // Not a failure of the network but curl's own refusal, before the owner saw anything: Qt's stack may
        // well take that answer.
        if (failure.code == UnknownNetworkError && !m_headAnnounced && m_received == 0 && m_qtReply) {
            handOverToQt();
            return;
        }
        // A connection closed before the answer's head was whole gets the request once more, on a new one, as
        // from Qt's stack: a kept connection the server has just closed is no reason to fail.
        if (failure.code == RemoteHostClosedError && !m_headAnnounced
            && askAgain(m_status != 0 || result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_WEIRD_SERVER_REPLY))
            return;
        finish(failure.code, failure.message);
        return;
    }
    // curl takes a connection closed within the head for the end of a short answer; Qt's stack, rightly, not.
    if (!m_headAnnounced && askAgain(true))
        return;
    if (!m_headAnnounced) {
        finish(RemoteHostClosedError, QStringLiteral("Connection closed"));
        return;
    }
    const Failure failure = failureOfStatus();
    finish(failure.code, failure.message);
}

CurlNetworkReply::Failure CurlNetworkReply::failureOf(CURLcode result) const
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return { HostNotFoundError, QStringLiteral("Host %1 not found").arg(url().host()) };
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osError);
        if (osError == ETIMEDOUT)
            return { TimeoutError, QStringLiteral("Connection timed out") };
        if (osError == ECONNREFUSED)
            return { ConnectionRefusedError, QStringLiteral("Connection refused") };
        return { UnknownNetworkError, QStringLiteral("Network unreachable") };
    }
    case CURLE_OPERATION_TIMEDOUT:
        return { TimeoutError, QStringLiteral("Connection timed out") };
    // The answer ended before it was whole, or was not HTTP: Qt's stack sees the connection closed under it.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return { RemoteHostClosedError, QStringLiteral("Connection closed") };
    case CURLE_BAD_CONTENT_ENCODING:
        return { ProtocolFailure, QStringLiteral("Data corrupted") };
    default:
        return { UnknownNetworkError, QString::fromLatin1(curl_easy_strerror(result)) };
    }
}

CurlNetworkReply::Failure CurlNetworkReply::failureOfStatus() const
{
    if (m_status < 400)
        return { NoError, QString() };
    NetworkError code = UnknownContentError;
    switch (m_status) {
    case 400:
    case 418:
        code = ProtocolInvalidOperationError;
        break;
    case 401:
        code = AuthenticationRequiredError;
        break;
    case 403:
        code = ContentAccessDenied;
        break;
    case 404:
        code = ContentNotFoundError;
        break;
    case 405:
        code = ContentOperationNotPermittedError;
        break;
    case 407:
        code = ProxyAuthenticationRequiredError;
        break;
    case 409:
        code = ContentConflictError;
        break;
    case 410:
        code = ContentGoneError;
        break;
    case 500:
        code = InternalServerError;
        break;
    case 501:
        code = OperationNotImplementedError;
        break;
    case 503:
        code = ServiceUnavailableError;
        break;
    default:
        code = m_status > 500 ? UnknownServerError : UnknownContentError;
        break;
    }
    if (code == AuthenticationRequiredError)
        return { code, QStringLiteral("Host requires authentication") };
    if (code == ProxyAuthenticationRequiredError)
        return { code, QStringLiteral("Proxy requires authentication") };
    return { code,
        QStringLiteral("Error transferring %1 - server replied: %2")
            .arg(url().toString(), QString::fromLatin1(m_reason)) };
}

void CurlNetworkReply::finish(NetworkError code, const QString& message)
{
    stopTransfer();
    setFinished(true);
    QPointer<CurlNetworkReply> self(this);
    if (code != NoError) {
        setError(code, message);
        emit errorOccurred(code);
        if (!self)
            return;
    }
    // At the end the total is what came, when the answer did not say.
    const qint64 expected = total();
    emit downloadProgress(m_announced, expected < 0 ? m_announced : expected);
    if (!self)
        return;
    emit readChannelFinished();
    if (!self)
        return;
    emit finished();
}

qint64 CurlNetworkReply::total() const
{
    if (!m_headAnnounced)
        return -1;
    bool known = false;
    const qint64 length = header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known ? length : -1;
}

void CurlNetworkReply::stopTransfer()
{
    m_stallTimer.stop();
    if (!m_running)
        return;
    m_running = false;
    if (m_driver && m_easy)
        m_driver->remove(m_easy);
}

bool CurlNetworkReply::askAgain(bool partOfAnAnswerCame)
{
    // Qt's stack sends a request once more on a connection closed before any answer, and three times more on one
    // closed in the middle of a head (or after bytes that were no head at all).
    const int allowed = partOfAnAnswerCame ? 3 : 1;
    if (m_askedAgain >= allowed)
        return false;
    ++m_askedAgain;
    start();
    return true;
}

void CurlNetworkReply::handOverToQt()
{
    QNetworkReply* relayed = std::exchange(m_qtReply, nullptr)();
    m_relayed = relayed;
    // The manager hears of this reply's end, not of the one behind it.
    relayed->disconnect(manager());
    relayed->setParent(this);
    relayed->setReadBufferSize(readBufferSize());
    connect(relayed, &QNetworkReply::metaDataChanged, this, &CurlNetworkReply::relayQtHead);
    connect(relayed, &QIODevice::readyRead, this, &CurlNetworkReply::takeFromQt);
    connect(relayed, &QNetworkReply::downloadProgress, this, [this, relayed](qint64 received, qint64 total) {
        // Its last one is this reply's own.
        if (!relayed->isFinished())
            emit downloadProgress(received, total);
    });
    connect(relayed, &QNetworkReply::finished, this, [this, relayed] {
        QPointer<CurlNetworkReply> self(this);
        takeFromQt();
        if (self && !isFinished())
            finish(relayed->error(), relayed->errorString());
    });
}

void CurlNetworkReply::relayQtHead()
{
    static const QNetworkRequest::Attribute relayedAttributes[] = {
        QNetworkRequest::HttpStatusCodeAttribute,
        QNetworkRequest::HttpReasonPhraseAttribute,
        QNetworkRequest::RedirectionTargetAttribute,
        QNetworkRequest::ConnectionEncryptedAttribute,
        QNetworkRequest::SourceIsFromCacheAttribute,
        QNetworkRequest::HttpPipeliningWasUsedAttribute,
        QNetworkRequest::Http2WasUsedAttribute,
        QNetworkRequest::OriginalContentLengthAttribute,
    };
    for (const QNetworkRequest::Attribute attribute : relayedAttributes)
        setAttribute(attribute, m_relayed->attribute(attribute));
    const QList<RawHeaderPair> headers = m_relayed->rawHeaderPairs();
    for (const auto& [name, value] : headers)
        setRawHeader(name, value);
    m_headAnnounced = true;
    m_sinceProgress.start();
    emit metaDataChanged();
}

void CurlNetworkReply::takeFromQt()
{
    // Qt's reply holds its sender back by the same bound; this one takes what it has at once.
    const QByteArray data = m_relayed ? m_relayed->readAll() : QByteArray();
    if (data.isEmpty() || isFinished())
        return;
    m_pieces.append(data);
    m_buffered += data.size();
    m_received += data.size();
    m_announced = m_received;
    emit readyRead();
}

void CurlNetworkReply::detach()
{
    m_running = false;
    m_driver = nullptr;
    QMetaObject::invokeMethod(this, &CurlNetworkReply::abort, Qt::QueuedConnection);
}

void CurlNetworkReply::abort()
{
    if (isFinished())
        return;
    stopTransfer();
    if (m_relayed) {
        m_relayed->disconnect(this);
        m_relayed->abort();
    }
    QNetworkReply::close();
    m_pieces.clear();
    m_buffered = 0;
    m_offset = 0;
    finish(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void CurlNetworkReply::close()
{
    // Closing a reply that still runs ends its transfer, as an abort does.
    abort();
    QNetworkReply::close();
}

void CurlNetworkReply::onStalled()
{
    if (!m_running)
        return;
    const qint64 quiet = m_sinceActivity.elapsed();
    if (quiet < m_timeoutMs) {
        m_stallTimer.start(int(m_timeoutMs - quiet));
        return;
    }
    abort();
}

void CurlNetworkReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    if (m_relayed)
        m_relayed->setReadBufferSize(size);
    if (m_paused && (size <= 0 || m_buffered < size))
        resume();
}

qint64 CurlNetworkReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + m_buffered;
}

qint64 CurlNetworkReply::readData(char* data, qint64 maxSize)
{
    if (m_buffered == 0)
        return isFinished() ? -1 : 0;
    qint64 copied = 0;
    while (copied < maxSize && !m_pieces.isEmpty()) {
        const QByteArray& piece = m_pieces.first();
        const qint64 take = std::min(maxSize - copied, qint64(piece.size()) - m_offset);
        memcpy(data + copied, piece.constData() + m_offset, size_t(take));
        copied += take;
        m_offset += take;
        if (m_offset == piece.size()) {
            m_pieces.removeFirst();
            m_offset = 0;
        }
    }
    m_buffered -= copied;
    if (m_paused && m_buffered < readBufferSize())
        resume();
    return copied;
}

void CurlNetworkReply::resume()
{
    // Unpausing lets curl hand over what it held at once, which must not happen while the owner is still reading:
    // it goes from the event loop.
    if (m_resumeScheduled)
        return;
    m_resumeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_resumeScheduled = false;
            if (!m_paused || !m_running)
                return;
            m_paused = false;
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
            if (m_driver && m_received > m_announced)
                m_driver->scheduleDelivery(this);
        },
        Qt::QueuedConnection);
}

#include "moc_CurlNetworkReply.cpp"
