#pragma once

#include "client/modules/games/gameManager/GameUpdatePolicy.h"
#include "shared/module/Module.h"
#include "shared/promise/Promise.h"

#include <QSharedPointer>
#include <QString>

class IGame;
class GameStartParameters;

// The client's registry of game objects: the only way other modules obtain an IGame, and the entry point
// for starting games.
class IGameManagerModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // The game with this platform game id in this region, existing or newly created: a promise that
    // resolves with a QVariant holding the game's pointer (a QObject pointer type that converts to IGame).
    virtual QSharedPointer<QtPromise::Promise> getOrCreateGame(const QString& platformUuid, const QString& region) = 0;
    Q_INVOKABLE virtual bool doesGameObjectExist(const QString& platformUuid, const QString& region) = 0;

public slots:
    virtual void playGame(const GameStartParameters& startParameters) = 0;
    virtual void prepareGameForLaunch(IGame* game) = 0;
    virtual void setUpdatePolicy(const IGame* game, GameUpdatePolicy updatePolicy) = 0;

signals:
    void gameCreating(const IGame* game);
    void gameCreated(const IGame* game);
};
