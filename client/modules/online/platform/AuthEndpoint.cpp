/*
 * Obtains an authorization code for the game account bound to a session. The configuration's
 * authentication setting selects one of two requests, which differ in path and body but both carry
 * the session's user token. Either answer goes through codeFromResponse, which resolves with the
 * code or rejects with an exception packed in a QVariant. An unusable account is reported
 * differently: it throws before any request is made.
 */
#include "client/modules/online/platform/AuthEndpoint.h"

#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "client/modules/online/platform/LumetRequest.h"
#include "client/modules/online/platform/PlatformException.h"
#include "shared/json/JsonUtils.h"
#include "shared/logging/Logging.h"

#include "PlatformConfig.h"

using QtPromise::NetworkDeferred;
using QtPromise::Promise;

namespace {

const QString codesPath = QStringLiteral("codes");
const QString thinCodesPath = QStringLiteral("thin/codes");
const QString accountIdField = QStringLiteral("accountId");
const QString clientIdField = QStringLiteral("clientId");
const QString redirectUriField = QStringLiteral("redirectUri");
const QString thinAccountIdKey = QStringLiteral("platformGameAccountId");
const QString codeKey = QStringLiteral("code");
const QString codeIdKey = QStringLiteral("codeId");
const QString redirectTarget = QStringLiteral("://auth");

}

AuthEndpoint::AuthEndpoint(QObject* parent)
    : QObject(parent)
{
}

QString AuthEndpoint::redirectUri()
{
    return QStringLiteral(ZK_AUTH_REDIRECT_SCHEME) + redirectTarget;
}

QtPromise::Promise::Ptr AuthEndpoint::fetchGameAuthorization(GameSession* session)
{
    // The page hands the account over; the platform's account ids are UUIDs, and nothing else is sent on.
    const GameAccount account = session->gameAccount();
    // This throws synchronously instead of returning a rejected promise, so callers must handle
    // both ways of failing.
    if (account.id.isEmpty() || !isValidPlatformGameId(account.id))
        throw Exceptions::GameSession::Invalid(
            QStringLiteral("Session must be bound to a valid game account."), this, ZK_SITE, session->id());

    const GameConfiguration configuration = session->game()->resolvedGameConfiguration();
    // Only the value Platform selects the full code request; any other setting gets the thin one.
    // Both requests are children of this endpoint, so one that still exists when the endpoint is
    // destroyed is destroyed with it.
    LumetRequest* request = configuration.gameClientAuthenticatesWith == GameConfigurationOption::Platform
        ? createCodeRequest(session)
        : createThinCodeRequest(session);
    // The continuation must not need the endpoint: the caller may hold the chain longer than the endpoint lives.
    return request->post()
        ->then([](const QVariant& replyData) { return codeFromResponse(replyData); })
        ->fail(&LumetRequest::handleErrorResponse);
}

// Sends a form with the account, the account's client id and the redirect URI, where the thin
// request sends JSON with the account id alone.
LumetRequest* AuthEndpoint::createCodeRequest(GameSession* session)
{
    auto* request = new LumetRequest(this);
    request->setEndpointUrl(EnvironmentSwitchFile::Auth, QUrl(codesPath));
    const GameAccount account = session->gameAccount();
    request->setFormBody({
        { accountIdField, account.id },
        { clientIdField, account.clientId },
        { redirectUriField, redirectUri() },
    });
    request->setAuthorizationToken(session->userSession());
    return request;
}

LumetRequest* AuthEndpoint::createThinCodeRequest(GameSession* session)
{
    auto* request = new LumetRequest(this);
    request->setEndpointUrl(EnvironmentSwitchFile::Auth, QUrl(thinCodesPath));
    // The URL goes through urlForLog before it is logged; keep it that way when changing the
    // message.
    LOG_DEBUG("fetchAuthorizationTicket URL: %1", LumetRequest::urlForLog(request->url()));
    request->setJsonBody({ { thinAccountIdKey, session->gameAccount().id } });
    request->setAuthorizationToken(session->userSession());
    return request;
}

QtPromise::Promise::Ptr AuthEndpoint::getAuthorizationCodeFromResponse(const QVariant& replyData) const
{
    return codeFromResponse(replyData);
}

// Static, so that the continuation in fetchGameAuthorization can run without an endpoint;
// getAuthorizationCodeFromResponse is the member that gives access to the same parsing.
QtPromise::Promise::Ptr AuthEndpoint::codeFromResponse(const QVariant& replyData)
{
    const QByteArray body = replyData.value<NetworkDeferred::ReplyData>().data;
    try {
        const QJsonObject reply = JsonUtils::parseJsonObject(body);
        QString code = reply.value(codeKey).toString();
        // "code" wins over "codeId": {"code":"a","codeId":"b"} gives "a". toString() yields an
        // empty string for a missing key or a value that is not a string, so
        // {"code":7,"codeId":"b"} gives "b".
        if (code.isEmpty())
            code = reply.value(codeIdKey).toString();
        if (code.isEmpty())
            return Promise::createRejected(Exceptions::Platform(
                QStringLiteral("Invalid authorization response: %1").arg(QString::fromLatin1(body)), nullptr, ZK_SITE)
                                               .toVariant());
        return Promise::createResolved(code);
    } catch (const Exception& error) {
        // A parsing exception becomes a rejection here, so the caller sees a malformed body the
        // same way as a reply without a code.
        return Promise::createRejected(error.toVariant());
    }
}

#include "moc_AuthEndpoint.cpp"
