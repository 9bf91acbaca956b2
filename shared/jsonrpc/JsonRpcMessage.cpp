#include "shared/jsonrpc/JsonRpcMessage.h"

#include "shared/exceptions/Exception.h"

#include <QAtomicInteger>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString versionKey = QStringLiteral("jsonrpc");
const QString versionValue = QStringLiteral("2.0");
const QString idKey = QStringLiteral("id");
const QString methodKey = QStringLiteral("method");
const QString paramsKey = QStringLiteral("params");
const QString resultKey = QStringLiteral("result");
const QString errorKey = QStringLiteral("error");
const QString codeKey = QStringLiteral("code");
const QString messageKey = QStringLiteral("message");
const QString dataKey = QStringLiteral("data");

QAtomicInteger<qint64> nextRequestId(1);

bool isValidId(const QJsonValue& id)
{
    return id.isString() || id.isDouble() || id.isNull();
}

bool isValidParams(const QJsonValue& params)
{
    return params.isUndefined() || params.isArray() || params.isObject();
}

// Exception maps nest (a cause under its consequence) and services put them anywhere in their error data, so
// every level is searched. An object with a stack trace is an exception's map: its throw site goes with it. (Its
// "file" may be a subclass's field, so the exception itself drops that one: Exception::toPeerVariantMap.)
QJsonValue stripStackTraces(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        if (object.contains(Exception::stackTraceKey)) {
            object.remove(Exception::stackTraceKey);
            object.remove(Exception::functionKey);
            object.remove(Exception::lineKey);
        }
        for (auto entry = object.begin(); entry != object.end(); ++entry)
            entry.value() = stripStackTraces(entry.value());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto entry = array.begin(); entry != array.end(); ++entry)
            *entry = stripStackTraces(*entry);
        return array;
    }
    return value;
}

}

JsonRpcMessage JsonRpcMessage::createRequest(const QString& method, const QJsonValue& params)
{
    JsonRpcMessage message;
    message.m_type = Request;
    message.m_id = QJsonValue(double(nextRequestId.fetchAndAddRelaxed(1)));
    message.m_method = method;
    message.m_params = params;
    return message;
}

JsonRpcMessage JsonRpcMessage::createNotification(const QString& method, const QJsonValue& params)
{
    JsonRpcMessage message;
    message.m_type = Notification;
    message.m_method = method;
    message.m_params = params;
    return message;
}

JsonRpcMessage JsonRpcMessage::createStandaloneError(int code, const QString& text, const QJsonValue& data)
{
    JsonRpcMessage message;
    message.m_type = Error;
    message.m_id = QJsonValue(QJsonValue::Null);
    message.m_errorCode = code;
    message.m_errorMessage = text;
    message.m_errorData = data;
    return message;
}

JsonRpcMessage JsonRpcMessage::createResponse(const QJsonValue& result) const
{
    JsonRpcMessage message;
    message.m_type = Response;
    message.m_id = m_id.isUndefined() ? QJsonValue(QJsonValue::Null) : m_id;
    message.m_result = result.isUndefined() ? QJsonValue(QJsonValue::Null) : result;
    return message;
}

JsonRpcMessage JsonRpcMessage::createErrorResponse(int code, const QString& text, const QJsonValue& data) const
{
    JsonRpcMessage message = createStandaloneError(code, text, data);
    if (!m_id.isUndefined())
        message.m_id = m_id;
    return message;
}

JsonRpcMessage JsonRpcMessage::fromObject(const QJsonObject& object)
{
    JsonRpcMessage message;
    const auto reject = [&message](int code, const QString& why) {
        message.m_type = Invalid;
        message.m_errorCode = code;
        message.m_errorMessage = why;
        return message;
    };

    if (object.contains(idKey)) {
        const QJsonValue id = object.value(idKey);
        if (isValidId(id))
            message.m_id = id;
        else
            return reject(InvalidRequest, QStringLiteral("Invalid request: \"id\" must be a number, a text or null"));
    }
    if (object.value(versionKey) != QJsonValue(versionValue))
        return reject(InvalidRequest, QStringLiteral("Invalid request: \"jsonrpc\" must be \"2.0\""));

    if (object.contains(methodKey)) {
        const QJsonValue method = object.value(methodKey);
        if (!method.isString() || method.toString().isEmpty())
            return reject(InvalidRequest, QStringLiteral("Invalid request: \"method\" must be a non-empty text"));
        const QJsonValue params = object.value(paramsKey);
        if (!isValidParams(params))
            return reject(InvalidRequest, QStringLiteral("Invalid request: \"params\" must be an array or an object"));
        message.m_method = method.toString();
        message.m_params = params;
        message.m_type = object.contains(idKey) ? Request : Notification;
        return message;
    }

    if (!object.contains(idKey))
        return reject(InvalidRequest, QStringLiteral("Invalid request: neither a method nor an id"));
    const QJsonValue noError = object.value(errorKey);
    if (object.contains(resultKey) && (noError.isUndefined() || noError.isNull())) {
        message.m_type = Response;
        message.m_result = object.value(resultKey);
        return message;
    }
    const QJsonValue error = object.value(errorKey);
    if (!object.contains(resultKey) && error.isObject()) {
        const QJsonObject errorObject = error.toObject();
        const QJsonValue code = errorObject.value(codeKey);
        const QJsonValue text = errorObject.value(messageKey);
        if (code.isDouble() && text.isString()) {
            message.m_type = Error;
            message.m_errorCode = code.toInt();
            message.m_errorMessage = text.toString();
            message.m_errorData = errorObject.value(dataKey);
            return message;
        }
    }
    return reject(InvalidRequest, QStringLiteral("Invalid response: needs either \"result\" or a valid \"error\""));
}

QString JsonRpcMessage::serviceName() const
{
    const int dot = m_method.indexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : m_method.left(dot);
}

QString JsonRpcMessage::methodName() const
{
    const int dot = m_method.indexOf(QLatin1Char('.'));
    return dot < 0 ? m_method : m_method.mid(dot + 1);
}

QJsonObject JsonRpcMessage::toObject() const
{
    QJsonObject object;
    object.insert(versionKey, versionValue);
    switch (m_type) {
    case Request:
    case Notification:
        if (m_type == Request)
            object.insert(idKey, m_id);
        object.insert(methodKey, m_method);
        if (!m_params.isUndefined())
            object.insert(paramsKey, m_params);
        break;
    case Response:
        object.insert(idKey, m_id);
        object.insert(resultKey, m_result);
        break;
    case Error: {
        object.insert(idKey, m_id);
        QJsonObject error;
        error.insert(codeKey, m_errorCode);
        error.insert(messageKey, m_errorMessage);
        if (!m_errorData.isUndefined())
            error.insert(dataKey, m_errorData);
        object.insert(errorKey, error);
        break;
    }
    case Invalid:
        break;
    }
    return object;
}

QByteArray JsonRpcMessage::toJson() const
{
    return QJsonDocument(toObject()).toJson(QJsonDocument::Compact);
}

JsonRpcMessage JsonRpcMessage::withoutStackTraces() const
{
    if (m_type != Error || !(m_errorData.isObject() || m_errorData.isArray()))
        return *this;
    JsonRpcMessage stripped = *this;
    stripped.m_errorData = stripStackTraces(m_errorData);
    return stripped;
}

QString JsonRpcMessage::standardErrorMessage(int code)
{
    switch (code) {
    case ParseError:
        return QStringLiteral("Parse error");
    case InvalidRequest:
        return QStringLiteral("Invalid request");
    case MethodNotFound:
        return QStringLiteral("Method not found");
    case InvalidParams:
        return QStringLiteral("Invalid params");
    case InternalError:
        return QStringLiteral("Internal error");
    case TimeoutError:
        return QStringLiteral("Timed out waiting for the response");
    case ConnectionError:
        return QStringLiteral("Connection closed before the response arrived");
    case BusyError:
        return QStringLiteral("Too many requests are waiting for their answers");
    default:
        return QStringLiteral("Server error");
    }
}
