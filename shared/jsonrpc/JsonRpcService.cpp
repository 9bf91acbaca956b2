#include "shared/jsonrpc/JsonRpcService.h"

#include "shared/exceptions/Exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaClassInfo>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

constexpr int maximumParameters = 10;
// Integers beyond this lose precision as JSON numbers (doubles).
constexpr double largestExactInteger = 9007199254740992.0;

bool isIntegral(const QJsonValue& value, double minimum, double maximum)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && number >= minimum && number <= maximum;
}

bool isJsonConvertibleType(int typeId)
{
    if (typeId == QMetaType::UnknownType || typeId == QMetaType::Void)
        return false;
    const QMetaType::TypeFlags flags = QMetaType::typeFlags(typeId);
    if (flags
        & (QMetaType::PointerToQObject | QMetaType::PointerToGadget | QMetaType::SharedPointerToQObject
            | QMetaType::WeakPointerToQObject | QMetaType::TrackingPointerToQObject))
        return false;
    const QByteArray name = QMetaType::typeName(typeId);
    return !name.endsWith('*') && typeId != QMetaType::VoidStar;
}

// Converts a JSON parameter to the C++ parameter type. Strict where JSON has a type of its own: a text is no
// number, a number no text, a fraction no integer.
bool toParameter(const QJsonValue& value, int typeId, QVariant& out)
{
    switch (typeId) {
    case QMetaType::QString:
        if (!value.isString())
            return false;
        out = value.toString();
        return true;
    case QMetaType::QByteArray:
        if (!value.isString())
            return false;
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
    QVariant converted = value.toVariant();
    if (!converted.convert(typeId))
        return false;
    out = converted;
    return true;
}

QJsonValue toResult(const QVariant& value)
{
    if (!value.isValid())
        return QJsonValue(QJsonValue::Null);
    if (value.userType() == QMetaType::QJsonValue)
        return value.value<QJsonValue>();
    if (value.userType() == QMetaType::QJsonObject)
        return value.value<QJsonObject>();
    if (value.userType() == QMetaType::QJsonArray)
        return value.value<QJsonArray>();
    if (value.userType() == QMetaType::QJsonDocument) {
        const QJsonDocument document = value.value<QJsonDocument>();
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    return QJsonValue::fromVariant(value);
}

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

}

JsonRpcService::JsonRpcService(QObject* parent)
    : QObject(parent)
{
}

JsonRpcService::~JsonRpcService() = default;

QString JsonRpcService::serviceName() const
{
    const QMetaObject* meta = metaObject();
    const int index = meta->indexOfClassInfo("serviceName");
    if (index >= 0)
        return QString::fromLatin1(meta->classInfo(index).value());
    return QString::fromLatin1(meta->className());
}

void JsonRpcService::cacheMethods() const
{
    if (m_methodsCached)
        return;
    const QMetaObject* meta = metaObject();
    for (int index = JsonRpcService::staticMetaObject.methodCount(); index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        if (method.access() != QMetaMethod::Public || method.methodType() == QMetaMethod::Constructor)
            continue;
        if (method.parameterCount() > maximumParameters)
            continue;
        bool callable = true;
        for (int parameter = 0; parameter < method.parameterCount(); ++parameter)
            callable = callable && isJsonConvertibleType(method.parameterType(parameter));
        if (callable)
            m_methods.insert(method.name(), index);
    }
    m_methodsCached = true;
}

JsonRpcServiceRequest JsonRpcService::beginDelayedResponse()
{
    m_delayed = m_currentRequest.isValid();
    return m_currentRequest;
}

JsonRpcMessage JsonRpcService::dispatch(const JsonRpcMessage& message, JsonRpcSocket* socket)
{
    const JsonRpcServiceRequest outerRequest = m_currentRequest;
    const bool outerDelayed = m_delayed;
    m_currentRequest = JsonRpcServiceRequest(message, socket);
    m_delayed = false;

    JsonRpcMessage response = invoke(message);
    if (m_delayed)
        response = JsonRpcMessage();

    m_currentRequest = outerRequest;
    m_delayed = outerDelayed;
    return response;
}

JsonRpcMessage JsonRpcService::invoke(const JsonRpcMessage& message)
{
    cacheMethods();
    const QByteArray name = message.methodName().toUtf8();
    const QList<int> candidates = m_methods.values(name);
    if (candidates.isEmpty()) {
        return message.createErrorResponse(
            JsonRpcMessage::MethodNotFound, QStringLiteral("Method not found: %1").arg(message.method()));
    }

    const QJsonValue params = message.params();
    QString mismatch = QStringLiteral("Invalid params for %1").arg(message.method());
    int chosen = -1;
    int chosenParameterCount = -1;
    QVariant arguments[maximumParameters];
    const QMetaObject* meta = metaObject();
    for (int index : candidates) {
        const QMetaMethod method = meta->method(index);
        const int count = method.parameterCount();
        if (count <= chosenParameterCount)
            continue;
        QVariant converted[maximumParameters];
        bool fits = true;
        if (params.isObject()) {
            const QJsonObject named = params.toObject();
            const QList<QByteArray> names = method.parameterNames();
            for (int parameter = 0; fits && parameter < count; ++parameter) {
                const QString key = QString::fromUtf8(names.value(parameter));
                if (!named.contains(key)) {
                    fits = false;
                    mismatch = QStringLiteral("Invalid params for %1: missing \"%2\"").arg(message.method(), key);
                } else if (!toParameter(named.value(key), method.parameterType(parameter), converted[parameter])) {
                    fits = false;
                    mismatch = QStringLiteral("Invalid params for %1: \"%2\" must be %3")
                                   .arg(message.method(), key, describeType(method.parameterType(parameter)));
                }
            }
        } else {
            const QJsonArray positional = params.toArray();
            if (positional.size() != count) {
                fits = false;
                mismatch = QStringLiteral("Invalid params for %1: expected %2 parameter(s), got %3")
                               .arg(message.method())
                               .arg(count)
                               .arg(positional.size());
            }
            for (int parameter = 0; fits && parameter < count; ++parameter) {
                if (!toParameter(positional.at(parameter), method.parameterType(parameter), converted[parameter])) {
                    fits = false;
                    mismatch = QStringLiteral("Invalid params for %1: parameter %2 must be %3")
                                   .arg(message.method())
                                   .arg(parameter + 1)
                                   .arg(describeType(method.parameterType(parameter)));
                }
            }
        }
        if (!fits)
            continue;
        chosen = index;
        chosenParameterCount = count;
        for (int parameter = 0; parameter < count; ++parameter)
            arguments[parameter] = converted[parameter];
        // Positional parameters fix the count, so the first fit is the only one; by name, a method that takes
        // more of the given names is the better fit.
        if (!params.isObject())
            break;
    }
    if (chosen < 0)
        return message.createErrorResponse(JsonRpcMessage::InvalidParams, mismatch);

    const QMetaMethod method = meta->method(chosen);
    QGenericArgument generic[maximumParameters];
    const QList<QByteArray> parameterTypes = method.parameterTypes();
    for (int parameter = 0; parameter < method.parameterCount(); ++parameter) {
        generic[parameter]
            = QGenericArgument(parameterTypes.at(parameter).constData(), arguments[parameter].constData());
    }
    const int returnType = method.returnType();
    QVariant returned;
    if (returnType == QMetaType::QVariant)
        returned = QVariant();
    else if (returnType != QMetaType::Void && returnType != QMetaType::UnknownType)
        returned = QVariant(returnType, nullptr);
    void* returnStorage = returnType == QMetaType::QVariant ? static_cast<void*>(&returned) : returned.data();
    const QGenericReturnArgument returnArgument
        = (returnType == QMetaType::Void || returnType == QMetaType::UnknownType)
        ? QGenericReturnArgument()
        : QGenericReturnArgument(method.typeName(), returnStorage);

    bool invoked = false;
    try {
        invoked = method.invoke(this,
            Qt::DirectConnection,
            returnArgument,
            generic[0],
            generic[1],
            generic[2],
            generic[3],
            generic[4],
            generic[5],
            generic[6],
            generic[7],
            generic[8],
            generic[9]);
    } catch (const Exception& error) {
        LOG_ERROR("%1 failed: %2", message.method(), error.toString(false, true));
        return message.createErrorResponse(
            JsonRpcMessage::InternalError, error.message(), QJsonObject::fromVariantMap(error.toVariantMap()));
    } catch (const std::exception& error) {
        LOG_ERROR("%1 failed: %2", message.method(), QString::fromLocal8Bit(error.what()));
        return message.createErrorResponse(
            JsonRpcMessage::InternalError, JsonRpcMessage::standardErrorMessage(JsonRpcMessage::InternalError));
    } catch (...) {
        LOG_ERROR("%1 failed with an unknown exception", message.method());
        return message.createErrorResponse(
            JsonRpcMessage::InternalError, JsonRpcMessage::standardErrorMessage(JsonRpcMessage::InternalError));
    }
    if (!invoked) {
        return message.createErrorResponse(
            JsonRpcMessage::InternalError, QStringLiteral("Could not invoke %1").arg(message.method()));
    }
    return message.createResponse(toResult(returned));
}
