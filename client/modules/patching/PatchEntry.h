#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QUrl>

// One entry of a patch manifest: a file or folder below the game's installation folder and what the patching
// engine does with it. The engine also makes entries of its own (the client icon, prerequisite installers, the
// full download that replaces a failed delta).
class PatchEntry
{
public:
    enum Operation : int {
        CreateFile = 0,
        CreateDirectory = 1,
        Remove = 2,
        Update = 3,
        VerifySize = 4,
    };

    // Reads one entry object of a manifest; a key of the wrong type reads as its default. Never fails.
    static PatchEntry fromJson(const QJsonObject& object);

    // What makes two entries of one manifest the same: file name, operation, checksum and size.
    QString key() const;
    // The compact JSON form the engine reports a failed delta with.
    QString toJson() const;
    // The entry as an installation manifest lists a file or folder, which fromJson reads back: its name and flags,
    // and its size, checksum and path where it has them.
    QJsonObject toManifestJson() const;

    QString filename;
    QString sha1;
    QString resultSha1;
    qint64 size = 0;
    QUrl url;
    Operation operation = CreateFile;
    bool isInstallationScript = false;
    bool isDirectory = false;
    bool isUserConfig = false;
    QString resultUrl;
    qint64 resultSize = 0;
};

Q_DECLARE_METATYPE(PatchEntry)
