#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"
#include "shared/promise/PromiseSitter.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class Game;
class GameManagerModule;

// Turns a request for a platform game id in a region into a live game object, once per pair: it checks that
// the product exists, fills a new Game from the platform's product data and configuration and from the stored
// per-game settings, checks its region, wires it to the manager and the settings, starts its state machine and
// hands it out once the manager detected its state. The factory owns every game object it made.
//
// A game whose client-server locale is not coupled is one game whatever the region it is asked for in (its
// identity and settings do not depend on it), so a game created without region serves requests for any region
// of its id. A coupled game is a game of one region: each region gets an object of its own.
class GameFactory : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit GameFactory(QObject* parent = nullptr);

    // The manager that created the factory; it is told about every new game and answers state detections.
    void setGameManager(GameManagerModule* manager);

    // Resolves with a QVariant holding the Game pointer. Requests for a pair whose creation is under way share
    // its promise; a creation that failed is forgotten, so a later request tries again.
    QtPromise::Promise::Ptr getOrCreateGame(const QString& platformUuid, const QString& region);
    bool doesGameObjectExist(const QString& platformUuid, const QString& region) const;

private:
    QtPromise::Promise::Ptr getOrCreateExactGame(const QString& platformUuid, const QString& region);
    QtPromise::Promise::Ptr createGame(const QString& platformUuid, const QString& region);
    QtPromise::Promise::Ptr setUpGame(Game* game);
    // Returns setUp; the game goes once it failed.
    QtPromise::Promise::Ptr dropOnFailure(const QPointer<Game>& game, const QtPromise::Promise::Ptr& setUp);
    QtPromise::Promise::Ptr loadProductData(const QPointer<Game>& game);
    QtPromise::Promise::Ptr loadGameConfig(const QPointer<Game>& game);
    void loadGameSettings(Game* game);
    QtPromise::Promise::Ptr startGame(const QPointer<Game>& game);
    QtPromise::Promise::Ptr awaitStateDetection(const QPointer<Game>& game);
    void registerGame(Game* game);
    void connectGameSignals(Game* game);
    void forgetFailedCreation(
        const QString& platformUuid, const QString& region, const QtPromise::Promise::Ptr& promise);

    QtPromise::Promise::Ptr entry(const QString& platformUuid, const QString& region) const;
    // Whether a settled region-less entry holds a game that stands for every region of its id.
    static bool servesEveryRegion(const QtPromise::Promise::Ptr& regionless);

    GameManagerModule* m_manager = nullptr;
    QMap<QString, QMap<QString, QtPromise::Promise::Ptr>> m_games;
    // Holds the chains that nobody waits on (the forgetting of failures, the reloads after a branch change); they
    // go with the factory.
    QtPromise::PromiseSitter m_sitter;
};
