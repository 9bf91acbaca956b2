#pragma once

#include "shared/jsonrpc/JsonRpcService.h"

#include <QReadWriteLock>
#include <QVariantMap>

#include <memory>

class UserImpersonator;

namespace ZKService {

// The base of the launcher service's JSON-RPC services: who called (the caller's process and user), and error
// answers for the request being handled.
//
// A request is answered exactly once: a method declared with addServiceMethod answers with its return value,
// unless it answered with respondError; then no second, ordinary answer follows.
//
// The caller's user context: one impersonator per service object, for the session (user) of the latest
// request that needed it, replaced when a request of another session comes.
class BaseService : public JsonRpcService
{
    Q_OBJECT
public:
    explicit BaseService(QObject* parent = nullptr);
    ~BaseService() override;

    // The process that sent the request, as the server identified it when it accepted the connection.
    // Throws Exceptions::InternalError when the request's connection carries none (it is gone).
    quint32 callerProcessId(const JsonRpcServiceRequest& request) const;
    // The caller's session. On this system a session is a user: the id is the user id (uid) of the caller's
    // process, as the kernel recorded it when the connection was made. Throws Exceptions::InternalError when
    // it cannot be read; an id that could not be read is never used.
    quint64 callerSessionId(const JsonRpcServiceRequest& request) const;

    // Answers the request being handled with the error {"code": code, "message": message, "data": data} and
    // logs the message as an error.
    void respondError(int code, const QString& message, const QVariantMap& data = QVariantMap());

    // Makes the service's impersonator the one of the given session, with that user's profile loaded.
    // Throws Exceptions::Windows::Impersonation when the profile cannot be loaded; the next request tries again.
    void setupUserImpersonatorIfNeeded(quint64 sessionId);
    // The current impersonator, or null before a request needed one.
    UserImpersonator* userImpersonator() const;

protected:
    // Declares a method of the service. An exception that escapes the handler is answered with code 1 and the
    // exception's message, unless the handler answered already.
    void addServiceMethod(const QString& name, const QVector<Parameter>& parameters, Handler handler);
    // Answers the request as a method of addServiceMethod answers: with what the work returns, unless it
    // answered with respondError, or with what it throws. For a method that answers later (addDelayedMethod),
    // once it knows its answer.
    void answer(const JsonRpcServiceRequest& request, const std::function<QVariant()>& work);
    // Tells answer() that the work has handed the request on to be answered later: nothing answers it now.
    void answerLater() { m_answered = true; }

    mutable QReadWriteLock m_lock { QReadWriteLock::NonRecursive };

private:
    std::unique_ptr<UserImpersonator> m_impersonator;
    // The request whose handler runs now, and whether it was answered; requests run one at a time on the
    // service's thread.
    const JsonRpcServiceRequest* m_current = nullptr;
    bool m_answered = false;
};

}
