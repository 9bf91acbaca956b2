/*
 * Saves and loads what the client remembers about each game, using three places. Small values go
 * through saveGameSetting and loadGameSetting to the settings module, under a key that settingKey
 * builds from the game's id, in some cases its region, and a name. The lists of branches and files
 * go to FileStorage, one encrypted file each. The installation folder is read from the machine's
 * uninstall entries and checked before it is returned. A load that finds nothing gives a default
 * or an empty value, except for the installation folder, where it throws.
 */
#include "client/modules/games/gameSetting/GameSettingModule.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/FileStorage.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Parameter.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/utils/GameFolders.h"
#include "shared/utils/IOExceptions.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {

const QString preferredLocaleKey = QStringLiteral("PreferredLocale");
const QString displayLocaleKey = QStringLiteral("DisplayLocale");
const QString buildIdKey = QStringLiteral("BuildId");
const QString installationLocationKey = QStringLiteral("InstallationLocation");
const QString branchKey = QStringLiteral("Branch");
const QString uiLanguageKey = QStringLiteral("UiLanguage");
// Region first, then the name: region eu gives eu/UiLanguage.
const QString uiLanguageKeyPattern = QStringLiteral("%1/%2");
const QString launchOptionsKey = QStringLiteral("LaunchOptions");
const QString updatePolicyKey = QStringLiteral("UpdatePolicy");
const QString updatingFromBuildIdKey = QStringLiteral("UpdatingFromBuildId");
const QString persistedDataKey = QStringLiteral("PersistedData");
// This name and the next two become file names in FileStorage, not settings keys, so each must
// stay a single path component. Renaming one orphans the files already written.
const QString knownBranchesKey = QStringLiteral("knownBranches");
const QString installedFilesKey = QStringLiteral("InstalledFiles");
const QString repairTargetFilesKey = QStringLiteral("RepairTargetFiles");
const QString defaultBranch = QStringLiteral("default");
const QString installLocationValue = QStringLiteral("InstallLocation");

// The uninstall entries' parent key, as a key path without the trailing separator.
QString uninstallEntriesKey()
{
    QString key = Constants::uninstallRegistryPathLocalMachine;
    // Drops the trailing separator; whoever appends an entry name has to put one back.
    key.chop(1);
    return key;
}

}

// The storage is a child of this object, so Qt deletes it together with the module.
GameSettingModule::GameSettingModule(QObject* parent)
    : IGameSettingModule(parent)
    , m_fileStorage(new FileStorage(this))
{
}

ISettingModule* GameSettingModule::settings() const
{
    return ModuleRegistry::instance()->getModule<ISettingModule>();
}

// Saving, loading and removing all build their key here, so they address the same entry. For
// region eu and the name Branch, a game with coupled locale gets id/eu/Branch and any other game
// id/Branch, which all its regions then share. Changing the layout would make stored settings
// unreachable.
QString GameSettingModule::settingKey(const IGame* game, const QString& key)
{
    QString location = game->platformGameId();
    if (game->isClientServerLocaleCoupled() && !game->region().isEmpty())
        location += QDir::separator() + game->region();
    return location + QDir::separator() + key;
}

void GameSettingModule::setPreferredLocale(const IGame* game, const QString& locale)
{
    saveGameSetting(game, preferredLocaleKey, locale);
}

void GameSettingModule::resetPreferredLocale(const IGame* game)
{
    removeGameSetting(game, preferredLocaleKey);
}

QString GameSettingModule::getPreferredLocale(const IGame* game)
{
    // An empty text means that no preferred locale is stored, which is also the state after
    // resetPreferredLocale.
    return loadGameSetting(game, preferredLocaleKey, QString()).toString();
}

void GameSettingModule::saveDisplayLocale(const IGame* game, const QString& locale)
{
    saveGameSetting(game, displayLocaleKey, locale);
}

QString GameSettingModule::loadDisplayLocale(const IGame* game)
{
    return loadGameSetting(game, displayLocaleKey, QString()).toString();
}

void GameSettingModule::saveBuildId(const IGame* game, int buildId)
{
    saveGameSetting(game, buildIdKey, buildId);
}

int GameSettingModule::loadBuildId(const IGame* game)
{
    // 0 stands for no stored build; text that is no number also comes out as 0.
    return loadGameSetting(game, buildIdKey, 0).toInt();
}

void GameSettingModule::saveInstallationLocation(const IGame* game, const QDir& directory)
{
    // A relative folder would depend on where the client happens to run, so it is refused before
    // anything is stored. A default-constructed QDir is the current folder and is refused as well.
    if (directory.isRelative()) {
        throw Exceptions::Parameter::Invalid(QStringLiteral("The installation folder is no absolute path."),
            this,
            ZK_SITE,
            QStringLiteral("directory"),
            directory.path());
    }
    // Cleaning gives one spelling for a folder: /games/a/../b/ is stored as /games/b.
    saveGameSetting(game, installationLocationKey, QDir::cleanPath(directory.absolutePath()));
}

// Every user's client reads the machine's uninstall entries, so a folder named there is trusted only as far as
// the launcher service would have let this user write it: an entry of this user's (or root's) naming a folder
// where this user may have games. Anything else is no folder of this user's game.
QString GameSettingModule::loadInstallationLocation(const IGame* game)
{
    // This reads the machine's uninstall entry, named by the game's id in braces, and not the
    // value saveInstallationLocation stored. The three checks below throw the same exception type,
    // so a caller sees one kind of failure: no usable folder.
    const QString entry = QLatin1Char('{') + game->idString() + QLatin1Char('}');
    const QString location = settings()->valueAt(uninstallEntriesKey(), entry, installLocationValue).toString();
    // An absent value turns into an empty text, which is not absolute, so it is refused here too.
    if (!QDir::isAbsolutePath(location)) {
        throw Exceptions::IO::File::Missing(
            QStringLiteral("The uninstall entry of %1 records no absolute installation folder.").arg(game->idString()),
            this,
            ZK_SITE,
            location);
    }
    // The separator is added by hand because uninstallEntriesKey returns the path without one.
    const std::optional<uint> owner = RegistryStore().keyOwner(uninstallEntriesKey() + QLatin1Char('\\') + entry);
    const uint user = uint(::geteuid());
    // For user 1000, an entry owned by 0 or 1000 passes and one owned by 1001 is refused.
    if (owner && *owner != 0 && *owner != user) {
        throw Exceptions::IO::File::Missing(
            QStringLiteral("The uninstall entry of %1 belongs to another user.").arg(game->idString()),
            this,
            ZK_SITE,
            location);
    }
    // The owner check alone is not enough: the folder must also lie below a root allowed for this
    // user and home folder.
    if (!GameFolders::isBelowAllowedRoot(location, GameFolders::allowedRoots(user, QDir::homePath()))) {
        throw Exceptions::IO::File::Missing(
            QStringLiteral("The uninstall entry of %1 names no folder where this user may have games.")
                .arg(game->idString()),
            this,
            ZK_SITE,
            location);
    }
    return location;
}

void GameSettingModule::saveBranch(const IGame* game, const QString& branch)
{
    saveGameSetting(game, branchKey, branch);
}

QString GameSettingModule::loadBranch(const IGame* game)
{
    // A game without a stored branch is on the branch named default.
    return loadGameSetting(game, branchKey, defaultBranch).toString();
}

void GameSettingModule::saveKnownBranches(const IGame* game, const QVariantList& knownBranches)
{
    m_fileStorage->write(game, knownBranchesKey, knownBranches);
}

QVariantList GameSettingModule::loadKnownBranches(const IGame* game)
{
    // An invalid value converts to an empty list, so an unreadable file looks the same as no known
    // branches.
    return m_fileStorage->read(game, knownBranchesKey).toList();
}

void GameSettingModule::saveInstalledFiles(const IGame* game, const QByteArray& fileList)
{
    m_fileStorage->write(game, installedFilesKey, fileList);
}

QByteArray GameSettingModule::loadInstalledFiles(const IGame* game)
{
    return m_fileStorage->read(game, installedFilesKey).toByteArray();
}

void GameSettingModule::saveRepairTargetFiles(const IGame* game, const QByteArray& fileList)
{
    // An empty list is kept as no file at all. Loading then finds nothing and gives an empty
    // array, so the caller gets back what was saved.
    if (fileList.isEmpty())
        m_fileStorage->remove(game, repairTargetFilesKey);
    else
        m_fileStorage->write(game, repairTargetFilesKey, fileList);
}

QByteArray GameSettingModule::loadRepairTargetFiles(const IGame* game)
{
    return m_fileStorage->read(game, repairTargetFilesKey).toByteArray();
}

void GameSettingModule::removeInstalledFiles(const IGame* game)
{
    // Both lists go together, so no list of files to repair outlives the list of installed files.
    m_fileStorage->remove(game, installedFilesKey);
    m_fileStorage->remove(game, repairTargetFilesKey);
}

// The language is kept per region whether or not the game's locale is coupled. A game without a region keeps
// it directly in its own key: an empty key name on the way is no key the store can hold.
void GameSettingModule::saveUiLanguage(const IGame* game, const QString& language)
{
    // This region comes on top of the one settingKey may add: for a coupled game in region eu the
    // full key is id/eu/eu/UiLanguage, for an uncoupled one id/eu/UiLanguage. loadUiLanguage must
    // build the key in the same way.
    const QString key
        = game->region().isEmpty() ? uiLanguageKey : uiLanguageKeyPattern.arg(game->region(), uiLanguageKey);
    saveGameSetting(game, key, language);
}

QString GameSettingModule::loadUiLanguage(const IGame* game)
{
    const QString key
        = game->region().isEmpty() ? uiLanguageKey : uiLanguageKeyPattern.arg(game->region(), uiLanguageKey);
    return loadGameSetting(game, key, QString()).toString();
}

void GameSettingModule::saveLaunchOptions(const IGame* game, const QString& options)
{
    // The user scope is named here and in loadLaunchOptions, while the other settings use the
    // default scope. The two must agree, or saved options are looked for in another scope.
    saveGameSetting(game, launchOptionsKey, options, QSettings::UserScope);
}

QString GameSettingModule::loadLaunchOptions(const IGame* game)
{
    return loadGameSetting(game, launchOptionsKey, QString(), QSettings::UserScope).toString();
}

void GameSettingModule::saveUpdatePolicy(const IGame* game, GameUpdatePolicy policy)
{
    // The policy is stored as its number, so renumbering GameUpdatePolicy would change the meaning
    // of values already stored.
    saveGameSetting(game, updatePolicyKey, int(policy));
}

void GameSettingModule::saveUpdatingFromBuildId(const IGame* game, int buildId)
{
    saveGameSetting(game, updatingFromBuildIdKey, buildId);
}

GameUpdatePolicy GameSettingModule::loadUpdatePolicy(const IGame* game)
{
    // With nothing stored, updates are automatic.
    return GameUpdatePolicy(loadGameSetting(game, updatePolicyKey, int(UpdateAutomatically)).toInt());
}

// The settings store keeps a value as text, so the map goes as its JSON text, which is what the page gave.
void GameSettingModule::savePersistedData(const IGame* game, const QVariantMap& data)
{
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact);
    saveGameSetting(game, persistedDataKey, QString::fromUtf8(json));
}

QVariantMap GameSettingModule::loadPersistedData(const IGame* game)
{
    const QVariant stored = loadGameSetting(game, persistedDataKey, QVariant());
    // A value that still is a map is returned as it is; anything else is taken as the JSON text
    // that savePersistedData wrote.
    if (stored.userType() == QMetaType::QVariantMap)
        return stored.toMap();
    // Text that is no JSON object, the empty text included, parses to an empty object and so gives
    // an empty map instead of an error.
    return QJsonDocument::fromJson(stored.toString().toUtf8()).object().toVariantMap();
}

void GameSettingModule::saveGameSetting(
    const IGame* game, const QString& key, const QVariant& value, QSettings::Scope scope)
{
    settings()->setValue(scope, ISettingModule::Games, settingKey(game, key), value);
}

QVariant GameSettingModule::loadGameSetting(
    const IGame* game, const QString& key, const QVariant& defaultValue, QSettings::Scope scope)
{
    // The default is passed on to the settings module, so each typed loader above decides what a
    // missing value means.
    return settings()->valueWithoutFallback(scope, ISettingModule::Games, settingKey(game, key), defaultValue);
}

void GameSettingModule::removeGameSetting(const IGame* game, const QString& key, QSettings::Scope scope)
{
    settings()->removeValue(scope, ISettingModule::Games, settingKey(game, key));
}

#include "moc_GameSettingModule.cpp"
