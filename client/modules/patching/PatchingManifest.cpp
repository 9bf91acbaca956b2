#include "client/modules/patching/PatchingManifest.h"

#include "client/modules/online/platform/PlatformException.h"

#include <QJsonArray>
#include <QSet>

#include <limits>

namespace {

const QString installationBuildKey = QStringLiteral("build");
const QString updateBuildKey = QStringLiteral("newBuild");
const QString entriesKey = QStringLiteral("entries");

const int manifestType = qRegisterMetaType<PatchingManifest>("PatchingManifest");

}

PatchingManifest PatchingManifest::getManifest(
    const QJsonObject& object, const QString& buildIdKey, bool skipUserConfig)
{
    // A text, a fraction or a number beyond 32 bits is no build id either.
    const QJsonValue buildValue = object.value(buildIdKey);
    const double number = buildValue.toDouble();
    const bool whole = buildValue.isDouble() && number >= std::numeric_limits<int>::min()
        && number <= std::numeric_limits<int>::max() && number == static_cast<double>(static_cast<int>(number));
    if (!whole || static_cast<int>(number) == 0)
        throw Exceptions::Platform::InvalidBuildId(QStringLiteral("Build Id is 0"), nullptr, ZK_SITE);

    PatchingManifest manifest;
    manifest.buildId = static_cast<int>(number);
    QSet<QString> seen;
    for (const QJsonValue& element : object.value(entriesKey).toArray()) {
        const PatchEntry entry = PatchEntry::fromJson(element.toObject());
        if (skipUserConfig && entry.isUserConfig)
            continue;
        const QString key = entry.key();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        manifest.entries.append(entry);
    }
    return manifest;
}

PatchingManifest PatchingManifest::fromInstallationManifestJson(const QJsonObject& object)
{
    return getManifest(object, installationBuildKey, false);
}

PatchingManifest PatchingManifest::fromUpdateManifestJson(const QJsonObject& object)
{
    return getManifest(object, updateBuildKey, true);
}

QJsonObject PatchingManifest::toInstallationManifestJson() const
{
    QJsonArray list;
    for (const PatchEntry& entry : entries)
        list.append(entry.toManifestJson());
    return { { installationBuildKey, buildId }, { entriesKey, list } };
}

qint64 PatchingManifest::downloadSize() const
{
    qint64 total = 0;
    for (const PatchEntry& entry : entries)
        total += entry.size;
    return total;
}

qint64 PatchingManifest::totalSize() const
{
    qint64 total = 0;
    for (const PatchEntry& entry : entries)
        total += entry.operation == PatchEntry::Update ? entry.resultSize : entry.size;
    return total;
}
