#pragma once

// A small game manager behind IGameManagerModule for the command-line tests: it answers game lookups as a
// test tells it to and records what it was asked. The real game manager belongs to game management.

#include "shared/exceptions/InternalError.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "shared/promise/Deferred.h"
#include "shared/promise/Promise.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <cstring>

// The tests connect to signals that carry the game without the game's definition.
Q_DECLARE_OPAQUE_POINTER(IGame*)
Q_DECLARE_METATYPE(IGame*)

namespace Tests {

// Stands for a game: converts to IGame the way the game manager's games do (QObject::qt_metacast), without
// needing the interface's definition.
class FakeGame : public QObject
{
public:
    FakeGame(const QString& id, QObject* parent)
        : QObject(parent)
    {
        setObjectName(id);
    }

    void* qt_metacast(const char* className) override
    {
        if (className && std::strcmp(className, "IGame") == 0)
            return static_cast<void*>(this);
        return QObject::qt_metacast(className);
    }

    static QString idOf(IGame* game)
    {
        return game ? static_cast<FakeGame*>(static_cast<void*>(game))->objectName() : QString();
    }
};

class TestGameManagerModule : public IGameManagerModule
{
    Q_OBJECT
public:
    enum class Answer {
        Resolve, // an already resolved promise with the game
        Pending, // a pending promise; the test settles it through pending
        RejectWithException, // rejected with an Exceptions::InternalError
        RejectWithValue, // rejected with a plain text
        ResolveWithoutGame, // resolved with something that is no game
    };

    using IGameManagerModule::IGameManagerModule;

    Answer answer = Answer::Resolve;
    QList<QPair<QString, QString>> requests;
    QList<QtPromise::Deferred::Ptr> pending;

    QSharedPointer<QtPromise::Promise> getOrCreateGame(const QString& platformUuid, const QString& region) override
    {
        requests.append({ platformUuid, region });
        const QtPromise::Deferred::Ptr deferred = QtPromise::Deferred::create();
        switch (answer) {
        case Answer::Resolve:
            deferred->resolve(gameValue(platformUuid));
            break;
        case Answer::Pending:
            pending.append(deferred);
            break;
        case Answer::RejectWithException:
            deferred->reject(Exceptions::InternalError(QStringLiteral("No such game"), this, ZK_SITE));
            break;
        case Answer::RejectWithValue:
            deferred->reject(QStringLiteral("no game"));
            break;
        case Answer::ResolveWithoutGame:
            deferred->resolve(42);
            break;
        }
        return deferred->promise();
    }

    QVariant gameValue(const QString& platformUuid)
    {
        FakeGame*& game = m_games[platformUuid];
        if (!game)
            game = new FakeGame(platformUuid, this);
        return QVariant::fromValue<QObject*>(game);
    }

    bool doesGameObjectExist(const QString& platformUuid, const QString&) override
    {
        return m_games.contains(platformUuid);
    }

    void playGame(const GameStartParameters&) override { }
    void prepareGameForLaunch(IGame*) override { }
    void setUpdatePolicy(const IGame*, GameUpdatePolicy) override { }

private:
    QHash<QString, FakeGame*> m_games;
};

}
