#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QObject>
#include <QString>
#include <QVariant>

class GameSession;
class LumetRequest;

// Obtains the authorisation code with which a started game logs its player in: posts a code request for the
// game account of the game session, authenticated with the user session's token, and resolves with the code
// of the platform's reply. The code is a secret and never goes into a log.
class AuthEndpoint : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit AuthEndpoint(QObject* parent);

    // Resolves with the code. Throws Exceptions::GameSession::Invalid when the session's game account has no
    // id (or one that is no UUID), and the Exceptions::GameSession::GameNotFound of a session without a game.
    // Games authenticated by the platform ask "codes" with a form, the others "thin/codes" with JSON.
    QtPromise::Promise::Ptr fetchGameAuthorization(GameSession* session);
    LumetRequest* createCodeRequest(GameSession* session);
    LumetRequest* createThinCodeRequest(GameSession* session);
    // The reply's "code", else its "codeId"; Exceptions::Platform when neither is a text that is not empty,
    // Exceptions::Parsing when the reply is no JSON object.
    QtPromise::Promise::Ptr getAuthorizationCodeFromResponse(const QVariant& replyData) const;

    // Where the platform sends the player back: the client's redirect scheme followed by "://auth".
    static QString redirectUri();

private:
    static QtPromise::Promise::Ptr codeFromResponse(const QVariant& replyData);
};
