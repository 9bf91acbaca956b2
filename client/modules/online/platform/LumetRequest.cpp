/*
 * Builds one HTTP request to the platform, sends it and reports the outcome through a promise. The
 * setters fill in URL, headers and body; those that take an endpoint also keep its base, against
 * which get(), post() and head() check the final URL before anything is sent. A failed GET is
 * repeated up to a limit, while POST and HEAD go out once. A request serves a single exchange,
 * because it schedules its own deletion when that ends or is refused. The error handlers turn
 * network failures into the exceptions that callers of the platform API receive.
 */
#include "client/modules/online/platform/LumetRequest.h"

#include "client/modules/online/network/INetworkModule.h"
#include "client/modules/online/platform/NetworkException.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "client/modules/online/userSession/UserSessionData.h"
#include "shared/exceptions/Dependency.h"
#include "shared/exceptions/Parameter.h"
#include "shared/json/JsonUtils.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

using QtPromise::Deferred;
using QtPromise::NetworkDeferred;
using QtPromise::Promise;
using QtPromise::PromiseSitter;

namespace {

const QString formContentType = QStringLiteral("application/x-www-form-urlencoded");
const QString jsonContentType = QStringLiteral("application/json");
const QByteArray authorizationHeader = QByteArrayLiteral("Authorization");
const QByteArray bearerPrefix = QByteArrayLiteral("Bearer ");
const QByteArray installationIdHeader = QByteArrayLiteral("rux-installation-id");
const QByteArray requestIdHeader = QByteArrayLiteral("x-request-id");
const QString errorsKey = QStringLiteral("errors");
const QString messageKey = QStringLiteral("message");
const QString branchNotFound = QStringLiteral("BRANCH_NOT_FOUND");
const QString unsafeUrlParameter = QStringLiteral("url");

// Callers use the result without a check, so the network, settings and switch file modules must be
// registered before a request is filled or sent.
template <typename Interface> Interface* module()
{
    return ModuleRegistry::instance()->getModule<Interface>();
}

// Header values are sent as they are: a control character or a line break in one would end the header and let
// the rest forge others.
bool isHeaderSafe(const QString& value)
{
    // Only printable ASCII without the space passes, which also makes the later toLatin1()
    // lossless. An empty text passes as well, so setAuthorizationToken() tests for that first.
    for (const QChar character : value) {
        if (character.unicode() < 0x21 || character.unicode() > 0x7e)
            return false;
    }
    return true;
}

// Rejections of a chain can hold other things than network errors, such as exceptions or texts, so
// the stored type is compared before the value is taken out.
bool holdsError(const QVariant& value)
{
    return value.userType() == qMetaTypeId<NetworkDeferred::Error>();
}

NetworkDeferred::Error errorOf(const QVariant& value)
{
    return holdsError(value) ? value.value<NetworkDeferred::Error>() : NetworkDeferred::Error();
}

// Success and failure values both carry the reply. Other values have none, so callers must expect
// null.
QNetworkReply* replyOf(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<NetworkDeferred::ReplyData>())
        return value.value<NetworkDeferred::ReplyData>().qReply;
    if (holdsError(value))
        return value.value<NetworkDeferred::Error>().replyData.qReply;
    return nullptr;
}

// The platform's error body: {"errors": [...], "message": "..."}.
bool namesMissingBranch(const QByteArray& body)
{
    LOG_USE_LOGGER("LumetRequest");
    try {
        // A body of {"errors": ["BRANCH_NOT_FOUND"]} gives true. A body that is no JSON object,
        // such as an HTML error page, is logged and counts as no missing branch, so the caller
        // goes on to its general case.
        const QJsonValue errors = JsonUtils::parseJsonObject(body).value(errorsKey);
        return errors.isArray() && errors.toArray().contains(branchNotFound);
    } catch (const Exception& error) {
        LOG_ERROR("Could not parse response:\n%1", error.message());
        return false;
    }
}

QString errorMessageOf(const QByteArray& body)
{
    LOG_USE_LOGGER("LumetRequest");
    try {
        const QJsonValue message = JsonUtils::parseJsonObject(body).value(messageKey);
        return message.isString() ? message.toString() : QString();
    } catch (const Exception& error) {
        LOG_ERROR("Could not parse error message:\n%1", error.message());
        return QString();
    }
}

}

LumetRequest::LumetRequest(QObject* parent)
    : QObject(parent)
{
    // The default for form bodies. setFormBody() relies on it and does not set the header itself;
    // setJsonBody() replaces it.
    m_request.setHeader(QNetworkRequest::ContentTypeHeader, formContentType);
}

void LumetRequest::setUrl(const QUrl& url)
{
    m_request.setUrl(url);
    // A URL set in full has no endpoint to stay below, and with an empty base refuseUnsafeUrl()
    // skips that comparison. Both fields are reset so that nothing of an earlier endpoint call
    // lingers.
    m_base.clear();
    m_unsafeUrl = false;
}

void LumetRequest::setEndpointUrl(Endpoint kind, const QUrl& relative)
{
    setEndpointBase(kind);
    // Resolution follows the usual rules for relative references: "v1/x" on a base path of "/api/"
    // gives "/api/v1/x", but on "/api" it gives "/v1/x". The second leaves the base, so
    // refuseUnsafeUrl() rejects it when the request is sent.
    m_request.setUrl(m_base.resolved(relative));
}

void LumetRequest::setEndpointPath(Endpoint kind, const QStringList& segments, const QUrlQuery& query)
{
    setEndpointBase(kind);
    const QUrl url = urlBelow(m_base, segments, query);
    // urlBelow() answers a segment or base it cannot use with an empty URL. The flag is needed
    // because an empty base alone would make refuseUnsafeUrl() let the request pass. It is set
    // after setEndpointBase(), which clears it.
    m_unsafeUrl = url.isEmpty();
    m_request.setUrl(url);
}

void LumetRequest::setEndpointBase(Endpoint kind)
{
    m_base = module<ISwitchFileModule>()->getEnvironmentSwitchFile()->getEndpointUrl(kind);
    m_unsafeUrl = false;
}

QUrl LumetRequest::url() const
{
    return m_request.url();
}

void LumetRequest::setBody(const QByteArray& body)
{
    m_body = body;
}

void LumetRequest::setJsonBody(const QJsonObject& object)
{
    m_body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    m_request.setHeader(QNetworkRequest::ContentTypeHeader, jsonContentType);
}

void LumetRequest::setFormBody(const FormFields& fields)
{
    m_body = formBody(fields);
}

void LumetRequest::setMaxAttempts(int attempts)
{
    m_maxAttempts = attempts;
}

void LumetRequest::setWithoutCache(bool withoutCache)
{
    m_withoutCache = withoutCache;
}

void LumetRequest::setAuthorizationToken(const UserSessionData& session)
{
    // Both checks come before any header is written, so a token that is turned down leaves the
    // request without the bearer header and without an installation id from this call.
    if (session.token.isEmpty()) {
        LOG_ERROR("Trying to add empty token to request.");
        return;
    }
    if (!isHeaderSafe(session.token)) {
        LOG_ERROR("Refusing to add a token with characters that cannot travel in a header.");
        return;
    }
    addInstallationIdHeader();
    m_request.setRawHeader(authorizationHeader, bearerPrefix + session.token.toLatin1());
}

void LumetRequest::addInstallationIdHeader()
{
    const QString installationId = module<ISettingModule>()->installationId();
    // An id that fails the check costs only its header; the request can still be sent.
    if (!isHeaderSafe(installationId)) {
        LOG_ERROR("Refusing to send an installation id with characters that cannot travel in a header.");
        return;
    }
    m_request.setRawHeader(installationIdHeader, installationId.toLatin1());
}

QtPromise::Promise::Ptr LumetRequest::get()
{
    if (Promise::Ptr refused = refuseUnsafeUrl())
        return refused;
    // A pause of 0 marks the first attempt: if it fails, the next one follows at once.
    return sendGet(0);
}

QtPromise::Promise::Ptr LumetRequest::sendGet(int pause)
{
    NetworkManager* manager = module<INetworkModule>()->getNetworkAccessManager(m_withoutCache);
    QNetworkReply* reply = adopt(manager->get(m_request));
    // The failure handler answers with a promise of its own, so the caller's one promise stands
    // for the whole series of attempts. The request is deleted only when no further attempt will
    // use it.
    const Promise::Ptr attempt = NetworkDeferred::create(reply)->promise()->then(
        [this](const QVariant& replyData) {
            logRequestId(replyData);
            deleteLater();
        },
        [this, pause](const QVariant& error) { return onGetFailed(error, pause); });
    PromiseSitter::instance()->add(attempt, this);
    return attempt;
}

QtPromise::Promise::Ptr LumetRequest::onGetFailed(const QVariant& error, int pause)
{
    logRequestId(error);
    // When the attempts are used up or a repeat is pointless, the last error is passed on as it
    // came, so that the handlers further down can still read its code and body.
    if (m_attempt >= m_maxAttempts || !isRetryableError(error)) {
        deleteLater();
        return Promise::createRejected(error);
    }
    ++m_attempt;
    // The first failure arrives with pause 0 and is repeated immediately. That second attempt
    // carries retryPauseMilliseconds, so from the second failure on each repeat waits that long.
    if (pause == 0)
        return sendGet(retryPauseMilliseconds);
    // The pause runs on a timer: the client's main thread keeps serving everything else meanwhile.
    const Deferred::Ptr nextAttempt = Deferred::create();
    // A request that goes during the pause never makes its next attempt; whoever waits on it hears so.
    connect(this, &QObject::destroyed, [nextAttempt]() {
        nextAttempt->reject(Exceptions::Dependency::Destroyed(
            QStringLiteral("The request went during its retry pause"), nullptr, ZK_SITE));
    });
    // With the request as context, the timer's callback is dropped once the request is destroyed,
    // so sendGet() cannot run on a dead object.
    QTimer::singleShot(pause, Qt::PreciseTimer, this, [this, nextAttempt] {
        // The promise handed out before the pause takes on the outcome of the later attempt, which
        // may itself include more retries.
        const Promise::Ptr followed = sendGet(retryPauseMilliseconds)
                                          ->then([nextAttempt](const QVariant& value) { nextAttempt->resolve(value); },
                                              [nextAttempt](const QVariant& reason) { nextAttempt->reject(reason); });
        PromiseSitter::instance()->add(followed, this);
    });
    return nextAttempt->promise();
}

QtPromise::Promise::Ptr LumetRequest::post()
{
    if (Promise::Ptr refused = refuseUnsafeUrl())
        return refused;
    // A POST is sent once, whatever setMaxAttempts() was given, since a repeat could act twice on
    // the server. It also uses the manager without a cache regardless of setWithoutCache().
    NetworkManager* manager = module<INetworkModule>()->getNetworkAccessManager(true);
    QNetworkReply* reply = adopt(manager->post(m_request, m_body));
    // Deletion is tied to the end of the transfer and not to its success, so a failed request goes
    // too.
    connect(reply, &QNetworkReply::finished, this, &QObject::deleteLater);
    m_promise = NetworkDeferred::create(reply)->promise()->always([](const QVariant& value) { logRequestId(value); });
    PromiseSitter::instance()->add(m_promise, this);
    return m_promise;
}

QtPromise::Promise::Ptr LumetRequest::head()
{
    if (Promise::Ptr refused = refuseUnsafeUrl())
        return refused;
    NetworkManager* manager = module<INetworkModule>()->getNetworkAccessManager(true);
    // The qualified name calls Qt's own head() and bypasses anything NetworkManager declares under
    // that name.
    QNetworkReply* reply = adopt(manager->QNetworkAccessManager::head(m_request));
    connect(reply, &QNetworkReply::finished, this, &QObject::deleteLater);
    m_promise = NetworkDeferred::create(reply)->promise();
    PromiseSitter::instance()->add(m_promise, this);
    return m_promise;
}

// Gives the reply back so that the call can wrap the sending. Since the reply deletes itself after
// finishing, a handler must copy what it needs from it and not keep the pointer.
QNetworkReply* LumetRequest::adopt(QNetworkReply* reply)
{
    // The handlers of the chain read the reply while the chain settles; after that nobody needs it, and the
    // manager would otherwise keep every reply of the session.
    if (reply)
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return reply;
}

// Null means the URL may be sent. Otherwise the caller must return the rejected promise at once,
// as the request has already scheduled its deletion.
QtPromise::Promise::Ptr LumetRequest::refuseUnsafeUrl()
{
    const QUrl url = m_request.url();
    // A request passes when no segment was refused and it either has no endpoint base or lies
    // below that base.
    if (!m_unsafeUrl && (m_base.isEmpty() || isBelow(m_base, url)))
        return Promise::Ptr();
    LOG_ERROR("Refusing to send a request outside its endpoint %1: %2", urlForLog(m_base), urlForLog(url));
    deleteLater();
    return Promise::createRejected(Exceptions::Parameter::Invalid(
        QStringLiteral("The request URL leaves its endpoint."), this, ZK_SITE, unsafeUrlParameter, urlForLog(url)));
}

QtPromise::Promise::Ptr LumetRequest::handleErrorResponse(const QVariant& error)
{
    LOG_USE_LOGGER("LumetRequest");
    // Network errors become a shared exception with a readable message. Everything else is
    // rejected again unchanged, so an exception made by an earlier handler keeps its type.
    if (holdsError(error)) {
        const QSharedPointer<Exception> exception = createExceptionFromError(errorOf(error));
        LOG_ERROR("%1", exception->message());
        return Promise::createRejected(QVariant::fromValue(exception));
    }
    // The type ids must be equal, so an exception stored under a derived type passes on without a
    // log line here.
    if (error.userType() == qMetaTypeId<Exception>())
        LOG_ERROR("LumetRequest::handleErrorResponse(): %1", error.value<Exception>().message());
    else if (error.userType() == QMetaType::QString)
        LOG_ERROR("LumetRequest::handleErrorResponse(): error <%1>", error.toString());
    return Promise::createRejected(error);
}

QtPromise::Promise::Ptr LumetRequest::handleContentNotFoundResponse(const QVariant& error, const QString& text)
{
    const NetworkDeferred::Error networkError = errorOf(error);
    // Qt reports HTTP 404 as ContentNotFoundError and 401 as AuthenticationRequiredError. A 404 is
    // split by its body: a missing branch carries the server's message, any other the caller's
    // text. Other errors stay as they are for a later handler.
    switch (networkError.code) {
    case QNetworkReply::ContentNotFoundError: {
        const QByteArray& body = networkError.replyData.data;
        if (namesMissingBranch(body))
            return Promise::createRejected(
                Exceptions::Platform::MissingBranch(errorMessageOf(body), nullptr, ZK_SITE).toVariant());
        return Promise::createRejected(Exceptions::Platform::MissingInfo(text, nullptr, ZK_SITE).toVariant());
    }
    case QNetworkReply::AuthenticationRequiredError:
        return Promise::createRejected(Exceptions::Platform::Unauthorized(text, nullptr, ZK_SITE).toVariant());
    default:
        return Promise::createRejected(error);
    }
}

QSharedPointer<Exception> LumetRequest::createExceptionFromError(const QtPromise::NetworkDeferred::Error& error)
{
    const int code = error.code;
    // These are Qt's error codes, not HTTP statuses: a 404 arrives as 203 and a 500 as 401. Both
    // ranges mean that the server answered, so its body is worth reporting. Code 1, a refused
    // connection, takes the other path, as do Qt's unknown errors 299 and 499.
    const bool answered = (code >= 200 && code <= 298) || (code >= 400 && code <= 498);
    if (answered && error.replyData.qReply)
        return createExceptionFromReturnedError(error);
    return createExceptionFromConnectionError(error);
}

QSharedPointer<Exception> LumetRequest::createExceptionFromConnectionError(
    const QtPromise::NetworkDeferred::Error& error)
{
    // Null for a code that the enumeration lacks; fromLatin1() below turns that into an empty
    // text.
    const char* codeName = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error.code);
    const QNetworkReply* reply = error.replyData.qReply;
    const QString requesting = reply ? QStringLiteral(" requesting URL ") + urlForLog(reply->url()) : QString();
    // Qt's error texts name the URL, query included.
    const QString message = QStringLiteral("Error communicating with the lumet endpoint: %1 (%2)%3")
                                .arg(withoutUrlQueries(error.message), QString::fromLatin1(codeName), requesting);
    return QSharedPointer<Exception>(new Exceptions::IO::Network(message, nullptr, ZK_SITE, -1, error.code));
}

QSharedPointer<Exception> LumetRequest::createExceptionFromReturnedError(const QtPromise::NetworkDeferred::Error& error)
{
    const QByteArray& body = error.replyData.data;
    QString bodyText;
    if (!body.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        // A JSON body is indented for reading; one that does not parse goes into the message as it
        // is.
        bodyText = parseError.error == QJsonParseError::NoError
            ? QString::fromUtf8(document.toJson(QJsonDocument::Indented))
            : QString::fromUtf8(body);
    }
    const QNetworkReply* reply = error.replyData.qReply;
    // Taken from the request and not the reply, so it names the path that was asked for even after
    // a redirect. The query is left out.
    const QString path = reply ? reply->request().url().path(QUrl::FullyDecoded) : QString();
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QString reason = reply ? reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString() : QString();
    // One arg() call with all texts fills the places in a single pass. Chained calls would take a
    // "%2" inside a decoded path or a server's reason for a place to fill.
    const QString message = QStringLiteral("Lumet endpoint %1 %2 returned error: %3 %4%5")
                                .arg(getVerbName(error),
                                    path,
                                    QString::number(status),
                                    reason,
                                    bodyText.isEmpty() ? QString() : QLatin1Char('\n') + bodyText);
    return QSharedPointer<Exception>(new Exceptions::Platform(message, nullptr, ZK_SITE));
}

QString LumetRequest::getVerbName(const QtPromise::NetworkDeferred::Error& error)
{
    const QNetworkReply* reply = error.replyData.qReply;
    if (!reply)
        return QString();
    switch (reply->operation()) {
    case QNetworkAccessManager::HeadOperation:
        return QStringLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QStringLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QStringLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QStringLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QStringLiteral("DELETE");
    default:
        // Qt has no operation value of its own for verbs such as PATCH; they are kept as an
        // attribute of the request.
        return QString::fromLatin1(reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray());
    }
}

bool LumetRequest::isRetryableError(const QVariant& error)
{
    const int code = errorOf(error).code;
    // Timeouts are not repeated, nor are codes unknown to Qt's enumeration, for which valueToKey()
    // gives null. Errors by which the server answered, such as 203 for a missing page, do count as
    // retryable.
    return code != QNetworkReply::NoError && code != QNetworkReply::TimeoutError
        && QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
}

void LumetRequest::logRequestId(const QVariant& replyDataOrError)
{
    LOG_USE_LOGGER("LumetRequest");
    const QNetworkReply* reply = replyOf(replyDataOrError);
    if (reply && reply->hasRawHeader(requestIdHeader))
        LOG_DEBUG("X-Request-ID: %1", QString::fromLatin1(reply->rawHeader(requestIdHeader)));
}

QString LumetRequest::urlForLog(const QUrl& url)
{
    // Queries can carry tokens and user info a password, so only scheme, host, port and path reach
    // the log.
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString LumetRequest::withoutUrlQueries(const QString& text)
{
    // The group keeps the URL up to its first "?" or "#", and the rest up to the next space is
    // dropped: a URL ending in "/a?t=1 - server replied" becomes "/a - server replied".
    static const QRegularExpression urlWithQuery(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s?#]*)[?#]\S*)"));
    QString result = text;
    return result.replace(urlWithQuery, QStringLiteral("\\1"));
}

QUrl LumetRequest::urlBelow(const QUrl& base, const QStringList& segments, const QUrlQuery& query)
{
    // Without an absolute base there is nothing to build on; the empty result makes
    // setEndpointPath() mark the request as unsafe.
    if (!base.isValid() || base.isRelative())
        return QUrl();
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QStringList encodedSegments;
    for (const QString& segment : segments) {
        // Percent-encoding leaves dots alone, so "." and ".." would still move through the path.
        // An empty segment, for instance from a missing id, would silently address another
        // resource.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QUrl();
        // Encoding also covers the slash, so a value stays one segment: "a/b" and "c" below "/v1"
        // give "/v1/a%2Fb/c".
        encodedSegments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    QStringList encodedItems;
    // Keys and values are encoded again by hand so that "&", "=" and "+" inside them stay data:
    // "a+b" becomes "a%2Bb", which a server cannot read as a space.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        encodedItems << QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));

    QUrl url = base.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Path and query are encoded already. Strict mode takes them as they are, where decoded mode
    // would turn "%2F" into "%252F".
    url.setPath(path + encodedSegments.join(QLatin1Char('/')), QUrl::StrictMode);
    if (!encodedItems.isEmpty())
        url.setQuery(encodedItems.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

bool LumetRequest::isBelow(const QUrl& base, const QUrl& url)
{
    // A port that is not written counts as the scheme's default, so an https URL with port 443
    // equals one without a port.
    const auto defaultPort = [](const QUrl& of) { return of.scheme() == QLatin1String("https") ? 443 : 80; };
    if (!url.isValid() || url.isRelative() || !url.userInfo().isEmpty()
        || url.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0
        || url.host().compare(base.host(), Qt::CaseInsensitive) != 0
        || url.port(defaultPort(url)) != base.port(defaultPort(base)))
        return false;
    // The closing slash makes the prefix end at a segment border: with a base of "/api", "/api/x"
    // passes but "/apiary" does not.
    QString basePath = base.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(basePath))
        return false;
    // Servers and proxies may decode "%2e%2e" and climb out after all.
    const QStringList rest = path.mid(basePath.size()).split(QLatin1Char('/'));
    for (const QString& segment : rest) {
        const QString decoded = QUrl::fromPercentEncoding(segment.toLatin1());
        if (decoded == QLatin1String(".") || decoded == QLatin1String(".."))
            return false;
    }
    return true;
}

QByteArray LumetRequest::formBody(const FormFields& fields)
{
    QByteArrayList items;
    // Fields keep their order, and a space becomes "%20": a = "x y" and b = "1&2" give
    // "a=x%20y&b=1%262".
    for (const auto& [name, value] : fields)
        items << QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    return items.join('&');
}

#include "moc_LumetRequest.cpp"
