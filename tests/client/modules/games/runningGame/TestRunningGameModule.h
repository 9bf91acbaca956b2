#pragma once

// A small running-game module behind IRunningGameModule for the tests of its callers: it records what it is asked
// to do and answers the queries as a test sets them. The real module runs in its own tests against the real
// launcher service.

#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "shared/exceptions/InternalError.h"

#include <QStringList>

class TestRunningGameModule : public IRunningGameModule
{
    Q_OBJECT
public:
    using IRunningGameModule::IRunningGameModule;

    void startGame(const GameStartParameters& startParameters) override
    {
        calls << QStringLiteral("startGame(%1)").arg(startParameters.gameAccount.id);
        if (startThrows)
            throw Exceptions::InternalError(QStringLiteral("The start failed"), this, ZK_SITE);
    }
    bool hasRunningInstance(const GameStartParameters& startParameters) override
    {
        return running && startParameters.gameAccount.id == runningAccountId;
    }
    bool isGameRunning(const IGame*) override { return running; }
    int runningInstanceCount(const IGame*) override { return running ? 1 : 0; }
    QList<GameAccount> runningGameAccounts(const IGame*) override { return {}; }
    bool hasBlockingRunningGames(int) override { return running; }
    bool wasGameStarted() override { return running; }
    void bringToFront(const GameStartParameters& startParameters) override
    {
        calls << QStringLiteral("bringToFront(%1)").arg(startParameters.gameAccount.id);
    }
    bool isGameProcess(const GameSession&, qint64) override { return false; }

    QStringList calls;
    bool running = false;
    // The account of the instance that runs, when one does.
    QString runningAccountId;
    bool startThrows = false;
};
