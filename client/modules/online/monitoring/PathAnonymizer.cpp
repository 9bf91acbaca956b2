#include "client/modules/online/monitoring/PathAnonymizer.h"

#include <QDir>
#include <QStorageInfo>

namespace PathAnonymizer {

QString anonymizePath(const QString& path)
{
    const QString home = QDir::homePath();
    return anonymizePath(path, home, QStorageInfo(home).rootPath());
}

QString anonymizePath(const QString& path, const QString& home, const QString& volumeRoot)
{
    QString result = QDir::fromNativeSeparators(path);
    const QString homePath = QDir::cleanPath(QDir::fromNativeSeparators(home));
    QString root = QDir::fromNativeSeparators(volumeRoot);
    if (root.isEmpty())
        root = QDir::rootPath();
    // A volume mounted on a folder has a root without the closing separator that a drive's root has; without
    // it the home folder of /home/name would become /homeHOME.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString replacement = root + QStringLiteral("HOME");
    if (homePath.isEmpty() || homePath == QDir::rootPath() || homePath == QDir::cleanPath(root))
        return result;
    // Every occurrence that ends at a folder boundary, so that a path that merely starts like the home folder
    // keeps its name.
    for (int at = result.indexOf(homePath); at >= 0; at = result.indexOf(homePath, at)) {
        const int end = at + homePath.size();
        if (end == result.size() || result.at(end) == QLatin1Char('/')) {
            result.replace(at, homePath.size(), replacement);
            at += replacement.size();
        } else {
            at = end;
        }
    }
    return result;
}

}
