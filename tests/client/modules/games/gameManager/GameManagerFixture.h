#pragma once

// The modules that the game manager and its factory work with, in the module registry: the real platform module
// (with the real network and settings modules) against a loopback platform server, the real game manager and
// command-line modules, and small modules behind the interfaces whose real modules come later (running games,
// installations) or are tested on their own (per-game settings kept in memory, patching, processing, login).
// Everything goes with the fixture.

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/GameManagerModule.h"
#include "client/modules/games/gameManager/GameStateMachine.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/ipc/commandLine/CommandLineModule.h"
#include "client/modules/online/platform/PlatformModule.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/client/modules/games/processing/TestProcessingModule.h"
#include "tests/client/modules/online/userSession/TestUserSessionModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/MemoryGameSettingModule.h"
#include "tests/common/PromiseOutcome.h"
#include "tests/common/TestGameInstallationModule.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestPlatformServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QPointer>
#include <QSet>

#include <memory>

// Running games by platform game id, as the manager's tests set them.
class ManagedRunningGames : public IRunningGameModule
{
    Q_OBJECT
public:
    using IRunningGameModule::IRunningGameModule;

    void startGame(const GameStartParameters& startParameters) override
    {
        started << startParameters.game;
        if (startFails)
            throw Exceptions::InternalError(QStringLiteral("The game could not be started"), this, ZK_SITE);
    }
    bool isGameRunning(const IGame* game) override
    {
        if (stateQueryFails)
            throw Exceptions::InternalError(QStringLiteral("The running games cannot be told"), this, ZK_SITE);
        return running.contains(game->platformGameId());
    }
    bool hasRunningInstance(const GameStartParameters& startParameters) override
    {
        return startParameters.game && running.contains(startParameters.game->platformGameId());
    }
    int runningInstanceCount(const IGame* game) override { return isGameRunning(game) ? 1 : 0; }
    QList<GameAccount> runningGameAccounts(const IGame*) override { return {}; }
    bool hasBlockingRunningGames(int) override { return !running.isEmpty(); }
    bool wasGameStarted() override { return !started.isEmpty(); }
    void bringToFront(const GameStartParameters&) override { }
    bool isGameProcess(const GameSession&, qint64) override { return false; }

    // By platform game id, so that a game counts as running from its creation on.
    QSet<QString> running;
    QList<const IGame*> started;
    bool startFails = false;
    bool stateQueryFails = false;
};

class GameManagerFixture
{
public:
    static constexpr const char* internalNamePrefix = "zq-game-";

    GameManagerFixture()
    {
        ok = server.listen();
        platformModules = std::make_unique<TestPlatformModules>(server.origin());
        QObject* registry = ModuleRegistry::instance().data();
        platform = new PlatformModule(registry);
        settings = new MemoryGameSettingModule(registry);
        runningGames = new ManagedRunningGames(registry);
        installation = new TestGameInstallationModule(registry);
        patching = new TestPatchingModule(registry);
        processing = new TestProcessingModule(registry);
        userSession = new TestUserSessionModule(registry);
        commandLine = new CommandLineModule(registry);
        manager = new GameManagerModule(registry);
        // The patching engine answers a game's update check as the test sets the update status.
        patching->reactions.insert(QStringLiteral("checkForUpdate"), [this](IGame* game) {
            if (patching->updateStatus == TestPatchingModule::UpToDate)
                emit game->gameStateMachine()->detectedAsUpToDate();
            else
                emit game->gameStateMachine()->detectedAsOutOfDate();
        });
        manager->setupConnections();
    }

    ~GameManagerFixture()
    {
        // The manager first: it owns the games, which the other modules know.
        delete manager;
        delete commandLine;
        delete userSession;
        delete processing;
        delete patching;
        delete installation;
        delete runningGames;
        delete settings;
        delete platform;
    }

    GameManagerFixture(const GameManagerFixture&) = delete;
    GameManagerFixture& operator=(const GameManagerFixture&) = delete;

    static QJsonObject configuration(bool enabled = true)
    {
        return QJsonObject {
            { QStringLiteral("enabled"), enabled },
            { QStringLiteral("installDir"), QStringLiteral("ZqGame") },
            { QStringLiteral("startOptions"),
                QJsonArray { QJsonObject { { QStringLiteral("type"), QStringLiteral("default") },
                    { QStringLiteral("exe"), QStringLiteral("zq.exe") } } } },
        };
    }

    static QString internalName(const QString& platformGameId)
    {
        return QLatin1String(internalNamePrefix) + platformGameId.left(8);
    }

    // A game of the catalogue: its product data, in the library, with the regions "eu" and "us" (uncoupled) or
    // the locales en_gb and de_de (coupled), and its configuration on the default branch.
    void publishGame(const QString& platformGameId, bool coupled = false, const QJsonObject& config = configuration())
    {
        server.setContent(TestPlatformServer::Resource::ProductData,
            { platformGameId },
            QJsonObject {
                { QStringLiteral("shown_in_library"), true },
                { QStringLiteral("game_internal_name"), internalName(platformGameId) },
                { QStringLiteral("coupled_client_server_locale"), coupled },
                { QStringLiteral("regions"),
                    QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("eu") } },
                        QJsonObject { { QStringLiteral("id"), QStringLiteral("us") } } } },
                { QStringLiteral("supported_locales"),
                    QJsonArray { QStringLiteral("en_gb"), QStringLiteral("de_de") } },
            });
        server.setContent(TestPlatformServer::Resource::GameConfig,
            { internalName(platformGameId), QStringLiteral("default") },
            config);
    }

    int productRequests(const QString& platformGameId) const
    {
        return server.requests(TestPlatformServer::Resource::ProductData, { platformGameId }).size();
    }
    int configRequests(const QString& platformGameId) const
    {
        return server
            .requests(
                TestPlatformServer::Resource::GameConfig, { internalName(platformGameId), QStringLiteral("default") })
            .size();
    }

    QList<Game*> games() const { return manager->findChildren<Game*>(); }

    bool ok = false;
    TestPlatformServer server;
    std::unique_ptr<TestPlatformModules> platformModules;
    PlatformModule* platform = nullptr;
    MemoryGameSettingModule* settings = nullptr;
    ManagedRunningGames* runningGames = nullptr;
    TestGameInstallationModule* installation = nullptr;
    TestPatchingModule* patching = nullptr;
    TestProcessingModule* processing = nullptr;
    TestUserSessionModule* userSession = nullptr;
    CommandLineModule* commandLine = nullptr;
    GameManagerModule* manager = nullptr;
};

using PromiseOutcome::Outcome;
using PromiseOutcome::watch;
