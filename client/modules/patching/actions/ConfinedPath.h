#pragma once

#include <QString>
#include <QStringList>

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
    // The absolute path inside the canonical game folder; empty when refused, with the reason in *refusal.
    static QString resolve(const QString& rootFolder, const QString& relativePath, QString* refusal = nullptr);
};

}
