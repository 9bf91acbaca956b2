/*
 * Creates, finds and removes a game's launcher on the desktop. File path and URI are computed
 * afresh from the game's platform id and region each time, so creation, lookup and removal agree
 * without a stored path. createShortcut first reads the wish kept in the game settings, then
 * gathers icon and URI, writes the file and makes it executable. Opening the launcher runs
 * xdg-open with the URI, which depends on the registration done in initialize.
 */
#include "client/modules/shell/shortcut/ShortcutModule.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/shell/shortcut/DesktopEntry.h"
#include "client/modules/shell/shortcut/UriSchemeHandler.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ModuleRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString fileNameTemplate = QStringLiteral("%1-%2.desktop");
const QString uriTemplate = QStringLiteral("%1://view?game=%2");
const QString regionTemplate = QStringLiteral("&region=%1");
const QString opener = QStringLiteral("xdg-open");

// Percent-encoding turns "/" into %2F and "&" into %26, so an id can neither add a folder to the
// file name nor a parameter to the URI. The result is pure ASCII, so Latin-1 loses nothing.
QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

template <typename T> T* module()
{
    return ModuleRegistry::instance()->getModule<T>();
}

}

const QString ShortcutModule::shortcutWantedKey = QStringLiteral("EnableShortcut");

ShortcutModule::ShortcutModule(QObject* parent)
    : IShortcutModule(parent)
{
}

QString ShortcutModule::shortcutPath(const IGame* game)
{
    // An id abc with region EU gives abc-EU; without a region the name is just abc.
    QString name = encoded(game->platformGameId());
    if (!game->region().isEmpty())
        name += QLatin1Char('-') + encoded(game->region());
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Both values go into a single arg call, which fills the markers in one pass, so a %2F inside
    // an encoded id is not mistaken for a marker.
    return QDir(desktop).filePath(fileNameTemplate.arg(Constants::clientExecutableName, name));
}

QString ShortcutModule::targetUri(const IGame* game)
{
    // For the id a&b and the region EU the part after the scheme is view?game=a%26b&region=EU.
    QString uri = uriTemplate.arg(Constants::clientExecutableName, encoded(game->platformGameId()));
    if (!game->region().isEmpty())
        uri += regionTemplate.arg(encoded(game->region()));
    return uri;
}

QByteArray ShortcutModule::shortcutContent(const IGame* game, const QString& iconPath)
{
    // Name and icon path are escaped here because group writes values as they are; execValue has
    // already escaped its own. It also doubles the URI's percent signs, so a%26b is stored as
    // a%%26b.
    QList<QPair<QString, QString>> keys {
        { QStringLiteral("Type"), QStringLiteral("Application") },
        { QStringLiteral("Version"), QStringLiteral("1.0") },
        { QStringLiteral("Name"), DesktopEntry::escapeValue(game->displayName()) },
        { QStringLiteral("Exec"), DesktopEntry::execValue({ opener, targetUri(game) }) },
    };
    if (!iconPath.isEmpty())
        keys.append({ QStringLiteral("Icon"), DesktopEntry::escapeValue(iconPath) });
    keys.append({ QStringLiteral("Terminal"), QStringLiteral("false") });
    keys.append({ QStringLiteral("Categories"), QStringLiteral("Game;") });
    return DesktopEntry::group(keys);
}

void ShortcutModule::initialize()
{
    // Repeated at each initialisation, so the entry follows the program when it is started from
    // another place. The result is not needed, as a failure is logged there.
    UriSchemeHandler::registerClient(QCoreApplication::applicationFilePath());
}

bool ShortcutModule::shortcutExists(const IGame* game)
{
    return module<Modules::FileSystem::IFileSystemModule>()->fileExists(shortcutPath(game));
}

void ShortcutModule::setShortcutWanted(const IGame* game, bool wanted)
{
    module<IGameSettingModule>()->saveGameSetting(game, shortcutWantedKey, wanted);
}

void ShortcutModule::resetShortcutWanted(const IGame* game)
{
    module<IGameSettingModule>()->removeGameSetting(game, shortcutWantedKey);
}

void ShortcutModule::createShortcut(const IGame* game)
{
    try {
        // An unwanted shortcut ends the call without either signal, so a caller must not wait for
        // one. An existing file is left alone.
        if (!module<IGameSettingModule>()->loadGameSetting(game, shortcutWantedKey, true).toBool())
            return;
        const QString iconPath = module<Modules::GameInstallation::IGameInstallationModule>()->iconPath(
            game, /*fallBackToStartProgram*/ true);
        const QString uri = targetUri(game);
        LOG_INFO("createShortcut: URL <%1> - iconPath <%2>", uri, iconPath);
        const QString path = shortcutPath(game);
        module<Modules::FileSystem::IFileSystemModule>()->writeContentToFile(path, shortcutContent(game, iconPath));
        // Desktops start only launchers that their owner may execute.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        emit shortcutCreated(game);
    } catch (const Exception& error) {
        // Exceptions from the settings, the icon lookup or the writing end here and become the
        // failure signal, so none of them leaves the slot.
        LOG_ERROR("Error creating shortcut: %1", error.message());
        emit shortcutCreationFailed(game);
    }
}

void ShortcutModule::removeShortcut(const IGame* game)
{
    // Found through the game's present id and region; if these differed from those at creation,
    // another file name would result.
    const QString path = shortcutPath(game);
    if (!module<Modules::FileSystem::IFileSystemModule>()->remove(path))
        LOG_ERROR("Could not remove shortcut: %1", path);
}

#include "moc_ShortcutModule.cpp"
