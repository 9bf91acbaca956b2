#pragma once

#include "shared/module/Module.h"

#include <QStringList>

// The client's settings store. Only what the game objects read is declared so far; the rest comes with the
// settings module itself.
class ISettingModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

public slots:
    // The platform game ids the user marked as favourites.
    virtual QStringList favoriteGames() = 0;
};
