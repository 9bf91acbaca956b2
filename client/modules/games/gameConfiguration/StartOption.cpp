/*
 * Reads a way of starting a game from the platform's JSON, hands it to the page as a map, and
 * turns its program into an absolute path inside an installation folder. Both path methods go
 * through relativeCleanPath, so they agree on which texts leave the folder; executablePathIn then
 * also looks at the disk. Nothing here throws or reports: a refused program comes back as false or
 * as an empty string.
 */
#include "client/modules/games/gameConfiguration/StartOption.h"

#include <QFileInfo>

#include <optional>

const QString StartOption::defaultType = QStringLiteral("default");

namespace {

// The constant exists for its initializer, which registers the type by name while the program
// loads, before a queued signal can need to copy an option.
const int startOptionRegistered = qRegisterMetaType<StartOption>("StartOption");

QString textOf(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

bool flagOf(const QJsonObject& object, const QString& key, bool fallback)
{
    // No conversion takes place: "disabletracking": 1 or "true" is not a JSON boolean, so the
    // fallback stands.
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

// The executable in "/" form, cleaned of "." and ".." steps; nothing when it is absolute or climbs above its
// start.
std::optional<QString> relativeCleanPath(const QString& executable)
{
    // The separators are replaced before cleaning, because cleanPath can resolve a ".." only
    // between "/" separators: "bin\..\..\x.exe" becomes "bin/../../x.exe" and then "../x.exe",
    // which the next check refuses.
    const QString path = QDir::cleanPath(QString(executable).replace(QLatin1Char('\\'), QLatin1Char('/')));
    // Cleaning leaves unresolved ".." steps at the front, so looking at the start is enough. The
    // slash in "../" lets a plain name such as "..data" pass.
    if (QDir::isAbsolutePath(path) || path == QLatin1String("..") || path.startsWith(QLatin1String("../")))
        return std::nullopt;
    return path;
}

// Whether the path lies in the folder or below it, by whole path components.
bool isWithin(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    // Without the closing slash "/games/ab" would count as lying in "/games/a". The root folder
    // "/" already ends in one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

}

StartOption StartOption::fromJson(const QJsonObject& object)
{
    StartOption option;
    option.type = textOf(object, QStringLiteral("type"));
    option.description = textOf(object, QStringLiteral("description"));
    option.executable = textOf(object, QStringLiteral("exe"));
    option.arguments = textOf(object, QStringLiteral("args"));
    option.hideUiOnStart = flagOf(object, QStringLiteral("hideui"), option.hideUiOnStart);
    option.disableTracking = flagOf(object, QStringLiteral("disabletracking"), option.disableTracking);
    option.requiresAdminPrivileges
        = flagOf(object, QStringLiteral("requiresAdminPrivileges"), option.requiresAdminPrivileges);
    return option;
}

QVariantMap StartOption::toVariantMap() const
{
    return {
        { QStringLiteral("type"), type },
        { QStringLiteral("description"), description },
        { QStringLiteral("executable"), executable },
        { QStringLiteral("arguments"), arguments },
        { QStringLiteral("hideUiOnStart"), hideUiOnStart },
        { QStringLiteral("disableTracking"), disableTracking },
        { QStringLiteral("requiresAdminPrivileges"), requiresAdminPrivileges },
    };
}

bool StartOption::isEmpty() const
{
    // Arguments or flags alone do not count: such an option is still empty, and
    // GameInstallationModule::startExePath puts the default one in its place.
    return type.isEmpty() && executable.isEmpty();
}

bool StartOption::isExecutableInsideInstallation() const
{
    return relativeCleanPath(executable).has_value();
}

QString StartOption::executablePathIn(const QDir& installationDirectory) const
{
    const std::optional<QString> relative = relativeCleanPath(executable);
    if (!relative || relative->isEmpty())
        return QString();
    const QString folder = QDir::cleanPath(installationDirectory.absolutePath());
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + *relative);

    // A link inside the folder may lead anywhere; where both exist, their real places decide.
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a program not yet installed is
    // judged by its text alone. With "bin" linked to "/opt/x", "bin/run.exe" resolves to
    // "/opt/x/run.exe" and is refused.
    if (!canonicalPath.isEmpty() && !canonicalFolder.isEmpty() && !isWithin(canonicalPath, canonicalFolder))
        return QString();
    return path;
}

bool operator==(const StartOption& a, const StartOption& b)
{
    return a.type == b.type && a.description == b.description && a.executable == b.executable
        && a.arguments == b.arguments && a.hideUiOnStart == b.hideUiOnStart && a.disableTracking == b.disableTracking
        && a.requiresAdminPrivileges == b.requiresAdminPrivileges;
}
