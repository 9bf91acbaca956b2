/*
 * Answers the requests that a game's client library sends over RPC about its session, account,
 * locale, region and branch. The constructor binds each method name to a handler, and each handler
 * passes its work to handle, which logs the request and turns an exception into an error answer.
 * Most handlers get their data through sessionForRequest, which ties the session id to the calling
 * process. A handler answers the request and then schedules its deletion; only
 * queryAuthorizationCode does so later, when a promise settles.
 */
#include "client/modules/ipc/clientLibrary/ClientLibraryModule.h"

#include "client/modules/ipc/clientLibrary/ClientLibraryRpcRequest.h"
#include "client/modules/ipc/clientLibrary/ClientLibraryRpcService.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "client/modules/games/gameSession/IGameSessionModule.h"
#include "client/modules/foundation/localization/ILocaleModule.h"
#include "shared/logging/NDC.h"
#include "shared/module/ModuleRegistry.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "shared/promise/PromiseSitter.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace {

// This function and the four after it choose the error code for an exception, where 0 means an
// answer without a specific code. Here every exception counts as a session problem.
int anySessionProblem(const Exception&)
{
    return ClientLibraryModule::sessionErrorCode;
}

int sessionFamilyElseAuthorization(const Exception& error)
{
    // The test is for the base class, so exceptions derived from it get the session code too.
    return error.inherits(Exceptions::GameSession::staticMetaObject) ? ClientLibraryModule::sessionErrorCode
                                                                     : ClientLibraryModule::authorizationErrorCode;
}

int unknownSessionElseGameAccount(const Exception& error)
{
    // Narrower than a test for the whole session family: a session exception other than NotFound
    // gets the game account code.
    return error.inherits(Exceptions::GameSession::NotFound::staticMetaObject)
        ? ClientLibraryModule::sessionErrorCode
        : ClientLibraryModule::gameAccountErrorCode;
}

int unknownSessionOrGame(const Exception& error)
{
    // An exception of neither class yields 0, and the caller then sends an error without details.
    return error.inherits(Exceptions::GameSession::NotFound::staticMetaObject)
            || error.inherits(Exceptions::GameSession::GameNotFound::staticMetaObject)
        ? ClientLibraryModule::sessionErrorCode
        : 0;
}

int unknownSessionOnly(const Exception& error)
{
    return error.inherits(Exceptions::GameSession::NotFound::staticMetaObject) ? ClientLibraryModule::sessionErrorCode
                                                                               : 0;
}

int alwaysGeneric(const Exception&)
{
    return 0;
}

// The network layer rejects with a QSharedPointer<Exception> (registered under that name where it is made).
Exception* sharedException(const QVariant& reason)
{
    // Looked up anew every time: the type may be registered only after the first rejection came in.
    const int sharedType = QMetaType::type("QSharedPointer<Exception>");
    // The first test is needed because an unregistered type and an invalid QVariant both have the
    // type id UnknownType; comparing the ids alone would let an empty reason through to the cast
    // below.
    if (sharedType == QMetaType::UnknownType || reason.userType() != sharedType)
        return nullptr;
    const auto* shared = static_cast<const QSharedPointer<Exception>*>(reason.constData());
    // A copy is returned because the caller takes ownership, while the original still belongs to
    // the shared pointer. A null shared pointer gives null.
    return *shared ? (*shared)->clone() : nullptr;
}

template <typename Interface> Interface* module()
{
    return ModuleRegistry::instance()->getModule<Interface>();
}

}

ClientLibraryModule::ClientLibraryModule(QObject* parent)
    : IClientLibraryModule(parent)
    , m_service(new ClientLibraryRpcService(this))
{
    using Handler = void (ClientLibraryModule::*)(ClientLibraryRpcRequest*);
    // The strings are the method names the client library calls, so changing one breaks its
    // callers.
    const std::pair<QString, Handler> handlers[] = {
        { QStringLiteral("initSession"), &ClientLibraryModule::initSession },
        { QStringLiteral("queryAuthorizationCode"), &ClientLibraryModule::queryAuthorizationCode },
        { QStringLiteral("queryGameAccountId"), &ClientLibraryModule::queryGameAccountId },
        { QStringLiteral("queryGameAccountNumericId"), &ClientLibraryModule::queryGameAccountNumericId },
        { QStringLiteral("queryClientLocale"), &ClientLibraryModule::queryClientLocale },
        { QStringLiteral("queryGameLocale"), &ClientLibraryModule::queryGameLocale },
        { QStringLiteral("queryGameDisplayLocale"), &ClientLibraryModule::queryGameDisplayLocale },
        { QStringLiteral("queryGameRegion"), &ClientLibraryModule::queryGameRegion },
        { QStringLiteral("queryGameBranch"), &ClientLibraryModule::queryGameBranch },
        { QStringLiteral("queryGameAccountName"), &ClientLibraryModule::queryGameAccountName },
    };
    // The handler is copied into the lambda by an explicit capture: C++17 does not let a lambda
    // capture a structured binding directly, and the table is gone once the constructor returns.
    for (const auto& [method, handler] : handlers)
        m_service->addSessionMethod(
            method, [this, handler = handler](ClientLibraryRpcRequest* request) { (this->*handler)(request); });
}

// The work runs before this returns, so handlers may capture their locals by reference. On success
// the work itself must answer and schedule the request's deletion; if it throws, both happen here
// and the exception goes on to guarded.
template <typename Work>
void ClientLibraryModule::handle(
    ClientLibraryRpcRequest* request, const QString& logLine, ErrorCodeOf errorCodeOf, Work work)
{
    guarded([&] {
        Logging::NDC ndc(GameSession::logId(request->sessionId()));
        LOG_TRACE(logLine);
        try {
            work();
        } catch (const Exception& error) {
            // For queryGameRegion, for example, NotFound gives sessionErrorCode, while
            // GameNotFound gives 0 and so the answer without details.
            const int code = errorCodeOf(error);
            if (code != 0)
                request->respondError(error, code);
            else
                request->respondError(QVariant());
            request->deleteLater();
            throw;
        } catch (...) {
            // Something other than an Exception has no class to choose a code by, so it gets the
            // answer without details.
            request->respondError(QVariant());
            request->deleteLater();
            throw;
        }
    });
}

GameSession* ClientLibraryModule::sessionForRequest(ClientLibraryRpcRequest* request)
{
    // The session's data (an authorisation code among it) goes only to its game, never to another program that
    // learnt the id.
    GameSession* session
        = module<IGameSessionModule>()->getSessionForProcess(request->sessionId(), request->peerProcessId());
    // A session that is not claimed yet is still returned; the warning is the only difference.
    if (!session->isClaimed()) {
        LOG_WARN("Using unclaimed session %1 for request %2",
            GameSession::logId(session->id()),
            request->socketDescription());
    }
    return session;
}

void ClientLibraryModule::initSession(ClientLibraryRpcRequest* request)
{
    handle(request,
        QStringLiteral("Client library request to initializing game session %1")
            .arg(GameSession::logId(request->sessionId())),
        anySessionProblem,
        [&] {
            // Goes to the session module directly instead of through sessionForRequest, handing
            // over the caller's process id together with the session id.
            request->respond(
                module<IGameSessionModule>()->initializeSession(request->sessionId(), request->peerProcessId()));
            request->deleteLater();
        });
}

void ClientLibraryModule::queryAuthorizationCode(ClientLibraryRpcRequest* request)
{
    handle(
        request, QStringLiteral("Client library request for authorization code"), sessionFamilyElseAuthorization, [&] {
            // Exceptions thrown up to the return of this lambda are answered by handle with the
            // function chosen above; a rejection that arrives later is answered by the second
            // callback instead.
            GameSession* session = sessionForRequest(request);
            const QtPromise::Promise::Ptr authorization = module<IPlatformModule>()->fetchGameAuthorization(session);
            // The request may be deleted before the promise settles. The QPointer then turns null
            // and both callbacks return without answering.
            QPointer<ClientLibraryRpcRequest> pending(request);
            const QtPromise::Promise::Ptr answered = authorization->then(
                [pending](const QVariant& code) {
                    if (!pending)
                        return;
                    pending->respond(code.toString());
                    pending->deleteLater();
                },
                [this, pending](const QVariant& reason) {
                    if (!pending)
                        return;
                    // Every exception the platform rejects with counts, whatever class it has and whether
                    // it travels as its own type or behind a shared pointer.
                    std::unique_ptr<Exception> error(Exception::fromVariant(reason));
                    if (!error)
                        error.reset(sharedException(reason));
                    if (error) {
                        pending->respondError(*error, authorizationErrorCode);
                        LOG_ERROR("Authorization failed: %1", error->toString(true, true));
                    } else {
                        // The reason is no exception in either form, so it is passed on as it
                        // came, without the authorization code.
                        pending->respondError(reason);
                    }
                    pending->deleteLater();
                });
            // Kept until it settles; dropped with the module.
            QtPromise::PromiseSitter::instance()->add(answered, this);
        });
}

void ClientLibraryModule::queryGameLocale(ClientLibraryRpcRequest* request)
{
    handle(request, QStringLiteral("Client library request for game locale"), unknownSessionOrGame, [&] {
        request->respond(sessionForRequest(request)->game()->languageLocale());
        request->deleteLater();
    });
}

void ClientLibraryModule::queryGameDisplayLocale(ClientLibraryRpcRequest* request)
{
    handle(request, QStringLiteral("Client library request for game display locale"), unknownSessionOrGame, [&] {
        // Formatted with a fixed pattern, unlike queryGameLocale, which sends the game's language
        // locale as it is.
        request->respond(sessionForRequest(request)->game()->displayLocaleValue().format(QStringLiteral("ll-CC")));
        request->deleteLater();
    });
}

void ClientLibraryModule::queryGameRegion(ClientLibraryRpcRequest* request)
{
    handle(request, QStringLiteral("Client library request for game region"), unknownSessionOnly, [&] {
        request->respond(sessionForRequest(request)->startRegion());
        request->deleteLater();
    });
}

void ClientLibraryModule::queryGameBranch(ClientLibraryRpcRequest* request)
{
    handle(request, QStringLiteral("Client library request for game branch"), unknownSessionOnly, [&] {
        request->respond(sessionForRequest(request)->game()->branch());
        request->deleteLater();
    });
}

void ClientLibraryModule::queryClientLocale(ClientLibraryRpcRequest* request)
{
    // The locale belongs to the client, not to a session, so no session is looked up here and a
    // failure carries no session code.
    handle(request, QStringLiteral("Client library request for client locale"), alwaysGeneric, [&] {
        request->respond(module<Modules::Locale::ILocaleModule>()->getClientLocale());
        request->deleteLater();
    });
}

void ClientLibraryModule::queryGameAccountName(ClientLibraryRpcRequest* request)
{
    handle(request, QStringLiteral("Client library request for game account name"), unknownSessionElseGameAccount, [&] {
        // As in the two account queries below, the value is read from the account stored in the
        // session when the game was started.
        request->respond(sessionForRequest(request)->gameAccount().displayName);
        request->deleteLater();
    });
}

void ClientLibraryModule::queryGameAccountId(ClientLibraryRpcRequest* request)
{
    handle(request, QStringLiteral("Client library request for game account id"), unknownSessionElseGameAccount, [&] {
        request->respond(sessionForRequest(request)->gameAccount().id);
        request->deleteLater();
    });
}

void ClientLibraryModule::queryGameAccountNumericId(ClientLibraryRpcRequest* request)
{
    handle(request,
        QStringLiteral("Client library request for game account numeric id"),
        unknownSessionElseGameAccount,
        [&] {
            // The cast fixes the type of the answer as an unsigned integer, where
            // queryGameAccountId sends the id field as stored.
            request->respond(uint(sessionForRequest(request)->gameAccount().accountNumericId));
            request->deleteLater();
        });
}

#include "moc_ClientLibraryModule.cpp"
