#pragma once

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QVariant>

// The per-game settings kept in memory: the real module's typed operations over its three generic ones, and the
// known branches beside them. The installation folder comes from the game's uninstall entry in the machine's
// store, as the real module reads it, unless a test records one here.
class MemoryGameSettingModule : public GameSettingModule
{
    Q_OBJECT
public:
    using GameSettingModule::GameSettingModule;

    void saveGameSetting(const IGame* game, const QString& key, const QVariant& value, QSettings::Scope) override
    {
        values.insert({ game->platformGameId(), key }, value);
    }
    QVariant loadGameSetting(
        const IGame* game, const QString& key, const QVariant& defaultValue, QSettings::Scope) override
    {
        return values.value({ game->platformGameId(), key }, defaultValue);
    }
    void removeGameSetting(const IGame* game, const QString& key, QSettings::Scope) override
    {
        values.remove({ game->platformGameId(), key });
    }
    void saveKnownBranches(const IGame* game, const QVariantList& knownBranches) override
    {
        values.insert({ game->platformGameId(), QStringLiteral("knownBranches") }, knownBranches);
    }
    QVariantList loadKnownBranches(const IGame* game) override
    {
        return values.value({ game->platformGameId(), QStringLiteral("knownBranches") }).toList();
    }

    void saveInstalledFiles(const IGame* game, const QByteArray& fileList) override
    {
        values.insert({ game->platformGameId(), installedFilesKey }, fileList);
    }
    QByteArray loadInstalledFiles(const IGame* game) override
    {
        return values.value({ game->platformGameId(), installedFilesKey }).toByteArray();
    }
    void saveRepairTargetFiles(const IGame* game, const QByteArray& fileList) override
    {
        if (fileList.isEmpty())
            values.remove({ game->platformGameId(), repairTargetFilesKey });
        else
            values.insert({ game->platformGameId(), repairTargetFilesKey }, fileList);
    }
    QByteArray loadRepairTargetFiles(const IGame* game) override
    {
        return values.value({ game->platformGameId(), repairTargetFilesKey }).toByteArray();
    }
    void removeInstalledFiles(const IGame* game) override
    {
        values.remove({ game->platformGameId(), installedFilesKey });
        values.remove({ game->platformGameId(), repairTargetFilesKey });
    }

    // The installation folder that the game's uninstall entry records, by platform game id; with none recorded
    // the real module's answer.
    QString loadInstallationLocation(const IGame* game) override
    {
        const auto location = locations.constFind(game->platformGameId());
        return location != locations.cend() ? *location : GameSettingModule::loadInstallationLocation(game);
    }

    // By platform game id and key: the tests' games are not coupled unless a test says so, and those that are
    // keep nothing here.
    QHash<QPair<QString, QString>, QVariant> values;
    // Where the installed build's file list lies among the values.
    static inline const QString installedFilesKey = QStringLiteral("InstalledFiles");
    static inline const QString repairTargetFilesKey = QStringLiteral("RepairTargetFiles");
    QHash<QString, QString> locations;
};
