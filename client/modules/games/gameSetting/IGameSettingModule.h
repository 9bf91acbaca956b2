#pragma once

#include "client/modules/games/gameManager/GameUpdatePolicy.h"
#include "shared/module/Module.h"

#include <QDir>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class IGame;

// What the client remembers per game. Plain values live in the client settings store below the settings
// group of games, in a sub-key per game (and per region for a game whose client-server locale is coupled);
// the list of known branches lives encrypted in a file per game. The typed operations all go through the
// three generic ones (saveGameSetting, loadGameSetting, removeGameSetting), so overriding those three changes
// where every typed value goes. Values are machine-wide, except the launch options: they are the user's own
// text for the command line of a game, so they stay in the user's scope, where no other user can set them.
class IGameSettingModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // The machine's common application data folder as the variable "programdata" names it, whose name Windows
    // takes in any letter case. Here names of several cases can exist side by side; the name as written wins.
    // Null when no such variable is set.
    static QString commonDataFolder();
    // The folder of the per-game encrypted files: "Zerkanhq/Client" in the common data folder, else in the user's
    // data folder; empty when that is not absolute. It needs no module, so that the start can settle files there
    // before the modules exist.
    static QString fileStorageRoot();

    Q_INVOKABLE virtual void setPreferredLocale(const IGame* game, const QString& locale) = 0;
    Q_INVOKABLE virtual void resetPreferredLocale(const IGame* game) = 0;
    // Empty when none is stored.
    Q_INVOKABLE virtual QString getPreferredLocale(const IGame* game) = 0;
    virtual void saveDisplayLocale(const IGame* game, const QString& locale) = 0;
    virtual QString loadDisplayLocale(const IGame* game) = 0;
    virtual void saveBuildId(const IGame* game, int buildId) = 0;
    // 0 when none is stored.
    virtual int loadBuildId(const IGame* game) = 0;
    // Throws Exceptions::Parameter::Invalid for a relative folder: it would name a different folder for every
    // working folder.
    virtual void saveInstallationLocation(const IGame* game, const QDir& directory) = 0;
    // The "InstallLocation" of the game's uninstall entry. Throws Exceptions::IO::File::Missing when the entry
    // records no absolute folder, or one this user may not trust (an entry of another user, a folder that is not
    // canonical or not where this user may have games, see GameFolders): there is no folder to fall back to.
    virtual QString loadInstallationLocation(const IGame* game) = 0;
    virtual void saveBranch(const IGame* game, const QString& branch) = 0;
    // "default" when none is stored.
    virtual QString loadBranch(const IGame* game) = 0;
    // Maps with the keys "name" and "token"; kept in the encrypted file store.
    virtual void saveKnownBranches(const IGame* game, const QVariantList& knownBranches) = 0;
    // Empty when nothing readable is stored.
    virtual QVariantList loadKnownBranches(const IGame* game) = 0;
    // Kept per region, also for a game whose locale is not coupled.
    virtual void saveUiLanguage(const IGame* game, const QString& language) = 0;
    virtual QString loadUiLanguage(const IGame* game) = 0;
    virtual void saveLaunchOptions(const IGame* game, const QString& options) = 0;
    virtual QString loadLaunchOptions(const IGame* game) = 0;
    virtual void saveUpdatePolicy(const IGame* game, GameUpdatePolicy policy) = 0;
    virtual void saveUpdatingFromBuildId(const IGame* game, int buildId) = 0;
    // UpdateAutomatically when none is stored.
    virtual GameUpdatePolicy loadUpdatePolicy(const IGame* game) = 0;
    // The file list of the installed build as the patching engine writes it, kept in the encrypted file store:
    // the platform may stop serving a build that is still installed. Empty when none is stored.
    virtual void saveInstalledFiles(const IGame* game, const QByteArray& fileList) = 0;
    virtual QByteArray loadInstalledFiles(const IGame* game) = 0;
    // The file list of the build that a repair under way brings, kept beside the installed build's until the repair
    // completes: a repair cut short leaves files of both. An empty list removes the stored one.
    virtual void saveRepairTargetFiles(const IGame* game, const QByteArray& fileList) = 0;
    virtual QByteArray loadRepairTargetFiles(const IGame* game) = 0;
    // Both lists.
    virtual void removeInstalledFiles(const IGame* game) = 0;
    virtual void savePersistedData(const IGame* game, const QVariantMap& data) = 0;
    // Empty when none (or nothing readable) is stored.
    virtual QVariantMap loadPersistedData(const IGame* game) = 0;

    // A failed write or removal is logged by the settings module and not passed on; a read gives the default.
    // Invokable with and without their defaults.
    Q_INVOKABLE virtual void saveGameSetting(
        const IGame* game, const QString& key, const QVariant& value, QSettings::Scope scope = QSettings::SystemScope)
        = 0;
    Q_INVOKABLE virtual QVariant loadGameSetting(const IGame* game,
        const QString& key,
        const QVariant& defaultValue = QVariant(),
        QSettings::Scope scope = QSettings::SystemScope)
        = 0;
    Q_INVOKABLE virtual void removeGameSetting(
        const IGame* game, const QString& key, QSettings::Scope scope = QSettings::SystemScope)
        = 0;
};
