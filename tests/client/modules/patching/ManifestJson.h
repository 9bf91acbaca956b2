#pragma once

// Manifests as the platform serves them, for tests that put builds on a server.

#include "shared/utils/HashGenerator.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace ManifestJson {

// The build under the key, and the entries.
inline QJsonObject manifest(int buildId, const QJsonArray& entries, const QString& buildKey = QStringLiteral("build"))
{
    return QJsonObject { { buildKey, buildId }, { QStringLiteral("entries"), entries } };
}

// A file of the build with its size and SHA-1, served at the path.
inline QJsonObject fileEntry(const QString& file, const QByteArray& content, const QString& path)
{
    return QJsonObject { { QStringLiteral("file"), file },
        { QStringLiteral("size"), content.size() },
        { QStringLiteral("sha1"), QString::fromLatin1(HashGenerator::getSha1(content)) },
        { QStringLiteral("path"), path } };
}

}
