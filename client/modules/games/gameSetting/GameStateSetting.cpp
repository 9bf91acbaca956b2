/*
 * Keeps a game's state bits and its confirmed folder as two separate system-scope values, going
 * through the game setting module on each call and holding no copy.
 */
#include "client/modules/games/gameSetting/GameStateSetting.h"

#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "shared/module/ModuleRegistry.h"

namespace GameStateSetting {

const QString key = QStringLiteral("GameState");

int read(const IGame* game)
{
    return ModuleRegistry::instance()
        ->getModule<IGameSettingModule>()
        ->loadGameSetting(game, key, QVariant(0), QSettings::SystemScope)
        .toInt();
}

void write(const IGame* game, int state)
{
    ModuleRegistry::instance()->getModule<IGameSettingModule>()->saveGameSetting(
        game, key, QVariant(state), QSettings::SystemScope);
}

bool hasFlag(const IGame* game, int mask)
{
    // The int argument selects the header's bit test, not this function again: a stored 0x5 with
    // mask 0x3 shares 0x1, so true.
    return hasFlag(read(game), mask);
}

namespace {

const QString confirmedFolderKey = QStringLiteral("ConfirmedFolder");

}

QString confirmedFolder(const IGame* game)
{
    return ModuleRegistry::instance()
        ->getModule<IGameSettingModule>()
        ->loadGameSetting(game, confirmedFolderKey, QVariant(), QSettings::SystemScope)
        .toString();
}

void keepConfirmedFolder(const IGame* game, const QString& folder)
{
    // Leaves the state alone: the caller sets or clears FolderConfirmed itself through write.
    ModuleRegistry::instance()->getModule<IGameSettingModule>()->saveGameSetting(
        game, confirmedFolderKey, QVariant(folder), QSettings::SystemScope);
}

}
