/*
 * Checks, from ZK_SYSTEM_ROOT alone, that a test would not write to the machine's own folders.
 */
#include "tests/common/TestSystemRoot.h"

#include <QDir>

namespace TestSystemRoot {

QString whyNotIsolated()
{
    const QString root = qEnvironmentVariable("ZK_SYSTEM_ROOT");
    if (root.isEmpty())
        return QStringLiteral("ZK_SYSTEM_ROOT is not set, so the machine's own folders would be written");
    // canonicalPath() resolves symbolic links but is empty for a path that does not exist;
    // cleanPath() still recognises "/missing/.." as the root.
    if (QDir(root).canonicalPath() == QDir::rootPath() || QDir::cleanPath(root) == QDir::rootPath())
        return QStringLiteral("ZK_SYSTEM_ROOT names the machine's root, so its own folders would be written");
    return QString();
}

void require(const char* fixture)
{
    const QString why = whyNotIsolated();
    if (!why.isEmpty())
        qFatal("%s refuses to run: %s. Run tests through ctest or tools/testenv.sh.", fixture, qPrintable(why));
}

}
