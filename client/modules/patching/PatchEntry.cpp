#include "client/modules/patching/PatchEntry.h"

#include <QJsonDocument>

#include <limits>

namespace {

const QString fileKey = QStringLiteral("file");
const QString sha1Key = QStringLiteral("sha1");
const QString resultSha1Key = QStringLiteral("resultSha1");
const QString sizeKey = QStringLiteral("size");
const QString pathKey = QStringLiteral("path");
const QString flagsKey = QStringLiteral("flags");
const QString resultPathKey = QStringLiteral("resultPath");
const QString resultSizeKey = QStringLiteral("resultSize");
const QString statusKey = QStringLiteral("status");
const QString updateStatus = QStringLiteral("U");
const QString removeStatus = QStringLiteral("D");
constexpr int directoryFlag = 2;
constexpr int userConfigFlag = 4;
constexpr qint64 missingResultSize = -1;

// The flags are 32-bit: a larger or fractional number reads as the default.
int readInt32(const QJsonValue& value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()
        || number != static_cast<double>(static_cast<int>(number)))
        return fallback;
    return static_cast<int>(number);
}

// Sizes are whole byte counts, files of 2 GiB and more among them. A JSON number is exact as a whole number up to
// 2^53, which no file reaches; a negative, fractional or larger number reads as the default.
qint64 readSize(const QJsonValue& value, qint64 fallback)
{
    constexpr double largestExact = 9007199254740992.0;
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!(number >= 0 && number <= largestExact) || number != static_cast<double>(static_cast<qint64>(number)))
        return fallback;
    return static_cast<qint64>(number);
}

QString readString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

}

PatchEntry PatchEntry::fromJson(const QJsonObject& object)
{
    PatchEntry entry;
    entry.filename = readString(object, fileKey);
    entry.sha1 = readString(object, sha1Key);
    entry.resultSha1 = readString(object, resultSha1Key);
    entry.size = readSize(object.value(sizeKey), 0);
    entry.url = QUrl(readString(object, pathKey), QUrl::TolerantMode);
    const int flags = readInt32(object.value(flagsKey), 0);
    entry.isDirectory = (flags & directoryFlag) != 0;
    entry.isUserConfig = (flags & userConfigFlag) != 0;
    entry.resultUrl = readString(object, resultPathKey);
    entry.resultSize = readSize(object.value(resultSizeKey), missingResultSize);
    const QString status = readString(object, statusKey);
    if (status == updateStatus)
        entry.operation = Update;
    else if (status == removeStatus)
        entry.operation = Remove;
    else
        entry.operation = entry.isDirectory ? CreateDirectory : CreateFile;
    return entry;
}

QString PatchEntry::key() const
{
    return filename + QString::number(operation) + sha1 + QString::number(size);
}

QJsonObject PatchEntry::toManifestJson() const
{
    QJsonObject object { { fileKey, filename },
        { flagsKey, (isDirectory ? directoryFlag : 0) | (isUserConfig ? userConfigFlag : 0) } };
    if (size != 0)
        object.insert(sizeKey, size);
    if (!sha1.isEmpty())
        object.insert(sha1Key, sha1);
    if (!url.isEmpty())
        object.insert(pathKey, url.toString());
    return object;
}

QString PatchEntry::toJson() const
{
    const QJsonObject object {
        { QStringLiteral("filename"), filename },
        { QStringLiteral("sha1"), sha1 },
        { QStringLiteral("resultSha1"), resultSha1 },
        { QStringLiteral("size"), size },
        { QStringLiteral("url"), url.toDisplayString() },
        { QStringLiteral("isInstallationScript"), isInstallationScript },
        { QStringLiteral("isDirectory"), isDirectory },
        { QStringLiteral("isUserConfig"), isUserConfig },
        { QStringLiteral("resultUrl"), resultUrl },
        { QStringLiteral("operation"), int(operation) },
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
