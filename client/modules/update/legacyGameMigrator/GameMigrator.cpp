/*
 * Turns installation records of the earlier client into installed games of this one. Both forms
 * meet in migrateGames(): migrate() looks up the folders after the selection, while
 * migrateDirectly() expects the selection to have filled them in. migrateGames() checks each
 * folder and asks the game manager for the game object, and applyMigration() writes the recorded
 * values once that object arrives, possibly after the migrator is gone. Modules are fetched from
 * the registry at each use, and no state is kept between calls.
 */
#include "client/modules/update/legacyGameMigrator/GameMigrator.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Exception.h"
#include "shared/localization/Locale.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/ForbiddenFolders.h"
#include "shared/utils/GameFolders.h"

#include <QDir>
#include <QMetaEnum>

#include <unistd.h>

// The path ends in a separator, so a game id can be appended directly to reach that game's key;
// childGroupsAt() removes the separator again for the lookup.
const QString GameMigrator::legacyUserGamesRegistryPath
    = Constants::companyRegistryPathCurrentUser + Constants::legacyProductName + QStringLiteral("\\Games\\");

namespace {

const QString installLocationName = QStringLiteral("InstallLocation");
const QString buildIdName = QStringLiteral("BuildId");
const QString branchName = QStringLiteral("Branch");

template <typename Module> Module* module()
{
    return ModuleRegistry::instance()->getModule<Module>();
}

// The earlier client's key names take the uninstall list's path without its trailing separator as their parent.
QString withoutTrailingSeparator(const QString& path)
{
    return path.endsWith(QLatin1Char('\\')) ? path.chopped(1) : path;
}

}

GameMigrator::~GameMigrator() = default;

QString GameMigrator::currentEnvironmentName()
{
    // Without a switch file the name is empty, and so it is for a server value that has no key in
    // the enum. gameIdFor() then normally finds no id, and the title selects nothing.
    const auto environment = module<ISwitchFileModule>()->getEnvironmentSwitchFile();
    if (!environment)
        return QString();
    return QString::fromLatin1(
        QMetaEnum::fromType<EnvironmentSwitchFile::Server>().valueToKey(int(environment->getServer())));
}

QString GameMigrator::gameIdFor(const QHash<QString, QString>& gameIds)
{
    return gameIds.value(currentEnvironmentName());
}

QString GameMigrator::regionOf(const QString& locale)
{
    if (locale.isEmpty())
        return QString();
    // The game manager and the settings path both get this form, so the game checked by
    // isNotMigrated() is the same one that migrateGames() asks for.
    return Locale::parse(locale, QString()).format(Locale::clientFormat);
}

bool GameMigrator::isNotMigrated(const QString& id, const QString& locale)
{
    // For the region "en-US" the path is "<id>\en-US\GameState"; without a region the middle part
    // is left out instead of leaving an empty path segment.
    QStringList parts { id };
    const QString region = regionOf(locale);
    if (!region.isEmpty())
        parts << region;
    parts << GameStateSetting::key;
    return !module<ISettingModule>()->contains(
        QSettings::SystemScope, ISettingModule::Games, parts.join(QLatin1Char('\\')));
}

QStringList GameMigrator::readLegacyGameIds()
{
    return childGroupsAt(legacyUserGamesRegistryPath);
}

QString GameMigrator::findInstallLocation(const QString& id, const QString& locale)
{
    const QString uninstallForm = locale.isEmpty() ? QString() : Locale::parse(locale, QString()).format();
    // The names are tried from the most specific to the plain id: normalized locale, locale as
    // recorded, no locale. With an empty locale and the id 42 they are "{42_}", "{42_}" and
    // "{42}".
    const QStringList names { QStringLiteral("{%1_%2}").arg(id, uninstallForm),
        QStringLiteral("{%1_%2}").arg(id, locale),
        QStringLiteral("{%1}").arg(id) };
    auto* service = module<IClientServiceModule>();
    for (const QString& name : names) {
        // The first existing entry decides, even if it records no folder; the empty result then
        // makes migrateGames() skip the game.
        if (service->doesRegistryKeyExist(Constants::uninstallRegistryPathCurrentUser + name)) {
            return uninstallEntryLocation(name);
        }
    }
    return QString();
}

int GameMigrator::readLegacyBuildId(const QString& id)
{
    // A missing or non-numeric value gives 0. The lookup uses the id alone, so the locales of one
    // game share the build id, and likewise the branch.
    return module<ISettingModule>()
        ->valueAt(withoutTrailingSeparator(Constants::legacyClientGamesRegistryPath), id, buildIdName)
        .toInt();
}

QString GameMigrator::readLegacyBranch(const QString& id)
{
    return module<ISettingModule>()
        ->valueAt(withoutTrailingSeparator(Constants::legacyClientGamesRegistryPath), id, branchName)
        .toString();
}

void GameMigrator::migrate()
{
    const QStringList legacyGameIds = readLegacyGameIds();
    if (legacyGameIds.isEmpty())
        return;
    // In the listing form the selection leaves installPath empty, so the loop below fills it in
    // place, hence the non-const list.
    QList<GameEntry> entries = selectGames(legacyGameIds);
    if (entries.isEmpty())
        return;
    for (GameEntry& entry : entries)
        entry.installPath = findInstallLocation(entry.id, entry.locale);
    migrateGames(entries);
}

void GameMigrator::migrateDirectly()
{
    const QList<GameEntry> entries = selectGames(QStringList());
    if (!entries.isEmpty())
        migrateGames(entries);
}

QString GameMigrator::whyNotAdoptable(const QString& path)
{
    // The recorded path itself is judged first, before links are resolved.
    if (ForbiddenFolders(ForbiddenFolders::currentUserPlaces()).judge(path) != ForbiddenFolders::Allowed)
        return QStringLiteral("it is a forbidden folder");
    // The canonical path has symbolic links and ".." resolved, so a link below an allowed root is
    // judged by where it leads. It is empty for a folder that does not exist, which is why
    // migrateGames() tests existence before calling this.
    const QString canonical = QDir(path).canonicalPath();
    if (!GameFolders::isBelowAllowedRoot(canonical, GameFolders::allowedRoots(uint(::geteuid()), QDir::homePath())))
        return QStringLiteral("it lies outside the places games may be installed");
    return QString();
}

void GameMigrator::migrateGames(const QList<GameEntry>& entries)
{
    for (const GameEntry& entry : entries) {
        // A skipped entry does not stop the loop, and since nothing is stored for it, it can be
        // selected again at a later start.
        if (entry.installPath.isEmpty()
            || !module<Modules::FileSystem::IFileSystemModule>()->directoryExists(entry.installPath)) {
            LOG_INFO("Skipping migration of Game (%1 %2) as the installation path is empty or not existant",
                entry.id,
                entry.locale);
            continue;
        }
        const QString refusal = whyNotAdoptable(entry.installPath);
        if (!refusal.isEmpty()) {
            LOG_WARN("Skipping migration of Game (%1 %2): %3", entry.id, entry.locale, refusal);
            continue;
        }
        LOG_INFO("Migrating Game (%1 %2)", entry.id, entry.locale);
        const QtPromise::Promise::Ptr game
            = module<IGameManagerModule>()->getOrCreateGame(entry.id, regionOf(entry.locale));
        // The handler may run after the loop and the caller's list have ended, so it owns a copy
        // of the entry. It captures no "this" either, and applyMigration() is static, because the
        // migrator may be destroyed by then.
        const GameEntry copy = entry;
        QtPromise::PromiseSitter::instance()->add(game->then(
            [copy](const QVariant& value) { applyMigration(copy, qobject_cast<IGame*>(value.value<QObject*>())); }));
    }
}

void GameMigrator::applyMigration(const GameEntry& entry, IGame* game)
{
    LOG_USE_LOGGER("GameMigrator");
    // The cast in the handler gives null when the delivered object is not an IGame; there is
    // nothing to adopt then.
    if (!game)
        return;
    try {
        // Folder, build id and branch come before the "GameState" setting. If one of them throws,
        // the state is not written and the game stays open for selection at the next start.
        game->setInstallationDirectory(QDir(entry.installPath));
        game->setInstalledBuildId(readLegacyBuildId(entry.id));
        const QString branch = readLegacyBranch(entry.id);
        // An empty branch means none was recorded, and the game keeps the branch it already has.
        if (!branch.isEmpty())
            game->setBranch(branch);
        LOG_INFO("Set install dir for Game (%1 %2) to: %3",
            entry.id,
            entry.locale,
            game->installationDirectory().absolutePath());
        LOG_INFO("Set build id for Game (%1 %2) to: %3", entry.id, entry.locale, game->buildId());
        if (!branch.isEmpty())
            LOG_INFO("Set branch for Game (%1 %2) to: %3", entry.id, entry.locale, game->branch());
        GameStateSetting::write(game, GameStateSetting::Installed);
        module<Modules::GameInstallation::IGameInstallationModule>()->writeUninstallEntry(game);
        // Emitted last, so that receivers find the game's values, its stored state and its
        // uninstall entry already in place.
        emit game->gameStateMachine()->migratedFromLegacy();
    } catch (const Exception& error) {
        // Both handlers keep the failure inside this game; without them it would travel into the
        // promise that delivered the game.
        LOG_ERROR("Could not migrate Game (%1 %2): %3", entry.id, entry.locale, error.message());
    } catch (const std::exception& error) {
        LOG_ERROR("Could not migrate Game (%1 %2): %3", entry.id, entry.locale, QString::fromLocal8Bit(error.what()));
    }
}

QStringList GameMigrator::childGroupsAt(const QString& registryPath)
{
    // The path constants carry a trailing backslash, which is cut off here so callers can pass
    // them as they are.
    return module<ISettingModule>()->childGroupsAt(withoutTrailingSeparator(registryPath));
}

QStringList GameMigrator::uninstallEntryNames()
{
    return childGroupsAt(Constants::uninstallRegistryPathCurrentUser);
}

QString GameMigrator::uninstallEntryLocation(const QString& name)
{
    return module<ISettingModule>()
        ->valueAt(withoutTrailingSeparator(Constants::uninstallRegistryPathCurrentUser), name, installLocationName)
        .toString();
}
