/*
 * Compares the path as text with the cleaned home folder and swaps a matching prefix.
 */
#include "client/modules/utils/PathAnonymizer.h"

#include <QDir>

namespace PathAnonymizer {

QString anonymizePath(const QString& path)
{
    const QString normalized = QDir::fromNativeSeparators(path);
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString replacement = QDir::rootPath() + QStringLiteral("HOME");
    if (home.isEmpty() || home == QDir::rootPath())
        return normalized;
    if (normalized == home)
        return replacement;
    // mid() starts at the separator, so the remainder brings its own slash: /HOME plus /Games.
    if (normalized.startsWith(home + QLatin1Char('/')))
        return replacement + normalized.mid(home.size());
    return normalized;
}

}
