/*
 * Turns the outcome of one game call into its JSON-RPC answer. A result goes out as it is, while
 * an error is first reduced to a code and a message, with the whole value kept as data. The
 * overload for exceptions only builds a map and passes it to the general one, so both kinds of
 * error leave by the same path. What is logged is a separate copy in which digests replace the
 * session ids.
 */
#include "client/modules/ipc/clientLibrary/ClientLibraryRpcRequest.h"

#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/GameSessionException.h"
#include "shared/exceptions/Exception.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/logging/NDC.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString unknownError = QStringLiteral("Unknown error");
constexpr int genericErrorCode = 1;
constexpr int reservedRangeLowest = -32768;
// Both ends belong to the range that JSON-RPC 2.0 keeps for itself. A code inside it is only
// logged as a warning and still goes out unchanged.
constexpr int reservedRangeHighest = -32000;

// Session ids are secrets of the games; what goes to the log shows digests in their place.
QJsonValue withoutSessionIds(const QJsonValue& value)
{
    if (!value.isObject())
        return value;
    // This is a copy, so replacing the ids here leaves the caller's value untouched.
    QJsonObject object = value.toObject();
    for (const QString& key : { QStringLiteral("sessionId"), QStringLiteral("sessionID") }) {
        if (object.contains(key))
            object.insert(key, GameSession::logId(object.value(key).toString()));
    }
    // A nested exception may carry the id as well, so the function calls itself level by level
    // until a value is no object.
    if (object.contains(QStringLiteral("nestedException")))
        object.insert(QStringLiteral("nestedException"), withoutSessionIds(object.value("nestedException")));
    return object;
}

}

ClientLibraryRpcRequest::ClientLibraryRpcRequest(
    const QString& sessionId, const JsonRpcServiceRequest& request, QObject* parent)
    : QObject(parent)
    , m_sessionId(sessionId)
    , m_request(request)
{
    const QJsonValue id = request.request().id();
    // Seventeen digits keep a numeric id readable in full: 1234567 stays "1234567", where the
    // default precision of six would give "1.23457e+06".
    const QString idText = id.isDouble() ? QString::number(id.toDouble(), 'g', 17) : id.toString();
    logContext().setNdcText(QStringLiteral("%1#%2").arg(GameSession::logId(sessionId), idText));
}

qint64 ClientLibraryRpcRequest::peerProcessId() const
{
    const JsonRpcSocket* socket = m_request.socket();
    return socket ? socket->property(SecureJsonRpcLocalServer::peerProcessIdProperty).toLongLong() : 0;
}

bool ClientLibraryRpcRequest::respond(const QVariant& result)
{
    Logging::ObjectNDC ndc(logContext());
    const bool sent = m_request.respond(QJsonValue::fromVariant(result));
    if (!sent)
        LOG_WARN("Unable to respond because socket is already closed");
    return sent;
}

bool ClientLibraryRpcRequest::respondError(const QVariant& error)
{
    Logging::ObjectNDC ndc(logContext());
    int code = genericErrorCode;
    QString message = unknownError;
    if (error.type() == QVariant::Map) {
        const QVariantMap map = error.toMap();
        // The first key that is present and convertible wins, so the order matters: { "id": 7,
        // "error": "Denied" } gives code 7 here and the message "Denied" below.
        for (const QString& key :
            { QStringLiteral("code"), QStringLiteral("id"), QStringLiteral("number"), QStringLiteral("error") }) {
            if (map.contains(key) && map.value(key).canConvert(QMetaType::Int)) {
                code = map.value(key).toInt();
                break;
            }
        }
        for (const QString& key : { QStringLiteral("message"), QStringLiteral("msg"), QStringLiteral("error") }) {
            if (map.contains(key) && map.value(key).canConvert(QMetaType::QString)) {
                message = map.value(key).toString();
                break;
            }
        }
    } else if (error.type() == QVariant::Int || error.type() == QVariant::LongLong || error.type() == QVariant::UInt
        || error.type() == QVariant::ULongLong) {
        code = error.toInt();
    } else if (error.type() == QVariant::String) {
        message = error.toString();
    }
    const QJsonValue data = error.isValid() ? QJsonValue::fromVariant(error) : QJsonValue(QJsonValue::Null);

    if (code >= reservedRangeLowest && code <= reservedRangeHighest)
        LOG_WARN("Error code is inside reserved range for JSON RPC");

    const JsonRpcMessage response = m_request.request().createErrorResponse(code, message, data);
    // Only this copy is altered for the log; the response sent below keeps the real data.
    QJsonObject logged = response.toObject();
    QJsonObject loggedError = logged.value(QStringLiteral("error")).toObject();
    loggedError.insert(QStringLiteral("data"), withoutSessionIds(data));
    logged.insert(QStringLiteral("error"), loggedError);
    LOG_ERROR("Responding error: %1 (%2)\n%3",
        message,
        code,
        QString::fromUtf8(QJsonDocument(logged).toJson(QJsonDocument::Indented)));

    const bool sent = m_request.respond(response);
    if (!sent)
        LOG_ERROR("Unable to report error because socket is already closed");
    return sent;
}

bool ClientLibraryRpcRequest::respondError(const Exception& error, int code)
{
    LOG_DEBUG("Answering with error: %1", error.toString(false, true));
    QVariantMap map = error.toPeerVariantMap();
    // The type is tested first because the static_cast does not check it.
    if (error.inherits(Exceptions::GameSession::staticMetaObject))
        map.insert(QStringLiteral("sessionId"), static_cast<const Exceptions::GameSession&>(error).sessionId());
    // Inserted last, so it replaces a "code" the exception's map may already hold; respondError()
    // looks for this key first.
    map.insert(QStringLiteral("code"), code);
    return respondError(QVariant(map));
}

QString ClientLibraryRpcRequest::socketDescription() const
{
    return formatPointer(m_request.socket());
}

QString ClientLibraryRpcRequest::formatPointer(const void* pointer)
{
    // Eight is the least width, not a limit: 0x1a2b becomes "0x00001a2b", and a longer 64-bit
    // address is written in full.
    return QStringLiteral("0x%1").arg(quintptr(pointer), 8, 16, QLatin1Char('0'));
}

#include "moc_ClientLibraryRpcRequest.cpp"
