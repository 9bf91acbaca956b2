#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace JsonUtils {

// The JSON object the bytes hold. Throws Exceptions::Parsing "Parse error: %1" (the reader's error text) when
// they are no JSON document, "Parsed JSON is not an object" when the document is an array.
QJsonObject parseJsonObject(const QByteArray& bytes);

// Whether the bytes are a JSON document (object or array).
bool isValidJson(const QByteArray& bytes);

}
