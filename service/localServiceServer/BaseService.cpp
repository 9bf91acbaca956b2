#include "service/localServiceServer/BaseService.h"

#include "service/impersonation/UserImpersonator.h"
#include "service/impersonation/WindowsExceptions.h"
#include "shared/exceptions/InternalError.h"
#include "shared/jsonrpc/JsonRpcSocket.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/logging/Logging.h"
#include "shared/platform/PeerIdentity.h"

#include <QJsonObject>
#include <QLocalSocket>

namespace ZKService {

BaseService::BaseService(QObject* parent)
    : JsonRpcService(parent)
{
}

BaseService::~BaseService() = default;

void BaseService::setupUserImpersonatorIfNeeded(quint64 sessionId)
{
    QWriteLocker locker(&m_lock);
    if (!m_impersonator || m_impersonator->sessionId() != sessionId)
        m_impersonator = std::make_unique<UserImpersonator>(sessionId);
    try {
        m_impersonator->loadUserProfile();
    } catch (const Exceptions::Windows::Impersonation&) {
        LOG_USE_LOGGER("BaseService");
        LOG_WARN("Exception in RpcService::setupUserImpersonatorIfNeeded");
        throw;
    }
}

UserImpersonator* BaseService::userImpersonator() const
{
    QReadLocker locker(&m_lock);
    return m_impersonator.get();
}

quint32 BaseService::callerProcessId(const JsonRpcServiceRequest& request) const
{
    const JsonRpcSocket* socket = request.socket();
    bool ok = false;
    const uint processId = socket ? socket->property(SecureJsonRpcLocalServer::peerProcessIdProperty).toUInt(&ok) : 0;
    if (!ok || processId == 0)
        throw Exceptions::InternalError(QStringLiteral("The calling process is not known"), this, ZK_SITE);
    return processId;
}

quint64 BaseService::callerSessionId(const JsonRpcServiceRequest& request) const
{
    // The kernel's record of the connection, not the process as it is now: the caller may have ended, and its
    // process id may since belong to another process. Its credentials only: every call of every user asks this on
    // the thread that serves them all, and the caller's program (which its user may have put anywhere) was
    // looked at once, when the connection was admitted.
    const JsonRpcSocket* socket = request.socket();
    const auto* local = socket ? qobject_cast<const QLocalSocket*>(socket->device()) : nullptr;
    const PeerIdentity caller = local ? PeerIdentity::credentialsOf(local->socketDescriptor()) : PeerIdentity();
    if (!caller.isValid())
        throw Exceptions::InternalError(
            QStringLiteral("The session of the calling process is not known"), this, ZK_SITE);
    return caller.userId();
}

void BaseService::respondError(int code, const QString& message, const QVariantMap& data)
{
    LOG_USE_LOGGER("BaseService");
    LOG_ERROR("%1", message);
    if (!m_current || m_answered)
        return;
    m_answered = true;
    m_current->respondError(code, message, QJsonObject::fromVariantMap(data));
}

void BaseService::addServiceMethod(const QString& name, const QVector<Parameter>& parameters, Handler handler)
{
    addDelayedMethod(name, parameters, [this, handler = std::move(handler)](const Call& call) {
        answer(call.request, [&] { return handler(call); });
    });
}

void BaseService::answer(const JsonRpcServiceRequest& request, const std::function<QVariant()>& work)
{
    m_current = &request;
    m_answered = false;
    QVariant result;
    try {
        result = work();
    } catch (const Exception& error) {
        respondError(1, error.message());
    } catch (const std::exception& error) {
        respondError(1, QString::fromLocal8Bit(error.what()));
    }
    if (!m_answered)
        request.respond(QJsonValue::fromVariant(result));
    m_current = nullptr;
}

}

#include "moc_BaseService.cpp"
