#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace Modules::Patching {

// Where a manifest's relative path lands inside a game folder, decided on the file system as it is, not on the
// text: the game folder is canonicalised, and below it every existing component is looked at. A path is refused
// when it is empty (the game folder itself), absolute, holds a "." or ".." component, or passes through a
// symbolic link below the game folder (a link in the game, or one someone put there, could lead anywhere).
// Backslashes count as separators: the manifests are written for Windows.
class ConfinedPath
{
public:
    // The components of a relative path, from its text alone: empty when the text already refuses it (empty,
    // absolute, "." or ".."), with the reason in *refusal. Touches no file.
    static QStringList components(const QString& relativePath, QString* refusal = nullptr);
    // The absolute path inside the canonical game folder; empty when refused, with the reason in *refusal and in
    // *atLink whether the refusal is a symbolic link at the path or on the way to it (the path itself is sound).
    static QString resolve(
        const QString& rootFolder, const QString& relativePath, QString* refusal = nullptr, bool* atLink = nullptr);
    // As resolve(), below a game folder already canonicalised (FileUtils::resolvedPath), for the paths of a whole
    // list; an empty root refuses every path.
    static QString resolveBelow(
        const QString& resolvedRoot, const QString& relativePath, QString* refusal = nullptr, bool* atLink = nullptr);

    // The folder that holds an entry, open, with the entry's name in it; the descriptor is closed with the last
    // copy.
    struct Folder
    {
        std::shared_ptr<const int> fd;
        QByteArray name;
        // The entry's absolute path, for logs and for the helpers that take paths.
        QString path;

        int descriptor() const { return fd ? *fd : -1; }
    };

    // The folder that holds the path's last component, reached from the canonical game folder one component at a
    // time without following any link, so that a link put on the way after a check leads nowhere; with
    // createMissing, missing folders on the way are created. Without a descriptor when refused or not possible,
    // with the reason in *refusal and in *atLink whether a symbolic link stands on the way.
    static Folder openParentFolder(const QString& rootFolder,
        const QString& relativePath,
        bool createMissing,
        QString* refusal = nullptr,
        bool* atLink = nullptr);

    // The file or folder at the path as the player's links lead, open for reading only: a player who moved a
    // folder or a file of the game to another disk leaves a link in its place, and the game reads its files
    // through it. Nothing is ever written or removed through what this opens. -1 when it cannot be opened
    // (errno tells why); its kind is for the caller to check.
    static int openForReading(const QString& rootFolder, const QString& relativePath);
};

}
