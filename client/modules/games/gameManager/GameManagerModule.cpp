/*
 * Keeps the set of known games and passes events between them and the other modules. Creation goes
 * to the factory and the checks before a start go to GameStartChecks, while a start that passed
 * comes back through startGameSession. The first login reads the installed games, adds them to the
 * set and starts the periodic update check. Work that may throw runs inside guarded, and
 * updateState turns such an error into stateDetectionFailed.
 */
#include "client/modules/games/gameManager/GameManagerModule.h"

#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/GameFactory.h"
#include "client/modules/games/gameManager/GameStartChecks.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/online/userSession/IUserSessionModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

using Modules::GameInstallation::IGameInstallationModule;
using QtPromise::Promise;

GameManagerModule::GameManagerModule(QObject* parent)
    : IGameManagerModule(parent)
    , m_factory(new GameFactory(this))
    , m_startChecks(new GameStartChecks(this))
    , m_updateCheckTimer(this)
{
    // Queued connections look an argument type up by its name at run time, so the set type is
    // registered before any signal could carry it.
    qRegisterMetaType<QSet<const IGame*>>("QSet<const IGame*>");
    m_factory->setGameManager(this);
    m_updateCheckTimer.setInterval(updateCheckInterval);
    // The timer is only prepared here; it stays stopped until runFirstLoginWork starts it.
    connect(&m_updateCheckTimer, &QTimer::timeout, this, &GameManagerModule::checkForUpdates);
}

GameManagerModule::~GameManagerModule() = default;

Promise::Ptr GameManagerModule::getOrCreateGame(const QString& platformUuid, const QString& region)
{
    return m_factory->getOrCreateGame(platformUuid, region);
}

bool GameManagerModule::doesGameObjectExist(const QString& platformUuid, const QString& region)
{
    return m_factory && m_factory->doesGameObjectExist(platformUuid, region);
}

void GameManagerModule::setupConnections()
{
    // The senders are looked up in the registry, so those modules have to be registered before
    // this runs.
    ModuleRegistry* registry = getModuleRegistry();
    auto* commandLine = registry->getModule<ICommandLineModule>();
    connect(
        commandLine, &ICommandLineModule::prepareGameSessionRequested, this, &GameManagerModule::prepareGameForLaunch);
    connect(commandLine, &ICommandLineModule::startRequested, this, &GameManagerModule::playGame);
    connect(registry->getModule<IRunningGameModule>(),
        &IRunningGameModule::allGameSessionsFinished,
        this,
        &GameManagerModule::finishAllGameSessions);
    connect(registry->getModule<IUserSessionModule>(),
        &IUserSessionModule::loginStatusChanged,
        this,
        &GameManagerModule::onLoginStatusChanged);
}

void GameManagerModule::onGameCreated(IGame* game)
{
    if (!game) {
        LOG_ERROR("Trying to update a NULL game!");
        return;
    }
    // A game announced a second time gets no second destroyed connection, but gameCreated is
    // emitted again.
    if (!m_games.contains(game)) {
        // The set owns nothing; a game that goes must not stay behind for the update check.
        const IGame* known = game;
        // By the time destroyed is emitted the IGame part of the object is gone, so the pointer
        // serves only as a key and must not be dereferenced here.
        connect(game, &QObject::destroyed, this, [this, known]() { m_games.remove(known); });
    }
    m_games.insert(game);
    emit gameCreated(game);
}

void GameManagerModule::onLoginStatusChanged(bool loggedIn)
{
    if (!loggedIn)
        return;
    // Logging out and in again must neither read the installed games again nor start a second check.
    std::call_once(m_firstLogin, [this]() { runFirstLoginWork(); });
}

void GameManagerModule::runFirstLoginWork()
{
    auto* installation = getModuleRegistry()->getModule<IGameInstallationModule>();
    // A value that holds no such set converts to an empty one, and uniting with it leaves m_games
    // as it was.
    const Promise::Ptr chain = installation->readInstalledGames()->always([this](const QVariant& value) {
        // Games made earlier in this run (the page's, a URI command's) stay known; an empty value means that
        // no game is stored at all, which is no reason to leave the periodic check off for the rest of the
        // run.
        m_games.unite(value.value<QSet<const IGame*>>());
        // The first timeout comes a full interval of 900000 ms, or 15 minutes, after the start, so
        // one check is made right away.
        m_updateCheckTimer.start();
        checkForUpdates();
    });
    m_sitter.add(chain, this);
}

void GameManagerModule::checkForUpdates()
{
    // A check may change the set (a game detected with an update can lead to new games): walk a copy.
    const QSet<const IGame*> games = m_games;
    // The set holds const pointers because it serves as a registry; checkForUpdate changes the
    // game, hence the cast.
    for (const IGame* game : games)
        const_cast<IGame*>(game)->checkForUpdate();
}

void GameManagerModule::onUpdateAvailable(IGame* game)
{
    // With any other policy nothing is queued here, and the update waits for someone to ask for
    // it.
    if (game && game->updatePolicy() == UpdateAutomatically)
        game->enqueued();
}

void GameManagerModule::setUpdatePolicy(const IGame* game, GameUpdatePolicy updatePolicy)
{
    if (game)
        const_cast<IGame*>(game)->setUpdatePolicy(updatePolicy);
}

// Emits exactly one detection signal on the game's state machine, then gameCreating. If anything
// throws before the detection is complete, stateDetectionFailed is emitted instead, so whoever
// waits for the new game gets an answer either way.
void GameManagerModule::updateState(IGame* game)
{
    bool detected = false;
    guarded([this, game, &detected]() {
        LOG_INFO("Updating game <%1> state", game->logIdentifier());
        IGameStateMachine* machine = game->gameStateMachine();
        // The first match wins, so the order matters: a game that is both installed and running is
        // reported as running, and the configuration's enabled flag counts only for a game that is
        // not installed.
        if (getModuleRegistry()->getModule<IRunningGameModule>()->isGameRunning(game))
            emit machine->detectedAsRunning();
        else if (GameStateSetting::hasFlag(game, GameStateSetting::InstalledMask))
            emit machine->detectedAsInstalled();
        else if (game->resolvedGameConfiguration().enabled)
            emit machine->detectedAsEnabled();
        else
            emit machine->detectedAsDisabled();
        // Set before gameCreating goes out, so an exception from one of its receivers is not taken
        // for a failed detection.
        detected = true;
        emit gameCreating(game);
    });
    if (!detected)
        emit stateDetectionFailed(game, lastExceptionReason());
}

void GameManagerModule::finishAllGameSessions(const IGame* game)
{
    guarded([this, game]() {
        LOG_INFO("Running game <%1> terminated", game->logIdentifier());
        const_cast<IGame*>(game)->gameFinished();
    });
}

void GameManagerModule::startGameSession(const GameStartParameters& startParameters)
{
    // The parameters are captured by reference, which works because guarded runs the function
    // before it returns.
    guarded([this, &startParameters]() {
        IGame* game = startParameters.game;
        LOG_INFO("Starting game <%1>", game ? game->logIdentifier() : QString());
        auto* runningGames = getModuleRegistry()->getModule<IRunningGameModule>();
        try {
            runningGames->startGame(startParameters);
        } catch (const Exception&) {
            // A failed attempt to start another instance must not mark a game as failed while one
            // of its instances still runs.
            if (game && !runningGames->isGameRunning(game))
                game->gameFailed();
            // Thrown on so that guarded still sees the error after the game's state was corrected.
            throw;
        }
    });
}

void GameManagerModule::playGame(const GameStartParameters& startParameters)
{
    // The checks continue after this call returns, so guarded covers only what is thrown directly;
    // a refused start is reported through the running-game module's gameStartFailed.
    guarded([this, &startParameters]() { m_startChecks->playGame(startParameters); });
}

void GameManagerModule::prepareGameForLaunch(IGame* game)
{
    guarded([this, game]() { m_startChecks->prepareGameForLaunch(game); });
}

QVariant GameManagerModule::lastExceptionReason() const
{
    // The stored exception is preferred because its QVariant form keeps the error's details;
    // getLastException is the fallback and is not const, hence the cast.
    if (const Exception* error = lastException())
        return error->toVariant();
    return const_cast<GameManagerModule*>(this)->getLastException();
}

#include "moc_GameManagerModule.cpp"
