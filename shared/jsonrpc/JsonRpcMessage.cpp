/*
 * Builds JSON-RPC 2.0 messages, reads them from decoded objects and writes them back as compact
 * JSON. An id is held twice, as a JSON value and, for numbers, as text: reading recovers the text
 * from the raw JSON, answers copy both forms from their request, and writing puts the text back
 * digit for digit. Reading settles the id before any other check, so that even a rejected message
 * can be answered under its own id. A separate pass strips stack traces from error data on a copy.
 */
#include "shared/jsonrpc/JsonRpcMessage.h"

#include "shared/exceptions/Exception.h"
#include "shared/jsonrpc/JsonRpcStreamReader.h"

#include <QAtomicInteger>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <cmath>
#include <cstring>

namespace {

const QString versionKey = QStringLiteral("jsonrpc");
const QString versionValue = QStringLiteral("2.0");
const QString idMember = QStringLiteral("id");
const QString methodKey = QStringLiteral("method");
const QString paramsKey = QStringLiteral("params");
const QString resultKey = QStringLiteral("result");
const QString errorKey = QStringLiteral("error");
const QString codeKey = QStringLiteral("code");
const QString messageKey = QStringLiteral("message");
const QString dataKey = QStringLiteral("data");

// Atomic, so that requests made on several threads get different ids. Relaxed order is enough:
// only the number itself must be unique, and no other data is published through it.
QAtomicInteger<qint64> nextRequestId(1);

// An undefined value fails here, so the caller first tests whether the member is there at all.
// Fractions pass, as does an explicit null.
bool isValidId(const QJsonValue& id)
{
    return id.isString() || id.isDouble() || id.isNull();
}

// Undefined stands for a missing member and passes; an explicit "params":null does not.
bool isValidParams(const QJsonValue& params)
{
    return params.isUndefined() || params.isArray() || params.isObject();
}

// Knows which characters a number may hold, not their order: the text was parsed before, so a run
// of these after a name is a whole number.
bool isNumberCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text of the number that the outermost object of a JSON text holds under the name, as written; empty when it
// holds none. The text is known to be valid JSON already: only strings and nesting need following. A name given
// twice counts the last time, as the parser takes it.
QByteArray writtenNumber(const QByteArray& json, const QByteArray& name)
{
    QByteArray number;
    int depth = 0;
    // True only where the next string would be a member name of the outermost object: after its
    // opening brace or after a comma at depth 1.
    bool atName = false;
    // A request may carry large texts: they are skipped where they lie, never copied.
    const char* const data = json.constData();
    const int size = json.size();
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            const int start = i + 1;
            i = JsonRpcStreamReader::nextQuoteOrEscape(data, start, size);
            // A backslash and the character after it are jumped as a pair, so an escaped quote
            // does not end the string, and the second backslash of a pair does not escape the
            // quote behind it.
            while (i < size && data[i] == '\\')
                i = JsonRpcStreamReader::nextQuoteOrEscape(data, i + 2, size);
            // Compares raw bytes. A string that is a value, or lies deeper, arrives with atName
            // false and is passed over whole, so braces and commas inside it do not disturb the
            // depth.
            if (!atName || i - start != name.size() || std::memcmp(data + start, name.constData(), name.size()) != 0) {
                atName = false;
                continue;
            }
            // Cleared before the value is reached: in {"id":"id"} the second string must not count
            // as a name.
            atName = false;
            int value = i + 1;
            while (value < size && (data[value] == ':' || QChar::isSpace(uchar(data[value]))))
                ++value;
            int end = value;
            while (end < size && isNumberCharacter(data[end]))
                ++end;
            // In {"id":12.50,"method":"a.b"} this takes 12.50 with its trailing zero. A value that
            // is no number gives an empty run, which also wipes the number of an earlier member of
            // the same name.
            number = json.mid(value, end - value);
        } else if (c == '{' || c == '[') {
            ++depth;
            // An inner object opens at depth 2 or more, so the id in {"params":{"id":7}} is not
            // taken for the message's own.
            atName = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            atName = depth == 1;
        }
    }
    return number;
}

// The text a number id is written with: as the peer wrote it (when it is the number the parser read: a name
// written with escapes is not found as written), else a whole number's own digits; empty where the JSON writer
// may write the value itself.
QByteArray idText(const QJsonValue& id, const QByteArray& written)
{
    if (!id.isDouble())
        return QByteArray();
    bool isNumber = false;
    // The comparison guards against a text that belongs to something else. For
    // 12345678901234567890 both sides round to the same double, and the text with all its digits
    // wins.
    if (!written.isEmpty() && written.toDouble(&isNumber) == id.toDouble() && isNumber)
        return written;
    const QVariant value = id.toVariant();
    return value.type() == QVariant::LongLong ? QByteArray::number(value.toLongLong()) : QByteArray();
}

// Exception maps nest (a cause under its consequence) and services put them anywhere in their error data, so
// every level is searched. An object with a stack trace is an exception's map: its throw site goes with it. (Its
// "file" may be a subclass's field, so the exception itself drops that one: Exception::toPeerVariantMap.)
QJsonValue stripStackTraces(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        // Function and line go only from an object that also holds a stack trace, so a service's
        // own data under those keys stays.
        if (object.contains(Exception::stackTraceKey)) {
            object.remove(Exception::stackTraceKey);
            object.remove(Exception::functionKey);
            object.remove(Exception::lineKey);
        }
        // Runs over what is left after the removal and goes down into causes and lists. Values are
        // replaced in this local copy; the caller's object stays as it was.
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
    // The id is kept as a value and as digits from the same number, so toJson writes it without
    // passing through a double.
    const qint64 id = nextRequestId.fetchAndAddRelaxed(1);
    message.m_id = QJsonValue(id);
    message.m_idText = QByteArray::number(id);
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

// The id is null and has no text, so toJson leaves it to the JSON writer. Data that is null is
// still written as "data":null; only undefined data is left out.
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
    // Undefined cannot be stored in a QJsonObject: inserting it drops the member. Null takes its
    // place for both id and result, or the answer would go out without a member that fromObject
    // demands.
    message.m_id = m_id.isUndefined() ? QJsonValue(QJsonValue::Null) : m_id;
    message.m_idText = m_idText;
    message.m_result = result.isUndefined() ? QJsonValue(QJsonValue::Null) : result;
    return message;
}

JsonRpcMessage JsonRpcMessage::createErrorResponse(int code, const QString& text, const QJsonValue& data) const
{
    JsonRpcMessage message = createStandaloneError(code, text, data);
    // Without an id of its own, as with a notification, the answer keeps the null id of the
    // standalone error.
    if (!m_id.isUndefined()) {
        message.m_id = m_id;
        message.m_idText = m_idText;
    }
    return message;
}

JsonRpcMessage JsonRpcMessage::fromObject(const QJsonObject& object, const QByteArray& text)
{
    JsonRpcMessage message;
    message.m_textSize = text.size();
    // Returns a copy of the message as filled so far, so an id that was read before the failure
    // goes along with the error.
    const auto reject = [&message](int code, const QString& why) {
        message.m_type = Invalid;
        message.m_errorCode = code;
        message.m_errorMessage = why;
        return message;
    };

    if (object.contains(idMember)) {
        const QJsonValue id = object.value(idMember);
        if (isValidId(id)) {
            message.m_id = id;
            message.m_idText = idText(id, text.isEmpty() ? QByteArray() : writtenNumber(text, idMember.toLatin1()));
        } else {
            return reject(InvalidRequest, QStringLiteral("Invalid request: \"id\" must be a number, a text or null"));
        }
    }
    // Only the text "2.0" passes; the number 2.0 and a missing member are both unequal to it.
    if (object.value(versionKey) != QJsonValue(versionValue))
        return reject(InvalidRequest, QStringLiteral("Invalid request: \"jsonrpc\" must be \"2.0\""));

    // A method decides the kind first: an object that also holds a result or an error is still
    // read as a request or notification.
    if (object.contains(methodKey)) {
        const QJsonValue method = object.value(methodKey);
        if (!method.isString() || method.toString().isEmpty())
            return reject(InvalidRequest, QStringLiteral("Invalid request: \"method\" must be a non-empty text"));
        const QJsonValue params = object.value(paramsKey);
        if (!isValidParams(params))
            return reject(InvalidRequest, QStringLiteral("Invalid request: \"params\" must be an array or an object"));
        message.m_method = method.toString();
        message.m_params = params;
        // The presence of the member counts, not its value: "id":null makes a request, and only a
        // missing id makes a notification.
        message.m_type = object.contains(idMember) ? Request : Notification;
        return message;
    }

    if (!object.contains(idMember))
        return reject(InvalidRequest, QStringLiteral("Invalid request: neither a method nor an id"));
    // A result beside "error":null is accepted as a response. A result beside a real error matches
    // neither branch and is rejected below.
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
            // toInt gives 0 for a code that is no whole number, such as 1.5.
            message.m_errorCode = code.toInt();
            message.m_errorMessage = text.toString();
            message.m_errorData = errorObject.value(dataKey);
            return message;
        }
    }
    return reject(InvalidRequest, QStringLiteral("Invalid response: needs either \"result\" or a valid \"error\""));
}

QString JsonRpcMessage::idKey() const
{
    // The prefix keeps the text "1" and the number 1 apart, as s1 and n1.
    if (m_id.isString())
        return QLatin1Char('s') + m_id.toString();
    if (!m_id.isDouble())
        return QString();
    const QVariant value = m_id.toVariant();
    if (value.type() == QVariant::LongLong)
        return QLatin1Char('n') + QString::number(value.toLongLong());
    // A whole number that the parser read as a double (1.0, 1e3) is the same id as its plain digits; beyond 2^63
    // only the written text tells two ids apart.
    const double number = value.toDouble();
    // This is 2^63, the first value a qint64 cannot hold. The strict comparison keeps the cast
    // below defined; 1e3 passes and becomes n1000.
    constexpr double wholeNumberLimit = 9223372036854775808.0;
    if (std::trunc(number) == number && std::fabs(number) < wholeNumberLimit)
        return QLatin1Char('n') + QString::number(qint64(number));
    // Fractions come here too, and by their text: 1.5 and 1.50 give different keys.
    if (!m_idText.isEmpty())
        return QLatin1Char('n') + QString::fromLatin1(m_idText);
    // Without a kept text, 17 significant digits are enough to tell any two doubles apart.
    return QLatin1Char('n') + QString::number(number, 'g', 17);
}

QString JsonRpcMessage::serviceName() const
{
    // Only the first dot splits: "a.b.c" is service "a" and method "b.c". A name without a dot has
    // an empty service and is the method name as a whole.
    const int dot = m_method.indexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : m_method.left(dot);
}

QString JsonRpcMessage::methodName() const
{
    const int dot = m_method.indexOf(QLatin1Char('.'));
    return dot < 0 ? m_method : m_method.mid(dot + 1);
}

// The id goes in as a JSON value here, so a number with more digits than a double holds is exact
// only in toJson. An Invalid message gives an object with the version alone.
QJsonObject JsonRpcMessage::toObject() const
{
    QJsonObject object;
    object.insert(versionKey, versionValue);
    switch (m_type) {
    case Request:
    case Notification:
        if (m_type == Request)
            object.insert(idMember, m_id);
        object.insert(methodKey, m_method);
        if (!m_params.isUndefined())
            object.insert(paramsKey, m_params);
        break;
    case Response:
        object.insert(idMember, m_id);
        object.insert(resultKey, m_result);
        break;
    case Error: {
        object.insert(idMember, m_id);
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
    QJsonObject object = toObject();
    // Text ids, null ids and messages without an id need no splicing, since the JSON writer
    // renders them exactly.
    if (m_idText.isEmpty() || !object.contains(idMember))
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The JSON writer writes every number as a double: the id goes in as its own text. The object keeps its
    // "jsonrpc" member, so a comma always follows.
    object.remove(idMember);
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Position 1 is just behind the opening brace: with id 7, {"jsonrpc":"2.0"} becomes
    // {"id":7,"jsonrpc":"2.0"}.
    json.insert(1, '"' + idMember.toLatin1() + "\":" + m_idText + ',');
    return json;
}

JsonRpcMessage JsonRpcMessage::withoutStackTraces() const
{
    // Only an object or a list can hold an exception's map, so everything else is returned
    // unchanged.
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
    // Takes every code not named above, among them a service's own codes.
    default:
        return QStringLiteral("Server error");
    }
}
