#include "shared/network/Download.h"

#include "shared/logging/Logging.h"
#include "shared/network/NetworkHelper.h"
#include "shared/network/NetworkManager.h"
#include "shared/network/ThrottleableNetworkReply.h"
#include "shared/platform/PendingFile.h"
#include "shared/utils/IOExceptions.h"

#include <QBuffer>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>

using Shared::Network::ThrottleableNetworkReply;

namespace {

const QByteArray rangeHeader = QByteArrayLiteral("Range");
const QByteArray contentLengthHeader = QByteArrayLiteral("Content-Length");
const QByteArray contentRangeHeader = QByteArrayLiteral("Content-Range");
const QByteArray contentTypeHeader = QByteArrayLiteral("Content-Type");
const QByteArray transferEncodingHeader = QByteArrayLiteral("Transfer-Encoding");
const QString httpErrorMessage = QStringLiteral("HTTP response indicated an error");
const QString tooLargeMessage = QStringLiteral("The file is larger than %1 bytes");
const QString redirectLimitMessage = QStringLiteral("Redirection count exceeded");
const QString unknownStateMessage = QStringLiteral("Unknown download state.");
const QString writeFailedMessage = QStringLiteral("Could not write to download target: %1");
const QString stalledMessage = QStringLiteral("the server stopped sending");
const QString tooSlowMessage = QStringLiteral("the server sent only %1 bytes in %2 seconds");

// A "Content-Range: bytes first-last/size" value; -1 for the size when the value does not tell it ("*").
struct ContentRange
{
    qint64 first = -1;
    qint64 last = -1;
    qint64 size = -1;
    bool valid = false;
};

ContentRange contentRangeOf(const QByteArray& contentRange)
{
    ContentRange range;
    const QByteArray value = contentRange.trimmed();
    const int dash = value.indexOf('-');
    const int slash = value.indexOf('/');
    if (!value.startsWith("bytes ") || dash < 0 || slash < dash)
        return range;
    bool firstOk = false;
    bool lastOk = false;
    bool sizeOk = false;
    range.first = value.mid(6, dash - 6).trimmed().toLongLong(&firstOk);
    range.last = value.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&lastOk);
    const QByteArray size = value.mid(slash + 1).trimmed();
    range.size = size == "*" ? -1 : size.toLongLong(&sizeOk);
    range.valid = firstOk && lastOk && (sizeOk || size == "*") && range.first >= 0 && range.last >= range.first
        && (range.size < 0 || range.last < range.size);
    return range;
}

// Once per process: every download would otherwise look the names up again under the registry's lock.
void registerMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<QNetworkReply::NetworkError>();
        qRegisterMetaType<Download::State>();
        qRegisterMetaType<Download::Error>();
        return true;
    }();
    Q_UNUSED(registered)
}

bool isWebScheme(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

}

Download::Download(
    const QUrl& url, QIODevice* target, NetworkManager* manager, NetworkHelper* networkHelper, bool clearTarget)
    : m_target(target)
    , m_manager(manager)
    , m_networkHelper(networkHelper)
{
    registerMetaTypes();
    LOG_TRACE("Download URL: %1", NetworkHelper::loggableUrl(url));
    if (!m_manager) {
        LOG_WARN("No network access manager set for this download of %1, creating own network access manager.",
            NetworkHelper::loggableUrl(url));
        m_manager = new NetworkManager(this);
        if (!m_networkHelper)
            m_networkHelper = new NetworkHelper(this);
        connect(m_manager,
            &QNetworkAccessManager::authenticationRequired,
            m_networkHelper,
            &NetworkHelper::onAuthenticationRequired);
        connect(m_manager, &QNetworkAccessManager::sslErrors, m_networkHelper, &NetworkHelper::onSSLErrors);
    }

    m_transfer = new ThrottleableNetworkReply(m_manager, this);
    connect(m_transfer, &ThrottleableNetworkReply::networkReplyUpdated, this, &Download::onData);
    connect(m_transfer, &ThrottleableNetworkReply::networkError, this, &Download::networkError);
    connect(m_transfer, &ThrottleableNetworkReply::progressChanged, this, &Download::onDownloadProgress);
    connect(m_transfer, &ThrottleableNetworkReply::finished, this, &Download::onFinished);
    connect(m_transfer, &ThrottleableNetworkReply::metaDataChanged, this, &Download::metaDataChanged);
    connect(m_transfer, &ThrottleableNetworkReply::serverTooSlow, this, &Download::onServerTooSlow);
    m_transfer->setLowSpeedLimit(defaultLowSpeedLimit, defaultLowSpeedPeriodMs);

    m_request.setUrl(url);
    m_isFile = url.toDisplayString().startsWith(QLatin1String("file:"));
    // Every redirection comes back here, so that each one is checked and counted.
    if (!m_isFile)
        m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (clearTarget)
        closeTarget();
}

Download::~Download()
{
    if (m_target) {
        closeTargetDevice();
        m_target->deleteLater();
    }
}

void Download::start()
{
    switch (m_state) {
    case IDLE:
        LOG_TRACE("Starting download.");
        break;
    case RUNNING:
        LOG_TRACE("Already running.");
        return;
    case PAUSED:
        LOG_TRACE("Resuming download.");
        break;
    case COMPLETED:
        LOG_TRACE("Not starting download because it is already complete.");
        emit completed();
        return;
    case FAILED:
        LOG_TRACE("Retrying download.");
        break;
    default:
        LOG_ERROR(unknownStateMessage);
        return;
    }
    setState(RUNNING);
    startAttempt();
}

void Download::pause()
{
    switch (m_state) {
    case RUNNING:
        LOG_TRACE("Pausing download.");
        stopAttempt();
        setState(PAUSED);
        return;
    case PAUSED:
        LOG_TRACE("Already paused.");
        return;
    case IDLE:
    case COMPLETED:
    case FAILED:
        LOG_TRACE("Cannot pause a download that is not running.");
        return;
    default:
        LOG_ERROR(unknownStateMessage);
        return;
    }
}

void Download::setMaximumSpeed(qint64 bytesPerSecond)
{
    m_transfer->setMaximumSpeed(bytesPerSecond);
}

void Download::setLowSpeedLimit(qint64 bytesPerSecond, qint64 periodMs)
{
    m_transfer->setLowSpeedLimit(bytesPerSecond, periodMs);
}

void Download::setExpectedSize(qint64 bytes)
{
    m_expectedSize = bytes >= 0 ? bytes : -1;
}

void Download::setMaximumSize(qint64 bytes)
{
    m_maximumSize = qMax<qint64>(bytes, 0);
}

void Download::setTarget(QIODevice* target)
{
    if (m_target) {
        closeTargetDevice();
        m_target->deleteLater();
    }
    m_target = target;
}

void Download::closeTarget()
{
    if (m_target && m_target->open(QIODevice::WriteOnly | QIODevice::Truncate))
        m_target->close();
}

void Download::setRawHeader(const QByteArray& name, const QByteArray& value)
{
    m_request.setRawHeader(name, value);
}

void Download::setResponseHeadersToRead(const QList<QByteArray>& names)
{
    m_responseHeaderNames = names;
}

QMap<QByteArray, QByteArray> Download::getResponseHeaders() const
{
    return m_responseHeaders;
}

QByteArray Download::data()
{
    if (!m_target || !m_target->open(QIODevice::ReadOnly))
        throw Exceptions::IO(QStringLiteral("Could not read from download target."), this, ZK_SITE);
    const QByteArray content = m_target->readAll();
    m_target->close();
    return content;
}

void Download::setState(State state)
{
    m_state = state;
    LOG_TRACE("Setting download state to %1", QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(state)));
    emit stateChanged(state);
    if (state == COMPLETED)
        emit completed();
    else if (state == FAILED)
        emit failed(m_lastError, m_lastNetworkError, m_lastErrorMessage);
}

bool Download::isUnreachable(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

void Download::scheduleAttempt(int delayMs)
{
    const quint64 ticket = ++m_attemptTicket;
    const auto attempt = [this, ticket] {
        if (ticket == m_attemptTicket && m_state == RUNNING)
            startAttempt();
    };
    // A pause or a stop changes the ticket: the attempt due after the pause is then dropped.
    if (delayMs > 0)
        QTimer::singleShot(delayMs, this, attempt);
    else
        QMetaObject::invokeMethod(this, attempt, Qt::QueuedConnection);
}

void Download::startAttempt()
{
    m_accepting = false;
    if (!m_target) {
        handleError(TARGET_ERROR,
            QStringLiteral("Could not open target device for download: %1").arg(QStringLiteral("no target")));
        return;
    }
    closeTargetDevice();
    // A local file is read whole every time, so the target starts empty instead of resuming.
    const QIODevice::OpenMode mode = m_isFile ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::Append;
    // Targets nearly always go into folders that exist: the folder is made only when the target cannot be opened
    // without it, which spares every small file the checks.
    if (!openTarget(mode) && !(createTargetFolder() && openTarget(mode))) {
        handleError(
            TARGET_ERROR, QStringLiteral("Could not open target device for download: %1").arg(m_target->errorString()));
        return;
    }
    m_resumeOffset = m_target->size();
    m_downloadedBytes = m_resumeOffset;
    m_request.setRawHeader(rangeHeader, "bytes=" + QByteArray::number(m_resumeOffset) + '-');
    LOG_INFO("Starting download of URL %1", NetworkHelper::loggableUrl(m_request.url()));
    m_accepting = m_isFile;
    m_transfer->start(m_request);
}

void Download::stopAttempt()
{
    ++m_attemptTicket;
    // What the transfer still holds is written while the reply is one the target accepts.
    m_transfer->stop();
    m_accepting = false;
    closeTargetDevice();
    if (m_chunkedAnswer) {
        m_chunkedAnswer = false;
        dropAttemptBytes();
    }
    m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
}

void Download::onData(const QByteArray& data)
{
    readResponseHeaders();
    if (!m_accepting || !m_target || !m_target->isOpen())
        return;
    const qint64 bound = sizeBound();
    if (bound >= 0 && !m_target->isSequential() && m_target->size() + data.size() > bound) {
        // Not a byte past the bound: what lies beyond it belongs to no file the caller wants.
        m_accepting = false;
        LOG_WARN("The answer runs past %1 bytes", bound);
        handleError(HTTP_ERROR, tooLargeMessage.arg(bound));
        return;
    }
    // A pending file writing behind takes the bytes as they are, sparing the main thread a copy of each.
    auto* file = qobject_cast<PendingFile*>(m_target);
    if ((file ? file->write(data) : m_target->write(data)) != data.size()) {
        // Whatever else the reply has buffered must not follow a gap.
        m_accepting = false;
        handleError(TARGET_ERROR, writeFailedMessage.arg(m_target->errorString()));
    }
}

void Download::metaDataChanged()
{
    if (m_isFile || m_accepting)
        return;
    const int status = m_transfer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status <= 399) {
        followRedirection();
        return;
    }
    if (status == 416 && completeFromUnsatisfiableRange())
        return;
    if (status != 200 && status != 206) {
        handleError(HTTP_ERROR, httpErrorMessage);
        return;
    }
    if (!acceptAnswer(status))
        return;
    if (status == 200 && m_resumeOffset > 0) {
        restartTarget();
        if (!m_target->isOpen())
            return;
    }
    m_accepting = true;
    m_chunkedAnswer = m_transfer->rawHeader(transferEncodingHeader).toLower().contains("chunked");
}

bool Download::acceptAnswer(int status)
{
    const QByteArray rawRange = m_transfer->rawHeader(contentRangeHeader);
    const bool hasLength = m_transfer->hasRawHeader(contentLengthHeader);
    bool lengthOk = false;
    const qint64 length = m_transfer->rawHeader(contentLengthHeader).trimmed().toLongLong(&lengthOk);
    const auto refuse = [&](const QString& why, const QString& message = httpErrorMessage) {
        LOG_WARN("Refusing the answer with status %1 (%2): %3",
            status,
            QStringLiteral("Content-Range %1, Content-Length %2")
                .arg(QString::fromLatin1(rawRange), QString::fromLatin1(m_transfer->rawHeader(contentLengthHeader))),
            why);
        handleError(HTTP_ERROR, message);
        return false;
    };
    if (hasLength && (!lengthOk || length < 0))
        return refuse(QStringLiteral("the length is no number of bytes"));

    // The size of the whole file as the answer tells it, -1 when it does not.
    qint64 fileSize = -1;
    if (status == 206) {
        // The parts of a multipart answer lie between boundary lines that are no bytes of the file.
        if (m_transfer->rawHeader(contentTypeHeader).trimmed().toLower().startsWith("multipart/"))
            return refuse(QStringLiteral("a multipart answer"));
        const ContentRange range = contentRangeOf(rawRange);
        if (!range.valid || range.first != m_resumeOffset)
            return refuse(QStringLiteral("asked for the bytes from %1 on").arg(m_resumeOffset));
        if (hasLength && length != range.last - range.first + 1)
            return refuse(QStringLiteral("the length is not that of the range"));
        // Without a size ("*") the file is as large as the caller expects, or ends with the part as far as the
        // answer tells.
        if (range.size >= 0)
            fileSize = range.size;
        else
            fileSize = m_expectedSize > range.last ? m_expectedSize : range.last + 1;
    } else if (hasLength) {
        fileSize = length;
    }
    if (m_expectedSize >= 0 && fileSize >= 0 && fileSize != m_expectedSize)
        return refuse(QStringLiteral("the file is expected to hold %1 bytes").arg(m_expectedSize));
    const qint64 bound = sizeBound();
    if (bound >= 0 && fileSize > bound)
        return refuse(QStringLiteral("larger than allowed"), tooLargeMessage.arg(bound));

    if (fileSize >= 0) {
        // With a length or range the end of the file is known, so a connection that ends early is not taken for
        // it.
        m_sizeKnown = true;
        if (fileSize != m_totalSize) {
            m_totalSize = fileSize;
            emit sizeKnown(m_totalSize);
        }
    } else {
        m_sizeKnown = false;
        m_totalSize = -1;
        emit sizeUnknown();
    }
    return true;
}

qint64 Download::sizeBound() const
{
    if (m_expectedSize >= 0)
        return m_expectedSize;
    if (m_sizeKnown && m_accepting)
        return m_maximumSize > 0 ? qMin(m_maximumSize, m_totalSize) : m_totalSize;
    return m_maximumSize > 0 ? m_maximumSize : -1;
}

void Download::dropAttemptBytes()
{
    // Chunk sizes are the only framing inside a body: a size that lies makes the network layer take the framing and
    // what follows for bytes of the file, and end the answer early, with or without an error. Only an answer that
    // brought the whole file shows that its sizes told the truth; what any other put in the target goes. A body
    // framed by its length or by the end of the connection is the bytes as sent, and stays for the next attempt.
    if (!m_target || m_target->isSequential())
        return;
    const qint64 held = m_target->size();
    if (held <= m_resumeOffset)
        return;
    LOG_WARN("Dropping the %1 bytes of an answer in chunks that ended before the file did", held - m_resumeOffset);
    if (!shrinkTarget(m_resumeOffset)) {
        LOG_WARN("The target cannot be cut back to %1 bytes; starting again from the first byte.", m_resumeOffset);
        closeTarget();
    }
    m_downloadedBytes = m_target->size();
}

bool Download::shrinkTarget(qint64 size)
{
    if (auto* file = qobject_cast<PendingFile*>(m_target))
        return file->resize(size);
    if (auto* file = qobject_cast<QFileDevice*>(m_target))
        return file->resize(size);
    if (auto* buffer = qobject_cast<QBuffer*>(m_target)) {
        buffer->buffer().truncate(int(size));
        return true;
    }
    return false;
}

void Download::restartTarget()
{
    LOG_INFO("The server sent the whole file instead of the bytes from %1 on; starting again from the first byte.",
        m_resumeOffset);
    closeTargetDevice();
    if (!openTarget(QIODevice::WriteOnly | QIODevice::Truncate)) {
        handleError(
            TARGET_ERROR, QStringLiteral("Could not open target device for download: %1").arg(m_target->errorString()));
        return;
    }
    m_resumeOffset = 0;
    m_downloadedBytes = 0;
}

bool Download::completeFromUnsatisfiableRange()
{
    // "bytes */<size>": the range asked for starts at or after the end of a file of that size.
    const QByteArray contentRange = m_transfer->rawHeader(contentRangeHeader).trimmed();
    if (!contentRange.startsWith("bytes */"))
        return false;
    bool ok = false;
    const qint64 size = contentRange.mid(8).toLongLong(&ok);
    if (!ok || size != m_resumeOffset || (m_expectedSize >= 0 && size != m_expectedSize))
        return false;
    LOG_INFO("The target already holds the whole file of %1 bytes.", size);
    m_sizeKnown = true;
    if (size != m_totalSize) {
        m_totalSize = size;
        emit sizeKnown(size);
    }
    m_downloadedBytes = size;
    emit downloadProgress(size, size);
    stopAttempt();
    setState(COMPLETED);
    return true;
}

void Download::followRedirection()
{
    if (m_redirectCount >= maximumRedirects) {
        // A loop, or a chain longer than any server of ours makes: trying again leads the same way.
        fail(HTTP_ERROR, redirectLimitMessage);
        return;
    }
    const QUrl location = m_transfer->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (location.isEmpty()) {
        handleError(HTTP_ERROR, httpErrorMessage);
        return;
    }
    const QUrl current = m_request.url();
    const QUrl next = current.resolved(location);
    const bool weaker = current.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https");
    if (!isWebScheme(next) || weaker) {
        LOG_ERROR("Refusing the redirection from %1 to %2",
            NetworkHelper::loggableUrl(current),
            NetworkHelper::loggableUrl(next));
        fail(HTTP_ERROR, QStringLiteral("Refused redirection to %1").arg(NetworkHelper::loggableUrl(next)));
        return;
    }
    m_request.setUrl(next);
    ++m_redirectCount;
    stopAttempt();
    scheduleAttempt();
    LOG_TRACE("redirect %1 %2", NetworkHelper::loggableUrl(next), m_redirectCount);
}

void Download::networkError(QNetworkReply::NetworkError errorType)
{
    LOG_WARN("Received error signal %1", int(errorType));
    m_lastNetworkError = errorType;
    handleError(NETWORK_ERROR, QStringLiteral("Received error signal %1").arg(int(errorType)));
}

void Download::onServerTooSlow(qint64 bytes, qint64 waitedMs)
{
    // The transfer has dropped the reply already: no error of Qt's stack tells of it.
    m_lastNetworkError = QNetworkReply::TimeoutError;
    if (bytes == 0) {
        LOG_WARN("No byte arrived from %1 for %2 ms", NetworkHelper::loggableUrl(m_request.url()), waitedMs);
        handleError(NETWORK_ERROR, stalledMessage);
        return;
    }
    LOG_WARN("%1 sent %2 bytes in %3 ms while the download waited for them",
        NetworkHelper::loggableUrl(m_request.url()),
        bytes,
        waitedMs);
    handleError(NETWORK_ERROR, tooSlowMessage.arg(bytes).arg(QString::number(double(waitedMs) / 1000.0, 'f', 1)));
}

void Download::handleError(Error kind, const QString& message)
{
    const bool fromCacheOnly
        = m_request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt() == QNetworkRequest::AlwaysCache;
    stopAttempt();
    if (m_attempt <= maximumAttempts) {
        m_networkFailure = { kind, m_lastNetworkError, message };
        if (m_attempt < maximumAttempts) {
            LOG_TRACE("Resetting for another attempt");
        } else {
            m_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
            LOG_TRACE("Loading from cache");
        }
        // A server that could not be reached gets time to come back before the next attempt on the network; the
        // cache answers at once or not at all.
        const int pause = kind == NETWORK_ERROR && isUnreachable(m_lastNetworkError) && m_attempt < maximumAttempts
            ? firstRetryPauseMs << (m_attempt - 1)
            : 0;
        ++m_attempt;
        const quint64 ticket = m_attemptTicket;
        emit errorSignal(RETRYING, message);
        // A handler that paused the download, or paused and started it again, has decided what comes next.
        if (ticket == m_attemptTicket && m_state == RUNNING) {
            if (pause > 0)
                LOG_INFO("%1 could not be reached; trying again in %2 ms", NetworkHelper::loggableUrl(m_request.url()), pause);
            scheduleAttempt(pause);
        }
        return;
    }
    // That the cache holds no copy says nothing about what went wrong; the last attempt on the network does.
    if (fromCacheOnly && kind == NETWORK_ERROR && m_lastNetworkError == QNetworkReply::ContentNotFoundError) {
        LOG_DEBUG("The cache holds no copy either.");
        m_lastNetworkError = m_networkFailure.networkError;
        fail(m_networkFailure.kind, m_networkFailure.message);
        return;
    }
    fail(kind, message);
}

void Download::fail(Error kind, const QString& message)
{
    stopAttempt();
    LOG_ERROR("Error: %1 (Error type %2)", message, int(kind));
    m_lastError = kind;
    m_lastErrorMessage = message;
    emit errorSignal(kind, message);
    setState(FAILED);
}

void Download::onDownloadProgress(qint64 downloaded, qint64 total)
{
    if (total > 0)
        m_replyTotal = total;
    if (m_totalSize == -1)
        m_totalSize = m_replyTotal + m_resumeOffset;
    if (m_replyTotal > 0) {
        m_downloadedBytes
            = m_resumeOffset + qint64(double(downloaded) / double(m_replyTotal) * double(m_totalSize - m_resumeOffset));
        emit downloadProgress(m_downloadedBytes, m_totalSize);
        return;
    }
    emit downloadProgress(m_resumeOffset, m_totalSize);
}

void Download::onFinished()
{
    readResponseHeaders();
    if (m_state != RUNNING)
        return;
    if (!m_accepting) {
        handleError(HTTP_ERROR, httpErrorMessage);
        return;
    }
    // A target writing behind holds the answer only once it has caught up; the event loop goes on meanwhile.
    if (m_target->bytesToWrite() > 0) {
        m_targetCatchingUp = connect(m_target, &QIODevice::bytesWritten, this, [this] {
            if (m_target->bytesToWrite() > 0)
                return;
            disconnect(m_targetCatchingUp);
            finishAttempt();
        });
        return;
    }
    finishAttempt();
}

void Download::finishAttempt()
{
    // A write that failed behind fails the attempt as it would have at once.
    if (const auto* file = qobject_cast<const PendingFile*>(m_target)) {
        const QString failure = file->writeFailure();
        if (!failure.isEmpty()) {
            handleError(TARGET_ERROR, writeFailedMessage.arg(failure));
            return;
        }
    }
    const qint64 held = m_target->size();
    // An answer without a length ends where the connection or its last chunk does, which may be early: an expected
    // size still tells where the file ends.
    const qint64 whole = m_sizeKnown ? m_totalSize : m_expectedSize;
    if (!m_isFile && whole >= 0 && !m_target->isSequential() && held != whole) {
        handleError(NETWORK_ERROR,
            QStringLiteral("The transfer ended after %1 of %2 bytes").arg(held - m_resumeOffset).arg(whole));
        return;
    }
    m_downloadedBytes = m_sizeKnown ? m_totalSize : held;
    // The whole file came: its chunks, if any, told the truth.
    m_chunkedAnswer = false;
    stopAttempt();
    setState(COMPLETED);
}

void Download::readResponseHeaders()
{
    if (m_responseHeaderNames.isEmpty())
        return;
    m_responseHeaders.clear();
    for (const QByteArray& name : qAsConst(m_responseHeaderNames)) {
        if (m_transfer->hasRawHeader(name))
            m_responseHeaders.insert(name, m_transfer->rawHeader(name));
    }
}

bool Download::createTargetFolder()
{
    const auto* file = qobject_cast<QFileDevice*>(m_target);
    if (!file || file->fileName().isEmpty())
        return false;
    const QString folder = QFileInfo(file->fileName()).absolutePath();
    return !QFileInfo::exists(folder) && QDir().mkpath(folder);
}

bool Download::openTarget(QIODevice::OpenMode mode)
{
    // Straight to the file, so that a failed write shows at once and a killed process leaves only whole writes.
    return m_target->open(isFileTarget() ? mode | QIODevice::Unbuffered : mode);
}

void Download::closeTargetDevice()
{
    disconnect(m_targetCatchingUp);
    if (m_target && m_target->isOpen())
        m_target->close();
}

bool Download::isFileTarget() const
{
    return qobject_cast<QFileDevice*>(m_target) != nullptr;
}

#include "moc_Download.cpp"
