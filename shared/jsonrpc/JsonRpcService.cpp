/*
 * Answers JSON-RPC messages from a table of named methods. A call is looked up by the method name
 * behind the service prefix, may be stopped by the method's screen, has its JSON params converted
 * to the declared C++ types, and only then reaches the handler. Plain methods give their result
 * back as the answer; delayed ones answer later through the request they are handed. A
 * default-constructed message, which is Invalid, is returned where the caller gets no answer to
 * send. Exceptions from handlers end here, as error answers or log entries.
 */
#include "shared/jsonrpc/JsonRpcService.h"

#include "shared/exceptions/Exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaClassInfo>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// Integers beyond this lose precision as JSON numbers (doubles).
constexpr double largestExactInteger = 9007199254740992.0;

// The range is tested before any caller casts, because casting a double outside the target type's
// range is undefined. JSON does not tell 3 from 3.0, so both pass; 3.5 does not.
bool isIntegral(const QJsonValue& value, double minimum, double maximum)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && number >= minimum && number <= maximum;
}

// Converts a JSON parameter to the C++ parameter type. Strict where JSON has a type of its own: a text is no
// number, a number no text, a fraction no integer.
bool toParameter(const QJsonValue& value, int typeId, QVariant& out)
{
    // The output is assigned only on success, so after a false it still holds what it held before.
    switch (typeId) {
    case QMetaType::QString:
        if (!value.isString())
            return false;
        out = value.toString();
        return true;
    case QMetaType::QByteArray:
        if (!value.isString())
            return false;
        // The bytes are the text's UTF-8 form; no other decoding takes place.
        out = value.toString().toUtf8();
        return true;
    case QMetaType::Bool:
        if (!value.isBool())
            return false;
        out = value.toBool();
        return true;
    case QMetaType::Int:
        if (!isIntegral(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
            return false;
        out = int(value.toDouble());
        return true;
    case QMetaType::UInt:
        if (!isIntegral(value, 0, std::numeric_limits<uint>::max()))
            return false;
        out = uint(value.toDouble());
        return true;
    case QMetaType::LongLong:
        // The bound is 2^53 and not the type's own limit: beyond it, neighbouring integers share
        // one double, and the handler could get a different number than the peer wrote.
        if (!isIntegral(value, -largestExactInteger, largestExactInteger))
            return false;
        out = qlonglong(value.toDouble());
        return true;
    case QMetaType::ULongLong:
        if (!isIntegral(value, 0, largestExactInteger))
            return false;
        out = qulonglong(value.toDouble());
        return true;
    case QMetaType::Double:
        if (!value.isDouble())
            return false;
        out = value.toDouble();
        return true;
    case QMetaType::Float:
        if (!value.isDouble())
            return false;
        out = float(value.toDouble());
        return true;
    case QMetaType::QStringList: {
        if (!value.isArray())
            return false;
        QStringList list;
        // One entry of another type refuses the whole list; nothing is skipped or turned into
        // text.
        for (const QJsonValue& entry : value.toArray()) {
            if (!entry.isString())
                return false;
            list.append(entry.toString());
        }
        out = list;
        return true;
    }
    case QMetaType::QVariantList:
        if (!value.isArray())
            return false;
        out = value.toArray().toVariantList();
        return true;
    case QMetaType::QVariantMap:
        if (!value.isObject())
            return false;
        out = value.toObject().toVariantMap();
        return true;
    case QMetaType::QVariantHash:
        if (!value.isObject())
            return false;
        out = value.toObject().toVariantHash();
        return true;
    // Takes any JSON value, null included, so a method that declares this type must look at the
    // kind itself.
    case QMetaType::QJsonValue:
        out = QVariant::fromValue(value);
        return true;
    case QMetaType::QJsonObject:
        if (!value.isObject())
            return false;
        out = QVariant::fromValue(value.toObject());
        return true;
    case QMetaType::QJsonArray:
        if (!value.isArray())
            return false;
        out = QVariant::fromValue(value.toArray());
        return true;
    case QMetaType::QVariant:
        out = value.toVariant();
        return true;
    default:
        break;
    }
    // Other types depend on the conversions QVariant knows for them. The work is done on a
    // separate variant because a failed convert clears the variant it is called on.
    QVariant converted = value.toVariant();
    if (!converted.convert(typeId))
        return false;
    out = converted;
    return true;
}

QJsonValue toResult(const QVariant& value)
{
    // A handler that returns an invalid QVariant has no value to give; the answer still needs a
    // result, so it becomes null.
    if (!value.isValid())
        return QJsonValue(QJsonValue::Null);
    if (value.userType() == QMetaType::QJsonValue)
        return value.value<QJsonValue>();
    if (value.userType() == QMetaType::QJsonObject)
        return value.value<QJsonObject>();
    if (value.userType() == QMetaType::QJsonArray)
        return value.value<QJsonArray>();
    // A JSON value cannot hold a document, so its content is taken out. An empty document is not
    // an array and therefore becomes an empty object.
    if (value.userType() == QMetaType::QJsonDocument) {
        const QJsonDocument document = value.value<QJsonDocument>();
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    return QJsonValue::fromVariant(value);
}

// The words follow what toParameter accepts for the type, so a mismatch tells the peer what to
// send. Keep the two in step when a type is added.
QString describeType(int typeId)
{
    switch (typeId) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return QStringLiteral("a text");
    case QMetaType::Bool:
        return QStringLiteral("a boolean");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QStringLiteral("an integer");
    case QMetaType::Double:
    case QMetaType::Float:
        return QStringLiteral("a number");
    case QMetaType::QStringList:
        return QStringLiteral("an array of texts");
    case QMetaType::QVariantList:
    case QMetaType::QJsonArray:
        return QStringLiteral("an array");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QJsonObject:
        return QStringLiteral("an object");
    default:
        return QString::fromLatin1(QMetaType::typeName(typeId));
    }
}

// Converts the message's params to the declared parameters. On a mismatch, says what does not fit.
bool toArguments(const JsonRpcMessage& message,
    const QVector<JsonRpcService::Parameter>& parameters,
    QVariantList& arguments,
    QString& mismatch)
{
    const QJsonValue params = message.params();
    const int count = parameters.size();
    // On failure the list may hold the parameters converted up to then; it is complete only when
    // true is returned.
    arguments.clear();
    arguments.reserve(count);
    QVariant converted;
    if (params.isObject()) {
        // Keys that name no parameter are ignored: callers may send more than a method takes.
        const QJsonObject named = params.toObject();
        // Goes by the declared parameters, so the arguments come out in declared order whatever
        // order the peer's keys have.
        for (const JsonRpcService::Parameter& parameter : parameters) {
            // Every declared parameter must be there, as none has a default. An explicit null
            // counts as present and is left to the type check.
            if (!named.contains(parameter.name)) {
                mismatch
                    = QStringLiteral("Invalid params for %1: missing \"%2\"").arg(message.method(), parameter.name);
                return false;
            }
            if (!toParameter(named.value(parameter.name), parameter.type, converted)) {
                mismatch = QStringLiteral("Invalid params for %1: \"%2\" must be %3")
                               .arg(message.method(), parameter.name, describeType(parameter.type));
                return false;
            }
            arguments.append(converted);
        }
        return true;
    }
    // Missing params turn into an empty array here, so a method without parameters may be called
    // with none.
    const QJsonArray positional = params.toArray();
    // Positions carry no names, so the count must match exactly, while the named form lets extra
    // keys pass. Two declared and one sent gives "expected 2 parameter(s), got 1".
    if (positional.size() != count) {
        mismatch = QStringLiteral("Invalid params for %1: expected %2 parameter(s), got %3")
                       .arg(message.method())
                       .arg(count)
                       .arg(positional.size());
        return false;
    }
    for (int index = 0; index < count; ++index) {
        if (!toParameter(positional.at(index), parameters.at(index).type, converted)) {
            mismatch = QStringLiteral("Invalid params for %1: parameter %2 must be %3")
                           .arg(message.method())
                           .arg(index + 1)
                           .arg(describeType(parameters.at(index).type));
            return false;
        }
        arguments.append(converted);
    }
    return true;
}
}

JsonRpcService::JsonRpcService(QObject* parent)
    : QObject(parent)
{
}

JsonRpcService::~JsonRpcService() = default;

QString JsonRpcService::serviceName() const
{
    const QMetaObject* meta = metaObject();
    // The lookup includes base classes, nearest first, so a subclass without its own entry serves
    // under the inherited name. With no entry at all, the class name serves, including its
    // namespace.
    const int index = meta->indexOfClassInfo("serviceName");
    if (index >= 0)
        return QString::fromLatin1(meta->classInfo(index).value());
    return QString::fromLatin1(meta->className());
}

void JsonRpcService::addMethod(const QString& name, const QVector<Parameter>& parameters, Handler handler)
{
    // The empty delayed handler marks the method as one that answers at once; dispatch and invoke
    // both go by that.
    m_methods.insert(name, Method { parameters, std::move(handler), {}, {} });
}

void JsonRpcService::addDelayedMethod(
    const QString& name, const QVector<Parameter>& parameters, DelayedHandler handler, Screen screen)
{
    // The plain handler stays empty and must not be called. The screen may be empty as well, which
    // dispatch tests before using it.
    m_methods.insert(name, Method { parameters, {}, std::move(handler), std::move(screen) });
}

JsonRpcMessage JsonRpcService::dispatch(const JsonRpcMessage& message, JsonRpcSocket* socket)
{
    // Only the part behind the first dot is looked up. The service prefix is not compared here, so
    // the message must already have been brought to the right service.
    const auto found = m_methods.constFind(message.methodName());
    if (found == m_methods.cend()) {
        return message.createErrorResponse(
            JsonRpcMessage::MethodNotFound, QStringLiteral("Method not found: %1").arg(message.method()));
    }
    // A copy: a handler that declares methods must not pull its own entry from under the call.
    const Method method = *found;
    // A notification has no id under which a later answer could be sent, so it is dropped before
    // the screen or the handler sees it.
    if (method.delayedHandler && message.type() != JsonRpcMessage::Request) {
        LOG_WARN("Refusing notification %1: the method answers requests only", message.method());
        return JsonRpcMessage();
    }
    // The arguments are still empty while the screen runs: it can judge by the request and its
    // socket, not by converted parameters.
    Call call { JsonRpcServiceRequest(message, socket), {} };
    // True from the screen ends the call before the params are even checked, and nothing is
    // returned for sending.
    if (method.screen && method.screen(call))
        return JsonRpcMessage();
    QString mismatch;
    if (!toArguments(message, method.parameters, call.arguments, mismatch))
        return message.createErrorResponse(JsonRpcMessage::InvalidParams, mismatch);
    return invoke(method, call);
}

JsonRpcMessage JsonRpcService::invoke(const Method& method, const Call& call)
{
    // This reference points into the call, which dispatch keeps alive until invoke returns.
    const JsonRpcMessage& message = call.request.request();
    JsonRpcMessage response;
    try {
        // Exactly one of the two handlers is set. The delayed one gives nothing back here and gets
        // the request inside the call to answer through.
        if (method.delayedHandler)
            method.delayedHandler(call);
        else
            response = message.createResponse(toResult(method.handler(call)));
    } catch (const Exception& error) {
        // The log gets the exception's own full text, while the peer gets its message and the map
        // made for peers.
        LOG_ERROR("%1 failed: %2", message.method(), error.toString(false, true));
        response = message.createErrorResponse(
            JsonRpcMessage::InternalError, error.message(), QJsonObject::fromVariantMap(error.toPeerVariantMap()));
    } catch (const std::exception& error) {
        LOG_ERROR("%1 failed: %2", message.method(), QString::fromLocal8Bit(error.what()));
        // The text of what() stays in the log; the peer reads only the standard wording, as it
        // does for an unknown exception.
        response = message.createErrorResponse(
            JsonRpcMessage::InternalError, JsonRpcMessage::standardErrorMessage(JsonRpcMessage::InternalError));
    } catch (...) {
        LOG_ERROR("%1 failed with an unknown exception", message.method());
        response = message.createErrorResponse(
            JsonRpcMessage::InternalError, JsonRpcMessage::standardErrorMessage(JsonRpcMessage::InternalError));
    }
    // A delayed method owns the answer from the moment it runs, failed or not: it may have answered already,
    // and no request is answered twice.
    return method.delayedHandler ? JsonRpcMessage() : response;
}

#include "moc_JsonRpcService.cpp"
