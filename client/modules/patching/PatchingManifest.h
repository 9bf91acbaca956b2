#pragma once

#include "client/modules/patching/PatchEntry.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

// One build of a game as the platform describes it: the build id and the entries in document order, each only
// once. An installation manifest lists the whole build, an update manifest the changes from the installed build
// to a newer one.
class PatchingManifest
{
public:
    // Throws Exceptions::Platform::InvalidBuildId "Build Id is 0" when the build id under the key is missing, 0
    // or no whole 32-bit number; nothing of such a manifest is returned. Entries that repeat an earlier one are
    // dropped; with skipUserConfig, so are the user's own configuration files, before the repeat test.
    static PatchingManifest getManifest(const QJsonObject& object, const QString& buildIdKey, bool skipUserConfig);
    // The build id under "build", user configuration kept.
    static PatchingManifest fromInstallationManifestJson(const QJsonObject& object);
    // The build id under "newBuild", user configuration left out: an update never replaces the user's own files.
    static PatchingManifest fromUpdateManifestJson(const QJsonObject& object);

    // The build id under "build" and the entries as an installation manifest lists them (PatchEntry::toManifestJson),
    // which fromInstallationManifestJson reads back.
    QJsonObject toInstallationManifestJson() const;

    // The bytes the entries download.
    qint64 downloadSize() const;
    // The bytes the work needs on disk: the resulting file for an update, the entry's size for all others.
    qint64 totalSize() const;

    int buildId = 0;
    QList<PatchEntry> entries;
};

Q_DECLARE_METATYPE(PatchingManifest)
