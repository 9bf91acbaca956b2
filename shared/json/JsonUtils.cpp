/*
 * Parses and checks JSON through QJsonDocument, taking the reader's error code as the verdict.
 */
#include "shared/json/JsonUtils.h"

#include "shared/json/ParsingException.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace JsonUtils {

QJsonObject parseJsonObject(const QByteArray& bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw Exceptions::Parsing(QStringLiteral("Parse error: %1").arg(error.errorString()), nullptr, ZK_SITE);
    // An array such as [1] parses without error, so it passes isValidJson() but is refused here.
    if (!document.isObject())
        throw Exceptions::Parsing(QStringLiteral("Parsed JSON is not an object"), nullptr, ZK_SITE);
    return document.object();
}

bool isValidJson(const QByteArray& bytes)
{
    QJsonParseError error {};
    // The document is dropped; the call is made for the error it reports.
    QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError;
}

}
