#pragma once

#include "shared/module/Module.h"

#include <QSettings>
#include <QString>
#include <QVariant>

class IGame;

// What the client remembers per game. Plain values live in the client settings store below the settings
// group of games, in a sub-key per game. Only the generic operations are declared so far; the typed ones come
// with the game setting module itself.
class IGameSettingModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    virtual void saveGameSetting(
        const IGame* game, const QString& key, const QVariant& value, QSettings::Scope scope = QSettings::SystemScope)
        = 0;
    virtual QVariant loadGameSetting(const IGame* game,
        const QString& key,
        const QVariant& defaultValue = QVariant(),
        QSettings::Scope scope = QSettings::SystemScope)
        = 0;
    virtual void removeGameSetting(
        const IGame* game, const QString& key, QSettings::Scope scope = QSettings::SystemScope)
        = 0;
};
