#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/NetworkDeferred.h"
#include "shared/promise/Promise.h"
#include "shared/switchFile/environment/EnvironmentSwitchFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

class Exception;
struct UserSessionData;

// One exchange with the platform API. Build it with the endpoint as parent, set its URL, body, headers and
// attempt limit, then call exactly one of get, post or head and chain on the promise it returns, normally
// handleContentNotFoundResponse (bound to the caller's text) and then handleErrorResponse as failure handlers.
// The object deletes itself once the exchange is over; do not touch it after the verb call.
//
// A GET that fails with a retryable error is sent again from the same object while attempts are left: the
// second attempt at once, every later one after a pause on a timer, so the event loop keeps running meanwhile.
//
// URLs built from ids that come from outside (setEndpointPath, setEndpointUrl) must stay below their endpoint:
// one that would leave it (another host, a path above the endpoint's) is never sent, the verb rejects with
// Exceptions::Parameter::Invalid instead. Logs show URLs without their query, which may carry secrets.
class LumetRequest : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    using Endpoint = EnvironmentSwitchFile::Endpoint;
    using FormFields = QList<QPair<QString, QString>>;

    // The pause before the third and every later GET attempt.
    static constexpr int retryPauseMilliseconds = 1000;

    explicit LumetRequest(QObject* parent);

    // The URL unchanged; no endpoint to stay below.
    void setUrl(const QUrl& url);
    // The current environment's URL of the endpoint kind, resolved with the relative reference, which must not
    // lead out of the endpoint.
    void setEndpointUrl(Endpoint kind, const QUrl& relative);
    // The current environment's URL of the endpoint kind followed by the segments, each percent-encoded as a
    // whole (so "/" in an id stays inside its segment), and the query. An empty segment, "." or ".." makes the
    // request unsendable.
    void setEndpointPath(Endpoint kind, const QStringList& segments, const QUrlQuery& query = QUrlQuery());
    QUrl url() const;

    void setBody(const QByteArray& body);
    // Compact JSON; Content-Type "application/json".
    void setJsonBody(const QJsonObject& object);
    // The fields as an HTML form sends them: UTF-8, every byte but the unreserved ones percent-encoded, "="
    // between name and value, "&" between fields. Content-Type stays "application/x-www-form-urlencoded".
    void setFormBody(const FormFields& fields);
    void setMaxAttempts(int attempts);
    // Which manager get uses; post and head always use the plain one.
    void setWithoutCache(bool withoutCache);
    // "Authorization: Bearer <token>" and the installation id header; neither when the token is empty or could
    // not travel in a header.
    void setAuthorizationToken(const UserSessionData& session);
    void addInstallationIdHeader();

    QtPromise::Promise::Ptr get();
    QtPromise::Promise::Ptr post();
    QtPromise::Promise::Ptr head();

    // The last failure handler of every platform chain: a network error becomes a QSharedPointer<Exception>
    // (logged); an exception, a text or any other value passes on.
    static QtPromise::Promise::Ptr handleErrorResponse(const QVariant& error);
    // The failure handler of content lookups: content not found becomes Exceptions::Platform::MissingBranch
    // (the body names a missing branch) or MissingInfo with the text; authentication required becomes
    // Exceptions::Platform::Unauthorized with the text; anything else passes on.
    static QtPromise::Promise::Ptr handleContentNotFoundResponse(const QVariant& error, const QString& text);
    static QSharedPointer<Exception> createExceptionFromError(const QtPromise::NetworkDeferred::Error& error);
    static QSharedPointer<Exception> createExceptionFromConnectionError(const QtPromise::NetworkDeferred::Error& error);
    static QSharedPointer<Exception> createExceptionFromReturnedError(const QtPromise::NetworkDeferred::Error& error);
    static QString getVerbName(const QtPromise::NetworkDeferred::Error& error);
    // Every network error Qt defines, except none and a time-out.
    static bool isRetryableError(const QVariant& error);
    static void logRequestId(const QVariant& replyDataOrError);

    // What a log line or an error message shows of a URL: no user information, no query, no fragment.
    static QString urlForLog(const QUrl& url);
    // The text with the query of every URL in it left out.
    static QString withoutUrlQueries(const QString& text);
    // The base (its path taken as a folder) followed by the percent-encoded segments and the query; an empty URL
    // when a segment is empty, "." or "..".
    static QUrl urlBelow(const QUrl& base, const QStringList& segments, const QUrlQuery& query = QUrlQuery());
    // Whether the URL has the base's scheme, host and port, no user information, and a path below the base's
    // path without "." or ".." segments (also percent-encoded ones).
    static bool isBelow(const QUrl& base, const QUrl& url);
    // The form body of setFormBody.
    static QByteArray formBody(const FormFields& fields);

private:
    QtPromise::Promise::Ptr sendGet(int pause);
    QtPromise::Promise::Ptr onGetFailed(const QVariant& error, int pause);
    // The rejection for a URL that must not be sent, or null when it may go.
    QtPromise::Promise::Ptr refuseUnsafeUrl();
    QNetworkReply* adopt(QNetworkReply* reply);
    void setEndpointBase(Endpoint kind);

    QNetworkRequest m_request;
    QtPromise::Promise::Ptr m_promise;
    QByteArray m_body;
    bool m_withoutCache = true;
    int m_maxAttempts = 1;
    int m_attempt = 1;
    // The endpoint URL the request must stay below; empty for a URL set as it is.
    QUrl m_base;
    // Set when the URL could not be built safely.
    bool m_unsafeUrl = false;
};
