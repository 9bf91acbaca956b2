#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

// One JSON-RPC 2.0 message: a request (method and id), a notification (method, no id), a result response or an
// error response. A value type; the wire form is one compact JSON object.
class JsonRpcMessage
{
public:
    enum Type {
        Invalid,
        Request,
        Notification,
        Response,
        Error,
    };

    // The codes that JSON-RPC 2.0 reserves, the two this layer uses for failures that happen on the caller's
    // side of a blocking call (they never travel on the wire), and the answer of a server to a request it will
    // not take on now (its peer's user has too many requests waiting for answers already).
    enum ErrorCode {
        ParseError = -32700,
        InvalidRequest = -32600,
        MethodNotFound = -32601,
        InvalidParams = -32602,
        InternalError = -32603,
        TimeoutError = -32000,
        ConnectionError = -32001,
        BusyError = -32002,
    };

    JsonRpcMessage() = default;

    // A request with a fresh id (unique in this process); params an array, an object or undefined (none).
    static JsonRpcMessage createRequest(const QString& method, const QJsonValue& params = QJsonValue::Undefined);
    static JsonRpcMessage createNotification(const QString& method, const QJsonValue& params = QJsonValue::Undefined);
    // An error that answers no particular request (id null): a message that could not be read at all.
    static JsonRpcMessage createStandaloneError(int code, const QString& message, const QJsonValue& data = {});

    // Reads a decoded JSON object. A malformed message gives an Invalid one; validationError() then tells the
    // standard error to answer with, and id() the request's id when it could be read. Given the text the object
    // was decoded from, a number id keeps its text as written, so that its answer carries exactly that id
    // (a JSON number may hold more digits than any number type does).
    static JsonRpcMessage fromObject(const QJsonObject& object, const QByteArray& text = QByteArray());

    // The answer to this request.
    JsonRpcMessage createResponse(const QJsonValue& result) const;
    JsonRpcMessage createErrorResponse(int code, const QString& message, const QJsonValue& data = {}) const;

    Type type() const { return m_type; }
    bool isValid() const { return m_type != Invalid; }
    // Requests and responses carry an id (a number, a text or null); notifications carry none.
    const QJsonValue& id() const { return m_id; }
    // The id as a text that tells ids apart: a text id is "s" and the text, a number "n" and the number as
    // written, a whole number in its plain decimal form (1, 1.0 and 1e0 are one id); empty for null or none.
    QString idKey() const;
    const QString& method() const { return m_method; }
    // The method's service: the text before the first "."; the method name proper follows it.
    QString serviceName() const;
    QString methodName() const;
    const QJsonValue& params() const { return m_params; }
    // The size of the JSON text that fromObject read the message from; 0 for a message made in this process.
    qint64 textSize() const { return m_textSize; }
    const QJsonValue& result() const { return m_result; }
    int errorCode() const { return m_errorCode; }
    const QString& errorMessage() const { return m_errorMessage; }
    const QJsonValue& errorData() const { return m_errorData; }

    // For an Invalid message read by fromObject: the standard error code and text to answer with.
    int validationError() const { return m_errorCode; }
    const QString& validationMessage() const { return m_errorMessage; }

    QJsonObject toObject() const;
    QByteArray toJson() const;

    // The message as it may leave the process: error data loses every exception stack trace it holds (an
    // exception's own and its causes'), with the function and line of the throw site, because code addresses,
    // symbols and source places tell a peer how this process lies in memory and nothing it needs. The type,
    // message and fields of the exceptions stay.
    JsonRpcMessage withoutStackTraces() const;

    // The standard text of a reserved error code ("Parse error", "Method not found", ...).
    static QString standardErrorMessage(int code);

private:
    Type m_type = Invalid;
    QJsonValue m_id = QJsonValue::Undefined;
    // For a number id: its JSON text, written in place of the value (which a double may not hold exactly).
    QByteArray m_idText;
    QString m_method;
    QJsonValue m_params = QJsonValue::Undefined;
    QJsonValue m_result = QJsonValue::Undefined;
    int m_errorCode = 0;
    QString m_errorMessage;
    QJsonValue m_errorData = QJsonValue::Undefined;
    qint64 m_textSize = 0;
};

Q_DECLARE_METATYPE(JsonRpcMessage)
