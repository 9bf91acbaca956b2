#pragma once

#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "shared/logging/ObjectLogContext.h"

class FileStorage;
class ISettingModule;

// Keeps the per-game values in the settings group of games of ISettingModule, below the game's platform game
// id and, for a game whose client-server locale is coupled, its region; the known branches and the installed
// build's file list in its FileStorage.
// The settings, encryption and launcher-service modules are looked up through the module registry at each use.
// Nothing is cached: every read goes to the store.
class GameSettingModule : public IGameSettingModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit GameSettingModule(QObject* parent = nullptr);

    // The key of a value inside the settings group of games: "<platform game id>[/<region>]/<key>".
    static QString settingKey(const IGame* game, const QString& key);

    void setPreferredLocale(const IGame* game, const QString& locale) override;
    void resetPreferredLocale(const IGame* game) override;
    QString getPreferredLocale(const IGame* game) override;
    void saveDisplayLocale(const IGame* game, const QString& locale) override;
    QString loadDisplayLocale(const IGame* game) override;
    void saveBuildId(const IGame* game, int buildId) override;
    int loadBuildId(const IGame* game) override;
    void saveInstallationLocation(const IGame* game, const QDir& directory) override;
    QString loadInstallationLocation(const IGame* game) override;
    void saveBranch(const IGame* game, const QString& branch) override;
    QString loadBranch(const IGame* game) override;
    void saveKnownBranches(const IGame* game, const QVariantList& knownBranches) override;
    QVariantList loadKnownBranches(const IGame* game) override;
    void saveUiLanguage(const IGame* game, const QString& language) override;
    QString loadUiLanguage(const IGame* game) override;
    void saveLaunchOptions(const IGame* game, const QString& options) override;
    QString loadLaunchOptions(const IGame* game) override;
    void saveUpdatePolicy(const IGame* game, GameUpdatePolicy policy) override;
    void saveUpdatingFromBuildId(const IGame* game, int buildId) override;
    GameUpdatePolicy loadUpdatePolicy(const IGame* game) override;
    void saveInstalledFiles(const IGame* game, const QByteArray& fileList) override;
    QByteArray loadInstalledFiles(const IGame* game) override;
    void saveRepairTargetFiles(const IGame* game, const QByteArray& fileList) override;
    QByteArray loadRepairTargetFiles(const IGame* game) override;
    void removeInstalledFiles(const IGame* game) override;
    void savePersistedData(const IGame* game, const QVariantMap& data) override;
    QVariantMap loadPersistedData(const IGame* game) override;

    void saveGameSetting(const IGame* game,
        const QString& key,
        const QVariant& value,
        QSettings::Scope scope = QSettings::SystemScope) override;
    // In the user scope only the user's own value counts, never one of the machine's files.
    QVariant loadGameSetting(const IGame* game,
        const QString& key,
        const QVariant& defaultValue = QVariant(),
        QSettings::Scope scope = QSettings::SystemScope) override;
    void removeGameSetting(
        const IGame* game, const QString& key, QSettings::Scope scope = QSettings::SystemScope) override;

    FileStorage* fileStorage() const { return m_fileStorage; }

private:
    ISettingModule* settings() const;

    FileStorage* m_fileStorage;
};
