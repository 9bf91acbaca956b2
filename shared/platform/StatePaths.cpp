#include "platform/StatePaths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace StatePaths {

QString userRuntimeDir()
{
    const QString configured = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    const QString fallback = QStringLiteral("/tmp/zerkan-runtime-%1").arg(getuid());
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    return fallback;
}

QString systemRoot()
{
    const QString configured = qEnvironmentVariable("ZK_SYSTEM_ROOT");
    return configured.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(configured);
}

namespace {
QString belowRoot(const QString& relative)
{
    return QDir::cleanPath(systemRoot() + QLatin1Char('/') + relative);
}
}

QString systemRuntimeDir()
{
    return belowRoot(QStringLiteral("run/zerkan"));
}

QString systemConfigDir()
{
    return belowRoot(QStringLiteral("etc/xdg"));
}

QString systemStateDir()
{
    return belowRoot(QStringLiteral("var/lib/zerkan"));
}

}
